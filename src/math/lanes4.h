// SPDX-License-Identifier: MIT
// Four lanes: Vec4, the one four-lane float type the jobs compute with, and
// Int4, its int partner. Each operation is one function holding its SSE2 body
// (the x86-64 baseline), its NEON body (the AArch64 baseline) and, under
// RENDERJOBS_SCALAR, its scalar twin, which does the same per lane, side by
// side. Every operation is one rounded IEEE operation per lane; there is
// deliberately no multiply-add. Loads and stores touch exactly the bytes of
// the storage type: a Float3 is read as 8 + 4 bytes, never 16, so the last
// element of an engine array is never read past. Masks are lanes whose bits
// are all ones (true) or all zeros (false); a select moves bits, it never
// computes, so it keeps -0 and NaN as they are. The operations stand in the
// order of math/lanes1.h and math/lanes8.h.
#pragma once

#include <cstdint>

#include "engine/records.h"
#include "math/lane_width.h"
#include "math/lanes1.h"
#include "math/scalar.h"

#if defined(RENDERJOBS_SSE2)
#include <emmintrin.h>
#elif defined(RENDERJOBS_NEON)
#include <arm_neon.h>
#endif

namespace renderjobs {

// --- the types ---------------------------------------------------------------------

struct Vec4 {
#if defined(RENDERJOBS_SSE2)
    __m128 v;
#elif defined(RENDERJOBS_NEON)
    float32x4_t v;
#else
    float f[4];
#endif
};

// The scalar twins have no int lanes: their sine and cosine go lane by lane.
#if defined(RENDERJOBS_SSE2)
struct Int4 {
    __m128i v;
};
#elif defined(RENDERJOBS_NEON)
struct Int4 {
    int32x4_t v;
};
#endif

template <>
struct LaneCount<Vec4> {
    static constexpr int value = 4;
};

#if !defined(RENDERJOBS_SSE2) && !defined(RENDERJOBS_NEON)
#define RENDERJOBS_SCALAR_TWIN 1
// r.f[i] = expression for each lane i, in the scalar twins.
#define RENDERJOBS_LANEWISE(expression) \
    Vec4 r;                             \
    for (int i = 0; i < 4; ++i)         \
        r.f[i] = (expression);          \
    return r
#endif

// --- the same value in every lane, and lanes from values -------------------------------------

template <>
inline Vec4 lanesOf<Vec4>(float x) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_set1_ps(x)};
#elif defined(RENDERJOBS_NEON)
    return {vdupq_n_f32(x)};
#else
    return {{x, x, x, x}};
#endif
}

inline Vec4 vec4(float x, float y, float z, float w) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_setr_ps(x, y, z, w)};
#elif defined(RENDERJOBS_NEON)
    return {float32x4_t{x, y, z, w}};
#else
    return {{x, y, z, w}};
#endif
}

// --- arithmetic ------------------------------------------------------------------------

inline Vec4 operator+(Vec4 a, Vec4 b) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_add_ps(a.v, b.v)};
#elif defined(RENDERJOBS_NEON)
    return {vaddq_f32(a.v, b.v)};
#else
    RENDERJOBS_LANEWISE(a.f[i] + b.f[i]);
#endif
}

inline Vec4 operator-(Vec4 a, Vec4 b) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_sub_ps(a.v, b.v)};
#elif defined(RENDERJOBS_NEON)
    return {vsubq_f32(a.v, b.v)};
#else
    RENDERJOBS_LANEWISE(a.f[i] - b.f[i]);
#endif
}

inline Vec4 operator*(Vec4 a, Vec4 b) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_mul_ps(a.v, b.v)};
#elif defined(RENDERJOBS_NEON)
    return {vmulq_f32(a.v, b.v)};
#else
    RENDERJOBS_LANEWISE(a.f[i] * b.f[i]);
#endif
}

inline Vec4 operator/(Vec4 a, Vec4 b) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_div_ps(a.v, b.v)};
#elif defined(RENDERJOBS_NEON)
    return {vdivq_f32(a.v, b.v)};
#else
    RENDERJOBS_LANEWISE(a.f[i] / b.f[i]);
#endif
}

