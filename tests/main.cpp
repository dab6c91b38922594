// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "renderjobs_builds.h"
#include "support.h"

namespace testing_support {

// Picks the library build named by RENDERJOBS_VARIANT, with unset or empty meaning "default", and
// loads it on first use. Later calls share that one started instance; the probe library is held
// the same way but ignores the variant.
const char* libraryVariant() {
    const char* variant = std::getenv("RENDERJOBS_VARIANT");
    return variant != nullptr && *variant != '\0' ? variant : "default";
}

const renderjobs_builds::Build& libraryBuild() {
    static const renderjobs_builds::Build& build = []() -> const renderjobs_builds::Build& {
        const renderjobs_builds::Build* found = renderjobs_builds::find(libraryVariant());
        if (found == nullptr) {
            std::string names;
            for (const renderjobs_builds::Build& b : renderjobs_builds::kBuilds)
                names += std::string(names.empty() ? "" : ", ") + b.name;
            std::fprintf(stderr, "unknown RENDERJOBS_VARIANT '%s' (this build tree has: %s)\n", libraryVariant(),
                         names.c_str());
            // Ends the whole run with status 2 at the first lookup, rather than failing tests one
            // by one.
            std::exit(2);
        }
        return *found;
    }();
    return build;
}

const host::Library& library() {
    // Never deleted, so no destructor runs at exit; start() returns before a caller gets the
    // reference.
    static const host::Library* loaded = [] {
        auto* l = new host::Library(libraryBuild().library);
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
    // Must precede RUN_ALL_TESTS, which obeys the flags parsed here.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
