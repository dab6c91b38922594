// SPDX-License-Identifier: MIT
// Sixteen lanes: Vec16, its int partner Int16 and its mask Mask16, AVX-512 (F
// and DQ, never FMA), in builds of RENDERJOBS_MAX_LANES 16, run where
// burst.initialize found AVX-512 (frame/cpu_features.h). Every operation is one rounded IEEE operation per
// lane, as in math/lanes4.h, under the MXCSR as it is (no embedded rounding).
// Masks are the processor's mask registers: a select moves bits, it never
// computes. The operations stand in the order of math/lanes1.h.
//
// What it is for: a spot light's group is a long chain of dependent
// operations (sine, cosine, a division, a square root); sixteen lanes carry
// twice the lights through each step of it per instruction, and with 32
// registers the chain keeps its values out of memory
// (renderjobs_depth_bench, light_spot).
#pragma once

#include "math/lane_width.h"

#if defined(RENDERJOBS_LANES16)

#include <cstdint>

#include "engine/records.h"
#include "math/lanes8.h"
#include "math/x86_intrinsics.h"

#define RENDERJOBS_LANES16_TARGET __attribute__((target("avx2,avx512f,avx512dq")))
// For every function that takes or returns sixteen lanes: inlined into its
// AVX-512 caller (see RENDERJOBS_LANES8_INLINE).
#define RENDERJOBS_LANES16_INLINE RENDERJOBS_LANES16_TARGET __attribute__((always_inline))

namespace renderjobs {

// --- the types ---------------------------------------------------------------------

struct Vec16 {
    __m512 v;
};

struct Int16 {
    __m512i v;
};

// Bit k: lane k is true.
struct Mask16 {
    __mmask16 k;
};

template <>
struct LaneCount<Vec16> {
    static constexpr int value = 16;
};

// --- the same value in every lane, and lanes from values -------------------------------------

template <>
RENDERJOBS_LANES16_INLINE inline Vec16 lanesOf<Vec16>(float x) {
    return {_mm512_set1_ps(x)};
}

// Lanes 0-7 from lo, 8-15 from hi.
RENDERJOBS_LANES16_INLINE inline Vec16 joinLanes(Vec8 lo, Vec8 hi) {
    return {_mm512_insertf32x8(_mm512_castps256_ps512(lo.v), hi.v, 1)};
}

// --- arithmetic ----------------------------------------------------------------------------

RENDERJOBS_LANES16_INLINE inline Vec16 operator+(Vec16 a, Vec16 b) { return {_mm512_add_ps(a.v, b.v)}; }
RENDERJOBS_LANES16_INLINE inline Vec16 operator-(Vec16 a, Vec16 b) { return {_mm512_sub_ps(a.v, b.v)}; }
RENDERJOBS_LANES16_INLINE inline Vec16 operator*(Vec16 a, Vec16 b) { return {_mm512_mul_ps(a.v, b.v)}; }
RENDERJOBS_LANES16_INLINE inline Vec16 operator/(Vec16 a, Vec16 b) { return {_mm512_div_ps(a.v, b.v)}; }
RENDERJOBS_LANES16_INLINE inline Vec16 sqrtLanes(Vec16 a) { return {_mm512_sqrt_ps(a.v)}; }

// --- loads, gathers and stores -------------------------------------------------------------

template <>
RENDERJOBS_LANES16_INLINE inline Vec16 loadLanes<Vec16>(const float* f) {
    return {_mm512_loadu_ps(f)};
}

RENDERJOBS_LANES16_TARGET inline void storeLanes(float* f, Vec16 a) { _mm512_storeu_ps(f, a.v); }

// Lane k of c0 .. c3 from the four consecutive floats at p[k] (see
// math/lanes1.h): rows k, k + 4, k + 8 and k + 12 loaded into the four
// quarters of one register, then transposed within the quarters.
RENDERJOBS_LANES16_TARGET inline void gatherColumns(const float* const (&p)[16], Vec16& c0, Vec16& c1, Vec16& c2,
                                                    Vec16& c3) {
    __m512 r[4];
    for (int k = 0; k < 4; ++k) {
        const __m512 low = _mm512_castps128_ps512(_mm_loadu_ps(p[k]));
        const __m512 two = _mm512_insertf32x4(low, _mm_loadu_ps(p[k + 4]), 1);
        const __m512 three = _mm512_insertf32x4(two, _mm_loadu_ps(p[k + 8]), 2);
        r[k] = _mm512_insertf32x4(three, _mm_loadu_ps(p[k + 12]), 3);
    }
    // (r0[0], r1[0], r0[1], r1[1]) and so on, per quarter.
    const __m512 t0 = _mm512_unpacklo_ps(r[0], r[1]);
    const __m512 t1 = _mm512_unpackhi_ps(r[0], r[1]);
    const __m512 t2 = _mm512_unpacklo_ps(r[2], r[3]);
    const __m512 t3 = _mm512_unpackhi_ps(r[2], r[3]);
    c0 = {_mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0))};
    c1 = {_mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2))};
    c2 = {_mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0))};
    c3 = {_mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2))};
}

