// Single-precision sine and cosine with SLEEF 3.5.1's u35 bits (see
// math/sincos_lanes.inc for the algorithm): `sine` and `cosine` of one float,
// and `sineLanes` and `cosineLanes` of four (SSE2, or the scalar twins lane by
// lane under RENDERJOBS_SCALAR) and eight (AVX2, never FMA) lanes. Every form
// gives every lane the bits of the one-float form, for all 2^32 arguments.
//
// The operations below are the few the algorithm needs beyond the lane types'
// arithmetic, for each width: int lanes, float compares into masks, selects,
// bit moves between float and int lanes, truncation with x86's out-of-range
// result (INT32_MIN), and a gather of table rows. Compares are float compares,
// as the reference's are, so that denormals-are-zero treats them alike.
#pragma once

#include <bit>
#include <cstdint>

#include <emmintrin.h>

#include "math/lanes.h"
#include "math/vec4.h"

namespace renderjobs {
namespace sincos {

// The bits of 1/(2 pi), four floats per argument exponent (tools/sincos).
alignas(64) inline constexpr uint32_t kReductionTable[] = {
#include "math/reduction_table.inc"
};
static_assert(sizeof kReductionTable == (127 - 25 + 2) * 4 * sizeof(float));

// --- one lane ----------------------------------------------------------------
// Int1 wraps like the vector lanes do, where plain int32_t arithmetic would
// overflow (lanes whose results are never used still compute).

struct Int1 {
    int32_t v;
};

inline Int1 operator+(Int1 a, Int1 b) { return {int32_t(uint32_t(a.v) + uint32_t(b.v))}; }
inline Int1 operator-(Int1 a, Int1 b) { return {int32_t(uint32_t(a.v) - uint32_t(b.v))}; }
inline Int1 operator&(Int1 a, Int1 b) { return {a.v & b.v}; }
inline Int1 operator^(Int1 a, Int1 b) { return {a.v ^ b.v}; }
template <int N>
inline Int1 shiftLeft(Int1 a) {
    return {int32_t(uint32_t(a.v) << N)};
}
template <int N>
inline Int1 shiftRight(Int1 a) {  // arithmetic
    return {a.v >> N};
}

template <typename IntLanes>
IntLanes intLanesOf(int32_t x);
template <>
inline Int1 intLanesOf<Int1>(int32_t x) {
    return {x};
}

inline Int1 bitsOf(float x) { return {static_cast<int32_t>(floatBits(x))}; }
inline float floatsOf(Int1 a) { return bitsFloat(static_cast<uint32_t>(a.v)); }
inline float absLanes(float x) { return floatsOf(bitsOf(x) & Int1{0x7FFFFFFF}); }
// x's magnitude with the sign of a xor the sign of x.
inline float withSignOf(float a, float x) { return floatsOf(bitsOf(a) ^ (bitsOf(x) & Int1{INT32_MIN})); }

// NaN and out-of-range values give INT32_MIN.
inline Int1 truncateLanes(float x) { return {_mm_cvttss_si32(_mm_set_ss(x))}; }
inline float toFloatLanes(Int1 a) { return static_cast<float>(a.v); }

inline bool lessLanes(float a, float b) { return a < b; }
inline bool greaterLanes(float a, float b) { return a > b; }
inline bool equalLanes(float a, float b) { return a == b; }
inline bool greaterLanes(Int1 a, Int1 b) { return a.v > b.v; }
inline bool equalLanes(Int1 a, Int1 b) { return a.v == b.v; }
inline float selectLanes(bool m, float a, float b) { return m ? a : b; }
inline Int1 selectLanes(bool m, Int1 a, Int1 b) { return m ? a : b; }
inline Int1 oneWhere(bool m) { return {int32_t{m}}; }
inline bool allLanes(bool m) { return m; }

inline void gatherRows(const uint32_t* table, Int1 row, float& t0, float& t1, float& t2, float& t3) {
    t0 = std::bit_cast<float>(table[row.v]);
    t1 = std::bit_cast<float>(table[row.v + 1]);
    t2 = std::bit_cast<float>(table[row.v + 2]);
    t3 = std::bit_cast<float>(table[row.v + 3]);
}

namespace width1 {
using Lanes = float;
using IntLanes = Int1;
using Mask = bool;
#define RENDERJOBS_LANES_TARGET
#include "math/sincos_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace width1

#if !defined(RENDERJOBS_SCALAR)

// --- four SSE2 lanes -------------------------------------------------------------

struct Int4 {
    __m128i v;
};

inline Int4 operator+(Int4 a, Int4 b) { return {_mm_add_epi32(a.v, b.v)}; }
inline Int4 operator-(Int4 a, Int4 b) { return {_mm_sub_epi32(a.v, b.v)}; }
inline Int4 operator&(Int4 a, Int4 b) { return {_mm_and_si128(a.v, b.v)}; }
inline Int4 operator^(Int4 a, Int4 b) { return {_mm_xor_si128(a.v, b.v)}; }
template <int N>
inline Int4 shiftLeft(Int4 a) {
    return {_mm_slli_epi32(a.v, N)};
}
template <int N>
inline Int4 shiftRight(Int4 a) {
    return {_mm_srai_epi32(a.v, N)};
}
template <>
inline Int4 intLanesOf<Int4>(int32_t x) {
    return {_mm_set1_epi32(x)};
}

inline Int4 bitsOf(Vec4 x) { return {_mm_castps_si128(x.v)}; }
inline Vec4 floatsOf(Int4 a) { return {_mm_castsi128_ps(a.v)}; }
inline Vec4 absLanes(Vec4 x) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), x.v)}; }
inline Vec4 withSignOf(Vec4 a, Vec4 x) { return {_mm_xor_ps(a.v, _mm_and_ps(x.v, _mm_set1_ps(-0.0f)))}; }
inline Int4 truncateLanes(Vec4 x) { return {_mm_cvttps_epi32(x.v)}; }
inline Vec4 toFloatLanes(Int4 a) { return {_mm_cvtepi32_ps(a.v)}; }

