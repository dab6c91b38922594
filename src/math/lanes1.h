// SPDX-License-Identifier: MIT
// One lane: a float as the lanes of a kernel that runs one item, so that one
// kernel text serves a float and the four- and eight-lane types alike. Its
// masks are bools; Int1 is its int lane. The operations stand in the order of
// math/lanes4.h and math/lanes8.h.
#pragma once

#include <cstdint>

#include "engine/records.h"
#include "math/lane_width.h"
#include "math/scalar.h"

#if defined(RENDERJOBS_X86_64)
#include <emmintrin.h>
#endif

namespace renderjobs {

// --- the types ---------------------------------------------------------------------

// Wraps like the vector lanes do, where plain int32_t arithmetic would
// overflow (lanes whose results are never used still compute).
struct Int1 {
    int32_t v;
};

template <>
struct LaneCount<float> {
    static constexpr int value = 1;
};

// --- the same value in every lane -------------------------------------------------------

template <>
inline float lanesOf<float>(float x) {
    return x;
}
template <>
inline Int1 intLanesOf<Int1>(int32_t x) {
    return {x};
}

// --- arithmetic ------------------------------------------------------------------------

// One IEEE square root. In SSE2, lane 0 is all that is computed; the broadcast
// only fills the register, where _mm_set_ss would zero the other lanes through
// a round trip to a general register that lies on the jobs' critical paths.
// The scalar twins: errno is never looked at.
inline float sqrtLanes(float x) {
#if defined(RENDERJOBS_SSE2)
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set1_ps(x)));
#else
    return __builtin_sqrtf(x);
#endif
}

// --- loads, gathers and stores -------------------------------------------------------------

// Lane k of c0 .. c3 from the four consecutive floats at p[k] + From: all
// sixteen bytes are read, so p[k] + From + 3 must lie inside the caller's
// record. Columns the caller does not use may all go to one variable: no
// width reads an output back after writing it.
template <int From = 0>
inline void gatherColumns(const float* const (&p)[1], float& c0, float& c1, float& c2, float& c3) {
    c0 = p[0][From];
    c1 = p[0][From + 1];
    c2 = p[0][From + 2];
    c3 = p[0][From + 3];
}

// Lane k of c0 .. c7 from the eight consecutive floats at p[k]: all 32 bytes
// are read. Where a width has no transposition of eight columns, two of four.
inline void gatherColumns(const float* const (&p)[1], float& c0, float& c1, float& c2, float& c3, float& c4,
                          float& c5, float& c6, float& c7) {
    gatherColumns<0>(p, c0, c1, c2, c3);
    gatherColumns<4>(p, c4, c5, c6, c7);
}

// One float, and a[0], b[0] into out[0], out[1].
template <>
inline float loadLanes<float>(const float* f) {
    return *f;
}
inline void storeLanes(float* f, float a) { *f = a; }
inline void storeInterleaved(float* out, float a, float b) {
    out[0] = a;
    out[1] = b;
}

// --- signs -------------------------------------------------------------------------------

inline float negateLanes(float x) { return flipSign(x); }
inline float absLanes(float x) { return bitsFloat(floatBits(x) & 0x7FFFFFFFu); }
// x's magnitude with the sign of a xor the sign of x.
inline float withSignOf(float a, float x) { return bitsFloat(floatBits(a) ^ (floatBits(x) & 0x80000000u)); }

// --- minimum and maximum -------------------------------------------------------------------
// Every comparison with a NaN is false, and `x < y` is never rewritten as
// `!(x >= y)`.

// x when y is NaN or x < y, else y: a NaN second operand is ignored, a NaN
// first operand yields the second, and between equal values (+0, -0 included)
// the second is taken.
inline float minNaN(float x, float y) { return (y != y || x < y) ? x : y; }

inline float maxNaN(float x, float y) { return (y != y || x > y) ? x : y; }

// First to at most 1 (a NaN becoming 1), then to at least 0. -0 is not below
// 0 and stays -0.
inline float limitUnit(float x) { return maxNaN(0.0f, minNaN(1.0f, x)); }

// The lesser and the greater of two values where neither is NaN; with a NaN,
// one of the two operands, and which one is left open (each width takes what
// its instruction gives).
inline float minLanes(float x, float y) { return x < y ? x : y; }
inline float maxLanes(float x, float y) { return x > y ? x : y; }

// --- compares, masks and selects ------------------------------------------------------------
// Compares are float compares, so that denormals-are-zero treats every form
// alike; false where either side is NaN.

inline bool lessLanes(float a, float b) { return a < b; }
inline bool greaterLanes(float a, float b) { return a > b; }
inline bool equalLanes(float a, float b) { return a == b; }
inline bool equalLanes(const int32_t* const (&p)[1], int32_t value) { return *p[0] == value; }
inline float selectLanes(bool m, float a, float b) { return m ? a : b; }
inline bool orLanes(bool a, bool b) { return a || b; }
inline bool andLanes(bool a, bool b) { return a && b; }
inline int laneBits(bool m) { return m ? 1 : 0; }
inline bool allLanes(bool m) { return m; }

// --- int lanes ---------------------------------------------------------------------------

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
inline Int1 bitsOf(float x) { return {static_cast<int32_t>(floatBits(x))}; }
inline float floatsOf(Int1 a) { return bitsFloat(static_cast<uint32_t>(a.v)); }
// NaN and out-of-range values give INT32_MIN, as x86's conversion does; other
// systems saturate, so there the rule is written out.
inline Int1 truncateLanes(float x) {
#if defined(RENDERJOBS_X86_64)
    return {_mm_cvttss_si32(_mm_set_ss(x))};
#else
    const bool inRange = x >= -2147483648.0f && x < 2147483648.0f;  // false for a NaN
    return {inRange ? static_cast<int32_t>(x) : INT32_MIN};
#endif
}
inline float toFloatLanes(Int1 a) { return static_cast<float>(a.v); }
inline bool greaterLanes(Int1 a, Int1 b) { return a.v > b.v; }
inline bool equalLanes(Int1 a, Int1 b) { return a.v == b.v; }
inline Int1 selectLanes(bool m, Int1 a, Int1 b) { return m ? a : b; }
inline Int1 oneWhere(bool m) { return {int32_t{m}}; }

// --- across lanes -------------------------------------------------------------------------

// One step of the fold in lane order from (nearEnd, farEnd): a NaN is skipped,
// and between equal values the later one is kept.
inline void foldInLaneOrder(float d, float& nearEnd, float& farEnd) {
    nearEnd = minNaN(nearEnd, d);
    farEnd = maxNaN(farEnd, d);
}

}  // namespace renderjobs

#include "math/lane_concept.h"

namespace renderjobs {
static_assert(IntLanes<float> && LaneWidth<float, 1>);
}  // namespace renderjobs
