// SPDX-License-Identifier: MIT
// The scalar model of the float operations that the jobs and their tests share
// (matrix product, quaternion product, rotation matrix, each in its grouping),
// a bit-exact comparison of records, and the generator of general operands.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "records.h"
#include "support.h"

namespace float_model {

using host::Float3;
using host::Matrix4x4;
using host::Quaternion;

// A value's 32-bit words, as floats or as anything else of four bytes.
template <typename Word = float, typename T>
inline std::vector<Word> wordsOf(const T& value) {
    static_assert(sizeof(Word) == 4 && sizeof(T) % 4 == 0);
    std::vector<Word> out(sizeof(T) / 4);
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

template <typename T>
inline std::vector<float> floatsOf(const T& value) {
    return wordsOf(value);
}

// Bit for bit, except that a NaN only has to be a NaN: its payload is the
// hardware's.
template <typename T>
inline void expectSameBits(const T& got, const T& want, const std::string& what) {
    std::vector<float> g = floatsOf(got);
    std::vector<float> w = floatsOf(want);
    for (size_t i = 0; i < g.size(); ++i)
        EXPECT_PRED_FORMAT2(testing_support::sameFloat, g[i], w[i]) << what << " float " << i;
}

inline Matrix4x4 multiply(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 o{};
    for (int k = 0; k < 4; ++k) {
        const host::Float4& f = b.c[k];
        o.c[k].x = ((a.c[0].x * f.x + a.c[1].x * f.y) + a.c[2].x * f.z) + a.c[3].x * f.w;
        o.c[k].y = ((a.c[0].y * f.x + a.c[1].y * f.y) + a.c[2].y * f.z) + a.c[3].y * f.w;
        o.c[k].z = ((a.c[0].z * f.x + a.c[1].z * f.y) + a.c[2].z * f.z) + a.c[3].z * f.w;
        o.c[k].w = ((a.c[0].w * f.x + a.c[1].w * f.y) + a.c[2].w * f.z) + a.c[3].w * f.w;
    }
    return o;
}

inline Quaternion hamilton(Quaternion f, Quaternion g) {
    return Quaternion{
        ((f.y * g.z + f.x * g.w) + f.w * g.x) - f.z * g.y, ((f.z * g.x + f.y * g.w) + f.w * g.y) - f.x * g.z,
        ((f.x * g.y + f.z * g.w) + f.w * g.z) - f.y * g.x, (-(f.y * g.y + f.x * g.x) + f.w * g.w) - f.z * g.z};
}

// Columns (R.c0, 0), (R.c1, 0), (R.c2, 0), (0, 0, 0, 1).
inline Matrix4x4 rotation(Quaternion q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float x2 = x + x, y2 = y + y, z2 = z + z;
    return Matrix4x4{{{(y2 * -y - z2 * z) + 1.0f, (y2 * x - z2 * -w) + 0.0f, (y2 * -w - z2 * -x) + 0.0f, 0.0f},
                      {(z2 * -w - x2 * -y) + 0.0f, (z2 * -z - x2 * x) + 1.0f, (z2 * y - x2 * -w) + 0.0f, 0.0f},
                      {(x2 * z - y2 * -w) + 0.0f, (x2 * -w - y2 * -z) + 0.0f, (x2 * -x - y2 * y) + 1.0f, 0.0f},
                      {0.0f, 0.0f, 0.0f, 1.0f}}};
}

class Generator {
public:
    explicit Generator(uint32_t seed) : state_(seed) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // A float in [-range, range) on a grid of 2^-20 of the range.
    float value(float range) { return (static_cast<float>(next() >> 11) * 0x1p-20f - 1.0f) * range; }
    Float3 float3(float range) { return {value(range), value(range), value(range)}; }
    Quaternion quaternion() { return {value(1), value(1), value(1), value(1)}; }
    Matrix4x4 matrix(float range) {
        Matrix4x4 m;
        for (host::Float4& c : m.c)
            c = {value(range), value(range), value(range), value(range)};
        return m;
    }

private:
    uint32_t state_;
};

}  // namespace float_model
