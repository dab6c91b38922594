// The one 4-lane register type the jobs compute with (SSE2, the x86-64
// baseline). Loads and stores touch exactly the bytes of the storage type:
// a Float3 is read as 8 + 4 bytes, never 16, so the last element of an engine
// array is never read past. Every operation is one rounded IEEE operation per
// lane; there is deliberately no multiply-add.
#pragma once

#include <emmintrin.h>

#include <cstring>

#include "math/storage.h"

namespace renderjobs {

struct Vec4 {
    __m128 v;
};

inline Vec4 operator+(Vec4 a, Vec4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline Vec4 operator-(Vec4 a, Vec4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline Vec4 operator*(Vec4 a, Vec4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline Vec4 operator/(Vec4 a, Vec4 b) { return {_mm_div_ps(a.v, b.v)}; }

inline Vec4 splat(float x) { return {_mm_set1_ps(x)}; }
inline Vec4 vec4(float x, float y, float z, float w) { return {_mm_setr_ps(x, y, z, w)}; }
inline Vec4 zero4() { return {_mm_setzero_ps()}; }

inline Vec4 load(const Float4& f) { return {_mm_loadu_ps(&f.x)}; }
inline Vec4 load(const Quaternion& q) { return {_mm_loadu_ps(&q.x)}; }

// Lanes x, y, z from the 12 bytes; lane w is 0.
// Engine arrays promise only float alignment; memcpy keeps the 8-byte access
// defined behaviour and still compiles to one movsd.
inline Vec4 load(const Float3& f) {
    double xyBits;
    std::memcpy(&xyBits, &f.x, sizeof xyBits);
    __m128 xy = _mm_castpd_ps(_mm_set_sd(xyBits));
    __m128 z = _mm_load_ss(&f.z);
    return {_mm_movelh_ps(xy, z)};
}

inline void store(Float4& f, Vec4 a) { _mm_storeu_ps(&f.x, a.v); }
inline void store(Quaternion& q, Vec4 a) { _mm_storeu_ps(&q.x, a.v); }

// Lanes x, y, z into the 12 bytes.
inline void store(Float3& f, Vec4 a) {
    double xyBits = _mm_cvtsd_f64(_mm_castps_pd(a.v));
    std::memcpy(&f.x, &xyBits, sizeof xyBits);
    _mm_store_ss(&f.z, _mm_movehl_ps(a.v, a.v));
}

template <int Lane>
inline float lane(Vec4 a) {
    return _mm_cvtss_f32(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(Lane, Lane, Lane, Lane)));
}

template <int Lane>
inline Vec4 broadcast(Vec4 a) {
    return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(Lane, Lane, Lane, Lane))};
}

// Lanes of `mask` all-ones take `a`, all-zeros take `b`.
inline Vec4 select(Vec4 mask, Vec4 a, Vec4 b) {
    return {_mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v))};
}

// Lane-wise minNaN/maxNaN of math/scalar.h: neither operand order of
// _mm_min_ps matches "x if y is NaN or x < y", so build it from an ordered
// compare and a select.
inline Vec4 minNaN(Vec4 x, Vec4 y) {
    Vec4 takeX{_mm_or_ps(_mm_cmpunord_ps(y.v, y.v), _mm_cmplt_ps(x.v, y.v))};
    return select(takeX, x, y);
}

inline Vec4 maxNaN(Vec4 x, Vec4 y) {
    Vec4 takeX{_mm_or_ps(_mm_cmpunord_ps(y.v, y.v), _mm_cmpgt_ps(x.v, y.v))};
    return select(takeX, x, y);
}

// ((c0 * x + c1 * y) + c2 * z) + c3 * w, all four terms formed even where a
// factor is zero: column k of a product, or the image of a point.
inline Vec4 combineColumns(const Vec4 c[4], Vec4 x, Vec4 y, Vec4 z, Vec4 w) {
    return ((c[0] * x + c[1] * y) + c[2] * z) + c[3] * w;
}

inline float sqrtScalar(float x) {
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x)));
}

}  // namespace renderjobs
