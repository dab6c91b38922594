#include <benchmark/benchmark.h>

#include "bench_support.h"

namespace bench_support {

const host::Library& library() {
    static const host::Library* loaded = [] {
        auto* l = new host::Library(RENDERJOBS_LIBRARY_PATH);
        l->start();
        return l;
    }();
    return *loaded;
}

const host::Library& scalarLibrary() {
    static const host::Library* loaded = [] {
        auto* l = new host::Library(RENDERJOBS_SCALAR_LIBRARY_PATH);
        l->start();
        return l;
    }();
    return *loaded;
}

}  // namespace bench_support

BENCHMARK_MAIN();
