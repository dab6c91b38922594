// The lane operations beyond math/vec4.h's arithmetic, for kernels that carry
// one index (or one corner) per lane: masks and selects, a lane-wise square
// root, int lanes, gathers of fields from records that lie apart, the fold of
// lanes in lane order, the interleaved store of (near, far) pairs, and stores
// that go around the caches.
//
// Each operation exists for Vec4, in its SSE2 form and, under
// RENDERJOBS_SCALAR, its scalar twin doing the same per lane; and, in builds
// with wide paths, for Vec8, eight AVX2 lanes. Vec8 code is compiled for AVX2
// (never FMA) and runs only where gCpuFeatures.avx2 says the processor has it.
// A kernel written against these names and the operators is the same text for
// every width: each lane performs the same rounded operations in the same
// order, so every width gives the same bits.
//
// Masks are lanes whose bits are all ones (true) or all zeros (false); a select
// moves bits, it never computes, so it keeps -0 and NaN as they are.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "math/lane_width.h"
#include "math/scalar.h"
#include "engine/records.h"
#include "math/vec4.h"

#if defined(RENDERJOBS_WIDE_LANES)
#include <immintrin.h>
#endif

namespace renderjobs {

template <typename Lanes>
struct LaneCount;
template <>
struct LaneCount<Vec4> {
    static constexpr int value = 4;
};

// The same float in every lane; lanesOf<Vec4> is splat. A float is one lane,
// for formulas written once for one value and for several.
template <typename Lanes>
Lanes lanesOf(float x);
template <>
inline float lanesOf<float>(float x) {
    return x;
}
template <>
inline Vec4 lanesOf<Vec4>(float x) {
    return splat(x);
}

inline float sqrtLanes(float x) { return sqrtScalar(x); }

// --- One lane, and int lanes ---------------------------------------------------
// The operations below let one text serve a float and the four- and eight-lane
// types alike: int lanes (Int1, Int4, Int8) with their bit moves to and from
// float lanes, truncation with x86's out-of-range result (INT32_MIN), float
// compares into masks (bool for one lane), and selects. Compares are float
// compares, so that denormals-are-zero treats every form alike.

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

// A float as the lanes of a kernel that runs one item: its masks are bools.
template <>
struct LaneCount<float> {
    static constexpr int value = 1;
};
inline float negateLanes(float x) { return flipSign(x); }
inline bool orLanes(bool a, bool b) { return a || b; }
inline int laneBits(bool m) { return m ? 1 : 0; }
inline bool equalLanes(const int32_t* const (&p)[1], int32_t value) { return *p[0] == value; }
inline void gatherLanes(const float* const (&p)[1], float& out) { out = *p[0]; }
inline void gatherLanes(const Float3* const (&p)[1], float& x, float& y, float& z) {
    x = p[0]->x;
    y = p[0]->y;
    z = p[0]->z;
}
inline void storeRanges(Float2* out, float nearEnd, float farEnd) { *out = Float2{nearEnd, farEnd}; }

#if !defined(RENDERJOBS_SCALAR)

inline Vec4 sqrtLanes(Vec4 a) { return {_mm_sqrt_ps(a.v)}; }

// a > b per lane; false where either is NaN.
inline Vec4 greaterLanes(Vec4 a, Vec4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }

// a where the mask is true, else b.
inline Vec4 selectLanes(Vec4 mask, Vec4 a, Vec4 b) {
    return {_mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v))};
}

inline Vec4 orLanes(Vec4 a, Vec4 b) { return {_mm_or_ps(a.v, b.v)}; }

// True in lane k where *p[k] == value.
inline Vec4 equalLanes(const int32_t* const (&p)[4], int32_t value) {
    const __m128i values = _mm_setr_epi32(*p[0], *p[1], *p[2], *p[3]);
    return {_mm_castsi128_ps(_mm_cmpeq_epi32(values, _mm_set1_epi32(value)))};
}

// Bit k set where lane k of the mask is true.
inline int laneBits(Vec4 mask) { return _mm_movemask_ps(mask.v); }

// (near[k], far[k]) into out[k] for k = 0..3: 32 consecutive bytes.
inline void storeRanges(Float2* out, Vec4 nearEnds, Vec4 farEnds) {
    _mm_storeu_ps(&out[0].x, _mm_unpacklo_ps(nearEnds.v, farEnds.v));
    _mm_storeu_ps(&out[2].x, _mm_unpackhi_ps(nearEnds.v, farEnds.v));
}

