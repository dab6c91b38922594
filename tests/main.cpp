// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support.h"

namespace testing_support {

const char* libraryVariant() {
    const char* variant = std::getenv("RENDERJOBS_VARIANT");
    return variant != nullptr && *variant != '\0' ? variant : "default";
}

const char* libraryPath(const std::string& variant) {
#if defined(RENDERJOBS_SSE2_LIBRARY_PATH)  // x86-64 only
    if (variant == "avx2")
        return RENDERJOBS_AVX2_LIBRARY_PATH;
    if (variant == "sse2")
        return RENDERJOBS_SSE2_LIBRARY_PATH;
#endif
    if (variant == "scalar")
        return RENDERJOBS_SCALAR_LIBRARY_PATH;
    if (variant != "default") {
        std::fprintf(stderr, "unknown RENDERJOBS_VARIANT '%s' (default, avx2, sse2 or scalar)\n", variant.c_str());
        std::exit(2);
    }
    return RENDERJOBS_LIBRARY_PATH;
}

const host::Library& library() {
    static const host::Library* loaded = [] {
        auto* l = new host::Library(libraryPath(libraryVariant()));
        l->start();
        return l;
    }();
    return *loaded;
}

const host::Library& probeLibrary() {
    static const host::Library* loaded = [] {
        auto* l = new host::Library(RENDERJOBS_PROBE_LIBRARY_PATH);
        l->start();
        return l;
    }();
    return *loaded;
}

}  // namespace testing_support

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