inline Vec4 sqrtLanes(Vec4 a) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_sqrt_ps(a.v)};
#elif defined(RENDERJOBS_NEON)
    return {vsqrtq_f32(a.v)};
#else
    RENDERJOBS_LANEWISE(sqrtLanes(a.f[i]));
#endif
}

// --- loads, gathers and stores -------------------------------------------------------------

template <>
inline Vec4 loadLanes<Vec4>(const float* f) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_loadu_ps(f)};
#elif defined(RENDERJOBS_NEON)
    return {vld1q_f32(f)};
#else
    return {{f[0], f[1], f[2], f[3]}};
#endif
}

inline void storeLanes(float* f, Vec4 a) {
#if defined(RENDERJOBS_SSE2)
    _mm_storeu_ps(f, a.v);
#elif defined(RENDERJOBS_NEON)
    vst1q_f32(f, a.v);
#else
    __builtin_memcpy(f, a.f, sizeof a.f);
#endif
}

inline Vec4 load(const Float4& f) { return loadLanes<Vec4>(&f.x); }
inline Vec4 load(const Quaternion& q) { return loadLanes<Vec4>(&q.x); }
inline void store(Float4& f, Vec4 a) { storeLanes(&f.x, a); }
inline void store(Quaternion& q, Vec4 a) { storeLanes(&q.x, a); }

// Lanes x, y, z from the 12 bytes; lane w is 0. Engine arrays promise only
// float alignment; memcpy keeps the 8-byte access defined and still compiles
// to one movsd.
inline Vec4 load(const Float3& f) {
#if defined(RENDERJOBS_SSE2)
    double xyBits;
    __builtin_memcpy(&xyBits, &f.x, sizeof xyBits);
    __m128 xy = _mm_castpd_ps(_mm_set_sd(xyBits));
    __m128 z = _mm_load_ss(&f.z);
    return {_mm_movelh_ps(xy, z)};
#elif defined(RENDERJOBS_NEON)
    return {vcombine_f32(vld1_f32(&f.x), vset_lane_f32(f.z, vdup_n_f32(0.0f), 0))};
#else
    return {{f.x, f.y, f.z, 0.0f}};
#endif
}

// Lanes x, y, z into the 12 bytes.
inline void store(Float3& f, Vec4 a) {
#if defined(RENDERJOBS_SSE2)
    double xyBits = _mm_cvtsd_f64(_mm_castps_pd(a.v));
    __builtin_memcpy(&f.x, &xyBits, sizeof xyBits);
    _mm_store_ss(&f.z, _mm_movehl_ps(a.v, a.v));
#elif defined(RENDERJOBS_NEON)
    vst1_f32(&f.x, vget_low_f32(a.v));
    f.z = vgetq_lane_f32(a.v, 2);
#else
    f = Float3{a.f[0], a.f[1], a.f[2]};
#endif
}

inline void transpose(Vec4& r0, Vec4& r1, Vec4& r2, Vec4& r3);

// Lane k of c0 .. c3 from the four consecutive floats at p[k] + From (see
// math/lanes1.h): one 16-byte load each.
template <int From = 0>
inline void gatherColumns(const float* const (&p)[4], Vec4& c0, Vec4& c1, Vec4& c2, Vec4& c3) {
    Vec4 r0 = loadLanes<Vec4>(p[0] + From), r1 = loadLanes<Vec4>(p[1] + From), r2 = loadLanes<Vec4>(p[2] + From),
         r3 = loadLanes<Vec4>(p[3] + From);
    transpose(r0, r1, r2, r3);
    c0 = r0;
    c1 = r1;
    c2 = r2;
    c3 = r3;
}

inline void gatherColumns(const float* const (&p)[4], Vec4& c0, Vec4& c1, Vec4& c2, Vec4& c3, Vec4& c4, Vec4& c5,
                          Vec4& c6, Vec4& c7) {
    gatherColumns<0>(p, c0, c1, c2, c3);
    gatherColumns<4>(p, c4, c5, c6, c7);
}

// a[k] into out[2k] and b[k] into out[2k + 1] for k = 0..3: 32 consecutive bytes.
inline void storeInterleaved(float* out, Vec4 a, Vec4 b) {
#if defined(RENDERJOBS_SSE2)
    _mm_storeu_ps(out, _mm_unpacklo_ps(a.v, b.v));
    _mm_storeu_ps(out + 4, _mm_unpackhi_ps(a.v, b.v));
#elif defined(RENDERJOBS_NEON)
    // Named first: Clang's vst2q_f32 is a macro, which would split the braces' comma.
    const float32x4x2_t pairs{{a.v, b.v}};
    vst2q_f32(out, pairs);
#else
    for (int k = 0; k < 4; ++k) {
        out[2 * k] = a.f[k];
        out[2 * k + 1] = b.f[k];
    }
#endif
}

// Stores that go around the caches, for outputs too large to stay in them:
// they save reading each output line before it is written. `to` of
// streamLanes is 16-byte aligned. Such stores are weakly ordered: fence them
// before anything else may look at what they wrote. NEON and the scalar twins
// have no streaming stores here: plain stores.
inline void streamLanes(float* to, Vec4 a) {
#if defined(RENDERJOBS_SSE2)
    _mm_stream_ps(to, a.v);
#elif defined(RENDERJOBS_NEON)
    storeLanes(to, a);
#else
    storeLanes(to, a);
#endif
}

inline void streamFloat(float* to, float x) {
#if defined(RENDERJOBS_SSE2)
    int bits;
    __builtin_memcpy(&bits, &x, sizeof bits);
    _mm_stream_si32(reinterpret_cast<int*>(to), bits);
#elif defined(RENDERJOBS_NEON)
    *to = x;
#else
    *to = x;
#endif
}

// NEON and the scalar twins store plainly: nothing to fence.
inline void fenceStreams() {
#if defined(RENDERJOBS_SSE2)
    _mm_sfence();
#endif
}

// --- signs -------------------------------------------------------------------------------

// Flips the sign bit of each lane whose flag is set: an exact negation, also
// of zeros and NaNs.
template <bool X, bool Y, bool Z, bool W>
inline Vec4 negateLanes(Vec4 a) {
#if defined(RENDERJOBS_SSE2)
    const __m128 signs =
        _mm_castsi128_ps(_mm_setr_epi32(X ? INT32_MIN : 0, Y ? INT32_MIN : 0, Z ? INT32_MIN : 0, W ? INT32_MIN : 0));
    return {_mm_xor_ps(a.v, signs)};
#elif defined(RENDERJOBS_NEON)
    const uint32x4_t signs = {X ? 0x80000000u : 0u, Y ? 0x80000000u : 0u, Z ? 0x80000000u : 0u, W ? 0x80000000u : 0u};
    return {vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(a.v), signs))};
#else
    return {{X ? flipSign(a.f[0]) : a.f[0], Y ? flipSign(a.f[1]) : a.f[1], Z ? flipSign(a.f[2]) : a.f[2],
             W ? flipSign(a.f[3]) : a.f[3]}};
#endif
}

// Every lane negated by its sign bit.
inline Vec4 negateLanes(Vec4 a) { return negateLanes<true, true, true, true>(a); }

// The sign bit cleared.
inline Vec4 absLanes(Vec4 x) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_andnot_ps(_mm_set1_ps(-0.0f), x.v)};
#elif defined(RENDERJOBS_NEON)
    return {vreinterpretq_f32_u32(vbicq_u32(vreinterpretq_u32_f32(x.v), vdupq_n_u32(0x80000000u)))};
#else
    RENDERJOBS_LANEWISE(absLanes(x.f[i]));
#endif
}

#if defined(RENDERJOBS_SSE2) || defined(RENDERJOBS_NEON)

// x's magnitude with the sign of a xor the sign of x.
inline Vec4 withSignOf(Vec4 a, Vec4 x) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_xor_ps(a.v, _mm_and_ps(x.v, _mm_set1_ps(-0.0f)))};
#else
    const uint32x4_t sign = vandq_u32(vreinterpretq_u32_f32(x.v), vdupq_n_u32(0x80000000u));
    return {vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(a.v), sign))};
#endif
}
#endif

// --- minimum and maximum -------------------------------------------------------------------

// Lane-wise minNaN/maxNaN of math/lanes1.h. In SSE2, neither operand order of
// _mm_min_ps matches "x if y is NaN or x < y", so build it from an ordered
// compare and a select.
inline Vec4 minNaN(Vec4 x, Vec4 y) {
#if defined(RENDERJOBS_SSE2)
    __m128 takeX = _mm_or_ps(_mm_cmpunord_ps(y.v, y.v), _mm_cmplt_ps(x.v, y.v));
    return {_mm_or_ps(_mm_and_ps(takeX, x.v), _mm_andnot_ps(takeX, y.v))};
#elif defined(RENDERJOBS_NEON)
    // NEON's minimum instructions follow neither rule either.
    const uint32x4_t takeX = vorrq_u32(vmvnq_u32(vceqq_f32(y.v, y.v)), vcltq_f32(x.v, y.v));
    return {vbslq_f32(takeX, x.v, y.v)};
#else
    RENDERJOBS_LANEWISE(minNaN(x.f[i], y.f[i]));
#endif
}

inline Vec4 maxNaN(Vec4 x, Vec4 y) {
#if defined(RENDERJOBS_SSE2)
    __m128 takeX = _mm_or_ps(_mm_cmpunord_ps(y.v, y.v), _mm_cmpgt_ps(x.v, y.v));
    return {_mm_or_ps(_mm_and_ps(takeX, x.v), _mm_andnot_ps(takeX, y.v))};
#elif defined(RENDERJOBS_NEON)
    const uint32x4_t takeX = vorrq_u32(vmvnq_u32(vceqq_f32(y.v, y.v)), vcgtq_f32(x.v, y.v));
    return {vbslq_f32(takeX, x.v, y.v)};
#else
    RENDERJOBS_LANEWISE(maxNaN(x.f[i], y.f[i]));
#endif
}

// limitUnit of math/lanes1.h lane by lane: first to at most 1 (a NaN becoming
// 1), then to at least 0.
inline Vec4 limitUnit(Vec4 x) { return maxNaN(lanesOf<Vec4>(0.0f), minNaN(lanesOf<Vec4>(1.0f), x)); }

// minLanes/maxLanes of math/lanes1.h lane by lane: exact where neither is NaN.
inline Vec4 minLanes(Vec4 x, Vec4 y) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_min_ps(x.v, y.v)};
#elif defined(RENDERJOBS_NEON)
    return {vminq_f32(x.v, y.v)};
#else
    RENDERJOBS_LANEWISE(minLanes(x.f[i], y.f[i]));
#endif
}

inline Vec4 maxLanes(Vec4 x, Vec4 y) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_max_ps(x.v, y.v)};
#elif defined(RENDERJOBS_NEON)
    return {vmaxq_f32(x.v, y.v)};
#else
    RENDERJOBS_LANEWISE(maxLanes(x.f[i], y.f[i]));
#endif
}

// --- compares, masks and selects ------------------------------------------------------------

#if defined(RENDERJOBS_SCALAR_TWIN)
// One lane of a mask in the scalar twins: all ones or all zeros.
inline float maskLane(bool m) { return bitsFloat(m ? 0xFFFFFFFFu : 0u); }
inline bool laneIsSet(float mask) { return floatBits(mask) != 0u; }
#endif

// a < b per lane; false where either is NaN.
inline Vec4 lessLanes(Vec4 a, Vec4 b) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_cmplt_ps(a.v, b.v)};
#elif defined(RENDERJOBS_NEON)
    return {vreinterpretq_f32_u32(vcltq_f32(a.v, b.v))};
#else
    RENDERJOBS_LANEWISE(maskLane(a.f[i] < b.f[i]));
#endif
}

// a > b per lane; false where either is NaN.
inline Vec4 greaterLanes(Vec4 a, Vec4 b) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_cmpgt_ps(a.v, b.v)};
#elif defined(RENDERJOBS_NEON)
    return {vreinterpretq_f32_u32(vcgtq_f32(a.v, b.v))};
#else
    RENDERJOBS_LANEWISE(maskLane(a.f[i] > b.f[i]));
#endif
}