// Bit k set where a[k] > b[k]; a NaN on either side leaves the bit clear.
inline int greaterBits(Vec4 a, Vec4 b) { return _mm_movemask_ps(_mm_cmpgt_ps(a.v, b.v)); }

// Stores that go around the caches, for outputs too large to stay in them:
// they save reading each output line before it is written. `to` of
// streamFloats is 16-byte aligned. Such stores are weakly ordered: fence them
// before anything else may look at what they wrote.
inline void streamFloats(float* to, Vec4 a) { _mm_stream_ps(to, a.v); }
inline void streamFloat(float* to, float x) {
    int bits;
    std::memcpy(&bits, &x, sizeof bits);
    _mm_stream_si32(reinterpret_cast<int*>(to), bits);
}
inline void fenceStreams() { _mm_sfence(); }

// The NaN-aware minimum and maximum of math/scalar.h folded on over the lanes
// in lane order:
//   nearEnd = min(...min(min(nearEnd, d0), d1)..., d3), farEnd likewise,
// so a NaN lane is skipped and between equal values (+0 and -0 included) the
// later lane's is kept. Folding each pair of neighbours first, then the two
// pairs, then into the ends gives the same bits: both operations are
// associative as long as every pair keeps the earlier part on the left.
// Pairing lane k with lane k + 2 first would not keep it.
inline void foldInLaneOrder(Vec4 d, float& nearEnd, float& farEnd) {
    // Lanes 0, 2: (d0, d1), (d2, d3).
    const Vec4 nextLane = swizzle<1, 0, 3, 2>(d);
    const Vec4 near2 = minNaN(d, nextLane);
    const Vec4 far2 = maxNaN(d, nextLane);
    // Lane 0: d0 .. d3.
    const Vec4 near4 = minNaN(near2, swizzle<2, 3, 0, 1>(near2));
    const Vec4 far4 = maxNaN(far2, swizzle<2, 3, 0, 1>(far2));
    nearEnd = minNaN(nearEnd, lane<0>(near4));
    farEnd = maxNaN(farEnd, lane<0>(far4));
}

// Four int lanes, the partners of Vec4 (see "One lane, and int lanes").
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

#else  // RENDERJOBS_SCALAR: the same operations, one lane after another.

inline Vec4 sqrtLanes(Vec4 a) {
    return {{sqrtScalar(a.f[0]), sqrtScalar(a.f[1]), sqrtScalar(a.f[2]), sqrtScalar(a.f[3])}};
}

// One lane of a mask: all ones or all zeros.
inline float maskLane(bool m) { return bitsFloat(m ? 0xFFFFFFFFu : 0u); }
inline bool laneIsSet(float mask) { return floatBits(mask) != 0u; }

// a > b per lane; false where either is NaN.
inline Vec4 greaterLanes(Vec4 a, Vec4 b) {
    return {{maskLane(a.f[0] > b.f[0]), maskLane(a.f[1] > b.f[1]), maskLane(a.f[2] > b.f[2]),
             maskLane(a.f[3] > b.f[3])}};
}

// a where the mask is true, else b.
inline Vec4 selectLanes(Vec4 mask, Vec4 a, Vec4 b) {
    Vec4 r;
    for (int k = 0; k < 4; ++k)
        r.f[k] = laneIsSet(mask.f[k]) ? a.f[k] : b.f[k];
    return r;
}

inline Vec4 orLanes(Vec4 a, Vec4 b) {
    Vec4 r;
    for (int k = 0; k < 4; ++k)
        r.f[k] = bitsFloat(floatBits(a.f[k]) | floatBits(b.f[k]));
    return r;
}

// True in lane k where *p[k] == value.
inline Vec4 equalLanes(const int32_t* const (&p)[4], int32_t value) {
    return {{maskLane(*p[0] == value), maskLane(*p[1] == value), maskLane(*p[2] == value), maskLane(*p[3] == value)}};
}

// Bit k set where lane k of the mask is true.
inline int laneBits(Vec4 mask) {
    int bits = 0;
    for (int k = 0; k < 4; ++k)
        bits |= laneIsSet(mask.f[k]) ? 1 << k : 0;
    return bits;
}

// (near[k], far[k]) into out[k] for k = 0..3: 32 consecutive bytes.
inline void storeRanges(Float2* out, Vec4 nearEnds, Vec4 farEnds) {
    for (int k = 0; k < 4; ++k)
        out[k] = Float2{nearEnds.f[k], farEnds.f[k]};
}

// Bit k set where a[k] > b[k]; a NaN on either side leaves the bit clear.
inline int greaterBits(Vec4 a, Vec4 b) {
    int bits = 0;
    for (int k = 0; k < 4; ++k)
        bits |= (a.f[k] > b.f[k] ? 1 : 0) << k;
    return bits;
}

// Plain stores: the scalar twins have no streaming stores.
inline void streamFloats(float* to, Vec4 a) { storeFloats(to, a); }
inline void streamFloat(float* to, float x) { *to = x; }
inline void fenceStreams() {}

// The fold itself, lane after lane.
inline void foldInLaneOrder(Vec4 d, float& nearEnd, float& farEnd) {
    for (int k = 0; k < 4; ++k) {
        nearEnd = minNaN(nearEnd, d.f[k]);
        farEnd = maxNaN(farEnd, d.f[k]);
    }
}

#endif

inline void loadLanes(const float* f, Vec4& out) { out = loadFloats(f); }
inline void storeLanes(float* f, Vec4 a) { storeFloats(f, a); }

// Lane k from *p[k].
inline void gatherLanes(const float* const (&p)[4], Vec4& out) { out = vec4(*p[0], *p[1], *p[2], *p[3]); }

// Lane k of x, y, z from the Float3 *p[k], each read as 8 + 4 bytes.
inline void gatherLanes(const Float3* const (&p)[4], Vec4& x, Vec4& y, Vec4& z) {
    Vec4 r0 = load(*p[0]), r1 = load(*p[1]), r2 = load(*p[2]), r3 = load(*p[3]);
    transpose(r0, r1, r2, r3);
    x = r0;
    y = r1;
    z = r2;
}

#if defined(RENDERJOBS_WIDE_LANES)

#define RENDERJOBS_AVX2 __attribute__((target("avx2")))
// For every function that returns eight lanes: inlined into its AVX2 caller.
// GCC 12 may end a separate AVX2 function that returns a Vec8 with a
// vzeroupper, which clears the upper half of the result in ymm0.
#define RENDERJOBS_AVX2_INLINE RENDERJOBS_AVX2 __attribute__((always_inline))

struct Vec8 {
    __m256 v;
};

template <>
struct LaneCount<Vec8> {
    static constexpr int value = 8;
};

