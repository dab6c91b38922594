// Sixteen lanes: Vec16 and Int16, two Vec8 (or Int8) side by side, every
// operation made on lanes 0-7 and then on lanes 8-15 with the AVX2 operation of
// math/lanes8.h, so each lane has the bits of eight lanes. What it is for: a
// kernel whose one group of eight is a long chain of dependent operations
// (a spot light's sine, cosine, division and square root) keeps the processor
// waiting on each step; two independent groups written step by step side by
// side give it the other group's step to run meanwhile
// (renderjobs_depth_bench, light_spot). Same build and processors as Vec8.
#pragma once

#include "math/lane_width.h"

#if defined(RENDERJOBS_WIDE_LANES)

#include <cstdint>

#include "engine/records.h"
#include "math/lanes8.h"

namespace renderjobs {

// --- the types ---------------------------------------------------------------------

struct Vec16 {
    Vec8 lo, hi;
};

struct Int16 {
    Int8 lo, hi;
};

template <>
struct LaneCount<Vec16> {
    static constexpr int value = 16;
};

// --- the same value in every lane, and lanes from values -------------------------------------

template <>
RENDERJOBS_AVX2_INLINE inline Vec16 lanesOf<Vec16>(float x) {
    const Vec8 h = lanesOf<Vec8>(x);
    return {h, h};
}

// --- arithmetic ----------------------------------------------------------------------------

RENDERJOBS_AVX2_INLINE inline Vec16 operator+(Vec16 a, Vec16 b) { return {a.lo + b.lo, a.hi + b.hi}; }
RENDERJOBS_AVX2_INLINE inline Vec16 operator-(Vec16 a, Vec16 b) { return {a.lo - b.lo, a.hi - b.hi}; }
RENDERJOBS_AVX2_INLINE inline Vec16 operator*(Vec16 a, Vec16 b) { return {a.lo * b.lo, a.hi * b.hi}; }
RENDERJOBS_AVX2_INLINE inline Vec16 operator/(Vec16 a, Vec16 b) { return {a.lo / b.lo, a.hi / b.hi}; }
RENDERJOBS_AVX2_INLINE inline Vec16 sqrtLanes(Vec16 a) { return {sqrtLanes(a.lo), sqrtLanes(a.hi)}; }

// --- loads and stores -------------------------------------------------------------------

// *p[k] into lane k.
RENDERJOBS_AVX2 inline void gatherLanes(const float* const (&p)[16], Vec16& out) {
    gatherLanes({p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]}, out.lo);
    gatherLanes({p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]}, out.hi);
}

RENDERJOBS_AVX2 inline void gatherLanes(const Float3* const (&p)[16], Vec16& x, Vec16& y, Vec16& z) {
    gatherLanes({p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]}, x.lo, y.lo, z.lo);
    gatherLanes({p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]}, x.hi, y.hi, z.hi);
}

RENDERJOBS_AVX2 inline void gatherColumns(const float* const (&p)[16], Vec16& c0, Vec16& c1, Vec16& c2, Vec16& c3) {
    gatherColumns({p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]}, c0.lo, c1.lo, c2.lo, c3.lo);
    gatherColumns({p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]}, c0.hi, c1.hi, c2.hi, c3.hi);
}

// (near[k], far[k]) into out[k] for k = 0..15: 128 consecutive bytes.
RENDERJOBS_AVX2 inline void storeRanges(Float2* out, Vec16 nearEnds, Vec16 farEnds) {
    storeRanges(out, nearEnds.lo, farEnds.lo);
    storeRanges(out + 8, nearEnds.hi, farEnds.hi);
}

// --- signs -------------------------------------------------------------------------------

RENDERJOBS_AVX2_INLINE inline Vec16 negateLanes(Vec16 a) { return {negateLanes(a.lo), negateLanes(a.hi)}; }
RENDERJOBS_AVX2_INLINE inline Vec16 absLanes(Vec16 x) { return {absLanes(x.lo), absLanes(x.hi)}; }
RENDERJOBS_AVX2_INLINE inline Vec16 withSignOf(Vec16 a, Vec16 x) {
    return {withSignOf(a.lo, x.lo), withSignOf(a.hi, x.hi)};
}

// --- minimum and maximum -------------------------------------------------------------------

RENDERJOBS_AVX2_INLINE inline Vec16 minNaN(Vec16 x, Vec16 y) { return {minNaN(x.lo, y.lo), minNaN(x.hi, y.hi)}; }
RENDERJOBS_AVX2_INLINE inline Vec16 maxNaN(Vec16 x, Vec16 y) { return {maxNaN(x.lo, y.lo), maxNaN(x.hi, y.hi)}; }
RENDERJOBS_AVX2_INLINE inline Vec16 limitUnit(Vec16 x) { return {limitUnit(x.lo), limitUnit(x.hi)}; }
RENDERJOBS_AVX2_INLINE inline Vec16 minLanes(Vec16 x, Vec16 y) {
    return {minLanes(x.lo, y.lo), minLanes(x.hi, y.hi)};
}
RENDERJOBS_AVX2_INLINE inline Vec16 maxLanes(Vec16 x, Vec16 y) {
    return {maxLanes(x.lo, y.lo), maxLanes(x.hi, y.hi)};
}