// a == b per lane; false where either is NaN.
inline Vec4 equalLanes(Vec4 a, Vec4 b) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_cmpeq_ps(a.v, b.v)};
#elif defined(RENDERJOBS_NEON)
    return {vreinterpretq_f32_u32(vceqq_f32(a.v, b.v))};
#else
    RENDERJOBS_LANEWISE(maskLane(a.f[i] == b.f[i]));
#endif
}

// True in lane k where *p[k] == value.
inline Vec4 equalLanes(const int32_t* const (&p)[4], int32_t value) {
#if defined(RENDERJOBS_SSE2)
    const __m128i values = _mm_setr_epi32(*p[0], *p[1], *p[2], *p[3]);
    return {_mm_castsi128_ps(_mm_cmpeq_epi32(values, _mm_set1_epi32(value)))};
#elif defined(RENDERJOBS_NEON)
    const int32x4_t values = {*p[0], *p[1], *p[2], *p[3]};
    return {vreinterpretq_f32_u32(vceqq_s32(values, vdupq_n_s32(value)))};
#else
    RENDERJOBS_LANEWISE(maskLane(*p[i] == value));
#endif
}

// a where the mask is true, else b.
inline Vec4 selectLanes(Vec4 mask, Vec4 a, Vec4 b) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v))};
#elif defined(RENDERJOBS_NEON)
    return {vbslq_f32(vreinterpretq_u32_f32(mask.v), a.v, b.v)};
#else
    RENDERJOBS_LANEWISE(laneIsSet(mask.f[i]) ? a.f[i] : b.f[i]);
#endif
}

inline Vec4 orLanes(Vec4 a, Vec4 b) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_or_ps(a.v, b.v)};
#elif defined(RENDERJOBS_NEON)
    return {vreinterpretq_f32_u32(vorrq_u32(vreinterpretq_u32_f32(a.v), vreinterpretq_u32_f32(b.v)))};
#else
    RENDERJOBS_LANEWISE(bitsFloat(floatBits(a.f[i]) | floatBits(b.f[i])));
#endif
}

inline Vec4 andLanes(Vec4 a, Vec4 b) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_and_ps(a.v, b.v)};
#elif defined(RENDERJOBS_NEON)
    return {vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(a.v), vreinterpretq_u32_f32(b.v)))};
#else
    RENDERJOBS_LANEWISE(bitsFloat(floatBits(a.f[i]) & floatBits(b.f[i])));
#endif
}

// Bit k set where lane k of the mask is true.
inline int laneBits(Vec4 mask) {
#if defined(RENDERJOBS_SSE2)
    return _mm_movemask_ps(mask.v);
#elif defined(RENDERJOBS_NEON)
    const int32x4_t place = {0, 1, 2, 3};
    return static_cast<int>(vaddvq_u32(vshlq_u32(vshrq_n_u32(vreinterpretq_u32_f32(mask.v), 31), place)));
#else
    int bits = 0;
    for (int k = 0; k < 4; ++k)
        bits |= laneIsSet(mask.f[k]) ? 1 << k : 0;
    return bits;
#endif
}

inline bool allLanes(Vec4 mask) { return laneBits(mask) == 0xF; }

// --- int lanes ---------------------------------------------------------------------------

#if defined(RENDERJOBS_SSE2) || defined(RENDERJOBS_NEON)
inline Int4 operator+(Int4 a, Int4 b) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_add_epi32(a.v, b.v)};
#else
    return {vaddq_s32(a.v, b.v)};
#endif
}

inline Int4 operator-(Int4 a, Int4 b) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_sub_epi32(a.v, b.v)};
#else
    return {vsubq_s32(a.v, b.v)};
#endif
}

inline Int4 operator&(Int4 a, Int4 b) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_and_si128(a.v, b.v)};
#else
    return {vandq_s32(a.v, b.v)};
#endif
}

inline Int4 operator^(Int4 a, Int4 b) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_xor_si128(a.v, b.v)};
#else
    return {veorq_s32(a.v, b.v)};
#endif
}

template <int N>
inline Int4 shiftLeft(Int4 a) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_slli_epi32(a.v, N)};
#else
    return {vshlq_n_s32(a.v, N)};