inline Vec4 lessLanes(Vec4 a, Vec4 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline Vec4 equalLanes(Vec4 a, Vec4 b) { return {_mm_cmpeq_ps(a.v, b.v)}; }
inline Vec4 greaterLanes(Int4 a, Int4 b) { return {_mm_castsi128_ps(_mm_cmpgt_epi32(a.v, b.v))}; }
inline Vec4 equalLanes(Int4 a, Int4 b) { return {_mm_castsi128_ps(_mm_cmpeq_epi32(a.v, b.v))}; }
inline Int4 selectLanes(Vec4 m, Int4 a, Int4 b) { return bitsOf(selectLanes(m, floatsOf(a), floatsOf(b))); }
inline Int4 oneWhere(Vec4 m) { return {_mm_srli_epi32(_mm_castps_si128(m.v), 31)}; }
inline bool allLanes(Vec4 m) { return _mm_movemask_ps(m.v) == 0xF; }

// Row k of the table (four floats from index row[k]) into lane k of t0 .. t3.
inline void gatherRows(const uint32_t* table, Int4 row, Vec4& t0, Vec4& t1, Vec4& t2, Vec4& t3) {
    alignas(16) int32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), row.v);
    const auto load = [table](int32_t i) {
        return Vec4{_mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(table + i)))};
    };
    t0 = load(index[0]);
    t1 = load(index[1]);
    t2 = load(index[2]);
    t3 = load(index[3]);
    transpose(t0, t1, t2, t3);
}

