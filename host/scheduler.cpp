#include "scheduler.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace host {

const Failure* RunReport::failure() const {
    for (const WorkerReport& worker : workers)
        if (worker.failure)
            return &*worker.failure;
    return nullptr;
}

int64_t RunReport::matrixRotationCalls() const {
    int64_t calls = 0;
    for (const WorkerReport& worker : workers)
        calls += worker.matrixRotationCalls;
    return calls;
}

std::vector<Range> evenRanges(int32_t count, int workers) {
    std::vector<Range> ranges;
    int64_t begin = 0;
    for (int k = 0; k < workers; ++k) {
        int64_t end = static_cast<int64_t>(count) * (k + 1) / workers;
        ranges.push_back(Range{static_cast<int32_t>(begin), static_cast<int32_t>(end)});
        begin = end;
    }
    return ranges;
}

RunReport runJob(JobEntry entry, const void* jobData, size_t jobSize, const RunOptions& options) {
    const int workers = options.workers;
    std::vector<Range> fixed = options.fixedRanges.empty() ? evenRanges(options.count, workers) : options.fixedRanges;
    std::vector<int32_t> workerRanges;
    for (const Range& range : fixed) {
        workerRanges.push_back(range.begin);
        workerRanges.push_back(range.end);
    }
    ParallelSplit split{0, options.count, std::max(options.chunk, 1), workerRanges.data()};
    PatchData patch{options.restricted};

    RunReport report;
    report.workers.resize(static_cast<size_t>(workers));
    auto work = [&](int32_t jobIndex) {
        WorkerReport& out = report.workers[static_cast<size_t>(jobIndex)];
        out.jobIndex = jobIndex;
        out.jobData.resize(jobSize);
        if (jobSize != 0)
            std::memcpy(out.jobData.data(), jobData, jobSize);
        WorkerState state;
        state.jobIndex = jobIndex;
        state.recordCalls = options.recordCalls;
        if (static_cast<size_t>(jobIndex) < options.scriptedRanges.size())
            state.scriptedRanges = &options.scriptedRanges[static_cast<size_t>(jobIndex)];
        out.failure = callEntry(entry, jobData == nullptr ? nullptr : out.jobData.data(), options.args, &patch,
                                &split, state);
        out.calls = std::move(state.calls);
        out.matrixRotationCalls = state.matrixRotationCalls;
    };
    if (workers == 1) {
        work(0);
        return report;
    }
    std::vector<std::thread> threads;
    for (int32_t k = 0; k < workers; ++k)
        threads.emplace_back(work, k);
    for (std::thread& thread : threads)
        thread.join();
    return report;
}

}  // namespace host