// Lane k of c0 .. c7 from the eight consecutive floats at p[k] (see
// math/lanes1.h): rows k and k + 8 loaded into the two halves of one
// register, then transposed within the halves, eight by eight. Half the loads
// and a third fewer shuffles than two gathers of four columns.
RENDERJOBS_LANES16_TARGET inline void gatherColumns(const float* const (&p)[16], Vec16& c0, Vec16& c1, Vec16& c2,
                                                    Vec16& c3, Vec16& c4, Vec16& c5, Vec16& c6, Vec16& c7) {
    __m512 r[8];
    for (int k = 0; k < 8; ++k)
        r[k] = _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(p[k])), _mm256_loadu_ps(p[k + 8]), 1);
    // Per 128 bits: (r0[0], r1[0], r0[1], r1[1]) and so on.
    __m512 t[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm512_unpacklo_ps(r[2 * k], r[2 * k + 1]);
        t[2 * k + 1] = _mm512_unpackhi_ps(r[2 * k], r[2 * k + 1]);
    }
    // Per 128 bits, columns j and j + 4 of four rows: u[j] from rows 0-3 of
    // each half, u[j + 4] from rows 4-7.
    __m512 u[8];
    for (int half = 0; half < 2; ++half) {
        const __m512* s = t + 4 * half;
        u[4 * half + 0] = _mm512_shuffle_ps(s[0], s[2], _MM_SHUFFLE(1, 0, 1, 0));
        u[4 * half + 1] = _mm512_shuffle_ps(s[0], s[2], _MM_SHUFFLE(3, 2, 3, 2));
        u[4 * half + 2] = _mm512_shuffle_ps(s[1], s[3], _MM_SHUFFLE(1, 0, 1, 0));
        u[4 * half + 3] = _mm512_shuffle_ps(s[1], s[3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    // Column j: rows 0-3 and 4-7 from the first 128 bits of u[j] and u[j + 4]
    // in each half, column j + 4 from the second.
    const __m512i first = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
    const __m512i second = _mm512_add_epi32(first, _mm512_set1_epi32(4));
    Vec16* const columns[8] = {&c0, &c1, &c2, &c3, &c4, &c5, &c6, &c7};
    for (int j = 0; j < 4; ++j) {
        columns[j]->v = _mm512_permutex2var_ps(u[j], first, u[j + 4]);
        columns[j + 4]->v = _mm512_permutex2var_ps(u[j], second, u[j + 4]);
    }
}

// a[k] into out[2k] and b[k] into out[2k + 1] for k = 0..15: 128 consecutive bytes.
RENDERJOBS_LANES16_TARGET inline void storeInterleaved(float* out, Vec16 a, Vec16 b) {
    // Index j < 16 picks a[j], 16 + j b[j].
    const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i second = _mm512_add_epi32(first, _mm512_set1_epi32(8));
    _mm512_storeu_ps(out, _mm512_permutex2var_ps(a.v, first, b.v));
    _mm512_storeu_ps(out + 16, _mm512_permutex2var_ps(a.v, second, b.v));
}

// --- signs -------------------------------------------------------------------------------

RENDERJOBS_LANES16_INLINE inline Vec16 negateLanes(Vec16 a) { return {_mm512_xor_ps(a.v, _mm512_set1_ps(-0.0f))}; }
RENDERJOBS_LANES16_INLINE inline Vec16 absLanes(Vec16 x) { return {_mm512_andnot_ps(_mm512_set1_ps(-0.0f), x.v)}; }
// x's magnitude with the sign of a xor the sign of x.
RENDERJOBS_LANES16_INLINE inline Vec16 withSignOf(Vec16 a, Vec16 x) {
    return {_mm512_xor_ps(a.v, _mm512_and_ps(x.v, _mm512_set1_ps(-0.0f)))};
}

// --- minimum and maximum -------------------------------------------------------------------

// x when y is NaN or x < y, else y, per lane (see math/lanes1.h).
RENDERJOBS_LANES16_INLINE inline Vec16 minNaN(Vec16 x, Vec16 y) {
    const __mmask16 takeX = _mm512_cmp_ps_mask(y.v, y.v, _CMP_UNORD_Q) | _mm512_cmp_ps_mask(x.v, y.v, _CMP_LT_OQ);
    return {_mm512_mask_blend_ps(takeX, y.v, x.v)};
}

// x when y is NaN or x > y, else y, per lane.
RENDERJOBS_LANES16_INLINE inline Vec16 maxNaN(Vec16 x, Vec16 y) {
    const __mmask16 takeX = _mm512_cmp_ps_mask(y.v, y.v, _CMP_UNORD_Q) | _mm512_cmp_ps_mask(x.v, y.v, _CMP_GT_OQ);
    return {_mm512_mask_blend_ps(takeX, y.v, x.v)};
}

// First to at most 1 (a NaN becoming 1), then to at least 0.
RENDERJOBS_LANES16_INLINE inline Vec16 limitUnit(Vec16 x) {
    return maxNaN(lanesOf<Vec16>(0.0f), minNaN(lanesOf<Vec16>(1.0f), x));
}

// Exact where neither is NaN (see math/lanes1.h): y where either is NaN or
// both are zeros, as in four and eight lanes.
RENDERJOBS_LANES16_INLINE inline Vec16 minLanes(Vec16 x, Vec16 y) { return {_mm512_min_ps(x.v, y.v)}; }
RENDERJOBS_LANES16_INLINE inline Vec16 maxLanes(Vec16 x, Vec16 y) { return {_mm512_max_ps(x.v, y.v)}; }

// --- compares, masks and selects ------------------------------------------------------------
// Ordered, non-signalling compares: false where either is NaN, like a > b.

RENDERJOBS_LANES16_INLINE inline Mask16 lessLanes(Vec16 a, Vec16 b) {
    return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_LT_OQ)};
}
RENDERJOBS_LANES16_INLINE inline Mask16 greaterLanes(Vec16 a, Vec16 b) {
    return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_GT_OQ)};
}
RENDERJOBS_LANES16_INLINE inline Mask16 equalLanes(Vec16 a, Vec16 b) {
    return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_EQ_OQ)};
}

