// SPDX-License-Identifier: MIT
// Which paths each build's jobs take. The lane groups of every width and the
// one-at-a-time steps give the same bits, so no result shows a build that
// runs narrower groups than it should, skips a width of its ladder or never
// takes the batch job's block writer: only its speed would. Each build's
// counting copy (frame/path_counts.h) counts the paths, and these tests hold
// the counts to what the build and the processor allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/path_counts.h"
#include "job_data/depth_range.h"
#include "job_data/instance_batch.h"
#include "library.h"
#include "renderjobs_builds.h"
#include "scheduler.h"

namespace {

using renderjobs::CountedPath;
using Counts = std::array<uint64_t, renderjobs::kCountedPathCount>;

using renderjobs_builds::kBuilds;
using CountedBuild = renderjobs_builds::Build;

// The widest lane group the processor offers, read here on its own: 16 with
// AVX-512 F and DQ, 8 with AVX2 (each with the system's register state, which
// GCC's processor query includes), else the four lanes every system has.
int processorLanes() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))
        return 16;
    if (__builtin_cpu_supports("avx2"))
        return 8;
#endif
    return 4;
}

// The widest groups a build may run: its lanes, as far as the processor has
// them; the scalar twins (one lane, whose four-lane types are four floats one
// after the other) run groups of four.
int buildLanes(const CountedBuild& build) { return std::min(processorLanes(), std::max(build.lanes, 4)); }

class Counted {
public:
    explicit Counted(const CountedBuild& build) : library_(std::make_unique<host::Library>(build.counted)) {
        library_->start();
        using Getter = uint64_t* (*)();
        auto getter = reinterpret_cast<Getter>(library_->symbol("renderjobs.pathCounts"));
        if (getter == nullptr)
            ADD_FAILURE() << build.counted << " counts nothing";
        else
            counts_ = getter();
    }

    const host::Library& library() const { return *library_; }

    // The counts of what `run` makes the library do.
    template <typename Run>
    Counts countsOf(Run&& run) {
        Counts counts{};
        if (counts_ == nullptr)
            return counts;
        std::fill(counts_, counts_ + counts.size(), 0u);
        run();
        std::copy(counts_, counts_ + counts.size(), counts.begin());
        return counts;
    }

private:
    std::unique_ptr<host::Library> library_;
    uint64_t* counts_ = nullptr;
};

// What a run of `length` indices in groups no wider than `widest` must count:
// as many groups of the widest as fit, then of each narrower width of the
// ladder, then the rest one at a time.
void addLadder(Counts& counts, CountedPath lanes16, int widest, int64_t length) {
    for (int lanes : {16, 8, 4}) {
        if (lanes > widest)
            continue;
        const int64_t groups = length / lanes;
        counts[static_cast<size_t>(lanes16 + (lanes == 16  ? 0
                                              : lanes == 8 ? 1
                                                           : 2))] += static_cast<uint64_t>(groups);
        length -= groups * lanes;
    }
    counts[static_cast<size_t>(lanes16 + 3)] += static_cast<uint64_t>(length);
}

// 31 items under two views, in two ranges of one view each: 31 = 16 + 8 + 4 +
// 3, so every width of the ladder runs in each range and three indices are
// left for one at a time.
constexpr int32_t kItems = 31;

template <typename DepthJob>
host::RunReport runDepth(const host::Library& library, typename DepthJob::Data& data) {
    host::RunOptions options;
    options.count = 2 * kItems;
    options.restricted = {DepthJob::kOutputOffset};
    options.scriptedRanges = {{host::Range{0, kItems}, host::Range{kItems, 2 * kItems}}};
    return host::runJob(library.entry(DepthJob::kJob), data, options);
}

struct DepthCase {
    const char* name;
    bool turned;        // the box job's orientation on: every index calls the engine
    bool checkedReads;  // the items' version word asks the engine's read check
};

