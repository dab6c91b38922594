// The one 4-lane register type the jobs compute with: SSE2 (the x86-64
// baseline), or under RENDERJOBS_SCALAR its plain scalar twin, four floats
// worked one lane at a time with the same operations in the same order. Every
// operation is one rounded IEEE operation per lane; there is deliberately no
// multiply-add. Loads and stores touch exactly the bytes of the storage type:
// a Float3 is read as 8 + 4 bytes, never 16, so the last element of an engine
// array is never read past.
#pragma once

#include <cstdint>
#include <cstring>

#include "math/scalar.h"
#include "engine/records.h"

#if !defined(RENDERJOBS_SCALAR)
#include <emmintrin.h>
#endif

namespace renderjobs {

#if !defined(RENDERJOBS_SCALAR)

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
inline Vec4 loadFloats(const float* f) { return {_mm_loadu_ps(f)}; }

// Lanes x, y, z from the 12 bytes; lane w is 0. Engine arrays promise only
// float alignment; memcpy keeps the 8-byte access defined and still compiles
// to one movsd.
inline Vec4 load(const Float3& f) {
    double xyBits;
    std::memcpy(&xyBits, &f.x, sizeof xyBits);
    __m128 xy = _mm_castpd_ps(_mm_set_sd(xyBits));
    __m128 z = _mm_load_ss(&f.z);
    return {_mm_movelh_ps(xy, z)};
}

inline void store(Float4& f, Vec4 a) { _mm_storeu_ps(&f.x, a.v); }
inline void store(Quaternion& q, Vec4 a) { _mm_storeu_ps(&q.x, a.v); }
inline void storeFloats(float* f, Vec4 a) { _mm_storeu_ps(f, a.v); }

// Lanes x, y, z into the 12 bytes.
inline void store(Float3& f, Vec4 a) {
    double xyBits = _mm_cvtsd_f64(_mm_castps_pd(a.v));
    std::memcpy(&f.x, &xyBits, sizeof xyBits);
    _mm_store_ss(&f.z, _mm_movehl_ps(a.v, a.v));
}

template <int Lane>
inline float lane(Vec4 a) {
    static_assert(Lane >= 0 && Lane < 4);
    return _mm_cvtss_f32(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(Lane, Lane, Lane, Lane)));
}

// (a[X], a[Y], a[Z], a[W]) for lane numbers X, Y, Z, W.
template <int X, int Y, int Z, int W>
inline Vec4 swizzle(Vec4 a) {
    static_assert(X >= 0 && X < 4 && Y >= 0 && Y < 4 && Z >= 0 && Z < 4 && W >= 0 && W < 4);
    return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(W, Z, Y, X))};
}

// Flips the sign bit of each lane whose flag is set: an exact negation, also
// of zeros and NaNs.
template <bool X, bool Y, bool Z, bool W>
inline Vec4 negateLanes(Vec4 a) {
    const __m128 signs = _mm_castsi128_ps(
        _mm_setr_epi32(X ? INT32_MIN : 0, Y ? INT32_MIN : 0, Z ? INT32_MIN : 0, W ? INT32_MIN : 0));
    return {_mm_xor_ps(a.v, signs)};
}

// (a.x, a.y, a.z, w) with the bits of a.x, a.y, a.z kept as they are (an add
// of w would turn -0 into +0).
inline Vec4 withW(Vec4 a, float w) {
    const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    return {_mm_or_ps(_mm_and_ps(a.v, xyz), _mm_setr_ps(0.0f, 0.0f, 0.0f, w))};
}

// Rows become columns: lane j of row i trades places with lane i of row j.
inline void transpose(Vec4& r0, Vec4& r1, Vec4& r2, Vec4& r3) {
    _MM_TRANSPOSE4_PS(r0.v, r1.v, r2.v, r3.v);
}

// Lane-wise minNaN/maxNaN of math/scalar.h: neither operand order of
// _mm_min_ps matches "x if y is NaN or x < y", so build it from an ordered
// compare and a select.
inline Vec4 minNaN(Vec4 x, Vec4 y) {
    __m128 takeX = _mm_or_ps(_mm_cmpunord_ps(y.v, y.v), _mm_cmplt_ps(x.v, y.v));
    return {_mm_or_ps(_mm_and_ps(takeX, x.v), _mm_andnot_ps(takeX, y.v))};
}

inline Vec4 maxNaN(Vec4 x, Vec4 y) {
    __m128 takeX = _mm_or_ps(_mm_cmpunord_ps(y.v, y.v), _mm_cmpgt_ps(x.v, y.v));
    return {_mm_or_ps(_mm_and_ps(takeX, x.v), _mm_andnot_ps(takeX, y.v))};
}

// One IEEE square root. Lane 0 is all that is computed; the broadcast only
// fills the register, where _mm_set_ss would zero the other lanes through a
// round trip to a general register that lies on the job's critical path.
inline float sqrtScalar(float x) {
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set1_ps(x)));
}