// True in lane k where *p[k] == value.
RENDERJOBS_LANES16_INLINE inline Mask16 equalLanes(const int32_t* const (&p)[16], int32_t value) {
    const __m512i values = _mm512_setr_epi32(*p[0], *p[1], *p[2], *p[3], *p[4], *p[5], *p[6], *p[7], *p[8], *p[9],
                                             *p[10], *p[11], *p[12], *p[13], *p[14], *p[15]);
    return {_mm512_cmpeq_epi32_mask(values, _mm512_set1_epi32(value))};
}

// a where the mask is true, else b.
RENDERJOBS_LANES16_INLINE inline Vec16 selectLanes(Mask16 mask, Vec16 a, Vec16 b) {
    return {_mm512_mask_blend_ps(mask.k, b.v, a.v)};
}

RENDERJOBS_LANES16_INLINE inline Mask16 orLanes(Mask16 a, Mask16 b) { return {static_cast<__mmask16>(a.k | b.k)}; }
RENDERJOBS_LANES16_INLINE inline Mask16 andLanes(Mask16 a, Mask16 b) { return {static_cast<__mmask16>(a.k & b.k)}; }

// Bit k set where lane k of the mask is true.
RENDERJOBS_LANES16_INLINE inline int laneBits(Mask16 mask) { return mask.k; }
RENDERJOBS_LANES16_INLINE inline bool allLanes(Mask16 mask) { return mask.k == 0xFFFF; }

