// Instance batch job per candidate, through the stand-in and the real entry
// export on one worker, beside its floor measured in the same run: a plain
// memcpy of the bytes the job moves for its accepted instances (64-byte
// matrix, 64-byte packed block and 4-byte scalar each).
//
// Candidates walk the instances in order. "mostly accepted": 7 in 8 pass;
// "mostly rejected": 1 in 8 passes and the rest fail the mask, group or
// distance test in equal shares. Which candidates pass is drawn by a fixed
// generator of our own, so every run sees the same scene.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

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

// splitmix64: bit-stable across standard libraries, unlike <random>.
struct Generator {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    float unit() { return static_cast<float>(next() >> 40) * 0x1.0p-24f; }
};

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
                ++accepted;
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
    int32_t accepted = 0;
};

// One scene alive at a time (2^20 instances take about 330 MB); the job and
// its floor are registered side by side so they share it.
Scene& sceneFor(int32_t count, Mode mode) {
    static std::unique_ptr<Scene> scene;
    static int32_t sceneCount = -1;
    static Mode sceneMode = kMostlyAccepted;
    if (!scene || sceneCount != count || sceneMode != mode) {
        scene.reset();
        scene = std::make_unique<Scene>(count, mode);
        sceneCount = count;
        sceneMode = mode;
    }
    return *scene;
}

void reportPerCandidate(benchmark::State& state, const Scene& scene, int32_t count) {
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_candidate"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["accepted"] = static_cast<double>(scene.accepted) / count;
}

void instanceBatchJob(benchmark::State& state, int32_t count, Mode mode) {
    Scene& scene = sceneFor(count, mode);
    const host::JobEntry entry = bench_support::library().entry(host::Job::InstanceBatch);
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
    if (scene.batchCount[0] != (scene.accepted + host::kInstanceBatchSize - 1) / host::kInstanceBatchSize) {
        std::fprintf(stderr, "instance batch job wrote %d batches for %d accepted\n", scene.batchCount[0],
                     scene.accepted);
        std::abort();
    }
    reportPerCandidate(state, scene, count);
}

void copyFloor(benchmark::State& state, int32_t count, Mode mode) {
    Scene& scene = sceneFor(count, mode);
    const auto accepted = static_cast<size_t>(scene.accepted);
    for (auto _ : state) {
        std::memcpy(scene.batchMatrices.values().data(), scene.instanceMatrices.values().data(),
                    accepted * sizeof(Matrix4x4));
        std::memcpy(scene.batchInstanceData.values().data(), scene.secondaryMatrices.values().data(),
                    accepted * sizeof(PackedInstanceData));
        std::memcpy(scene.batchScalars.values().data(), scene.instanceScalars.values().data(),
                    accepted * sizeof(float));
        benchmark::ClobberMemory();
    }
    reportPerCandidate(state, scene, count);
}

const bool kRegistered = [] {
    for (int log2Count : {16, 20}) {
        for (Mode mode : {kMostlyAccepted, kMostlyRejected}) {
            const int32_t count = int32_t{1} << log2Count;
            const char* modeName = mode == kMostlyAccepted ? "mostly_accepted" : "mostly_rejected";
            const std::string suffix = "/2^" + std::to_string(log2Count) + "/" + modeName;
            benchmark::RegisterBenchmark(("InstanceBatchJob" + suffix).c_str(), instanceBatchJob, count, mode)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("CopyFloor" + suffix).c_str(), copyFloor, count, mode)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace
