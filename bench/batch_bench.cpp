// Instance batch job per candidate, through the stand-in and the real entry
// export on one worker: every build of bench_support.h, beside a floor
// measured in the same run.
//
// The floor copies the bytes the job moves, from the same addresses to the
// same addresses in the same order: for each accepted candidate, in candidate
// order, the instance's matrix to its batchMatrices slot; floats 0-2, 4-6 and
// 8-10 of its secondary matrix, its vector, its params and its fade weight
// (where the job puts the fade factor) to its batchInstanceData slot; its
// scalar to its batchScalars slot. It reads neither the candidate list nor the
// test inputs and does no arithmetic and no checks. (A bulk copy of the first
// `accepted` elements of three arrays would be cheaper than anything the job
// can do: one dense run per array, where the job's accepted instances are
// spread over all of them and their packed blocks come from four arrays.)
//
// Candidates walk the instances in order, as in the scene command. "mostly
// accepted": 7 in 8 pass; "mostly rejected": 1 in 8 passes and the rest fail
// the mask, group or distance test in equal shares. Which candidates pass is
// drawn by a fixed generator of our own, so every run sees the same scene.
// Scenes stay alive for the whole run (about 1 GB in all), so repetitions may
// be interleaved (--benchmark_enable_random_interleaving=true), which keeps
// the job and its floor under the same machine load.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "buffers.h"
#include "engine.h"
#include "job_data/instance_batch.h"

namespace {

using host::BatchRange;
using host::BoundingSphere;
using host::Float2;
using host::Float4;
using host::HostArray;
using host::Matrix4x4;
using host::PackedInstanceData;

using bench_support::Generator;

enum Mode : int { kMostlyAccepted = 0, kMostlyRejected = 1 };

struct Scene {
    explicit Scene(int32_t count, Mode mode)
        : instanceMatrices(static_cast<size_t>(count)),
          secondaryMatrices(static_cast<size_t>(count)),
          distanceLimits(static_cast<size_t>(count), Float2{50, 0.5f}),
          instanceParams(static_cast<size_t>(count)),
          instanceVectors(static_cast<size_t>(count)),
          instanceGroups(static_cast<size_t>(count), 0),
          instanceMasks(static_cast<size_t>(count), 1),
          fadeWeights(static_cast<size_t>(count), 1.0f),
          boundingSpheres(static_cast<size_t>(count)),
          instanceScalars(static_cast<size_t>(count)),
          candidateIndices(static_cast<size_t>(count)),
          batchMatrices(static_cast<size_t>(count)),
          batchInstanceData(static_cast<size_t>(count)),
          batchScalars(static_cast<size_t>(count)),
          batches(static_cast<size_t>(count / host::kInstanceBatchSize + 1)),
          batchCount(1) {
        Generator random{0x5EED0000u + static_cast<uint64_t>(mode)};
        for (int32_t k = 0; k < count; ++k) {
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
            // Inside the fade band and the limit of 52.
            boundingSpheres[i] = BoundingSphere{{random.unit(), random.unit(), 10.0f + 40.0f * random.unit()}, 2};
            candidateIndices[i] = k;

            const uint64_t draw = random.next();
            const bool passes = mode == kMostlyAccepted ? draw % 8 != 0 : draw % 8 == 0;
            if (passes) {
                acceptedInstances.push_back(k);
                continue;
            }
            switch ((draw >> 8) % 3) {
                case 0: instanceMasks[i] = 2; break;
                case 1: instanceGroups[i] = 1; break;
                default: boundingSpheres[i].center.z = 80; break;
            }
        }

        std::memset(&data, 0, sizeof data);
        data.instanceMatrices = instanceMatrices.buffer();
        data.secondaryMatrices = secondaryMatrices.buffer();
        data.distanceLimits = distanceLimits.buffer();
        data.instanceParams = instanceParams.buffer();
        data.instanceVectors = instanceVectors.buffer();
        data.instanceGroups = instanceGroups.buffer();
        data.instanceMasks = instanceMasks.buffer();
        data.fadeWeights = fadeWeights.buffer();
        data.boundingSpheres = boundingSpheres.buffer();
        data.instanceScalars = instanceScalars.buffer();
        data.cameraPosition = {0, 0, 0};
        data.acceptMask = 1;
        data.groupMask = 1;
        data.candidateIndices = candidateIndices.buffer();
        data.candidateCount = count;
        data.distanceCap = 100;
        data.batchMatrices = batchMatrices.buffer();
        data.batchInstanceData = batchInstanceData.buffer();
        data.batchScalars = batchScalars.buffer();
        data.batches = batches.buffer();
        data.batchCount = batchCount.buffer();
    }

    int32_t accepted() const { return static_cast<int32_t>(acceptedInstances.size()); }

    HostArray<Matrix4x4> instanceMatrices;
    HostArray<Matrix4x4> secondaryMatrices;
    HostArray<Float2> distanceLimits;
    HostArray<Float2> instanceParams;
    HostArray<Float4> instanceVectors;
    HostArray<int32_t> instanceGroups;
    HostArray<uint64_t> instanceMasks;
    HostArray<float> fadeWeights;
    HostArray<BoundingSphere> boundingSpheres;
    HostArray<float> instanceScalars;
    HostArray<int32_t> candidateIndices;
    HostArray<Matrix4x4> batchMatrices;
    HostArray<PackedInstanceData> batchInstanceData;
    HostArray<float> batchScalars;
    HostArray<BatchRange> batches;
    HostArray<int32_t> batchCount;
    host::InstanceBatchJobData data;
    // The instances that pass, in candidate order: what the floor copies.
    std::vector<int32_t> acceptedInstances;
};

Scene& sceneFor(int32_t count, Mode mode) {
    static std::map<std::pair<int32_t, Mode>, std::unique_ptr<Scene>> scenes;
    std::unique_ptr<Scene>& scene = scenes[{count, mode}];
    if (!scene)
        scene = std::make_unique<Scene>(count, mode);
    return *scene;
}

void reportPerCandidate(benchmark::State& state, const Scene& scene, int32_t count) {
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_candidate"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["accepted"] = static_cast<double>(scene.accepted()) / count;
}

void instanceBatchJob(benchmark::State& state, int32_t count, Mode mode, const bench_support::Build& build) {
    Scene& scene = sceneFor(count, mode);
    const host::JobEntry entry = build.library().entry(host::Job::InstanceBatch);
    host::WorkerState worker;
    for (auto _ : state) {
        std::optional<host::Failure> failure = host::callEntry(entry, &scene.data, nullptr, nullptr, nullptr, worker);
        if (failure) {
            std::fprintf(stderr, "instance batch job failed: %s\n", failure->message.c_str());
            std::abort();
        }
        benchmark::DoNotOptimize(scene.batchCount[0]);
        benchmark::ClobberMemory();
    }
    if (scene.batchCount[0] != (scene.accepted() + host::kInstanceBatchSize - 1) / host::kInstanceBatchSize) {
        std::fprintf(stderr, "instance batch job wrote %d batches for %d accepted\n", scene.batchCount[0],
                     scene.accepted());
        std::abort();
    }
    reportPerCandidate(state, scene, count);
}

void copyFloor(benchmark::State& state, int32_t count, Mode mode) {
    Scene& scene = sceneFor(count, mode);
    const int32_t* accepted = scene.acceptedInstances.data();
    const size_t acceptedCount = scene.acceptedInstances.size();
    const Matrix4x4* matrices = scene.instanceMatrices.values().data();
    const Matrix4x4* secondary = scene.secondaryMatrices.values().data();
    const Float4* vectors = scene.instanceVectors.values().data();
    const Float2* params = scene.instanceParams.values().data();
    const float* weights = scene.fadeWeights.values().data();
    const float* scalars = scene.instanceScalars.values().data();
    Matrix4x4* outMatrices = scene.batchMatrices.values().data();
    PackedInstanceData* outPacked = scene.batchInstanceData.values().data();
    float* outScalars = scene.batchScalars.values().data();
    for (auto _ : state) {
        for (size_t slot = 0; slot < acceptedCount; ++slot) {
            const auto e = static_cast<size_t>(accepted[slot]);
            std::memcpy(&outMatrices[slot], &matrices[e], sizeof(Matrix4x4));
            PackedInstanceData& packed = outPacked[slot];
            std::memcpy(&packed.secondaryColumn0, &secondary[e].c[0], 12);
            std::memcpy(&packed.secondaryColumn1, &secondary[e].c[1], 12);
            std::memcpy(&packed.secondaryColumn2, &secondary[e].c[2], 12);
            packed.vectorX = vectors[e].x;
            packed.vectorY = vectors[e].y;
            packed.vectorZ = vectors[e].z;
            packed.fadeFactor = weights[e];
            packed.paramX = params[e].x;
            packed.paramY = params[e].y;
            packed.vectorW = vectors[e].w;
            std::memcpy(&outScalars[slot], &scalars[e], sizeof(float));
        }
        benchmark::ClobberMemory();
    }
    reportPerCandidate(state, scene, count);
}

const bool kRegistered = [] {
    for (int log2Count : {10, 14, 18, 20}) {
        for (Mode mode : {kMostlyAccepted, kMostlyRejected}) {
            const int32_t count = int32_t{1} << log2Count;
            const char* modeName = mode == kMostlyAccepted ? "mostly_accepted" : "mostly_rejected";
            const std::string suffix = "/2^" + std::to_string(log2Count) + "/" + modeName;
            for (const bench_support::Build& build : bench_support::builds())
                benchmark::RegisterBenchmark(("InstanceBatchJob/" + build.name + suffix).c_str(), instanceBatchJob,
                                             count, mode, build)
                    ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("CopyFloor" + suffix).c_str(), copyFloor, count, mode)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace
