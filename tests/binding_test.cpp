// SPDX-License-Identifier: MIT
// Binding: what the library asks the engine's resolver for, in which order,
// and what ends up in its slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine.h"
#include "support.h"

namespace {

using host::Job;
using testing_support::library;

std::vector<std::string> names(std::initializer_list<int> numbers) {
    std::vector<std::string> out;
    for (int n : numbers)
        out.emplace_back(host::kEngineFunctions[static_cast<size_t>(n - 1)].name);
    return out;
}

class Binding : public ::testing::Test {
protected:
    void SetUp() override {
        library();  // loaded and started before the names are cleared
        host::clearResolvedNames();
    }
    // Leave the library Ready for the other tests.
    void TearDown() override { library().start(); }
};

TEST_F(Binding, InitializeAsksForEveryJobsNamesInHostOrder) {
    library().initialize();
    std::vector<std::string> expected;
    for (auto list : {names({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), names({1, 4, 5, 10, 11, 12}), names({1, 10, 11}),
                      names({1, 4, 5, 10, 11})})
        expected.insert(expected.end(), list.begin(), list.end());
    EXPECT_EQ(host::resolvedNames(), expected);
}

TEST_F(Binding, EachBindingExportAloneAsksForItsOwnNames) {
    struct Case {
        Job job;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {Job::InstanceTransform, names({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
        {Job::BoxDepthRange, names({1, 4, 5, 10, 11, 12})},
        {Job::InstanceBatch, names({1, 10, 11})},
        {Job::LightDepthRange, names({1, 4, 5, 10, 11})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(host::jobHash(c.job));
        host::clearResolvedNames();
        library().bindExternals(c.job);
        EXPECT_EQ(host::resolvedNames(), c.expected);
    }
}

}  // namespace
