// SPDX-License-Identifier: MIT
// The box and light depth range jobs per index (one view of one item), through
// the stand-in and the real entry exports, with ranges of 64 by work stealing
// and the output window patched per range as the engine does.
//
// Each job runs at 2^10, 2^14, 2^18 and 2^20 items (2N indices each) in every
// build of bench_support.h, side by side in one run. Beside them, measured in
// the same run:
//   box_memory_floor, light_memory_floor
//                     the bytes each index reads and writes, and nothing else
//                     (memoryFloor), also item by item ("_item_major"), and
//                     at 2^18 on one thread and on two beside the runs on
//                     one worker and on two ("/workers:1", "/workers:2");
//   spot_sleef_floor  the three SLEEF calls of a spot-light index alone (one
//                     cosine, two sines of the same half angles, each by
//                     SLEEF's scalar function); the library computes the same
//                     bits itself, in lanes, and may come in below it;
//   light_other_type  lights of a type without a volume, which cost only the
//                     split, the checks and the store;
//   box_axis_aligned_checked_writes
//                     box_axis_aligned on the default library with the
//                     output's version and version word both 1, so that
//                     every write calls the engine's check (which allows it):
//                     what an engine pays when its version words force checks.
// And at 2^18 items on the default library, one worker against two (real
// time, both through host::runJob, ranges of 64 and of 1024), for the speed-up
// of the parallel run. Their CPU column is the whole process's: where other
// work keeps the cores busy the real times say little, but a CPU time that
// stays the same with two workers says that they do not slow each other down.
//
// Read "per_index" (time per index) from the medians of
//   --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "buffers.h"
#include "engine.h"
#include "job_data/depth_range.h"
#include "job_data/measured.h"
#include "scheduler.h"

namespace {

using host::Matrix4x4;

constexpr int32_t kChunk = 64;
constexpr int kSizeExponents[] = {10, 14, 18, 20};
constexpr int kWorkerSizeExponents[] = {18};
// Ranges of 64 as everywhere else, and of 1024: each worker takes ranges from
// a share of its own until it steals, so the range size should matter little;
// a difference between the two says what handing out a range costs.
constexpr int32_t kWorkerChunks[] = {64, 1024};

const Matrix4x4 (&kViews)[2] = host::measuredViews();

// --- Workloads, built once per kind and size and shared by every build -----------

enum class Kind { BoxAxisAligned, BoxOriented, PointLight, SpotLight, OtherLight };

template <typename DepthJob>
struct Workload : host::DepthRangeArrays<DepthJob> {
    typename DepthJob::Data data;

