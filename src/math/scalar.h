// SPDX-License-Identifier: MIT
// A float's bits, and the exact negation by its sign bit.
#pragma once

#include <cstdint>

namespace renderjobs {

inline uint32_t floatBits(float x) {
    uint32_t bits;
    __builtin_memcpy(&bits, &x, sizeof bits);
    return bits;
}

inline float bitsFloat(uint32_t bits) {
    float x;
    __builtin_memcpy(&x, &bits, sizeof x);
    return x;
}

// The sign bit flipped: an exact negation, also of zeros and NaNs.
inline float flipSign(float x) { return bitsFloat(floatBits(x) ^ 0x80000000u); }

}  // namespace renderjobs
