// SPDX-License-Identifier: MIT
// The instance transform job per instance, through the engine stand-in and the
// real entry export (work stealing, ranges of 64), at 2^10, 2^14 and 2^18
// instances, for every build of bench_support.h measured in the same run,
// beside the floor of what the engine's side costs:
//
//   unchanged   nothing moved, no flag: three queries and four one-element reads
//   flagged     nothing moved, flag set: the three queries, the base query of
//               the mode, the rebuild and the flag cleared
//   moved       a negative threshold moves every test: two queries of each kind,
//               three cache writes, the base query, the rebuild, the flag
//
// each on the rotation-and-position path (mode 0) and the local-to-world path
// (mode 1). The floor is an entry of this program run by the same scheduler:
// the same calls of the stand-in's engine functions (the two array look-ups,
// the ranges, one window patch and the same queries per instance, in the same
// order), with no check, no element read or write and no arithmetic; a floor
// of the patches alone ("patches") splits it into its patch and query parts.
//
// Every iteration first sets every flag (to 1 for "flagged", to 0 otherwise;
// the job clears them), floor included, so all of them see the same workload.
// Times are wall-clock per instance; at 2^18 each case also runs on two
// workers. The CPU time is the whole process's, both workers included, so on a
// busy machine it still shows what a second worker costs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine.h"
#include "job_data/instance_transform.h"
#include "scheduler.h"
#include "transforms.h"

namespace {

using host::Float3;
using host::Matrix4x4;
using host::Quaternion;
using host::TransformAccess;

enum class Path { Patches, Unchanged, Flagged, Moved };

constexpr int32_t kChunk = 64;

// Readings equal to the caches: a run leaves the workload as it found it (the
// flags aside), so every iteration takes the same path.
struct Workload {
    Workload(int32_t count, int32_t mode) : transforms(count), arrays(count) {
        for (int32_t u = 0; u < count; ++u) {
            const auto i = static_cast<size_t>(u);
            const float f = static_cast<float>(u % 4096);
            const Float3 position{f * 0.5f, -f, 3.0f + f * 0.25f};
            const Quaternion rotation{0.1f, -0.3f + f * 1e-4f, 0.2f, 0.92f};
            const Float3 scale{1.0f, 2.0f, 0.5f};
            const Matrix4x4 localToWorld{{{0.9f, 0.3f, -0.1f, 0},
                                          {-0.25f, 0.8f, 0.45f, 0},
                                          {0.2f, -0.4f, 0.85f, 0},
                                          {position.x, position.y, position.z, 1}}};
            arrays.cachedPositions[i] = position;
            arrays.cachedRotations[i] = rotation;
            arrays.cachedScales[i] = scale;
            arrays.matrixModes[i] = mode;
            arrays.localMatrices[i] =
                Matrix4x4{{{1.5f, 0.1f, 0, 0}, {0.2f, 0.7f, -0.3f, 0}, {0, 0.6f, 1.1f, 0}, {-0.5f, 2, 0.25f, 1}}};
            transforms.positions.at(u) = position;
            transforms.rotations.at(u) = rotation;
            transforms.scales.at(u) = scale;
            transforms.localToWorlds.at(u) = localToWorld;
        }
    }

