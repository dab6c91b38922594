// SPDX-License-Identifier: MIT
// The widest lane groups the jobs run: the widest that both the processor and
// the build (RENDERJOBS_MAX_LANES, math/lane_width.h) allow. Decided once by
// burst.initialize, on one thread before any job runs, and only read after;
// until then every job runs the four-lane groups that every build has (SSE2,
// NEON, or the scalar twins of a build without vector lanes). No import, no
// constructor: cpuid and xgetbv are read directly.
#pragma once

namespace renderjobs {

// 16 (AVX-512 F and DQ with the OS saving the ZMM and mask state), 8 (AVX2
// with the OS saving the YMM state; FMA is never used) or 4.
extern constinit int gLaneWidth;

void detectLaneWidth();

}  // namespace renderjobs
