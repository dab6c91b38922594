// Scalar float rules shared by the jobs: the NaN-aware minimum and maximum and
// the [0, 1] limit. Every comparison with a NaN is false, and `x < y` is never
// rewritten as `!(x >= y)`.
#pragma once

#include <cstdint>
#include <cstring>

namespace renderjobs {

// x when y is NaN or x < y, else y: a NaN second operand is ignored, a NaN
// first operand yields the second, and between equal values (+0, -0 included)
// the second is taken.
inline float minNaN(float x, float y) {
    return (y != y || x < y) ? x : y;
}

inline float maxNaN(float x, float y) {
    return (y != y || x > y) ? x : y;
}

// First to at most 1 (a NaN becoming 1), then to at least 0. -0 is not below
// 0 and stays -0.
inline float limitUnit(float x) {
    return maxNaN(0.0f, minNaN(1.0f, x));
}

inline uint32_t floatBits(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

inline float bitsFloat(uint32_t bits) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// The sign bit flipped: an exact negation, also of zeros and NaNs.
inline float flipSign(float x) { return bitsFloat(floatBits(x) ^ 0x80000000u); }

}  // namespace renderjobs
