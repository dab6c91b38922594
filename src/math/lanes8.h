// SPDX-License-Identifier: MIT
// Eight lanes: Vec8 and its int partner Int8, AVX2 (never FMA), in builds of
// RENDERJOBS_MAX_LANES 8 and 16, run where burst.initialize found AVX2
// (frame/cpu_features.h). Every
// operation is one rounded IEEE operation per lane, as in math/lanes4.h; the
// operations stand in the order of math/lanes1.h and math/lanes4.h.
#pragma once

#include "math/lane_width.h"

#if defined(RENDERJOBS_LANES8)

#include <cstdint>

#include "engine/records.h"
#include "math/lanes4.h"
#include "math/x86_intrinsics.h"

#define RENDERJOBS_LANES8_TARGET __attribute__((target("avx2")))
// For every function that returns eight lanes: inlined into its AVX2 caller.
// GCC 12 may end a separate AVX2 function that returns a Vec8 with a
// vzeroupper, which clears the upper half of the result in ymm0.
#define RENDERJOBS_LANES8_INLINE RENDERJOBS_LANES8_TARGET __attribute__((always_inline))

namespace renderjobs {

// --- the types ---------------------------------------------------------------------

struct Vec8 {
    __m256 v;
};

struct Int8 {
    __m256i v;
};

template <>
struct LaneCount<Vec8> {
    static constexpr int value = 8;
};

// --- the same value in every lane, and lanes from values -------------------------------------

template <>
RENDERJOBS_LANES8_INLINE inline Vec8 lanesOf<Vec8>(float x) {
    return {_mm256_set1_ps(x)};
}

// Lanes 0-3 from lo, 4-7 from hi.
RENDERJOBS_LANES8_INLINE inline Vec8 joinLanes(Vec4 lo, Vec4 hi) {
    return {_mm256_insertf128_ps(_mm256_castps128_ps256(lo.v), hi.v, 1)};
}

// --- arithmetic ------------------------------------------------------------------------

RENDERJOBS_LANES8_INLINE inline Vec8 operator+(Vec8 a, Vec8 b) { return {_mm256_add_ps(a.v, b.v)}; }
RENDERJOBS_LANES8_INLINE inline Vec8 operator-(Vec8 a, Vec8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
RENDERJOBS_LANES8_INLINE inline Vec8 operator*(Vec8 a, Vec8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
RENDERJOBS_LANES8_INLINE inline Vec8 operator/(Vec8 a, Vec8 b) { return {_mm256_div_ps(a.v, b.v)}; }
RENDERJOBS_LANES8_INLINE inline Vec8 sqrtLanes(Vec8 a) { return {_mm256_sqrt_ps(a.v)}; }

// --- loads, gathers and stores -------------------------------------------------------------

template <>
RENDERJOBS_LANES8_INLINE inline Vec8 loadLanes<Vec8>(const float* f) {
    return {_mm256_loadu_ps(f)};
}

RENDERJOBS_LANES8_TARGET inline void storeLanes(float* f, Vec8 a) { _mm256_storeu_ps(f, a.v); }

// Lane k of c0 .. c3 from the four consecutive floats at p[k] + From (see
// math/lanes1.h): rows k and k + 4 loaded into the two halves of one
// register, then transposed within the halves.
template <int From = 0>
RENDERJOBS_LANES8_TARGET inline void gatherColumns(const float* const (&p)[8], Vec8& c0, Vec8& c1, Vec8& c2,
                                                   Vec8& c3) {
    __m256 r[4];
    for (int k = 0; k < 4; ++k)
        r[k] =
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p[k] + From)), _mm_loadu_ps(p[k + 4] + From), 1);
    const __m256 r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
    // (r0[0], r1[0], r0[1], r1[1]) and so on, per half.
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
    const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
    c0 = {_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0))};
    c1 = {_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2))};
    c2 = {_mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0))};
    c3 = {_mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2))};
}

// Lane k of c0 .. c7 from the eight consecutive floats at p[k]: two gathers
// of four columns.
RENDERJOBS_LANES8_TARGET inline void gatherColumns(const float* const (&p)[8], Vec8& c0, Vec8& c1, Vec8& c2, Vec8& c3,
                                                   Vec8& c4, Vec8& c5, Vec8& c6, Vec8& c7) {
    gatherColumns<0>(p, c0, c1, c2, c3);
    gatherColumns<4>(p, c4, c5, c6, c7);
}

