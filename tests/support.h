// Shared by the tests: the library and its probe copy, loaded once and started
// as the engine starts them, and helpers for bit-exact comparisons.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "library.h"

namespace testing_support {

// Loaded and started (burst.initialize, then burst.setup_extra). Which build of
// the kernels: RENDERJOBS_VARIANT = default (wide SIMD where the processor has
// it), sse2 or scalar.
const host::Library& library();
const char* libraryVariant();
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

}  // namespace testing_support
