// Which lane widths a build of the kernels has, decided here once: the scalar
// twins (RENDERJOBS_SCALAR) and the SSE2-only build (RENDERJOBS_NO_WIDE_SIMD)
// have none beyond four; the default build also compiles eight-lane AVX2
// kernels, which run where gCpuFeatures.avx2 says the processor has AVX2.
#pragma once

#if !defined(RENDERJOBS_SCALAR) && !defined(RENDERJOBS_NO_WIDE_SIMD)
#define RENDERJOBS_WIDE_LANES 1
#endif