#endif
}

template <int N>
inline Int4 shiftRight(Int4 a) {  // arithmetic
#if defined(RENDERJOBS_SSE2)
    return {_mm_srai_epi32(a.v, N)};
#else
    return {vshrq_n_s32(a.v, N)};
#endif
}

template <>
inline Int4 intLanesOf<Int4>(int32_t x) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_set1_epi32(x)};
#else
    return {vdupq_n_s32(x)};
#endif
}

inline Int4 bitsOf(Vec4 x) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_castps_si128(x.v)};
#else
    return {vreinterpretq_s32_f32(x.v)};
#endif
}

inline Vec4 floatsOf(Int4 a) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_castsi128_ps(a.v)};
#else
    return {vreinterpretq_f32_s32(a.v)};
#endif
}

// NaN and out-of-range values give INT32_MIN, as x86's conversion does; NEON's
// saturates, so there the rule is a select.
inline Int4 truncateLanes(Vec4 x) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_cvttps_epi32(x.v)};
#else
    const uint32x4_t inRange =
        vandq_u32(vcgeq_f32(x.v, vdupq_n_f32(-2147483648.0f)), vcltq_f32(x.v, vdupq_n_f32(2147483648.0f)));
    return {vbslq_s32(inRange, vcvtq_s32_f32(x.v), vdupq_n_s32(INT32_MIN))};
#endif
}

inline Vec4 toFloatLanes(Int4 a) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_cvtepi32_ps(a.v)};
#else
    return {vcvtq_f32_s32(a.v)};
#endif
}

inline Vec4 greaterLanes(Int4 a, Int4 b) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_castsi128_ps(_mm_cmpgt_epi32(a.v, b.v))};
#else
    return {vreinterpretq_f32_u32(vcgtq_s32(a.v, b.v))};
#endif
}

inline Vec4 equalLanes(Int4 a, Int4 b) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_castsi128_ps(_mm_cmpeq_epi32(a.v, b.v))};
#else
    return {vreinterpretq_f32_u32(vceqq_s32(a.v, b.v))};
#endif
}

inline Int4 selectLanes(Vec4 m, Int4 a, Int4 b) { return bitsOf(selectLanes(m, floatsOf(a), floatsOf(b))); }

// 1 where the mask is true, else 0.
inline Int4 oneWhere(Vec4 m) {
#if defined(RENDERJOBS_SSE2)
    return {_mm_srli_epi32(_mm_castps_si128(m.v), 31)};
#else
    return {vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_f32(m.v), 31))};
#endif
}
#endif

// --- across lanes -------------------------------------------------------------------------

template <int Lane>
inline float lane(Vec4 a) {
    static_assert(Lane >= 0 && Lane < 4);
#if defined(RENDERJOBS_SSE2)
    return _mm_cvtss_f32(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(Lane, Lane, Lane, Lane)));
#elif defined(RENDERJOBS_NEON)
    return vgetq_lane_f32(a.v, Lane);
#else
    return a.f[Lane];
#endif
}

// (a[X], a[Y], a[Z], a[W]) for lane numbers X, Y, Z, W.
template <int X, int Y, int Z, int W>
inline Vec4 swizzle(Vec4 a) {
    static_assert(X >= 0 && X < 4 && Y >= 0 && Y < 4 && Z >= 0 && Z < 4 && W >= 0 && W < 4);
#if defined(RENDERJOBS_SSE2)
    return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(W, Z, Y, X))};
#elif defined(RENDERJOBS_NEON)
    return {__builtin_shufflevector(a.v, a.v, X, Y, Z, W)};  // GCC 12 and Clang both have it
#else
    return {{a.f[X], a.f[Y], a.f[Z], a.f[W]}};
#endif
}

template <int Lane>
inline Vec4 broadcast(Vec4 a) {
    return swizzle<Lane, Lane, Lane, Lane>(a);
}