RENDERJOBS_AVX2_INLINE inline Vec8 operator+(Vec8 a, Vec8 b) { return {_mm256_add_ps(a.v, b.v)}; }
RENDERJOBS_AVX2_INLINE inline Vec8 operator-(Vec8 a, Vec8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
RENDERJOBS_AVX2_INLINE inline Vec8 operator*(Vec8 a, Vec8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
RENDERJOBS_AVX2_INLINE inline Vec8 operator/(Vec8 a, Vec8 b) { return {_mm256_div_ps(a.v, b.v)}; }

template <>
RENDERJOBS_AVX2_INLINE inline Vec8 lanesOf<Vec8>(float x) {
    return {_mm256_set1_ps(x)};
}

RENDERJOBS_AVX2_INLINE inline Vec8 sqrtLanes(Vec8 a) { return {_mm256_sqrt_ps(a.v)}; }

// Ordered, non-signalling: false where either is NaN, like a > b.
RENDERJOBS_AVX2_INLINE inline Vec8 greaterLanes(Vec8 a, Vec8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }

RENDERJOBS_AVX2_INLINE inline Vec8 selectLanes(Vec8 mask, Vec8 a, Vec8 b) { return {_mm256_blendv_ps(b.v, a.v, mask.v)}; }

RENDERJOBS_AVX2_INLINE inline Vec8 orLanes(Vec8 a, Vec8 b) { return {_mm256_or_ps(a.v, b.v)}; }

// The sign bit of every lane flipped: an exact negation, also of zeros and NaNs.
RENDERJOBS_AVX2_INLINE inline Vec8 negateLanes(Vec8 a) { return {_mm256_xor_ps(a.v, _mm256_set1_ps(-0.0f))}; }

// x when y is NaN or x < y, else y, per lane (see math/scalar.h).
RENDERJOBS_AVX2_INLINE inline Vec8 minNaN(Vec8 x, Vec8 y) {
    const __m256 takeX = _mm256_or_ps(_mm256_cmp_ps(y.v, y.v, _CMP_UNORD_Q), _mm256_cmp_ps(x.v, y.v, _CMP_LT_OQ));
    return {_mm256_blendv_ps(y.v, x.v, takeX)};
}

// x when y is NaN or x > y, else y, per lane.
RENDERJOBS_AVX2_INLINE inline Vec8 maxNaN(Vec8 x, Vec8 y) {
    const __m256 takeX = _mm256_or_ps(_mm256_cmp_ps(y.v, y.v, _CMP_UNORD_Q), _mm256_cmp_ps(x.v, y.v, _CMP_GT_OQ));
    return {_mm256_blendv_ps(y.v, x.v, takeX)};
}

RENDERJOBS_AVX2_INLINE inline Vec8 equalLanes(const int32_t* const (&p)[8], int32_t value) {
    const __m256i values = _mm256_setr_epi32(*p[0], *p[1], *p[2], *p[3], *p[4], *p[5], *p[6], *p[7]);
    return {_mm256_castsi256_ps(_mm256_cmpeq_epi32(values, _mm256_set1_epi32(value)))};
}

RENDERJOBS_AVX2 inline int laneBits(Vec8 mask) { return _mm256_movemask_ps(mask.v); }

RENDERJOBS_AVX2_INLINE inline Vec8 limitUnit(Vec8 x) {
    return maxNaN(lanesOf<Vec8>(0.0f), minNaN(lanesOf<Vec8>(1.0f), x));
}

// Lanes 0-3 from lo, 4-7 from hi.
RENDERJOBS_AVX2_INLINE inline Vec8 joinLanes(Vec4 lo, Vec4 hi) {
    return {_mm256_insertf128_ps(_mm256_castps128_ps256(lo.v), hi.v, 1)};
}

RENDERJOBS_AVX2 inline void loadLanes(const float* f, Vec8& out) { out = {_mm256_loadu_ps(f)}; }
RENDERJOBS_AVX2 inline void storeLanes(float* f, Vec8 a) { _mm256_storeu_ps(f, a.v); }

RENDERJOBS_AVX2 inline void gatherLanes(const float* const (&p)[8], Vec8& out) {
    out = {_mm256_setr_ps(*p[0], *p[1], *p[2], *p[3], *p[4], *p[5], *p[6], *p[7])};
}

RENDERJOBS_AVX2 inline void gatherLanes(const Float3* const (&p)[8], Vec8& x, Vec8& y, Vec8& z) {
    Vec4 xLo, yLo, zLo, xHi, yHi, zHi;
    gatherLanes({p[0], p[1], p[2], p[3]}, xLo, yLo, zLo);
    gatherLanes({p[4], p[5], p[6], p[7]}, xHi, yHi, zHi);
    x = joinLanes(xLo, xHi);
    y = joinLanes(yLo, yHi);
    z = joinLanes(zLo, zHi);
}

// (near[k], far[k]) into out[k] for k = 0..7: 64 consecutive bytes.
RENDERJOBS_AVX2 inline void storeRanges(Float2* out, Vec8 nearEnds, Vec8 farEnds) {
    // Within each 128-bit half: pairs 0, 1 | 4, 5 and 2, 3 | 6, 7.
    const __m256 lo = _mm256_unpacklo_ps(nearEnds.v, farEnds.v);
    const __m256 hi = _mm256_unpackhi_ps(nearEnds.v, farEnds.v);
    _mm256_storeu_ps(&out[0].x, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(&out[4].x, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// The fold of foldInLaneOrder(Vec4) above, over eight lanes: neighbouring
// lanes, then neighbouring pairs, then the two halves.
RENDERJOBS_AVX2 inline void foldInLaneOrder(Vec8 d, float& nearEnd, float& farEnd) {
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

// Eight int lanes, the partners of Vec8.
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

#endif  // RENDERJOBS_WIDE_LANES

// Every lane negated by its sign bit.
inline Vec4 negateLanes(Vec4 a) { return negateLanes<true, true, true, true>(a); }

// limitUnit of math/scalar.h lane by lane: first to at most 1 (a NaN becoming
// 1), then to at least 0.
inline Vec4 limitUnit(Vec4 x) { return maxNaN(zero4(), minNaN(splat(1.0f), x)); }

}  // namespace renderjobs
