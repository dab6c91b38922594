// SPDX-License-Identifier: MIT
// The public header's constants, and its bind-time check against the engine
// stand-in's resolver. Its layout checks are compiled as C++ here and as C99
// in layouts_c.c.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "engine.h"
#include "renderjobs.h"
#include "support.h"

namespace {

// Compares bits, not values, so the constants must be exactly the largest finite float and its
// negative. Near then lies above far, and a minimum or maximum with any smaller finite depth
// replaces them.
TEST(PublicHeader, EmptyIntervalConstantsHaveTheirBits) {
    uint32_t nearBits, farBits;
    const float emptyNear = RENDERJOBS_EMPTY_NEAR, emptyFar = RENDERJOBS_EMPTY_FAR;
    std::memcpy(&nearBits, &emptyNear, sizeof nearBits);
    std::memcpy(&farBits, &emptyFar, sizeof farBits);
    EXPECT_EQ(nearBits, 0x7F7FFFFFu);
    EXPECT_EQ(farBits, 0xFF7FFFFFu);
}

// --- the bind-time check ------------------------------------------------------------

const char* gWithheld = nullptr;  // the one name the resolver below does not give

void* resolverWithout(const char* name) {
    return gWithheld != nullptr && std::strcmp(name, gWithheld) == 0 ? nullptr : host::engineFunction(name);
}

struct Missing {
    std::vector<std::string> found;
};

// Joins job hash and function name with one space, the form the expected lists below use. The
// context must point to a Missing.
void collect(const char* jobHash, const char* name, void* context) {
    static_cast<Missing*>(context)->found.push_back(std::string(jobHash) + " " + name);
}

TEST(PublicHeader, BindCheckNamesEveryFunctionAJobNeedsAndTheResolverLacks) {
    struct Case {
        const char* withheld;
        unsigned jobs;
        std::vector<std::string> expected;
    };
    const std::string transform = RENDERJOBS_HASH_INSTANCE_TRANSFORM, box = RENDERJOBS_HASH_BOX_DEPTH_RANGE;
    const std::string batch = RENDERJOBS_HASH_INSTANCE_BATCH, light = RENDERJOBS_HASH_LIGHT_DEPTH_RANGE;
    // The expected names stand in the order the check reports them: transform, box, batch, light.
    // Withholding the write check from all four jobs therefore gives four entries, while
    // withholding the position getter from box and batch alone gives none, as neither needs it.
    const Case cases[] = {
        {nullptr, RENDERJOBS_ALL_JOBS, {}},
        {RENDERJOBS_MATRIX_GET_ROTATION, RENDERJOBS_ALL_JOBS, {box + " " RENDERJOBS_MATRIX_GET_ROTATION}},
        {RENDERJOBS_MATRIX_GET_ROTATION, RENDERJOBS_JOB_LIGHT_DEPTH_RANGE, {}},
        {RENDERJOBS_CHECK_WRITE,
         RENDERJOBS_ALL_JOBS,
         {transform + " " RENDERJOBS_CHECK_WRITE, box + " " RENDERJOBS_CHECK_WRITE,
          batch + " " RENDERJOBS_CHECK_WRITE, light + " " RENDERJOBS_CHECK_WRITE}},
        {RENDERJOBS_GET_POSITION, RENDERJOBS_JOB_BOX_DEPTH_RANGE | RENDERJOBS_JOB_INSTANCE_BATCH, {}},
        {RENDERJOBS_GET_POSITION, RENDERJOBS_JOB_INSTANCE_TRANSFORM, {transform + " " RENDERJOBS_GET_POSITION}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withheld != nullptr ? c.withheld : "nothing withheld");
        gWithheld = c.withheld;
        Missing missing;
        const int count = renderjobs_check_resolver(&resolverWithout, c.jobs, &collect, &missing);
        EXPECT_EQ(missing.found, c.expected);
        EXPECT_EQ(count, static_cast<int>(c.expected.size()));
        // Without a callback the check must still return the same count, so a caller can ask only
        // whether anything is missing.
        EXPECT_EQ(renderjobs_check_resolver(&resolverWithout, c.jobs, nullptr, nullptr), count);
    }
    // The global outlives this test, so it is cleared to keep the last case's name from being
    // withheld later.
    gWithheld = nullptr;
}

// The lists the check walks are the names each binding export asks for, in
// its order.
TEST(PublicHeader, BindingListsAreWhatEachJobAsksFor) {
    const char* const transform[] = {RENDERJOBS_INSTANCE_TRANSFORM_BINDINGS};
    const char* const box[] = {RENDERJOBS_BOX_DEPTH_RANGE_BINDINGS};
    const char* const batch[] = {RENDERJOBS_INSTANCE_BATCH_BINDINGS};
    const char* const light[] = {RENDERJOBS_LIGHT_DEPTH_RANGE_BINDINGS};
    // Taking the list by reference to auto keeps its array type, which std::begin and std::end
    // need to find its length.
    const auto check = [](host::Job job, const auto& list) {
        SCOPED_TRACE(host::jobHash(job));
        testing_support::library();  // loaded and started before the names are cleared
        host::clearResolvedNames();
        testing_support::library().bindExternals(job);
        // Comparing whole vectors also catches a changed order, a repeated name or an extra one.
        EXPECT_EQ(host::resolvedNames(), std::vector<std::string>(std::begin(list), std::end(list)));
    };
    check(host::Job::InstanceTransform, transform);
    check(host::Job::BoxDepthRange, box);
    check(host::Job::InstanceBatch, batch);
    check(host::Job::LightDepthRange, light);
    // The library object is shared with other tests, so it is started again after the separate
    // binds above.
    testing_support::library().start();
}

}  // namespace