// a[k] into out[2k] and b[k] into out[2k + 1] for k = 0..7: 64 consecutive bytes.
RENDERJOBS_LANES8_TARGET inline void storeInterleaved(float* out, Vec8 a, Vec8 b) {
    // Within each 128-bit half: pairs 0, 1 | 4, 5 and 2, 3 | 6, 7.
    const __m256 lo = _mm256_unpacklo_ps(a.v, b.v);
    const __m256 hi = _mm256_unpackhi_ps(a.v, b.v);
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// --- signs -------------------------------------------------------------------------------

// The sign bit of every lane flipped: an exact negation, also of zeros and NaNs.
RENDERJOBS_LANES8_INLINE inline Vec8 negateLanes(Vec8 a) { return {_mm256_xor_ps(a.v, _mm256_set1_ps(-0.0f))}; }
RENDERJOBS_LANES8_INLINE inline Vec8 absLanes(Vec8 x) { return {_mm256_andnot_ps(_mm256_set1_ps(-0.0f), x.v)}; }
// x's magnitude with the sign of a xor the sign of x.
RENDERJOBS_LANES8_INLINE inline Vec8 withSignOf(Vec8 a, Vec8 x) {
    return {_mm256_xor_ps(a.v, _mm256_and_ps(x.v, _mm256_set1_ps(-0.0f)))};
}

// --- minimum and maximum -------------------------------------------------------------------

// x when y is NaN or x < y, else y, per lane (see math/lanes1.h).
RENDERJOBS_LANES8_INLINE inline Vec8 minNaN(Vec8 x, Vec8 y) {
    const __m256 takeX = _mm256_or_ps(_mm256_cmp_ps(y.v, y.v, _CMP_UNORD_Q), _mm256_cmp_ps(x.v, y.v, _CMP_LT_OQ));
    return {_mm256_blendv_ps(y.v, x.v, takeX)};
}

// x when y is NaN or x > y, else y, per lane.
RENDERJOBS_LANES8_INLINE inline Vec8 maxNaN(Vec8 x, Vec8 y) {
    const __m256 takeX = _mm256_or_ps(_mm256_cmp_ps(y.v, y.v, _CMP_UNORD_Q), _mm256_cmp_ps(x.v, y.v, _CMP_GT_OQ));
    return {_mm256_blendv_ps(y.v, x.v, takeX)};
}

// First to at most 1 (a NaN becoming 1), then to at least 0.
RENDERJOBS_LANES8_INLINE inline Vec8 limitUnit(Vec8 x) {
    return maxNaN(lanesOf<Vec8>(0.0f), minNaN(lanesOf<Vec8>(1.0f), x));
}

// Exact where neither is NaN (see math/lanes1.h).
RENDERJOBS_LANES8_INLINE inline Vec8 minLanes(Vec8 x, Vec8 y) { return {_mm256_min_ps(x.v, y.v)}; }
RENDERJOBS_LANES8_INLINE inline Vec8 maxLanes(Vec8 x, Vec8 y) { return {_mm256_max_ps(x.v, y.v)}; }

// --- compares, masks and selects ------------------------------------------------------------
// Ordered, non-signalling compares: false where either is NaN, like a > b.

RENDERJOBS_LANES8_INLINE inline Vec8 lessLanes(Vec8 a, Vec8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
RENDERJOBS_LANES8_INLINE inline Vec8 greaterLanes(Vec8 a, Vec8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
RENDERJOBS_LANES8_INLINE inline Vec8 equalLanes(Vec8 a, Vec8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)}; }

// True in lane k where *p[k] == value.
RENDERJOBS_LANES8_INLINE inline Vec8 equalLanes(const int32_t* const (&p)[8], int32_t value) {
    const __m256i values = _mm256_setr_epi32(*p[0], *p[1], *p[2], *p[3], *p[4], *p[5], *p[6], *p[7]);
    return {_mm256_castsi256_ps(_mm256_cmpeq_epi32(values, _mm256_set1_epi32(value)))};
}

// a where the mask is true, else b.
RENDERJOBS_LANES8_INLINE inline Vec8 selectLanes(Vec8 mask, Vec8 a, Vec8 b) {
    return {_mm256_blendv_ps(b.v, a.v, mask.v)};
}

RENDERJOBS_LANES8_INLINE inline Vec8 orLanes(Vec8 a, Vec8 b) { return {_mm256_or_ps(a.v, b.v)}; }
RENDERJOBS_LANES8_INLINE inline Vec8 andLanes(Vec8 a, Vec8 b) { return {_mm256_and_ps(a.v, b.v)}; }

// Bit k set where lane k of the mask is true.
RENDERJOBS_LANES8_TARGET inline int laneBits(Vec8 mask) { return _mm256_movemask_ps(mask.v); }

RENDERJOBS_LANES8_TARGET inline bool allLanes(Vec8 m) { return _mm256_movemask_ps(m.v) == 0xFF; }

// --- int lanes ---------------------------------------------------------------------------

RENDERJOBS_LANES8_INLINE inline Int8 operator+(Int8 a, Int8 b) { return {_mm256_add_epi32(a.v, b.v)}; }
RENDERJOBS_LANES8_INLINE inline Int8 operator-(Int8 a, Int8 b) { return {_mm256_sub_epi32(a.v, b.v)}; }
RENDERJOBS_LANES8_INLINE inline Int8 operator&(Int8 a, Int8 b) { return {_mm256_and_si256(a.v, b.v)}; }
RENDERJOBS_LANES8_INLINE inline Int8 operator^(Int8 a, Int8 b) { return {_mm256_xor_si256(a.v, b.v)}; }
template <int N>
RENDERJOBS_LANES8_INLINE inline Int8 shiftLeft(Int8 a) {
    return {_mm256_slli_epi32(a.v, N)};
}
template <int N>
RENDERJOBS_LANES8_INLINE inline Int8 shiftRight(Int8 a) {  // arithmetic
    return {_mm256_srai_epi32(a.v, N)};
}
template <>
RENDERJOBS_LANES8_INLINE inline Int8 intLanesOf<Int8>(int32_t x) {
    return {_mm256_set1_epi32(x)};
}
RENDERJOBS_LANES8_INLINE inline Int8 bitsOf(Vec8 x) { return {_mm256_castps_si256(x.v)}; }
RENDERJOBS_LANES8_INLINE inline Vec8 floatsOf(Int8 a) { return {_mm256_castsi256_ps(a.v)}; }
// NaN and out-of-range values give INT32_MIN.
RENDERJOBS_LANES8_INLINE inline Int8 truncateLanes(Vec8 x) { return {_mm256_cvttps_epi32(x.v)}; }
RENDERJOBS_LANES8_INLINE inline Vec8 toFloatLanes(Int8 a) { return {_mm256_cvtepi32_ps(a.v)}; }
RENDERJOBS_LANES8_INLINE inline Vec8 greaterLanes(Int8 a, Int8 b) {
    return {_mm256_castsi256_ps(_mm256_cmpgt_epi32(a.v, b.v))};
}
RENDERJOBS_LANES8_INLINE inline Vec8 equalLanes(Int8 a, Int8 b) {
    return {_mm256_castsi256_ps(_mm256_cmpeq_epi32(a.v, b.v))};
}
RENDERJOBS_LANES8_INLINE inline Int8 selectLanes(Vec8 m, Int8 a, Int8 b) {
    return bitsOf(selectLanes(m, floatsOf(a), floatsOf(b)));
}
RENDERJOBS_LANES8_INLINE inline Int8 oneWhere(Vec8 m) { return {_mm256_srli_epi32(_mm256_castps_si256(m.v), 31)}; }

// --- across lanes -------------------------------------------------------------------------

// The fold of foldInLaneOrder(Vec4) over eight lanes: neighbouring lanes, then
// neighbouring pairs, then the two halves.
RENDERJOBS_LANES8_TARGET inline void foldInLaneOrder(Vec8 d, float& nearEnd, float& farEnd) {
    // Lanes 0, 2, 4, 6: (d0, d1), (d2, d3), (d4, d5), (d6, d7).
    const Vec8 nextLane = {_mm256_permute_ps(d.v, _MM_SHUFFLE(2, 3, 0, 1))};
    const Vec8 near2 = minNaN(d, nextLane);
    const Vec8 far2 = maxNaN(d, nextLane);
    // Lanes 0, 4: (d0 .. d3), (d4 .. d7).
    const Vec8 near4 = minNaN(near2, Vec8{_mm256_permute_ps(near2.v, _MM_SHUFFLE(1, 0, 3, 2))});
    const Vec8 far4 = maxNaN(far2, Vec8{_mm256_permute_ps(far2.v, _MM_SHUFFLE(1, 0, 3, 2))});
    // Lane 0: d0 .. d7.
    const Vec4 near8 = minNaN(Vec4{_mm256_castps256_ps128(near4.v)}, Vec4{_mm256_extractf128_ps(near4.v, 1)});
    const Vec4 far8 = maxNaN(Vec4{_mm256_castps256_ps128(far4.v)}, Vec4{_mm256_extractf128_ps(far4.v, 1)});
    nearEnd = minNaN(nearEnd, lane<0>(near8));
    farEnd = maxNaN(farEnd, lane<0>(far8));
}

static_assert(IntLanes<Vec8> && LaneWidth<Vec8, 8> && JoinedLanes<Vec8, Vec4>);

}  // namespace renderjobs

#endif  // RENDERJOBS_LANES8
