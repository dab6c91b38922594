// The box and light depth range jobs per index (one view of one item), through
// the stand-in and the real entry exports on one worker, with ranges of 64 by
// work stealing and the output window patched per range as the engine does.
//
// Boxes axis-aligned and turned (the turn includes the engine's rotation
// call, here the stand-in's extraction from the box's matrix); point lights
// and spot lights (a cosine and two sines each). Beside them, measured in the
// same run: lights of another type, which cost only the split, the checks and
// the store, and a plain copy of the output bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "buffers.h"
#include "engine.h"
#include "job_data/box_depth_range.h"
#include "job_data/light_depth_range.h"

namespace {

using host::Float2;
using host::HostArray;
using host::Matrix4x4;

constexpr int32_t kItems = 4096;
constexpr int32_t kIndices = 2 * kItems;
constexpr int32_t kChunk = 64;

// splitmix64: bit-stable across standard libraries, unlike <random>.
struct Generator {
    uint64_t state;
    float uniform(float lo, float hi) {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return lo + (hi - lo) * static_cast<float>(z >> 40) * 0x1.0p-24f;
    }
};

// Column-major rotation of the unit quaternion along (x, y, z, w).
Matrix4x4 rotationMatrix(float x, float y, float z, float w) {
    const float n = std::sqrt(x * x + y * y + z * z + w * w);
    x /= n, y /= n, z /= n, w /= n;
    Matrix4x4 m{};
    m.c[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0};
    m.c[1] = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0};
    m.c[2] = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0};
    m.c[3] = {0, 0, 0, 1};
    return m;
}

void setViews(Matrix4x4 (&views)[2]) {
    views[0] = rotationMatrix(0.1f, 0.2f, -0.05f, 0.97f);
    views[0].c[3] = {1.5f, -2, -3, 1};
    views[1] = rotationMatrix(-0.3f, 0.1f, 0.2f, 0.92f);
    views[1].c[3] = {-4, 0.5f, 2, 1};
}

// Runs one entry over all indices on this thread, as one engine worker.
template <typename Data>
class Runner {
public:
    Runner(host::Job job, Data& data) : entry_(bench_support::library().entry(job)), data_(data) {}

    void run() {
        split_.cursor = 0;
        std::optional<host::Failure> failure = host::callEntry(entry_, &data_, nullptr, &patch_, &split_, worker_);
        if (failure) {
            std::fprintf(stderr, "depth range job failed: %s\n", failure->message.c_str());
            std::abort();
        }
    }

private:
    host::JobEntry entry_;
    Data& data_;
    host::ParallelSplit split_{0, kIndices, kChunk, 0, nullptr};
    host::PatchData patch_{{offsetof(Data, depthRanges)}};
    host::WorkerState worker_;
};

void countIndices(benchmark::State& state, const HostArray<Float2>& out) {
    benchmark::DoNotOptimize(out[static_cast<size_t>(kIndices - 1)]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kIndices);
    state.counters["per_index"] = benchmark::Counter(
        static_cast<double>(kIndices), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void boxDepthRange(benchmark::State& state, bool oriented) {
    Generator g{0xB0C5};
    HostArray<host::BoxRecord> boxes(kItems);
    for (host::BoxRecord& b : boxes.values()) {
        b.center = {g.uniform(-20, 20), g.uniform(-20, 20), g.uniform(-60, 20)};
        b.extents = {g.uniform(0.1f, 5), g.uniform(0.1f, 5), g.uniform(0.1f, 5)};
        b.orientation = rotationMatrix(g.uniform(-1, 1), g.uniform(-1, 1), g.uniform(-1, 1), g.uniform(-1, 1));
        b.orientation.c[3] = {b.center.x, b.center.y, b.center.z, 1};
    }
    HostArray<Float2> depthRanges(kIndices);
    host::BoxDepthRangeJobData data{};
    setViews(data.views);
    data.boxes = boxes.buffer();
    data.useOrientation = oriented ? 1 : 0;
    data.depthRanges = depthRanges.buffer();
    data.nearDepth = 0.3f;
    Runner<host::BoxDepthRangeJobData> runner(host::Job::BoxDepthRange, data);
    for (auto _ : state) {
        runner.run();
        benchmark::ClobberMemory();
    }
    countIndices(state, depthRanges);
}

void lightDepthRange(benchmark::State& state, int32_t lightType) {
    Generator g{0x1167};
    HostArray<host::LightRecord> lights(kItems);
    for (host::LightRecord& l : lights.values()) {
        l.lightType = lightType;
        l.position = {g.uniform(-20, 20), g.uniform(-20, 20), g.uniform(-60, 20)};
        const float x = g.uniform(-1, 1), y = g.uniform(-1, 1), z = g.uniform(-1, 1);
        const float n = std::sqrt(x * x + y * y + z * z);
        l.direction = {x / n, y / n, z / n};
        l.range = g.uniform(1, 20);
        l.coneAngle = g.uniform(10, 120);
    }
    HostArray<Float2> depthRanges(kIndices);
    host::LightDepthRangeJobData data{};
    setViews(data.views);
    data.lights = lights.buffer();
    data.depthRanges = depthRanges.buffer();
    data.nearDepth = 0.3f;
    Runner<host::LightDepthRangeJobData> runner(host::Job::LightDepthRange, data);
    for (auto _ : state) {
        runner.run();
        benchmark::ClobberMemory();
    }
    countIndices(state, depthRanges);
}

void copyOutputFloor(benchmark::State& state) {
    HostArray<Float2> source(kIndices, Float2{1, 2});
    HostArray<Float2> depthRanges(kIndices);
    for (auto _ : state) {
        std::memcpy(depthRanges.values().data(), source.values().data(), sizeof(Float2) * kIndices);
        benchmark::ClobberMemory();
    }
    countIndices(state, depthRanges);
}

BENCHMARK_CAPTURE(boxDepthRange, axis_aligned, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(boxDepthRange, oriented, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(lightDepthRange, point, host::kPointLight)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(lightDepthRange, spot, host::kSpotLight)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(lightDepthRange, other_type_floor, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(copyOutputFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
