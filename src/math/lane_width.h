// SPDX-License-Identifier: MIT
// Which lane widths a build of the kernels has, decided here once from one
// number, RENDERJOBS_MAX_LANES: the widest lanes the build may use, 16, 8, 4 or
// 1 (the scalar twins: four-lane groups of plain floats, no vector
// instructions). Without it, a build has every width of its architecture.
// Which of them a processor runs is decided at run time
// (frame/cpu_features.h). And the names that every width defines for its own
// types.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#define RENDERJOBS_X86_64 1
#if !defined(RENDERJOBS_MAX_LANES)
#define RENDERJOBS_MAX_LANES 16
#endif
#elif defined(__aarch64__)
#define RENDERJOBS_AARCH64 1
#if !defined(RENDERJOBS_MAX_LANES)
#define RENDERJOBS_MAX_LANES 4
#endif
#if RENDERJOBS_MAX_LANES > 4
#error "AArch64 builds have at most four lanes (NEON)"
#endif
#else
#error "renderjobs builds for x86-64 and AArch64"
#endif

#if RENDERJOBS_MAX_LANES != 16 && RENDERJOBS_MAX_LANES != 8 && RENDERJOBS_MAX_LANES != 4 && RENDERJOBS_MAX_LANES != 1
#error "RENDERJOBS_MAX_LANES is 16, 8, 4 or 1"
#endif

// Four lanes: SSE2 on x86-64, NEON on AArch64 (each the baseline of its
// architecture); at 1, the scalar twins instead.
#if RENDERJOBS_MAX_LANES >= 4
#if defined(RENDERJOBS_X86_64)
#define RENDERJOBS_SSE2 1
#else
#define RENDERJOBS_NEON 1
#endif
#else
#define RENDERJOBS_SCALAR 1
#endif
// Eight lanes (AVX2) and sixteen (AVX-512), x86-64 only, each run where the
// processor has it.
#if RENDERJOBS_MAX_LANES >= 8
#define RENDERJOBS_LANES8 1
#endif
#if RENDERJOBS_MAX_LANES >= 16
#define RENDERJOBS_LANES16 1
#endif

namespace renderjobs {

// How many lanes a float lane type holds: 1 (float), 4 (Vec4), 8 (Vec8) or 16 (Vec16).
template <typename Lanes>
struct LaneCount;

// The same float in every lane.
template <typename Lanes>
Lanes lanesOf(float x);

// The same int in every lane of an int lane type (Int1, Int4, Int8, Int16).
template <typename IntLanes>
IntLanes intLanesOf(int32_t x);

// Lanes from consecutive floats.
template <typename Lanes>
Lanes loadLanes(const float* f);

}  // namespace renderjobs
