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
#include <cmath>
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

Matrix4x4 view(Matrix4x4 rotation, Float4 translation) {
    rotation.c[3] = translation;
    return rotation;
}

const Matrix4x4 kViews[2] = {view(host::rotationMatrix(0.1f, 0.2f, -0.05f, 0.97f), {1.5f, -2, -3, 1}),
                             view(host::rotationMatrix(-0.3f, 0.1f, 0.2f, 0.92f), {-4, 0.5f, 2, 1})};

struct BoxRun : host::DepthRangeArrays<host::BoxDepthRangeJob> {
    host::BoxDepthRangeJobData data;

    explicit BoxRun(bool oriented) : DepthRangeArrays(kDepthItems) {
        host::SplitMix64 g{0xB0C5};
        for (host::BoxRecord& b : items.values()) {
            b.center = {g.uniform(-20, 20), g.uniform(-20, 20), g.uniform(-60, 20)};
            b.extents = {g.uniform(0.1f, 5), g.uniform(0.1f, 5), g.uniform(0.1f, 5)};
            b.orientation = host::rotationMatrix(g.uniform(-1, 1), g.uniform(-1, 1), g.uniform(-1, 1),
                                                 g.uniform(-1, 1));
            b.orientation.c[3] = {b.center.x, b.center.y, b.center.z, 1};
        }
        data = jobData(kViews, 0.3f);
        data.useOrientation = oriented ? 1 : 0;
    }
};

struct LightRun : host::DepthRangeArrays<host::LightDepthRangeJob> {
    host::LightDepthRangeJobData data;

    explicit LightRun(int32_t lightType) : DepthRangeArrays(kDepthItems) {
        host::SplitMix64 g{0x1167};
        for (host::LightRecord& l : items.values()) {
            l.lightType = lightType;
            l.position = {g.uniform(-20, 20), g.uniform(-20, 20), g.uniform(-60, 20)};
            const float x = g.uniform(-1, 1), y = g.uniform(-1, 1), z = g.uniform(-1, 1);
            const float norm = std::sqrt(x * x + y * y + z * z);
            l.direction = {x / norm, y / norm, z / norm};
            l.range = g.uniform(1, 20);
            l.coneAngle = g.uniform(10, 120);
        }
        data = jobData(kViews, 0.3f);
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

// Candidates walk the instances in order; 7 in 8 pass ("mostly accepted") or
// 1 in 8 ("mostly rejected", the rest failing the mask, group or distance
// test in equal shares), drawn by a fixed generator.
struct BatchRun : host::InstanceBatchArrays {
    host::InstanceBatchJobData data;
    int32_t accepted = 0;

    explicit BatchRun(bool mostlyAccepted)
        : InstanceBatchArrays(
              Sizes{kCandidates, kCandidates, kCandidates, kCandidates / host::kInstanceBatchSize + 1}) {
        acceptEveryInstance();
        host::SplitMix64 random{mostlyAccepted ? 0x5EED0000u : 0x5EED0001u};
        for (int32_t k = 0; k < kCandidates; ++k) {
            const auto i = static_cast<size_t>(k);
            float* m = &instanceMatrices[i].c[0].x;
            float* s = &secondaryMatrices[i].c[0].x;
            for (int j = 0; j < 16; ++j) {
                m[j] = random.unit();
                s[j] = random.unit();
            }
            instanceParams[i] = Float2{random.unit(), random.unit()};
            instanceVectors[i] = Float4{random.unit(), random.unit(), random.unit(), random.unit()};
            instanceScalars[i] = random.unit();
            boundingSpheres[i] = host::BoundingSphere{{random.unit(), random.unit(), 10.0f + 40.0f * random.unit()}, 2};
            candidateIndices[i] = k;
            const uint64_t draw = random.next();
            if (mostlyAccepted ? draw % 8 != 0 : draw % 8 == 0) {
                ++accepted;
                continue;
            }
            switch ((draw >> 8) % 3) {
                case 0: instanceMasks[i] = 2; break;
                case 1: instanceGroups[i] = 1; break;
                default: boundingSpheres[i].center.z = 80; break;
            }
        }
        data = jobData(kAcceptingAll);
    }
};

int64_t runBatch(const host::Library& library, BatchRun& run, const char* row) {
    host::WorkerState worker;
    if (std::optional<host::Failure> failure =
            host::callEntry(library.entry(host::Job::InstanceBatch), &run.data, nullptr, nullptr, nullptr, worker))
        fail(std::string(row) + ": the job failed: " + failure->typeName + ": " + failure->message);
    const int32_t batches = (run.accepted + host::kInstanceBatchSize - 1) / host::kInstanceBatchSize;
    if (run.batchCount[0] != batches)
        fail(std::string(row) + ": " + std::to_string(run.batchCount[0]) + " batches for " +
             std::to_string(run.accepted) + " accepted");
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
            arrays.matrixModes[i] = u % 2;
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
                return runDepth(*l, host::Job::LightDepthRange, host::LightDepthRangeJob::kOutputOffset, *run,
                                row.name);
            };
        }
        case Kind::Batch: {
            auto run = std::make_shared<BatchRun>(row.variant != 0);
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
