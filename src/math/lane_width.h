// SPDX-License-Identifier: MIT
// Which lane widths a build of the kernels has, decided here once: the scalar
// twins (RENDERJOBS_SCALAR) and the SSE2-only build (RENDERJOBS_NO_WIDE_SIMD)
// have none beyond four; the default build (and the AVX2 build, which only
// turns its AVX-512 choice off: frame/cpu_features.h) also compiles eight-lane
// AVX2 kernels, which run where gCpuFeatures.avx2 says the processor has AVX2.
// And the names that every width defines for its own types.
#pragma once

#include <cstdint>

// The four-lane instruction set: SSE2 on x86-64, NEON on AArch64 (both the
// baseline of their architecture), or none in the scalar twins.
#if defined(__x86_64__) || defined(_M_X64)
#define RENDERJOBS_X86_64 1
#if !defined(RENDERJOBS_SCALAR)
#define RENDERJOBS_SSE2 1
#endif
#elif defined(__aarch64__)
#define RENDERJOBS_AARCH64 1
#if !defined(RENDERJOBS_SCALAR)
#define RENDERJOBS_NEON 1
#endif
#else
#error "renderjobs builds for x86-64 and AArch64"
#endif

// Eight lanes: AVX2, chosen at run time, in the default x86-64 build only.
#if defined(RENDERJOBS_SSE2) && !defined(RENDERJOBS_NO_WIDE_SIMD)
#define RENDERJOBS_WIDE_LANES 1
#endif

namespace renderjobs {

// How many lanes a float lane type holds: 1 (float), 4 (Vec4) or 8 (Vec8).
template <typename Lanes>
struct LaneCount;

// The same float in every lane.
template <typename Lanes>
Lanes lanesOf(float x);

// The same int in every lane of an int lane type (Int1, Int4, Int8).
template <typename IntLanes>
IntLanes intLanesOf(int32_t x);

// Lanes from consecutive floats.
template <typename Lanes>
Lanes loadLanes(const float* f);

}  // namespace renderjobs
