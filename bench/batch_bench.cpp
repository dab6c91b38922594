// SPDX-License-Identifier: MIT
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
// TestedCopyFloor adds the reads that decide which instances pass, in the
// job's order: 512 candidates at a time (the job's block), each candidate's
// index and mask, its group where the mask passes and its sphere and distance
// limits where the group passes too, then the copies of that block's accepted
// instances as above. The distance test's outcome comes from the workload, not
// from arithmetic. Beside CopyFloor it shows what testing every candidate
// costs in memory alone.
//
// Candidates walk the instances in order, as in the scene command. "mostly
// accepted": 7 in 8 pass; "mostly rejected": 1 in 8 passes and the rest fail
// the mask, group or distance test in equal shares. Which candidates pass is
// drawn by a fixed generator of our own, so every run sees the same workload.
// Workloads stay alive for the whole run (about 1 GB in all), so repetitions may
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
#include "job_data/measured.h"

namespace {

using host::BoundingSphere;
using host::Float2;
using host::Float4;
using host::Matrix4x4;
using host::PackedInstanceData;

enum Mode : int { kMostlyAccepted = 0, kMostlyRejected = 1 };

// The arrays of one run of `count` candidates over as many instances, and
// which of them pass.
using Workload = host::MeasuredBatch;

Workload& workloadFor(int32_t count, Mode mode) {
    static std::map<std::pair<int32_t, Mode>, std::unique_ptr<Workload>> workloads;
    std::unique_ptr<Workload>& workload = workloads[{count, mode}];
    if (!workload)
        workload = std::make_unique<Workload>(count, mode == kMostlyAccepted);
    return *workload;
}

void reportPerCandidate(benchmark::State& state, const Workload& workload, int32_t count) {
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_candidate"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["accepted"] = static_cast<double>(workload.accepted()) / count;
}

void instanceBatchJob(benchmark::State& state, int32_t count, Mode mode, const bench_support::Build& build) {
    Workload& workload = workloadFor(count, mode);
    const host::JobEntry entry = build.library().entry(host::Job::InstanceBatch);
    host::WorkerState worker;
    for (auto _ : state) {
        std::optional<host::Failure> failure =
            host::callEntry(entry, &workload.data, nullptr, nullptr, nullptr, worker);
        if (failure) {
            std::fprintf(stderr, "instance batch job failed: %s\n", failure->message.c_str());
            std::abort();
        }
        benchmark::DoNotOptimize(workload.batchCount[0]);
        benchmark::ClobberMemory();
    }
    if (workload.batchCount[0] != (workload.accepted() + host::kInstanceBatchSize - 1) / host::kInstanceBatchSize) {
        std::fprintf(stderr, "instance batch job wrote %d batches for %d accepted\n", workload.batchCount[0],
                     workload.accepted());
        std::abort();
    }
    reportPerCandidate(state, workload, count);
}

// The floor's copies of accepted instances [first, end) to their slots.
class AcceptedCopier {
public:
    explicit AcceptedCopier(Workload& workload)
        : accepted_(workload.acceptedInstances.data()),
          matrices_(workload.instanceMatrices.values().data()),
          secondary_(workload.secondaryMatrices.values().data()),
          vectors_(workload.instanceVectors.values().data()),
          params_(workload.instanceParams.values().data()),
          weights_(workload.fadeWeights.values().data()),
          scalars_(workload.instanceScalars.values().data()),
          outMatrices_(workload.batchMatrices.values().data()),
          outPacked_(workload.batchInstanceData.values().data()),
          outScalars_(workload.batchScalars.values().data()) {}

    void copy(size_t first, size_t end) const {
        for (size_t slot = first; slot < end; ++slot) {
            const auto e = static_cast<size_t>(accepted_[slot]);
            std::memcpy(&outMatrices_[slot], &matrices_[e], sizeof(Matrix4x4));
            PackedInstanceData& packed = outPacked_[slot];
            std::memcpy(&packed.secondaryColumn0, &secondary_[e].c[0], 12);
            std::memcpy(&packed.secondaryColumn1, &secondary_[e].c[1], 12);
            std::memcpy(&packed.secondaryColumn2, &secondary_[e].c[2], 12);
            packed.vectorX = vectors_[e].x;
            packed.vectorY = vectors_[e].y;
            packed.vectorZ = vectors_[e].z;
            packed.fadeFactor = weights_[e];
            packed.paramX = params_[e].x;
            packed.paramY = params_[e].y;
            packed.vectorW = vectors_[e].w;
            std::memcpy(&outScalars_[slot], &scalars_[e], sizeof(float));
        }
    }

private:
    const int32_t* accepted_;
    const Matrix4x4* matrices_;
    const Matrix4x4* secondary_;
    const Float4* vectors_;
    const Float2* params_;
    const float* weights_;
    const float* scalars_;
    Matrix4x4* outMatrices_;
    PackedInstanceData* outPacked_;
    float* outScalars_;
};

void copyFloor(benchmark::State& state, int32_t count, Mode mode) {
    Workload& workload = workloadFor(count, mode);
    const AcceptedCopier copier(workload);
    for (auto _ : state) {
        copier.copy(0, workload.acceptedInstances.size());
        benchmark::ClobberMemory();
    }
    reportPerCandidate(state, workload, count);
}

void testedCopyFloor(benchmark::State& state, int32_t count, Mode mode) {
    constexpr int32_t kBlock = 512;
    Workload& workload = workloadFor(count, mode);
    const AcceptedCopier copier(workload);
    const host::InstanceBatchJobData& data = workload.data;
    const int32_t* candidates = workload.candidateIndices.values().data();
    const uint64_t* masks = workload.instanceMasks.values().data();
    const int32_t* groups = workload.instanceGroups.values().data();
    const BoundingSphere* spheres = workload.boundingSpheres.values().data();
    const Float2* limits = workload.distanceLimits.values().data();
    const std::vector<int32_t>& accepted = workload.acceptedInstances;
    for (auto _ : state) {
        float sum = 0;  // keeps the sphere and limit reads
        size_t slot = 0;
        for (int32_t begin = 0; begin < count; begin += kBlock) {
            const int32_t end = count - begin < kBlock ? count : begin + kBlock;
            // Without branches on the outcomes, which are random here: a
            // read that is not to be made goes to element 0, which stays in
            // the cache.
            for (int32_t i = begin; i < end; ++i) {
                const auto e = static_cast<size_t>(candidates[i]);
                const size_t maskPasses = (masks[e] & data.acceptMask) != 0 ? 1 : 0;
                const size_t group = static_cast<uint32_t>(groups[e & (0 - maskPasses)]) & 31u;
                const size_t passes = maskPasses & ((data.groupMask >> group) & 1u);
                const size_t tested = e & (0 - passes);
                sum += spheres[tested].radius + limits[tested].y;
            }
            // Candidate k is instance k: the block's accepted instances are
            // those below its end.
            size_t slotEnd = slot;
            while (slotEnd < accepted.size() && accepted[slotEnd] < end)
                ++slotEnd;
            copier.copy(slot, slotEnd);
            slot = slotEnd;
        }
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
    reportPerCandidate(state, workload, count);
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
            benchmark::RegisterBenchmark(("TestedCopyFloor" + suffix).c_str(), testedCopyFloor, count, mode)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace
