// SPDX-License-Identifier: MIT
// What the processor offers beyond the SSE2 baseline. Detected once by
// burst.initialize, on one thread before any job runs, and only read after;
// until then, and in builds without wide paths, every kernel takes its SSE2
// path; the AVX2 build (RENDERJOBS_NO_AVX512) never takes an AVX-512 one, as
// on a processor without it. No import, no constructor: cpuid and xgetbv are
// read directly.
#pragma once

namespace renderjobs {

struct CpuFeatures {
    bool avx2;    // AVX2 with the OS saving the YMM state (FMA is never used)
    bool avx512;  // and AVX-512 F and DQ with the OS saving the ZMM and mask state
};

extern constinit CpuFeatures gCpuFeatures;

void detectCpuFeatures();

}  // namespace renderjobs