// --- int lanes ---------------------------------------------------------------------------

RENDERJOBS_LANES16_INLINE inline Int16 operator+(Int16 a, Int16 b) { return {_mm512_add_epi32(a.v, b.v)}; }
RENDERJOBS_LANES16_INLINE inline Int16 operator-(Int16 a, Int16 b) { return {_mm512_sub_epi32(a.v, b.v)}; }
RENDERJOBS_LANES16_INLINE inline Int16 operator&(Int16 a, Int16 b) { return {_mm512_and_si512(a.v, b.v)}; }
RENDERJOBS_LANES16_INLINE inline Int16 operator^(Int16 a, Int16 b) { return {_mm512_xor_si512(a.v, b.v)}; }
template <int N>
RENDERJOBS_LANES16_INLINE inline Int16 shiftLeft(Int16 a) {
    return {_mm512_slli_epi32(a.v, N)};
}
template <int N>
RENDERJOBS_LANES16_INLINE inline Int16 shiftRight(Int16 a) {  // arithmetic
    return {_mm512_srai_epi32(a.v, N)};
}
template <>
RENDERJOBS_LANES16_INLINE inline Int16 intLanesOf<Int16>(int32_t x) {
    return {_mm512_set1_epi32(x)};
}
RENDERJOBS_LANES16_INLINE inline Int16 bitsOf(Vec16 x) { return {_mm512_castps_si512(x.v)}; }
RENDERJOBS_LANES16_INLINE inline Vec16 floatsOf(Int16 a) { return {_mm512_castsi512_ps(a.v)}; }
// NaN and out-of-range values give INT32_MIN, as in eight lanes.
RENDERJOBS_LANES16_INLINE inline Int16 truncateLanes(Vec16 x) { return {_mm512_cvttps_epi32(x.v)}; }
RENDERJOBS_LANES16_INLINE inline Vec16 toFloatLanes(Int16 a) { return {_mm512_cvtepi32_ps(a.v)}; }
RENDERJOBS_LANES16_INLINE inline Mask16 greaterLanes(Int16 a, Int16 b) { return {_mm512_cmpgt_epi32_mask(a.v, b.v)}; }
RENDERJOBS_LANES16_INLINE inline Mask16 equalLanes(Int16 a, Int16 b) { return {_mm512_cmpeq_epi32_mask(a.v, b.v)}; }
RENDERJOBS_LANES16_INLINE inline Int16 selectLanes(Mask16 m, Int16 a, Int16 b) {
    return {_mm512_mask_blend_epi32(m.k, b.v, a.v)};
}
RENDERJOBS_LANES16_INLINE inline Int16 oneWhere(Mask16 m) { return {_mm512_maskz_set1_epi32(m.k, 1)}; }

// --- across lanes -------------------------------------------------------------------------

// The fold of foldInLaneOrder over sixteen lanes: lanes 0-7, then 8-15, each
// as eight lanes fold them.
RENDERJOBS_LANES16_TARGET inline void foldInLaneOrder(Vec16 d, float& nearEnd, float& farEnd) {
    foldInLaneOrder(Vec8{_mm512_castps512_ps256(d.v)}, nearEnd, farEnd);
    foldInLaneOrder(Vec8{_mm512_extractf32x8_ps(d.v, 1)}, nearEnd, farEnd);
}

static_assert(IntLanes<Vec16> && LaneWidth<Vec16, 16> && JoinedLanes<Vec16, Vec8>);

}  // namespace renderjobs

#endif  // RENDERJOBS_LANES16
