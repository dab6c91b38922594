// Shared by the benchmarks: the library loaded and started as the engine does,
// and one generator of arguments.
#pragma once

#include <cstdint>

#include "library.h"

namespace bench_support {

const host::Library& library();
// The scalar twins of every kernel, loaded beside it to be measured in the same run.
const host::Library& scalarLibrary();

// splitmix64: bit-stable across standard libraries, unlike <random>.
struct Generator {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, 1), from 24 random bits.
    float unit() { return static_cast<float>(next() >> 40) * 0x1.0p-24f; }
    float uniform(float lo, float hi) { return lo + (hi - lo) * unit(); }
};

}  // namespace bench_support