    host::TransformArray transforms;
    host::InstanceTransformArrays arrays;
};

// One workload at a time, kept while consecutive benchmarks use the same one:
// building 2^18 instances takes longer than measuring them.
Workload& workloadFor(int32_t count, int32_t mode) {
    static std::unique_ptr<Workload> workload;
    static int32_t workloadCount = -1;
    static int32_t workloadMode = -1;
    if (workload == nullptr || workloadCount != count || workloadMode != mode) {
        workload.reset();
        workload = std::make_unique<Workload>(count, mode);
        workloadCount = count;
        workloadMode = mode;
    }
    return *workload;
}

// ---- the floor: the engine's side of a run, nothing else ----------------------

struct EngineFunctions {
    const int32_t* (*sortedToUser)(void*);
    const TransformAccess* (*sortedAccess)(void*);
    uint8_t (*workStealingRange)(void*, int32_t, int32_t*, int32_t*);
    void (*patch)(void*, void*, int32_t, int32_t);
    void (*query[host::kQueryKinds])(const TransformAccess*, void*);
};

template <typename Function>
Function engineFunction(const char* name) {
    return reinterpret_cast<Function>(host::engineFunction(name));
}

const EngineFunctions& engineFunctions() {
    using Query = void (*)(const TransformAccess*, void*);
    static const EngineFunctions functions{
        engineFunction<const int32_t* (*)(void*)>("UnityEngine.Jobs.TransformAccessArray::GetSortedToUserIndex"),
        engineFunction<const TransformAccess* (*)(void*)>(
            "UnityEngine.Jobs.TransformAccessArray::GetSortedTransformAccess"),
        engineFunction<uint8_t (*)(void*, int32_t, int32_t*, int32_t*)>(
            "Unity.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange"),
        engineFunction<void (*)(void*, void*, int32_t, int32_t)>(
            "Unity.Jobs.LowLevel.Unsafe.JobsUtility::PatchBufferMinMaxRanges"),
        {engineFunction<Query>("UnityEngine.Jobs.TransformAccess::GetPosition"),
         engineFunction<Query>("UnityEngine.Jobs.TransformAccess::GetRotation"),
         engineFunction<Query>("UnityEngine.Jobs.TransformAccess::GetLocalScale"),
         engineFunction<Query>("UnityEngine.Jobs.TransformAccess::GetLocalToWorldMatrix")},
    };
    return functions;
}

// The queries the job makes per instance on the path being measured, in order;
// set before a floor run and only read during it.
struct QuerySequence {
    host::Query kinds[8];
    int count;
};
QuerySequence gFloorQueries{};

QuerySequence querySequence(Path path, int32_t mode) {
    const host::Query base =
        mode == RENDERJOBS_MATRIX_MODE_LOCAL_TO_WORLD ? host::kLocalToWorldQuery : host::kRotationQuery;
    switch (path) {
    case Path::Patches: return {{}, 0};
    case Path::Unchanged: return {{host::kPositionQuery, host::kRotationQuery, host::kScaleQuery}, 3};
    case Path::Flagged: return {{host::kPositionQuery, host::kRotationQuery, host::kScaleQuery, base}, 4};
    case Path::Moved:
        return {{host::kPositionQuery, host::kPositionQuery, host::kRotationQuery, host::kRotationQuery,
                 host::kScaleQuery, host::kScaleQuery, base},
                7};
    }
    return {};
}

// Entered by the scheduler like the job's export: the array look-ups, work
// stealing, and per instance the window patch and the queries, each result
// into a value of its own type on the stack.
void floorEntry(void* jobData, void* argsPtr, void* patchData, void* ranges, int32_t jobIndex) {
    const EngineFunctions& engine = engineFunctions();
    const auto& args = *static_cast<const host::TransformJobArgs*>(argsPtr);
    const int32_t* sortedToUser = engine.sortedToUser(args.transformArray);
    const TransformAccess* sorted = engine.sortedAccess(args.transformArray);
    const QuerySequence sequence = gFloorQueries;
    int32_t begin = 0;
    int32_t end = 0;
    while (engine.workStealingRange(ranges, jobIndex, &begin, &end) != 0) {
        for (int32_t s = begin; s < end; ++s) {
            const int32_t u = sortedToUser[s];
            engine.patch(patchData, jobData, u, 1);
            TransformAccess access = sorted[s];
            access.readOnly = 1;
            for (int q = 0; q < sequence.count; ++q) {
                const host::Query kind = sequence.kinds[q];
                if (kind == host::kLocalToWorldQuery) {
                    Matrix4x4 result{};
                    engine.query[kind](&access, &result);
                    benchmark::DoNotOptimize(result);
                } else if (kind == host::kRotationQuery) {
                    Quaternion result{};
                    engine.query[kind](&access, &result);
                    benchmark::DoNotOptimize(result);
                } else {
                    Float3 result{};
                    engine.query[kind](&access, &result);
                    benchmark::DoNotOptimize(result);
                }
            }
        }
    }
}

// ---- the benchmark -------------------------------------------------------------

// `build` null: the floor.
void run(benchmark::State& state, Path path, const bench_support::Build* build, int32_t mode, int32_t count,
         int workers) {
    Workload& workload = workloadFor(count, path == Path::Unchanged || path == Path::Patches ? 0 : mode);
    const host::JobEntry entry =
        build != nullptr ? build->library().entry(host::Job::InstanceTransform) : &floorEntry;
    gFloorQueries = querySequence(path, mode);

    const host::InstanceTransformJobData data = workload.arrays.jobData(path == Path::Moved ? -1.0f : 1e-4f);
    const host::TransformJobArgs args = workload.transforms.args(1);
    host::RunOptions options = host::instanceTransformRunOptions(count, args, workers);
    options.chunk = kChunk;
    const int flag = path == Path::Flagged ? 1 : 0;
    std::vector<uint8_t>& flags = workload.arrays.dirtyFlags.values();
    for (auto _ : state) {
        std::memset(flags.data(), flag, flags.size());
        const host::RunReport report = host::runJob(entry, data, options);
        if (report.failure() != nullptr) {
            std::fprintf(stderr, "%s: %s\n", report.failure()->typeName.c_str(), report.failure()->message.c_str());
            std::abort();
        }
        benchmark::ClobberMemory();
    }
    if (build != nullptr && flags[0] != 0) {
        std::fprintf(stderr, "the job left a flag set\n");
        std::abort();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.counters["per_index"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const char* pathName(Path path) {
    switch (path) {
    case Path::Patches: return "patches";
    case Path::Unchanged: return "unchanged";
    case Path::Flagged: return "flagged";
    case Path::Moved: return "moved";
    }
    return "";
}

// Grouped so that the benchmarks sharing a workload run one after another: by
// size, then mode, then path, then every build and the floor side by side.
const bool kRegistered = [] {
    const Path paths[] = {Path::Patches, Path::Unchanged, Path::Flagged, Path::Moved};
    std::vector<const bench_support::Build*> variants;  // every build, then the floor
    for (const bench_support::Build& build : bench_support::builds())
        variants.push_back(&build);
    variants.push_back(nullptr);
    for (int32_t count : {1 << 10, 1 << 14, 1 << 18}) {
        for (int32_t mode : {0, 1}) {
            for (Path path : paths) {
                if ((path == Path::Unchanged || path == Path::Patches) && mode != 0)
                    continue;  // no base matrix is built: the mode does not matter
                for (int workers : {1, 2}) {
                    if (workers == 2 && count != (1 << 18))
                        continue;
                    for (const bench_support::Build* build : variants) {
                        if (path == Path::Patches && build != nullptr)
                            continue;
                        std::string name = std::string("BM_Transform/") + pathName(path) + "/" +
                                           (build != nullptr ? build->name : std::string("floor"));
                        if (path == Path::Flagged || path == Path::Moved)
                            name += "/mode:" + std::to_string(mode);
                        name += "/n:" + std::to_string(count) + "/workers:" + std::to_string(workers);
                        benchmark::RegisterBenchmark(
                            name.c_str(),
                            [=](benchmark::State& state) { run(state, path, build, mode, count, workers); })
                            ->UseRealTime()
                            ->MeasureProcessCPUTime()
                            ->Unit(benchmark::kMicrosecond);
                    }
                }
            }
        }
    }
    return true;
}();

}  // namespace
