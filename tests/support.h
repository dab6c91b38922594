// SPDX-License-Identifier: MIT
// Shared by the tests: the library and its probe copy, loaded once and started
// as the engine starts them, and helpers for bit-exact comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "library.h"
#include "renderjobs_builds.h"

namespace testing_support {

// Loaded and started (burst.initialize, then burst.setup_extra). Which build of
// the kernels: the one RENDERJOBS_VARIANT names in the table of builds
// (renderjobs_builds.h), the default build without it.
const host::Library& library();
const char* libraryVariant();
const renderjobs_builds::Build& libraryBuild();
const host::Library& probeLibrary();

inline uint32_t bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline float fromBits(uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// "0x" and the eight hex digits of a float's bits.
inline std::string hexBits(float x) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", bits(x));
    return text;
}

// A float's bits, for EXPECT_EQ: compared and printed as bits.
struct Bits {
    uint32_t value;
    bool operator==(const Bits&) const = default;
};
inline void PrintTo(const Bits& b, std::ostream* os) { *os << hexBits(fromBits(b.value)); }

// Bit for bit, except that an expected NaN accepts any NaN: a computed NaN's
// payload is the hardware's. For EXPECT_PRED_FORMAT2(sameFloat, got, expected).
inline ::testing::AssertionResult sameFloat(const char* gotText, const char*, float got, float expected) {
    if (std::isnan(expected) ? std::isnan(got) : bits(got) == bits(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << gotText << " is " << hexBits(got) << " (" << got << "), expected "
                                         << hexBits(expected) << " (" << expected << ")";
}

}  // namespace testing_support