namespace width4 {
using Lanes = Vec4;
using IntLanes = Int4;
using Mask = Vec4;
#define RENDERJOBS_LANES_TARGET
#include "math/sincos_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace width4

#endif  // !RENDERJOBS_SCALAR

#if defined(RENDERJOBS_WIDE_LANES)

// --- eight AVX2 lanes -----------------------------------------------------------------

struct Int8 {
    __m256i v;
};

RENDERJOBS_AVX2_INLINE inline Int8 operator+(Int8 a, Int8 b) { return {_mm256_add_epi32(a.v, b.v)}; }
RENDERJOBS_AVX2_INLINE inline Int8 operator-(Int8 a, Int8 b) { return {_mm256_sub_epi32(a.v, b.v)}; }
RENDERJOBS_AVX2_INLINE inline Int8 operator&(Int8 a, Int8 b) { return {_mm256_and_si256(a.v, b.v)}; }
RENDERJOBS_AVX2_INLINE inline Int8 operator^(Int8 a, Int8 b) { return {_mm256_xor_si256(a.v, b.v)}; }
template <int N>
RENDERJOBS_AVX2_INLINE inline Int8 shiftLeft(Int8 a) {
    return {_mm256_slli_epi32(a.v, N)};
}
template <int N>
RENDERJOBS_AVX2_INLINE inline Int8 shiftRight(Int8 a) {
    return {_mm256_srai_epi32(a.v, N)};
}
template <>
RENDERJOBS_AVX2_INLINE inline Int8 intLanesOf<Int8>(int32_t x) {
    return {_mm256_set1_epi32(x)};
}

RENDERJOBS_AVX2_INLINE inline Int8 bitsOf(Vec8 x) { return {_mm256_castps_si256(x.v)}; }
RENDERJOBS_AVX2_INLINE inline Vec8 floatsOf(Int8 a) { return {_mm256_castsi256_ps(a.v)}; }
RENDERJOBS_AVX2_INLINE inline Vec8 absLanes(Vec8 x) { return {_mm256_andnot_ps(_mm256_set1_ps(-0.0f), x.v)}; }
RENDERJOBS_AVX2_INLINE inline Vec8 withSignOf(Vec8 a, Vec8 x) {
    return {_mm256_xor_ps(a.v, _mm256_and_ps(x.v, _mm256_set1_ps(-0.0f)))};
}
RENDERJOBS_AVX2_INLINE inline Int8 truncateLanes(Vec8 x) { return {_mm256_cvttps_epi32(x.v)}; }
RENDERJOBS_AVX2_INLINE inline Vec8 toFloatLanes(Int8 a) { return {_mm256_cvtepi32_ps(a.v)}; }

RENDERJOBS_AVX2_INLINE inline Vec8 lessLanes(Vec8 a, Vec8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
RENDERJOBS_AVX2_INLINE inline Vec8 equalLanes(Vec8 a, Vec8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)}; }
RENDERJOBS_AVX2_INLINE inline Vec8 greaterLanes(Int8 a, Int8 b) {
    return {_mm256_castsi256_ps(_mm256_cmpgt_epi32(a.v, b.v))};
}
RENDERJOBS_AVX2_INLINE inline Vec8 equalLanes(Int8 a, Int8 b) {
    return {_mm256_castsi256_ps(_mm256_cmpeq_epi32(a.v, b.v))};
}
RENDERJOBS_AVX2_INLINE inline Int8 selectLanes(Vec8 m, Int8 a, Int8 b) {
    return bitsOf(selectLanes(m, floatsOf(a), floatsOf(b)));
}
RENDERJOBS_AVX2_INLINE inline Int8 oneWhere(Vec8 m) { return {_mm256_srli_epi32(_mm256_castps_si256(m.v), 31)}; }
RENDERJOBS_AVX2 inline bool allLanes(Vec8 m) { return _mm256_movemask_ps(m.v) == 0xFF; }

// Rows of lanes 0-3 and 4-7 gathered as four lanes each.
RENDERJOBS_AVX2 inline void gatherRows(const uint32_t* table, Int8 row, Vec8& t0, Vec8& t1, Vec8& t2, Vec8& t3) {
    Vec4 lo[4], hi[4];
    gatherRows(table, Int4{_mm256_castsi256_si128(row.v)}, lo[0], lo[1], lo[2], lo[3]);
    gatherRows(table, Int4{_mm256_extracti128_si256(row.v, 1)}, hi[0], hi[1], hi[2], hi[3]);
    t0 = joinLanes(lo[0], hi[0]);
    t1 = joinLanes(lo[1], hi[1]);
    t2 = joinLanes(lo[2], hi[2]);
    t3 = joinLanes(lo[3], hi[3]);
}

namespace width8 {
using Lanes = Vec8;
using IntLanes = Int8;
using Mask = Vec8;
#define RENDERJOBS_LANES_TARGET RENDERJOBS_AVX2_INLINE
#include "math/sincos_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace width8

#endif  // RENDERJOBS_WIDE_LANES

}  // namespace sincos

inline float sine(float x) { return sincos::width1::sine(x); }
inline float cosine(float x) { return sincos::width1::cosine(x); }

#if !defined(RENDERJOBS_SCALAR)
inline Vec4 sineLanes(Vec4 x) { return sincos::width4::sine(x); }
inline Vec4 cosineLanes(Vec4 x) { return sincos::width4::cosine(x); }
#else
inline Vec4 sineLanes(Vec4 x) { return {{sine(x.f[0]), sine(x.f[1]), sine(x.f[2]), sine(x.f[3])}}; }
inline Vec4 cosineLanes(Vec4 x) { return {{cosine(x.f[0]), cosine(x.f[1]), cosine(x.f[2]), cosine(x.f[3])}}; }
#endif

#if defined(RENDERJOBS_WIDE_LANES)
RENDERJOBS_AVX2_INLINE inline Vec8 sineLanes(Vec8 x) { return sincos::width8::sine(x); }
RENDERJOBS_AVX2_INLINE inline Vec8 cosineLanes(Vec8 x) { return sincos::width8::cosine(x); }
#endif

}  // namespace renderjobs
