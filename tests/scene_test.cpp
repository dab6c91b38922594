// SPDX-License-Identifier: MIT
// Whole scenes through all four jobs: output digests pinned for fixed scenes,
// so that any change of bits in any build fails here, and threaded runs that
// must equal one worker bit for bit.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "scene.h"
#include "support.h"

namespace {

using testing_support::library;

std::string hex(uint64_t value) {
    char text[20];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

scene::Settings smallScene(uint64_t seed) {
    scene::Settings s;
    s.instances = 1500;
    s.boxes = 400;
    s.lights = 300;
    s.frames = 3;
    s.moving = 0.3;
    s.seed = seed;
    return s;
}

const char* const kJobs[4] = {"instance transforms", "box depth ranges", "light depth ranges", "instance batches"};

// Every build runs the same tests: each run must load the build it names, with
// the lanes the list of builds gives it, or a mix-up of files or a build made
// with other lanes would let one build pass in another's place.
TEST(Builds, TheLoadedLibraryIsTheBuildTheRunNames) {
    const renderjobs_builds::Build& build = testing_support::libraryBuild();
    EXPECT_EQ(scene::buildOf(library().path()), "lanes " + std::to_string(build.lanes))
        << build.name << " build: " << library().path();
}

TEST(PinnedDigests, FixedScenesGiveTheseBitsInEveryBuild) {
    struct Case {
        uint64_t seed;
        uint64_t digests[4];
    };
    const Case cases[] = {
        {1, {0xda788344bf0e38e6, 0xadc977352a52cfd3, 0xc16d985a273fb0e4, 0x0d2b4582c6eecaee}},
        {2, {0xf7b1afe8ff0b441d, 0xac57ffda880c2a22, 0x0f9a81aef9eded6b, 0xf5b1cc6ccc6b67ed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        std::vector<scene::Failure> failures;
        std::vector<uint64_t> got = scene::digests(library(), smallScene(c.seed), 1, &failures);
        ASSERT_TRUE(failures.empty()) << failures[0].typeName << ": " << failures[0].message;
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(hex(got[static_cast<size_t>(j)]), hex(c.digests[j])) << kJobs[j];
    }
}

// Every worker count, both transform modes and several range sizes give the
// one-worker bits, over many seeds.
TEST(ThreadedRuns, EqualOneWorkerOverManySeeds) {
    const int32_t chunks[] = {1, 3, 17, 64, 500};
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        scene::Settings settings = smallScene(seed);
        settings.frames = 2;
        const std::vector<uint64_t> expected = scene::digests(library(), settings, 1);
        for (int workers : {2, 4, 8}) {
            for (bool fixed : {false, true}) {
                settings.fixedTransformRanges = fixed;
                settings.chunk = chunks[(seed * 7 + static_cast<uint64_t>(workers)) % 5];
                SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(workers) + " workers, chunk " +
                             std::to_string(settings.chunk) + (fixed ? ", fixed" : ", stealing"));
                std::vector<scene::Failure> failures;
                std::vector<uint64_t> got = scene::digests(library(), settings, workers, &failures);
                ASSERT_TRUE(failures.empty()) << failures[0].typeName << ": " << failures[0].message;
                for (int j = 0; j < 4; ++j)
                    EXPECT_EQ(hex(got[static_cast<size_t>(j)]), hex(expected[static_cast<size_t>(j)])) << kJobs[j];
            }
        }
    }
}

}  // namespace