TEST(Paths, DepthJobsRunTheWidestGroupsTheirBuildAllowsThenEachNarrowerWidth) {
    const DepthCase kCases[] = {
        {"every check silent", false, false},
        {"boxes turned", true, false},
        {"reads checked by the engine", false, true},
    };
    const host::Matrix4x4 views[2] = {{}, {}};
    for (const CountedBuild& build : kBuilds) {
        Counted counted(build);
        for (const DepthCase& c : kCases) {
            SCOPED_TRACE(std::string(build.name) + ", " + c.name);
            const bool lanes = !c.turned && !c.checkedReads;
            const int widest = buildLanes(build);

            host::DepthRangeArrays<host::BoxDepthRangeJob> boxes(kItems);
            for (host::BoxRecord& b : boxes.items.values())
                b.extents = {1, 1, 1};
            if (c.checkedReads)
                boxes.items.safety().word ^= 1;
            host::BoxDepthRangeJobData boxData = boxes.jobData(views, 0.0f);
            boxData.useOrientation = c.turned ? 1 : 0;
            Counts expected{};
            for (int range = 0; range < 2; ++range)
                addLadder(expected, renderjobs::kBoxLanes16, lanes ? widest : 0, kItems);
            EXPECT_EQ(counted.countsOf([&] {
                EXPECT_EQ(runDepth<host::BoxDepthRangeJob>(counted.library(), boxData).failure(), nullptr);
            }),
                      expected)
                << "box job";

            if (c.turned)
                continue;  // lights have no orientation
            host::DepthRangeArrays<host::LightDepthRangeJob> lights(kItems);
            if (c.checkedReads)
                lights.items.safety().word ^= 1;
            host::LightDepthRangeJobData lightData = lights.jobData(views, 0.0f);
            expected = Counts{};
            for (int range = 0; range < 2; ++range)
                addLadder(expected, renderjobs::kLightLanes16, lanes ? widest : 0, kItems);
            EXPECT_EQ(counted.countsOf([&] {
                EXPECT_EQ(runDepth<host::LightDepthRangeJob>(counted.library(), lightData).failure(), nullptr);
            }),
                      expected)
                << "light job";
        }
    }
}

struct BatchCase {
    const char* name;
    int32_t candidates;
    bool checkedReads;  // the masks' version word asks the engine's read check
    uint64_t plainBlocks;
    uint64_t streamedBlocks;
    uint64_t one;
};

// Blocks of 512 candidates wherever their checks are silent, streamed from
// 8192 candidates on (the outputs are 16-byte aligned); one at a time where a
// check needs the engine. The same in every build.
TEST(Paths, BatchJobWritesBlocksWhereItsChecksAreSilent) {
    const BatchCase kCases[] = {
        {"1000 candidates", 1000, false, 2, 0, 0},
        {"8192 candidates, streamed", 8192, false, 0, 16, 0},
        {"1000 candidates, reads checked by the engine", 1000, true, 0, 0, 1000},
    };
    for (const CountedBuild& build : kBuilds) {
        Counted counted(build);
        for (const BatchCase& c : kCases) {
            SCOPED_TRACE(std::string(build.name) + ", " + c.name);
            host::InstanceBatchArrays arrays({c.candidates, c.candidates, c.candidates, c.candidates});
            arrays.acceptEveryInstance();
            for (int32_t k = 0; k < c.candidates; ++k)
                arrays.candidateIndices.values()[static_cast<size_t>(k)] = k;
            if (c.checkedReads)
                arrays.instanceMasks.safety().word ^= 1;
            const host::InstanceBatchJobData data = arrays.jobData(host::InstanceBatchArrays::kAcceptingAll);
            Counts expected{};
            expected[renderjobs::kBatchPlainBlocks] = c.plainBlocks;
            expected[renderjobs::kBatchStreamedBlocks] = c.streamedBlocks;
            expected[renderjobs::kBatchOne] = c.one;
            host::RunOptions options;
            EXPECT_EQ(counted.countsOf([&] {
                EXPECT_EQ(host::runJob(counted.library().entry(host::Job::InstanceBatch), data, options).failure(),
                          nullptr);
            }),
                      expected);
        }
    }
}

}  // namespace