#else  // RENDERJOBS_SCALAR: the same operations, one lane after another.

struct Vec4 {
    float f[4];
};

#define RENDERJOBS_LANEWISE(expression) \
    Vec4 r;                             \
    for (int i = 0; i < 4; ++i)         \
        r.f[i] = (expression);          \
    return r

inline Vec4 operator+(Vec4 a, Vec4 b) { RENDERJOBS_LANEWISE(a.f[i] + b.f[i]); }
inline Vec4 operator-(Vec4 a, Vec4 b) { RENDERJOBS_LANEWISE(a.f[i] - b.f[i]); }
inline Vec4 operator*(Vec4 a, Vec4 b) { RENDERJOBS_LANEWISE(a.f[i] * b.f[i]); }
inline Vec4 operator/(Vec4 a, Vec4 b) { RENDERJOBS_LANEWISE(a.f[i] / b.f[i]); }

inline Vec4 splat(float x) { return {{x, x, x, x}}; }
inline Vec4 vec4(float x, float y, float z, float w) { return {{x, y, z, w}}; }
inline Vec4 zero4() { return {{0.0f, 0.0f, 0.0f, 0.0f}}; }

inline Vec4 loadFloats(const float* f) { return {{f[0], f[1], f[2], f[3]}}; }
inline Vec4 load(const Float4& f) { return {{f.x, f.y, f.z, f.w}}; }
inline Vec4 load(const Quaternion& q) { return {{q.x, q.y, q.z, q.w}}; }
// Lanes x, y, z from the 12 bytes; lane w is 0.
inline Vec4 load(const Float3& f) { return {{f.x, f.y, f.z, 0.0f}}; }

inline void storeFloats(float* f, Vec4 a) { std::memcpy(f, a.f, sizeof a.f); }
inline void store(Float4& f, Vec4 a) { f = Float4{a.f[0], a.f[1], a.f[2], a.f[3]}; }
inline void store(Quaternion& q, Vec4 a) { q = Quaternion{a.f[0], a.f[1], a.f[2], a.f[3]}; }
// Lanes x, y, z into the 12 bytes.
inline void store(Float3& f, Vec4 a) { f = Float3{a.f[0], a.f[1], a.f[2]}; }

template <int Lane>
inline float lane(Vec4 a) {
    static_assert(Lane >= 0 && Lane < 4);
    return a.f[Lane];
}

// (a[X], a[Y], a[Z], a[W]) for lane numbers X, Y, Z, W.
template <int X, int Y, int Z, int W>
inline Vec4 swizzle(Vec4 a) {
    static_assert(X >= 0 && X < 4 && Y >= 0 && Y < 4 && Z >= 0 && Z < 4 && W >= 0 && W < 4);
    return {{a.f[X], a.f[Y], a.f[Z], a.f[W]}};
}

// Flips the sign bit of each lane whose flag is set: an exact negation, also
// of zeros and NaNs.
template <bool X, bool Y, bool Z, bool W>
inline Vec4 negateLanes(Vec4 a) {
    return {{X ? flipSign(a.f[0]) : a.f[0], Y ? flipSign(a.f[1]) : a.f[1], Z ? flipSign(a.f[2]) : a.f[2],
             W ? flipSign(a.f[3]) : a.f[3]}};
}

// (a.x, a.y, a.z, w) with the bits of a.x, a.y, a.z kept as they are.
inline Vec4 withW(Vec4 a, float w) { return {{a.f[0], a.f[1], a.f[2], w}}; }

// Rows become columns: lane j of row i trades places with lane i of row j.
inline void transpose(Vec4& r0, Vec4& r1, Vec4& r2, Vec4& r3) {
    Vec4 rows[4] = {r0, r1, r2, r3};
    Vec4* out[4] = {&r0, &r1, &r2, &r3};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[i]->f[j] = rows[j].f[i];
}

// Lane-wise minNaN/maxNaN of math/scalar.h.
inline Vec4 minNaN(Vec4 x, Vec4 y) { RENDERJOBS_LANEWISE(minNaN(x.f[i], y.f[i])); }
inline Vec4 maxNaN(Vec4 x, Vec4 y) { RENDERJOBS_LANEWISE(maxNaN(x.f[i], y.f[i])); }

#undef RENDERJOBS_LANEWISE

// One IEEE square root; errno is never looked at.
inline float sqrtScalar(float x) { return __builtin_sqrtf(x); }

#endif

template <int Lane>
inline Vec4 broadcast(Vec4 a) {
    return swizzle<Lane, Lane, Lane, Lane>(a);
}

// ((c0 * x + c1 * y) + c2 * z) + c3 * w, all four terms formed even where a
// factor is zero: column k of a product, or the image of a point.
inline Vec4 combineColumns(const Vec4 c[4], Vec4 x, Vec4 y, Vec4 z, Vec4 w) {
    return ((c[0] * x + c[1] * y) + c[2] * z) + c[3] * w;
}

}  // namespace renderjobs
