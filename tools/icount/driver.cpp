// SPDX-License-Identifier: MIT
// The workloads of the instruction-count check (icount.py): each job on a
// fixed small input, through the engine stand-in and the real entry export of
// the library named on the command line, under callgrind. Every row runs once
// to warm up, then callgrind's costs are zeroed, the row runs again and the
// costs are dumped under the row's name; icount.py keeps only what was counted
// inside the library's own object and divides it by the row's indices, which
// this program prints as "row <name> <indices>".
//
// Outside valgrind the client requests do nothing: the program then only runs
// the rows and checks their results.
//
//   renderjobs_icount LIBRARY [ROW...]     (no ROW: every row)
//
// Exit status 77: the processor (as valgrind presents it) has no AVX2, so the
// library would not take the paths the pins were taken on.
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"
#include "generators.h"
#include "job_data/depth_range.h"
#include "job_data/instance_batch.h"
#include "job_data/instance_transform.h"
#include "job_data/measured.h"
#include "library.h"
#include "scheduler.h"
#include "transforms.h"

namespace {

using host::Float2;
using host::Float3;
using host::Float4;
using host::Matrix4x4;
using host::Quaternion;

// A few thousand indices a row: enough that what a call costs once is lost
// in the per-index figure, few enough that callgrind runs them in seconds.
// Not multiples of the lane widths, so that the tails count too.
constexpr int32_t kDepthItems = 2001;  // 4002 indices
constexpr int32_t kCandidates = 4001;
constexpr int32_t kTransforms = 4001;
constexpr int32_t kChunk = 64;
// A light type that is neither a spot (0) nor a point light (2).
constexpr int32_t kOtherLightType = 1;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "renderjobs_icount: %s\n", what.c_str());
    std::exit(1);
}

void expectNoFailure(const host::RunReport& report, const char* row) {
    if (const host::Failure* failure = report.failure(); failure != nullptr)
        fail(std::string(row) + ": the job failed: " + failure->typeName + ": " + failure->message);
}

// --- Depth jobs ------------------------------------------------------------------

struct BoxRun : host::DepthRangeArrays<host::BoxDepthRangeJob> {
    host::BoxDepthRangeJobData data;

    explicit BoxRun(bool oriented) : DepthRangeArrays(host::measuredBoxes(kDepthItems)) {
        data = jobData(host::measuredViews(), 0.3f);
        data.useOrientation = oriented ? 1 : 0;
    }
};

struct LightRun : host::DepthRangeArrays<host::LightDepthRangeJob> {
    host::LightDepthRangeJobData data;

    explicit LightRun(int32_t lightType) : DepthRangeArrays(host::measuredLights(kDepthItems, lightType)) {
        data = jobData(host::measuredViews(), 0.3f);
    }
};

// One worker, ranges of 64 by work stealing, the output patched per range.
template <typename Run>
int64_t runDepth(const host::Library& library, host::Job job, size_t outputOffset, Run& run, const char* row) {
    host::RunOptions options;
    options.count = 2 * kDepthItems;
    options.chunk = kChunk;
    options.restricted = {outputOffset};
    expectNoFailure(host::runJob(library.entry(job), run.data, options), row);
    return options.count;
}

// --- Batch job ---------------------------------------------------------------------

// The benchmarks' batch of kCandidates: 7 in 8 candidates pass ("mostly
// accepted") or 1 in 8 ("mostly rejected").
using BatchRun = host::MeasuredBatch;

int64_t runBatch(const host::Library& library, BatchRun& run, const char* row) {
    host::WorkerState worker;
    if (std::optional<host::Failure> failure =
            host::callEntry(library.entry(host::Job::InstanceBatch), &run.data, nullptr, nullptr, nullptr, worker))
        fail(std::string(row) + ": the job failed: " + failure->typeName + ": " + failure->message);
    const int32_t batches = (run.accepted() + host::kInstanceBatchSize - 1) / host::kInstanceBatchSize;
    if (run.batchCount[0] != batches)
        fail(std::string(row) + ": " + std::to_string(run.batchCount[0]) + " batches for " +
             std::to_string(run.accepted()) + " accepted");
    return kCandidates;
}

// --- Transform job -----------------------------------------------------------------

// Readings equal to the caches, matrix modes 0 and 1 in turn. "flagged":
// nothing moved, every flag set; "moved": a negative threshold moves every
// test. The job clears the flags, so each run sets them first; the readings
// and caches stay as they are, so every run takes the same paths.
struct TransformRun {
    host::TransformArray transforms{kTransforms};
    host::InstanceTransformArrays arrays{kTransforms};

