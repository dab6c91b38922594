// SPDX-License-Identifier: MIT
// Single-precision sine and cosine with SLEEF 3.5.1's u35 bits (see
// math/sincos_lanes.inc for the algorithm): `sine` and `cosine` of one float,
// and `sineLanes` and `cosineLanes` of four (SSE2 or NEON, or the scalar
// twins lane by lane), eight (AVX2, never FMA) and sixteen (AVX-512, never
// FMA) lanes, each in a namespace lanesN. Every form gives every lane the bits
// of the one-float form, for all 2^32 arguments.
//
// The algorithm is written once against the lane operations of math/lanes.h
// (one lane, Int1 and bool masks included); what is its own here is the
// table of 1/(2 pi) and its gather of table rows for each width.
#pragma once

#include <cstdint>

#if defined(RENDERJOBS_SSE2)
#include <emmintrin.h>
#elif defined(RENDERJOBS_NEON)
#include <arm_neon.h>
#endif

#include "frame/bytes.h"
#include "math/lanes.h"

namespace renderjobs {
namespace sincos {

// The bits of 1/(2 pi), four floats per argument exponent (tools/sincos).
alignas(64) inline constexpr uint32_t kReductionTable[] = {
#include "math/reduction_table.inc"
};
static_assert(sizeof kReductionTable == (127 - 25 + 2) * 4 * sizeof(float));

inline void gatherRows(const uint32_t* table, Int1 row, float& t0, float& t1, float& t2, float& t3) {
    t0 = bitCast<float>(table[row.v]);
    t1 = bitCast<float>(table[row.v + 1]);
    t2 = bitCast<float>(table[row.v + 2]);
    t3 = bitCast<float>(table[row.v + 3]);
}

namespace lanes1 {
using Lanes = float;
using IntLanes = Int1;
using Mask = bool;
#define RENDERJOBS_LANES_TARGET
#include "math/sincos_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace lanes1

#if defined(RENDERJOBS_SSE2) || defined(RENDERJOBS_NEON)

// --- four SSE2 or NEON lanes -----------------------------------------------------

// Row k of the table (four floats from index row[k]) into lane k of t0 .. t3.
inline void gatherRows(const uint32_t* table, Int4 row, Vec4& t0, Vec4& t1, Vec4& t2, Vec4& t3) {
    alignas(16) int32_t index[4];
#if defined(RENDERJOBS_SSE2)
    _mm_store_si128(reinterpret_cast<__m128i*>(index), row.v);
    const auto load = [table](int32_t i) {
        return Vec4{_mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(table + i)))};
    };
#else
    vst1q_s32(index, row.v);
    const auto load = [table](int32_t i) { return Vec4{vreinterpretq_f32_u32(vld1q_u32(table + i))}; };
#endif
    t0 = load(index[0]);
    t1 = load(index[1]);
    t2 = load(index[2]);
    t3 = load(index[3]);
    transpose(t0, t1, t2, t3);
}

namespace lanes4 {
using Lanes = Vec4;
using IntLanes = Int4;
using Mask = Vec4;
#define RENDERJOBS_LANES_TARGET
#include "math/sincos_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace lanes4

#endif  // RENDERJOBS_SSE2 || RENDERJOBS_NEON

#if defined(RENDERJOBS_LANES8)

// --- eight AVX2 lanes -----------------------------------------------------------------

// Rows of lanes 0-3 and 4-7 gathered as four lanes each.
RENDERJOBS_LANES8_TARGET inline void gatherRows(const uint32_t* table, Int8 row, Vec8& t0, Vec8& t1, Vec8& t2,
                                                Vec8& t3) {
    Vec4 lo[4], hi[4];
    gatherRows(table, Int4{_mm256_castsi256_si128(row.v)}, lo[0], lo[1], lo[2], lo[3]);
    gatherRows(table, Int4{_mm256_extracti128_si256(row.v, 1)}, hi[0], hi[1], hi[2], hi[3]);
    t0 = joinLanes(lo[0], hi[0]);
    t1 = joinLanes(lo[1], hi[1]);
    t2 = joinLanes(lo[2], hi[2]);
    t3 = joinLanes(lo[3], hi[3]);
}

namespace lanes8 {
using Lanes = Vec8;
using IntLanes = Int8;
using Mask = Vec8;
#define RENDERJOBS_LANES_TARGET RENDERJOBS_LANES8_INLINE
#include "math/sincos_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace lanes8

#endif  // RENDERJOBS_LANES8

#if defined(RENDERJOBS_LANES16)

// --- sixteen AVX-512 lanes ----------------------------------------------------------------

// Row k of the table (four floats from index row[k]) into lane k of t0 .. t3.
RENDERJOBS_LANES16_TARGET inline void gatherRows(const uint32_t* table, Int16 row, Vec16& t0, Vec16& t1, Vec16& t2,
                                                 Vec16& t3) {
    const __m512i one = _mm512_set1_epi32(1);
    t0 = {_mm512_i32gather_ps(row.v, table, 4)};
    t1 = {_mm512_i32gather_ps(_mm512_add_epi32(row.v, one), table, 4)};
    t2 = {_mm512_i32gather_ps(_mm512_add_epi32(row.v, _mm512_set1_epi32(2)), table, 4)};
    t3 = {_mm512_i32gather_ps(_mm512_add_epi32(row.v, _mm512_set1_epi32(3)), table, 4)};
}

namespace lanes16 {
using Lanes = Vec16;
using IntLanes = Int16;
using Mask = Mask16;
#define RENDERJOBS_LANES_TARGET RENDERJOBS_LANES16_INLINE
#include "math/sincos_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace lanes16

#endif  // RENDERJOBS_LANES16

}  // namespace sincos

inline float sine(float x) { return sincos::lanes1::sine(x); }
inline float cosine(float x) { return sincos::lanes1::cosine(x); }
inline float sineLanes(float x) { return sine(x); }
inline float cosineLanes(float x) { return cosine(x); }

// The scalar twins have no int lanes: the one-float form lane by lane.
inline Vec4 sineLanes(Vec4 x) {
#if defined(RENDERJOBS_SSE2) || defined(RENDERJOBS_NEON)
    return sincos::lanes4::sine(x);
#else
    return {{sine(x.f[0]), sine(x.f[1]), sine(x.f[2]), sine(x.f[3])}};
#endif
}

inline Vec4 cosineLanes(Vec4 x) {
#if defined(RENDERJOBS_SSE2) || defined(RENDERJOBS_NEON)
    return sincos::lanes4::cosine(x);
#else
    return {{cosine(x.f[0]), cosine(x.f[1]), cosine(x.f[2]), cosine(x.f[3])}};
#endif
}

#if defined(RENDERJOBS_LANES8)
RENDERJOBS_LANES8_INLINE inline Vec8 sineLanes(Vec8 x) { return sincos::lanes8::sine(x); }
RENDERJOBS_LANES8_INLINE inline Vec8 cosineLanes(Vec8 x) { return sincos::lanes8::cosine(x); }
#endif
#if defined(RENDERJOBS_LANES16)
RENDERJOBS_LANES16_INLINE inline Vec16 sineLanes(Vec16 x) { return sincos::lanes16::sine(x); }
RENDERJOBS_LANES16_INLINE inline Vec16 cosineLanes(Vec16 x) { return sincos::lanes16::cosine(x); }
#endif

}  // namespace renderjobs
