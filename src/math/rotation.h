// SPDX-License-Identifier: MIT
// Quaternion and 4x4 matrix arithmetic on Vec4, one matrix column per vector.
// Every formula is evaluated in one fixed grouping, written out with its
// parentheses: the transform outputs are compared bit for bit, so the order of
// the rounded products and sums is part of the result.
#pragma once

#include <cstdint>

#include "engine/records.h"
#include "math/lanes.h"

namespace renderjobs {

// A 4x4 matrix in registers, column-major like Matrix4x4.
struct Mat4 {
    Vec4 c[4];
};

inline Mat4 load(const Matrix4x4& m) { return Mat4{{load(m.c[0]), load(m.c[1]), load(m.c[2]), load(m.c[3])}}; }

inline void store(Matrix4x4& m, const Mat4& a) {
    store(m.c[0], a.c[0]);
    store(m.c[1], a.c[1]);
    store(m.c[2], a.c[2]);
    store(m.c[3], a.c[3]);
}

// (x + y) + (z + w) of the lanes.
inline float sumOfPairs(Vec4 a) {
    Vec4 pairs = a + swizzle<1, 0, 3, 2>(a);  // x + y, y + x, z + w, w + z
    return lane<0>(pairs) + lane<2>(pairs);
}

// |a - b|^2 as (d.x^2 + d.y^2) + (d.z^2 + d.w^2) with d = a - b. For two
// Float3 loads lane w is 0 - 0 = +0, and d.z^2 + 0 is d.z^2 exactly, so this is
// also (d.x^2 + d.y^2) + d.z^2.
inline float squaredDistance(Vec4 a, Vec4 b) {
    Vec4 d = a - b;
    return sumOfPairs(d * d);
}

// The Hamilton product f (x) g: a vector is turned first by g, then by f.
//   a.x = ((f.y*g.z + f.x*g.w) + f.w*g.x) - f.z*g.y
//   a.y = ((f.z*g.x + f.y*g.w) + f.w*g.y) - f.x*g.z
//   a.z = ((f.x*g.y + f.z*g.w) + f.w*g.z) - f.y*g.x
//   a.w = (-(f.y*g.y + f.x*g.x) + f.w*g.w) - f.z*g.z
inline Vec4 hamiltonProduct(Vec4 f, Vec4 g) {
    Vec4 fyzxy_gzxyy = swizzle<1, 2, 0, 1>(f) * swizzle<2, 0, 1, 1>(g);
    Vec4 fxyzx_gwwwx = swizzle<0, 1, 2, 0>(f) * swizzle<3, 3, 3, 0>(g);
    Vec4 fwwww_gxyzw = broadcast<3>(f) * g;
    Vec4 fzxyz_gyzxz = swizzle<2, 0, 1, 2>(f) * swizzle<1, 2, 0, 2>(g);
    Vec4 firstTwo = negateLanes<false, false, false, true>(fyzxy_gzxyy + fxyzx_gwwwx);
    return (firstTwo + fwwww_gxyzw) - fzxyz_gyzxz;
}

// The rotation matrix of q = (x, y, z, w), not normalised, as a 4x4 matrix
// with columns (R.c0, 0), (R.c1, 0), (R.c2, 0), (0, 0, 0, 1). With the doubled
// components x2 = x + x, y2 = y + y, z2 = z + z:
//   R.c0 = (y2 * (-y, x, -w) - z2 * (z, -w, -x)) + (1, 0, 0)
//   R.c1 = (z2 * (-w, -z, y) - x2 * (-y, x, -w)) + (0, 1, 0)
//   R.c2 = (x2 * (z, -w, -x) - y2 * (-w, -z, y)) + (0, 0, 1)
// The fourth lanes are set to 0 whatever q holds, infinities and NaNs included.
inline Mat4 rotationMatrix(Vec4 q) {
    Vec4 doubled = q + q;
    Vec4 x2 = broadcast<0>(doubled);
    Vec4 y2 = broadcast<1>(doubled);
    Vec4 z2 = broadcast<2>(doubled);
    Vec4 nyxnw = negateLanes<true, false, true, false>(swizzle<1, 0, 3, 3>(q));  // (-y, x, -w)
    Vec4 znwnx = negateLanes<false, true, true, false>(swizzle<2, 3, 0, 0>(q));  // (z, -w, -x)
    Vec4 nwnzy = negateLanes<true, true, false, false>(swizzle<3, 2, 1, 1>(q));  // (-w, -z, y)
    Vec4 c0 = (y2 * nyxnw - z2 * znwnx) + vec4(1.0f, 0.0f, 0.0f, 0.0f);
    Vec4 c1 = (z2 * nwnzy - x2 * nyxnw) + vec4(0.0f, 1.0f, 0.0f, 0.0f);
    Vec4 c2 = (x2 * znwnx - y2 * nwnzy) + vec4(0.0f, 0.0f, 1.0f, 0.0f);
    return Mat4{{withW(c0, 0.0f), withW(c1, 0.0f), withW(c2, 0.0f), vec4(0.0f, 0.0f, 0.0f, 1.0f)}};
}

// a x b, column k = ((a.c0 * b.ck.x + a.c1 * b.ck.y) + a.c2 * b.ck.z) + a.c3 * b.ck.w,
// all four terms formed even where a factor is zero (0 * inf is NaN).
inline Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 out;
    for (int k = 0; k < 4; ++k)
        out.c[k] = combineColumns(a.c, broadcast<0>(b.c[k]), broadcast<1>(b.c[k]), broadcast<2>(b.c[k]),
                                  broadcast<3>(b.c[k]));
    return out;
}

}  // namespace renderjobs