    TransformRun() {
        for (int32_t u = 0; u < kTransforms; ++u) {
            const auto i = static_cast<size_t>(u);
            const float f = static_cast<float>(u);
            const Float3 position{f * 0.5f, -f, 3.0f + f * 0.25f};
            const Quaternion rotation{0.1f, -0.3f + f * 1e-4f, 0.2f, 0.92f};
            const Float3 scale{1.0f, 2.0f, 0.5f};
            arrays.cachedPositions[i] = position;
            arrays.cachedRotations[i] = rotation;
            arrays.cachedScales[i] = scale;
            arrays.matrixModes[i] =
                u % 2 == 1 ? RENDERJOBS_MATRIX_MODE_LOCAL_TO_WORLD : RENDERJOBS_MATRIX_MODE_ROTATION_POSITION;
            arrays.localMatrices[i] =
                Matrix4x4{{{1.5f, 0.1f, 0, 0}, {0.2f, 0.7f, -0.3f, 0}, {0, 0.6f, 1.1f, 0}, {-0.5f, 2, 0.25f, 1}}};
            transforms.positions.at(u) = position;
            transforms.rotations.at(u) = rotation;
            transforms.scales.at(u) = scale;
            transforms.localToWorlds.at(u) = Matrix4x4{{{0.9f, 0.3f, -0.1f, 0},
                                                        {-0.25f, 0.8f, 0.45f, 0},
                                                        {0.2f, -0.4f, 0.85f, 0},
                                                        {position.x, position.y, position.z, 1}}};
        }
    }
};

// Work stealing (read-only access) or a fixed range (read-write access), as
// the engine runs the job; one worker, on this thread, so that callgrind sees
// every instruction of the run before the dump.
int64_t runTransform(const host::Library& library, TransformRun& run, bool moved, host::Split split,
                     const char* row) {
    const host::InstanceTransformJobData data = run.arrays.jobData(moved ? -1.0f : 1e-4f);
    const bool stealing = split == host::Split::WorkStealing;
    const host::TransformJobArgs args = run.transforms.args(stealing ? 1 : 0);
    host::RunOptions options = host::instanceTransformRunOptions(kTransforms, args, 1, split);
    options.chunk = kChunk;
    std::vector<uint8_t>& flags = run.arrays.dirtyFlags.values();
    std::memset(flags.data(), moved ? 0 : 1, flags.size());
    run.transforms.resetQueries();
    expectNoFailure(host::runJob(library.entry(host::Job::InstanceTransform), data, options), row);
    for (uint8_t flag : flags)
        if (flag != 0)
            fail(std::string(row) + ": the job left a flag set");
    return kTransforms;
}

// --- Rows --------------------------------------------------------------------------

enum class Kind { Box, Light, Batch, Transform };

// variant: the box job's orientation switch, the light type, 1 for mostly
// accepted candidates, 1 for moved transforms.
struct Row {
    const char* name;
    Kind kind;
    int32_t variant;
    host::Split split = host::Split::WorkStealing;
};

constexpr Row kRows[] = {
    {"box_axis_aligned", Kind::Box, 0},
    {"box_oriented", Kind::Box, 1},
    {"light_spot", Kind::Light, host::kSpotLight},
    {"light_point", Kind::Light, host::kPointLight},
    {"light_other_type", Kind::Light, kOtherLightType},
    {"batch_mostly_accepted", Kind::Batch, 1},
    {"batch_mostly_rejected", Kind::Batch, 0},
    {"transform_flagged_stealing", Kind::Transform, 0, host::Split::WorkStealing},
    {"transform_flagged_fixed", Kind::Transform, 0, host::Split::Fixed},
    {"transform_moved_stealing", Kind::Transform, 1, host::Split::WorkStealing},
    {"transform_moved_fixed", Kind::Transform, 1, host::Split::Fixed},
};

// Builds the row's input; the run it returns runs the job once and returns
// the indices it ran.
std::function<int64_t()> prepare(const Row& row, const host::Library& library) {
    const host::Library* l = &library;
    switch (row.kind) {
    case Kind::Box: {
        auto run = std::make_shared<BoxRun>(row.variant != 0);
        return [=] {
            return runDepth(*l, host::Job::BoxDepthRange, host::BoxDepthRangeJob::kOutputOffset, *run, row.name);
        };
    }
    case Kind::Light: {
        auto run = std::make_shared<LightRun>(row.variant);
        return [=] {
            return runDepth(*l, host::Job::LightDepthRange, host::LightDepthRangeJob::kOutputOffset, *run, row.name);
        };
    }
    case Kind::Batch: {
        auto run = std::make_shared<BatchRun>(kCandidates, row.variant != 0);
        return [=] { return runBatch(*l, *run, row.name); };
    }
    case Kind::Transform: {
        auto run = std::make_shared<TransformRun>();
        return [=] { return runTransform(*l, *run, row.variant != 0, row.split, row.name); };
    }
    }
    fail("unknown kind");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: renderjobs_icount LIBRARY [ROW...]\n");
        return 2;
    }
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) {
        std::fprintf(stderr, "renderjobs_icount: no AVX2 here; the pins are the AVX2 paths' counts\n");
        return 77;
    }
    std::vector<std::string> wanted(argv + 2, argv + argc);
    for (const std::string& name : wanted)
        if (std::none_of(std::begin(kRows), std::end(kRows), [&](const Row& row) { return name == row.name; }))
            fail("no row named " + name);

    const host::Library library(argv[1]);
    library.start();
    for (const Row& row : kRows) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), row.name) == wanted.end())
            continue;
        const std::function<int64_t()> run = prepare(row, library);
        run();  // warm-up: anything done once per process is done now
        CALLGRIND_ZERO_STATS;
        const int64_t indices = run();
        CALLGRIND_DUMP_STATS_AT(row.name);
        std::printf("row %s %lld\n", row.name, static_cast<long long>(indices));
    }
    return 0;
}
