#include <gtest/gtest.h>

#include "support.h"

namespace testing_support {

const host::Library& library() {
    static const host::Library* loaded = [] {
        auto* l = new host::Library(RENDERJOBS_LIBRARY_PATH);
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
