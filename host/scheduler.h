// SPDX-License-Identifier: MIT
// Runs one job entry the way the engine's job system does: on K workers with
// job indices 0..K-1, each with its own copy of the job data, ranges handed out
// by work stealing over a ParallelSplit the scheduler owns, or one fixed range
// per job index in workerRanges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine.h"
#include "records.h"

namespace host {

enum class Split { WorkStealing, Fixed };

struct RunOptions {
    int workers = 1;
    Split split = Split::WorkStealing;
    int32_t count = 0;   // indices (or sorted positions) of the run
    int32_t chunk = 64;  // work-stealing range size
    // Offsets of the JobBuffers in the job data that the engine restricts to the
    // range being run.
    std::vector<size_t> restricted;
    void* args = nullptr;
    // By job index: ranges handed out in order instead of stealing.
    std::vector<std::vector<Range>> scriptedRanges;
    // By job index, for Split::Fixed; empty: count split evenly.
    std::vector<Range> fixedRanges;
    bool recordCalls = false;
};

struct WorkerReport {
    int32_t jobIndex = 0;
    std::optional<Failure> failure;
    std::vector<CallRecord> calls;
    int64_t matrixRotationCalls = 0;
    std::vector<std::byte> jobData;  // the worker's copy after the run
};

struct RunReport {
    std::vector<WorkerReport> workers;
    // The failure of the lowest job index that failed, or null.
    const Failure* failure() const;
    int64_t matrixRotationCalls() const;
};

RunReport runJob(JobEntry entry, const void* jobData, size_t jobSize, const RunOptions& options);

template <typename Data>
RunReport runJob(JobEntry entry, const Data& data, const RunOptions& options) {
    return runJob(entry, &data, sizeof data, options);
}

// An even split of count indices into `workers` contiguous ranges.
std::vector<Range> evenRanges(int32_t count, int workers);

}  // namespace host