// (a.x, a.y, a.z, w) with the bits of a.x, a.y, a.z kept as they are (an add
// of w would turn -0 into +0).
inline Vec4 withW(Vec4 a, float w) {
#if defined(RENDERJOBS_SSE2)
    const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    return {_mm_or_ps(_mm_and_ps(a.v, xyz), _mm_setr_ps(0.0f, 0.0f, 0.0f, w))};
#elif defined(RENDERJOBS_NEON)
    return {vsetq_lane_f32(w, a.v, 3)};
#else
    return {{a.f[0], a.f[1], a.f[2], w}};
#endif
}

// Rows become columns: lane j of row i trades places with lane i of row j.
inline void transpose(Vec4& r0, Vec4& r1, Vec4& r2, Vec4& r3) {
#if defined(RENDERJOBS_SSE2)
    _MM_TRANSPOSE4_PS(r0.v, r1.v, r2.v, r3.v);
#elif defined(RENDERJOBS_NEON)
    const float32x4x2_t t01 = vtrnq_f32(r0.v, r1.v);  // (r0.0, r1.0, r0.2, r1.2), (r0.1, r1.1, r0.3, r1.3)
    const float32x4x2_t t23 = vtrnq_f32(r2.v, r3.v);
    r0.v = vcombine_f32(vget_low_f32(t01.val[0]), vget_low_f32(t23.val[0]));
    r1.v = vcombine_f32(vget_low_f32(t01.val[1]), vget_low_f32(t23.val[1]));
    r2.v = vcombine_f32(vget_high_f32(t01.val[0]), vget_high_f32(t23.val[0]));
    r3.v = vcombine_f32(vget_high_f32(t01.val[1]), vget_high_f32(t23.val[1]));
#else
    Vec4 rows[4] = {r0, r1, r2, r3};
    Vec4* out[4] = {&r0, &r1, &r2, &r3};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[i]->f[j] = rows[j].f[i];
#endif
}

// The NaN-aware minimum and maximum of math/lanes1.h folded on over the lanes
// in lane order:
//   nearEnd = min(...min(min(nearEnd, d0), d1)..., d3), farEnd likewise,
// so a NaN lane is skipped and between equal values (+0 and -0 included) the
// later lane's is kept. In SSE2 and NEON, folding each pair of neighbours first, then
// the two pairs, then into the ends gives the same bits: both operations are
// associative as long as every pair keeps the earlier part on the left.
// Pairing lane k with lane k + 2 first would not keep it. The scalar twins:
// the fold itself, lane after lane.
inline void foldInLaneOrder(Vec4 d, float& nearEnd, float& farEnd) {
#if !defined(RENDERJOBS_SCALAR_TWIN)
    // Lanes 0, 2: (d0, d1), (d2, d3).
    const Vec4 nextLane = swizzle<1, 0, 3, 2>(d);
    const Vec4 near2 = minNaN(d, nextLane);
    const Vec4 far2 = maxNaN(d, nextLane);
    // Lane 0: d0 .. d3.
    const Vec4 near4 = minNaN(near2, swizzle<2, 3, 0, 1>(near2));
    const Vec4 far4 = maxNaN(far2, swizzle<2, 3, 0, 1>(far2));
    nearEnd = minNaN(nearEnd, lane<0>(near4));
    farEnd = maxNaN(farEnd, lane<0>(far4));
#else
    for (int k = 0; k < 4; ++k) {
        nearEnd = minNaN(nearEnd, d.f[k]);
        farEnd = maxNaN(farEnd, d.f[k]);
    }
#endif
}

// ((c0 * x + c1 * y) + c2 * z) + c3 * w, all four terms formed even where a
// factor is zero: column k of a product, or the image of a point.
inline Vec4 combineColumns(const Vec4 c[4], Vec4 x, Vec4 y, Vec4 z, Vec4 w) {
    return ((c[0] * x + c[1] * y) + c[2] * z) + c[3] * w;
}

#if defined(RENDERJOBS_SCALAR_TWIN)
static_assert(FloatLanes<Vec4> && LaneWidth<Vec4, 4>);
#else
static_assert(IntLanes<Vec4> && LaneWidth<Vec4, 4>);
#endif

#if defined(RENDERJOBS_SCALAR_TWIN)
#undef RENDERJOBS_LANEWISE
#undef RENDERJOBS_SCALAR_TWIN
#endif

}  // namespace renderjobs