// --- compares, masks and selects ------------------------------------------------------------

RENDERJOBS_AVX2_INLINE inline Vec16 lessLanes(Vec16 a, Vec16 b) {
    return {lessLanes(a.lo, b.lo), lessLanes(a.hi, b.hi)};
}
RENDERJOBS_AVX2_INLINE inline Vec16 greaterLanes(Vec16 a, Vec16 b) {
    return {greaterLanes(a.lo, b.lo), greaterLanes(a.hi, b.hi)};
}
RENDERJOBS_AVX2_INLINE inline Vec16 equalLanes(Vec16 a, Vec16 b) {
    return {equalLanes(a.lo, b.lo), equalLanes(a.hi, b.hi)};
}

// True in lane k where *p[k] == value.
RENDERJOBS_AVX2_INLINE inline Vec16 equalLanes(const int32_t* const (&p)[16], int32_t value) {
    return {equalLanes({p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]}, value),
            equalLanes({p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]}, value)};
}

RENDERJOBS_AVX2_INLINE inline Vec16 selectLanes(Vec16 mask, Vec16 a, Vec16 b) {
    return {selectLanes(mask.lo, a.lo, b.lo), selectLanes(mask.hi, a.hi, b.hi)};
}
RENDERJOBS_AVX2_INLINE inline Vec16 orLanes(Vec16 a, Vec16 b) { return {orLanes(a.lo, b.lo), orLanes(a.hi, b.hi)}; }
RENDERJOBS_AVX2_INLINE inline Vec16 andLanes(Vec16 a, Vec16 b) {
    return {andLanes(a.lo, b.lo), andLanes(a.hi, b.hi)};
}

// Bit k set where lane k of the mask is true.
RENDERJOBS_AVX2 inline int laneBits(Vec16 mask) { return laneBits(mask.lo) | laneBits(mask.hi) << 8; }
RENDERJOBS_AVX2 inline bool allLanes(Vec16 m) { return laneBits(m) == 0xFFFF; }

// --- int lanes ---------------------------------------------------------------------------

RENDERJOBS_AVX2_INLINE inline Int16 operator+(Int16 a, Int16 b) { return {a.lo + b.lo, a.hi + b.hi}; }
RENDERJOBS_AVX2_INLINE inline Int16 operator-(Int16 a, Int16 b) { return {a.lo - b.lo, a.hi - b.hi}; }
RENDERJOBS_AVX2_INLINE inline Int16 operator&(Int16 a, Int16 b) { return {a.lo & b.lo, a.hi & b.hi}; }
RENDERJOBS_AVX2_INLINE inline Int16 operator^(Int16 a, Int16 b) { return {a.lo ^ b.lo, a.hi ^ b.hi}; }
template <int N>
RENDERJOBS_AVX2_INLINE inline Int16 shiftLeft(Int16 a) {
    return {shiftLeft<N>(a.lo), shiftLeft<N>(a.hi)};
}
template <int N>
RENDERJOBS_AVX2_INLINE inline Int16 shiftRight(Int16 a) {  // arithmetic
    return {shiftRight<N>(a.lo), shiftRight<N>(a.hi)};
}
template <>
RENDERJOBS_AVX2_INLINE inline Int16 intLanesOf<Int16>(int32_t x) {
    const Int8 h = intLanesOf<Int8>(x);
    return {h, h};
}
RENDERJOBS_AVX2_INLINE inline Int16 bitsOf(Vec16 x) { return {bitsOf(x.lo), bitsOf(x.hi)}; }
RENDERJOBS_AVX2_INLINE inline Vec16 floatsOf(Int16 a) { return {floatsOf(a.lo), floatsOf(a.hi)}; }
RENDERJOBS_AVX2_INLINE inline Int16 truncateLanes(Vec16 x) { return {truncateLanes(x.lo), truncateLanes(x.hi)}; }
RENDERJOBS_AVX2_INLINE inline Vec16 toFloatLanes(Int16 a) { return {toFloatLanes(a.lo), toFloatLanes(a.hi)}; }
RENDERJOBS_AVX2_INLINE inline Vec16 greaterLanes(Int16 a, Int16 b) {
    return {greaterLanes(a.lo, b.lo), greaterLanes(a.hi, b.hi)};
}
RENDERJOBS_AVX2_INLINE inline Vec16 equalLanes(Int16 a, Int16 b) {
    return {equalLanes(a.lo, b.lo), equalLanes(a.hi, b.hi)};
}
RENDERJOBS_AVX2_INLINE inline Int16 selectLanes(Vec16 m, Int16 a, Int16 b) {
    return {selectLanes(m.lo, a.lo, b.lo), selectLanes(m.hi, a.hi, b.hi)};
}
RENDERJOBS_AVX2_INLINE inline Int16 oneWhere(Vec16 m) { return {oneWhere(m.lo), oneWhere(m.hi)}; }

}  // namespace renderjobs

#endif  // RENDERJOBS_WIDE_LANES
