// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

namespace bench_support {

const host::Library& Build::library() const {
    static std::map<std::string, const host::Library*> loaded;
    const host::Library*& l = loaded[path];
    if (l == nullptr) {
        auto* started = new host::Library(path);
        started->start();
        l = started;
    }
    return *l;
}

const std::vector<Build>& builds() {
    static const std::vector<Build> all = [] {
        // The default library is the benchmarks' dependency and always there;
        // a build that is missing beside it is left out.
        std::vector<Build> found = {Build{"simd", RENDERJOBS_LIBRARY_PATH}};
        const auto add = [&found](std::string name, std::string path) {
            if (access(path.c_str(), R_OK) == 0)
                found.push_back(Build{std::move(name), std::move(path)});
        };
        add("avx2", RENDERJOBS_AVX2_LIBRARY_PATH);
        add("sse2", RENDERJOBS_SSE2_LIBRARY_PATH);
        add("scalar", RENDERJOBS_SCALAR_LIBRARY_PATH);
        const char* dir = std::getenv("RENDERJOBS_BASELINE_DIR");
        if (dir != nullptr && *dir != '\0') {
            const std::string base(dir);
            add("baseline", base + "/librenderjobs.so");
            add("baseline_avx2", base + "/librenderjobs_avx2.so");
            add("baseline_sse2", base + "/librenderjobs_sse2.so");
            add("baseline_scalar", base + "/librenderjobs_scalar.so");
        }
        return found;
    }();
    return all;
}

const Build& defaultBuild() { return builds().front(); }

}  // namespace bench_support

BENCHMARK_MAIN();
