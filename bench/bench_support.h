// SPDX-License-Identifier: MIT
// Shared by the benchmarks: the builds of the library that a run measures side
// by side, loaded and started as the engine does, and one generator of
// arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "generators.h"
#include "library.h"

namespace bench_support {

// A build of the library, measured in the same run as the others, named as in
// the table of builds (renderjobs_builds.h):
//   default  the default library (wider paths where the processor has them),
//   avx2     the same without its AVX-512 paths,
//   sse2     the SSE2-only build,
//   scalar   the plain scalar twins of every kernel;
// and, with RENDERJOBS_BASELINE_DIR naming the build directory of an earlier
// commit, its builds as baseline, baseline_avx2 (where it has one),
// baseline_sse2 and baseline_scalar: before and after in one process.
struct Build {
    std::string name;
    std::string path;
    // Loaded and started on first use, then kept.
    const host::Library& library() const;
};

// The default build, then those of the others whose file exists.
const std::vector<Build>& builds();
const Build& defaultBuild();

using Generator = host::SplitMix64;

}  // namespace bench_support