    explicit Workload(int32_t n) : host::DepthRangeArrays<DepthJob>(n) {}
    using Job = DepthJob;
};

struct BoxWorkload : Workload<host::BoxDepthRangeJob> {
    BoxWorkload(int32_t n, bool oriented) : Workload(n) {
        items.values() = host::measuredBoxes(n);
        data = jobData(kViews, 0.3f);
        data.useOrientation = oriented ? 1 : 0;
    }
};

struct LightWorkload : Workload<host::LightDepthRangeJob> {
    LightWorkload(int32_t n, int32_t lightType) : Workload(n) {
        items.values() = host::measuredLights(n, lightType);
        data = jobData(kViews, 0.3f);
    }
};

// The workload of a kind and size: the jobs read only these arrays and write
// only the output, so every build and worker count can share one.
template <typename W>
W& workloadOf(Kind kind, int32_t n) {
    static std::map<std::pair<Kind, int32_t>, std::unique_ptr<W>> workloads;
    std::unique_ptr<W>& workload = workloads[{kind, n}];
    if (!workload) {
        if constexpr (std::is_same_v<W, BoxWorkload>)
            workload = std::make_unique<BoxWorkload>(n, kind == Kind::BoxOriented);
        else
            workload = std::make_unique<LightWorkload>(n, kind == Kind::PointLight  ? host::kPointLight
                                                          : kind == Kind::SpotLight ? host::kSpotLight
                                                                                    : 1);
    }
    return *workload;
}

void countIndices(benchmark::State& state, int64_t indices) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * indices);
    state.counters["per_index"] = benchmark::Counter(
        static_cast<double>(indices), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One entry over all 2N indices on this thread, as one engine worker. With
// `checkedWrites` the output's version and version word are both 1: every
// write then calls the engine's check function.
template <typename W>
void runOneWorker(benchmark::State& state, const bench_support::Build& build, Kind kind, int32_t n,
                  bool checkedWrites) {
    W& workload = workloadOf<W>(kind, n);
    typename W::Job::Data data = workload.data;
    host::SafetyRecord checkedRecord{1};
    if (checkedWrites)
        data.depthRanges.safety = host::SafetyHandle{&checkedRecord.word, 1, data.depthRanges.safety.handleId};
    const host::JobEntry entry = build.library().entry(W::Job::kJob);
    host::ParallelSplit split{};
    split.total = 2 * n;
    split.chunk = kChunk;
    host::PatchData patch{{W::Job::kOutputOffset}};
    host::WorkerState worker;
    for (auto _ : state) {
        split.cursor = 0;
        std::optional<host::Failure> failure = host::callEntry(entry, &data, nullptr, &patch, &split, worker);
        if (failure) {
            std::fprintf(stderr, "depth range job failed: %s\n", failure->message.c_str());
            std::abort();
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(workload.depthRanges[static_cast<size_t>(2 * n - 1)]);
    countIndices(state, 2 * static_cast<int64_t>(n));
}

// K workers through the stand-in's scheduler (its workers kept from run to
// run, as the engine's are), default library.
template <typename W>
void runWorkers(benchmark::State& state, Kind kind, int32_t n, int workers, int32_t chunk) {
    W& workload = workloadOf<W>(kind, n);
    host::RunOptions options;
    options.workers = workers;
    options.count = 2 * n;
    options.chunk = chunk;
    options.restricted = {W::Job::kOutputOffset};
    const host::JobEntry entry = bench_support::defaultBuild().library().entry(W::Job::kJob);
    for (auto _ : state) {
        const host::RunReport report = host::runJob(entry, workload.data, options);
        if (report.failure() != nullptr) {
            std::fprintf(stderr, "depth range job failed: %s\n", report.failure()->message.c_str());
            std::abort();
        }
        benchmark::ClobberMemory();
    }
    countIndices(state, 2 * static_cast<int64_t>(n));
}

// --- The SLEEF floor of a spot light -----------------------------------------------

// The installed SLEEF, whose scalar functions define the bits of the library's
// sine and cosine, reached by name through the dynamic linker.
struct Sleef {
    float (*sinf)(float) = nullptr;
    float (*cosf)(float) = nullptr;
};

const Sleef& sleef() {
    static const Sleef loaded = [] {
        Sleef s;
        void* handle = dlopen("libsleef.so.3", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "cannot load libsleef.so.3: %s\n", dlerror());
            std::abort();
        }
        s.sinf = reinterpret_cast<float (*)(float)>(dlsym(handle, "Sleef_sinf_u35"));
        s.cosf = reinterpret_cast<float (*)(float)>(dlsym(handle, "Sleef_cosf_u35"));
        if (s.sinf == nullptr || s.cosf == nullptr) {
            std::fprintf(stderr, "libsleef.so.3 lacks Sleef_sinf_u35 or Sleef_cosf_u35\n");
            std::abort();
        }
        return s;
    }();
    return loaded;
}

// Per index of a spot-light run: h = (coneAngle * 0.017453292) * 0.5, then
// cos(h), sin(h) and sin(1.5707964 - h), nothing else.
void spotSleefFloor(benchmark::State& state, int32_t n) {
    const LightWorkload& workload = workloadOf<LightWorkload>(Kind::SpotLight, n);
    const Sleef& s = sleef();
    const host::LightRecord* lights = workload.items.values().data();
    for (auto _ : state) {
        for (int32_t i = 0; i < 2 * n; ++i) {
            const int32_t item = i < n ? i : i - n;
            const float halfAngle = (lights[item].coneAngle * 0.017453292f) * 0.5f;
            float cosHalf = s.cosf(halfAngle);
            float sinHalf = s.sinf(halfAngle);
            float sinBase = s.sinf(1.5707964f - halfAngle);
            benchmark::DoNotOptimize(cosHalf);
            benchmark::DoNotOptimize(sinHalf);
            benchmark::DoNotOptimize(sinBase);
        }
    }
    countIndices(state, 2 * static_cast<int64_t>(n));
}

// --- The memory floors -------------------------------------------------------------

// What no depth job can go below: per index, in the job's order (view 0 over
// every item, then view 1), the bytes its item must be read for and its output
// element written, with one add per float read and nothing else: a box's
// centre and extents; a light's type, direction, position, range and cone
// angle (a spot light's bytes; a point light needs all but the direction and
// cone angle, which share a cache line with its position). "item_major" reads
// each item once for both of its indices, writing elements j and N + j: what
// the job's order costs over an order the engine's ranges do not allow.
struct BoxBytes {
    static float sum(const host::BoxRecord& b) {
        return ((((b.center.x + b.center.y) + b.center.z) + b.extents.x) + b.extents.y) + b.extents.z;
    }
};
struct LightBytes {
    static float sum(const host::LightRecord& l) {
        const float position = (l.position.x + l.position.y) + l.position.z;
        const float direction = (l.direction.x + l.direction.y) + l.direction.z;
        return (((position + direction) + l.range) + l.coneAngle) + static_cast<float>(l.lightType);
    }
};

// Indices [begin, end) of the view-major floor.
template <typename Bytes, typename Item>
void floorIndices(const Item* items, host::Float2* out, int32_t n, int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
        const float sum = Bytes::sum(items[i < n ? i : i - n]);
        out[i] = host::Float2{sum, sum};
    }
}

template <typename W, typename Bytes>
void memoryFloor(benchmark::State& state, Kind kind, int32_t n, bool itemMajor) {
    W& workload = workloadOf<W>(kind, n);
    const auto* items = workload.items.values().data();
    host::Float2* out = workload.depthRanges.values().data();
    for (auto _ : state) {
        if (itemMajor) {
            for (int32_t j = 0; j < n; ++j) {
                const float sum = Bytes::sum(items[j]);
                out[j] = host::Float2{sum, sum};
                out[n + j] = host::Float2{sum, sum};
            }
        } else {
            floorIndices<Bytes>(items, out, n, 0, 2 * n);
        }
        benchmark::ClobberMemory();
    }
    countIndices(state, 2 * static_cast<int64_t>(n));
}

// The view-major floor on two threads, each over one half of the indices: the
// bound that sharing the memory puts on two workers. The second thread is
// kept for the whole benchmark and started for each iteration by a count.
template <typename W, typename Bytes>
void memoryFloorOnTwoThreads(benchmark::State& state, Kind kind, int32_t n) {
    W& workload = workloadOf<W>(kind, n);
    const auto* items = workload.items.values().data();
    host::Float2* out = workload.depthRanges.values().data();
    std::atomic<int64_t> started{0}, finished{0};
    std::atomic<bool> stop{false};
    std::thread helper([&] {
        for (int64_t seen = 0;;) {
            while (started.load(std::memory_order_acquire) == seen)
                if (stop.load(std::memory_order_relaxed))
                    return;
            ++seen;
            floorIndices<Bytes>(items, out, n, n, 2 * n);
            finished.store(seen, std::memory_order_release);
        }
    });
    int64_t iteration = 0;
    for (auto _ : state) {
        started.store(++iteration, std::memory_order_release);
        floorIndices<Bytes>(items, out, n, 0, n);
        while (finished.load(std::memory_order_acquire) != iteration) {
        }
        benchmark::ClobberMemory();
    }
    stop.store(true);
    helper.join();
    countIndices(state, 2 * static_cast<int64_t>(n));
}

// --- Registration ------------------------------------------------------------------

struct KindInfo {
    Kind kind;
    const char* name;
    bool isBox;
};
constexpr KindInfo kKinds[] = {
    {Kind::BoxAxisAligned, "box_axis_aligned", true}, {Kind::BoxOriented, "box_oriented", true},
    {Kind::PointLight, "light_point", false},         {Kind::SpotLight, "light_spot", false},
    {Kind::OtherLight, "light_other_type", false},
};

// One memory floor per job, on the workload of its first kind.
struct FloorInfo {
    const char* name;
    Kind kind;
    void (*oneThread)(benchmark::State&, Kind, int32_t, bool itemMajor);
    void (*twoThreads)(benchmark::State&, Kind, int32_t);
};
constexpr FloorInfo kFloors[] = {
    {"box_memory_floor", Kind::BoxAxisAligned, memoryFloor<BoxWorkload, BoxBytes>,
     memoryFloorOnTwoThreads<BoxWorkload, BoxBytes>},
    {"light_memory_floor", Kind::PointLight, memoryFloor<LightWorkload, LightBytes>,
     memoryFloorOnTwoThreads<LightWorkload, LightBytes>},
};

bool registerAll() {
    for (const KindInfo& info : kKinds) {
        for (int exponent : kSizeExponents) {
            const int32_t n = int32_t{1} << exponent;
            for (const bench_support::Build& build : bench_support::builds()) {
                const std::string name = std::string(info.name) + "/" + build.name + "/" + std::to_string(n);
                if (info.isBox)
                    benchmark::RegisterBenchmark(name.c_str(), runOneWorker<BoxWorkload>, build, info.kind, n, false)
                        ->Unit(benchmark::kMicrosecond);
                else
                    benchmark::RegisterBenchmark(name.c_str(), runOneWorker<LightWorkload>, build, info.kind, n,
                                                 false)
                        ->Unit(benchmark::kMicrosecond);
            }
            if (info.kind == Kind::BoxAxisAligned) {
                const bench_support::Build& build = bench_support::defaultBuild();
                const std::string name =
                    std::string(info.name) + "_checked_writes/" + build.name + "/" + std::to_string(n);
                benchmark::RegisterBenchmark(name.c_str(), runOneWorker<BoxWorkload>, build, info.kind, n, true)
                    ->Unit(benchmark::kMicrosecond);
            }
            if (info.kind == Kind::SpotLight)
                benchmark::RegisterBenchmark(("spot_sleef_floor/" + std::to_string(n)).c_str(), spotSleefFloor, n)
                    ->Unit(benchmark::kMicrosecond);
        }
    }
    for (const FloorInfo& floor : kFloors) {
        // floor.name, then `order`, the size and `after`.
        const auto registerFloor = [&floor](const char* order, int32_t n, const char* after, auto function,
                                            auto... arguments) {
            std::string name = floor.name;
            name += order;
            name += std::to_string(n);
            name += after;
            return benchmark::RegisterBenchmark(name.c_str(), function, floor.kind, n, arguments...)
                ->Unit(benchmark::kMicrosecond);
        };
        for (int exponent : kSizeExponents) {
            const int32_t n = int32_t{1} << exponent;
            registerFloor("/", n, "", floor.oneThread, false);
            registerFloor("_item_major/", n, "", floor.oneThread, true);
        }
        for (int exponent : kWorkerSizeExponents) {
            const int32_t n = int32_t{1} << exponent;
            registerFloor("/", n, "/workers:1", floor.oneThread, false)->UseRealTime();
            registerFloor("/", n, "/workers:2", floor.twoThreads)->UseRealTime();
        }
    }
    for (int exponent : kWorkerSizeExponents) {
        const int32_t n = int32_t{1} << exponent;
        for (const KindInfo& info : kKinds) {
            if (info.kind == Kind::OtherLight)
                continue;
            for (int32_t chunk : kWorkerChunks) {
                for (int workers : {1, 2}) {
                    const std::string name = std::string(info.name) + "/" + bench_support::defaultBuild().name + "/" +
                                             std::to_string(n) + "/chunk:" + std::to_string(chunk) +
                                             "/workers:" + std::to_string(workers);
                    if (info.isBox)
                        benchmark::RegisterBenchmark(name.c_str(), runWorkers<BoxWorkload>, info.kind, n, workers,
                                                     chunk)
                            ->Unit(benchmark::kMicrosecond)
                            ->MeasureProcessCPUTime()
                            ->UseRealTime();
                    else
                        benchmark::RegisterBenchmark(name.c_str(), runWorkers<LightWorkload>, info.kind, n, workers,
                                                     chunk)
                            ->Unit(benchmark::kMicrosecond)
                            ->MeasureProcessCPUTime()
                            ->UseRealTime();
                }
            }
        }
    }
    return true;
}

const bool kRegistered = registerAll();

}  // namespace
