// The instance transform job through the engine stand-in on one worker: the
// unchanged path (three queries, four one-element reads, nothing written) and
// the full rebuild path (every test moved, both base-matrix paths), beside a
// copy of the bytes a rebuild writes per element.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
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

constexpr int32_t kCount = 4096;

// Time per element, as the inverse of an element rate.
void countElements(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
    state.counters["per_element"] = benchmark::Counter(
        static_cast<double>(kCount), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Instances whose readings equal their caches: a run leaves the scene as it
// found it, so every iteration takes the same path.
struct Scene {
    explicit Scene(int32_t mode) : transforms(kCount), arrays(kCount) {
        for (int32_t u = 0; u < kCount; ++u) {
            const auto i = static_cast<size_t>(u);
            const float f = static_cast<float>(u);
            const Float3 position{f * 0.5f, -f, 3.0f + f * 0.25f};
            const Quaternion rotation{0.1f, -0.3f + f * 1e-4f, 0.2f, 0.92f};
            const Float3 scale{1.0f, 2.0f, 0.5f};
            const Matrix4x4 localToWorld{{{0.9f, 0.3f, -0.1f, 0}, {-0.25f, 0.8f, 0.45f, 0}, {0.2f, -0.4f, 0.85f, 0},
                                          {position.x, position.y, position.z, 1}}};
            arrays.cachedPositions[i] = position;
            arrays.cachedRotations[i] = rotation;
            arrays.cachedScales[i] = scale;
            arrays.matrixModes[i] = mode;
            arrays.localMatrices[i] = Matrix4x4{{{1.5f, 0.1f, 0, 0}, {0.2f, 0.7f, -0.3f, 0}, {0, 0.6f, 1.1f, 0},
                                                 {-0.5f, 2, 0.25f, 1}}};
            host::TransformReadings& readings = transforms.readings(u);
            readings.positions = {position};
            readings.rotations = {rotation};
            readings.scales = {scale};
            readings.localToWorlds = {localToWorld};
        }
    }

    void run(benchmark::State& state, float threshold) {
        const host::JobEntry entry = bench_support::library().entry(host::Job::InstanceTransform);
        const host::InstanceTransformJobData data = arrays.jobData(threshold);
        const host::TransformJobArgs args = transforms.args(1);
        host::RunOptions options = host::instanceTransformRunOptions(kCount, args);
        options.chunk = kCount;
        for (auto _ : state) {
            host::RunReport report = host::runJob(entry, data, options);
            if (report.failure() != nullptr) {
                std::fprintf(stderr, "%s: %s\n", report.failure()->typeName.c_str(),
                             report.failure()->message.c_str());
                std::abort();
            }
            benchmark::DoNotOptimize(arrays.boundingSpheres.values().data());
            benchmark::ClobberMemory();
        }
        countElements(state);
    }

    host::TransformArray transforms;
    host::InstanceTransformArrays arrays;
};

// Nothing moved, no flag: three queries and four reads per element.
void BM_Unchanged(benchmark::State& state) {
    Scene scene(0);
    scene.run(state, 1e-4f);
}
BENCHMARK(BM_Unchanged);

// A negative threshold moves every test: two queries of each kind (three
// rotations on the rotation-and-position path), three cache writes, both
// matrices, the sphere and the flag.
void BM_FullRebuild(benchmark::State& state) {
    Scene scene(static_cast<int32_t>(state.range(0)));
    scene.run(state, -1.0f);
}
BENCHMARK(BM_FullRebuild)->ArgName("mode")->Arg(0)->Arg(1);

// The floor: copying the bytes a full rebuild writes per element (three
// caches, two matrices, the sphere and the flag), with no queries, checks or
// arithmetic.
void BM_CopyFloor(benchmark::State& state) {
    constexpr size_t kBytes = sizeof(Float3) * 2 + sizeof(Quaternion) + sizeof(Matrix4x4) * 2 +
                              sizeof(host::BoundingSphere) + 1;
    std::vector<unsigned char> source(kBytes * kCount, 0x3C);
    std::vector<unsigned char> target(kBytes * kCount);
    for (auto _ : state) {
        for (int32_t u = 0; u < kCount; ++u) {
            std::memcpy(target.data() + kBytes * static_cast<size_t>(u), source.data() + kBytes * static_cast<size_t>(u),
                        kBytes);
            benchmark::ClobberMemory();
        }
    }
    countElements(state);
}
BENCHMARK(BM_CopyFloor);

}  // namespace
