// Shared by the benchmarks: the builds of the library that a run measures side
// by side, loaded and started as the engine does, and one generator of
// arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library.h"

namespace bench_support {

// A build of the library, measured in the same run as the others:
//   simd    the default library (wider paths where the processor has them),
//   sse2    the SSE2-only build,
//   scalar  the plain scalar twins of every kernel;
// and, with RENDERJOBS_BASELINE_DIR naming the build directory of an earlier
// commit, its three as baseline, baseline_sse2 and baseline_scalar: before and
// after in one process.
struct Build {
    std::string name;
    std::string path;
    // Loaded and started on first use, then kept.
    const host::Library& library() const;
};

// Those of the builds above whose file exists.
const std::vector<Build>& builds();
const Build& defaultBuild();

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
