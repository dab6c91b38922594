// SPDX-License-Identifier: MIT
#include "scheduler.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace host {

namespace {

// A line of its own: what one worker writes while others read nearby (the
// work-stealing cursor, each worker's copy of the job data, which the engine's
// patch narrows and every check of the library reads) must not share a cache
// line with anything another worker touches.
inline constexpr size_t kCacheLine = 64;
struct alignas(kCacheLine) CacheLine {
    std::byte bytes[kCacheLine];
};

struct alignas(kCacheLine) SharedRun {
    ParallelSplit split;
    alignas(kCacheLine) PatchData patch;
};

// Spins briefly (20000 pauses, about 0.4 ms here) on a condition before
// blocking on it: a futex wake-up costs tens of microseconds here, as much as
// a short run.
template <typename Condition>
bool spinUntil(Condition condition) {
    for (int i = 0; i < 20000; ++i) {
        if (condition())
            return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return condition();
}

// Threads kept from one run to the next, as the engine keeps its workers:
// starting threads per run would cost more than a short job. Job index 0 runs
// on the calling thread, index k on pool thread k (threads_[k - 1]).
class WorkerPool {
public:
    static WorkerPool& instance() {
        static WorkerPool pool;
        return pool;
    }

    // task(k) for every k in [0, count), returns when all have returned. Runs
    // from several threads take turns.
    void run(int count, const std::function<void(int32_t)>& task) {
        std::lock_guard oneRunAtATime(runMutex_);
        std::unique_lock lock(mutex_);
        while (static_cast<int>(threads_.size()) < count - 1) {
            const auto index = static_cast<int32_t>(threads_.size()) + 1;
            threads_.emplace_back([this, index] { serve(index); });
        }
        task_ = &task;
        wanted_ = count;
        remaining_.store(count - 1, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        lock.unlock();
        wake_.notify_all();
        task(0);
        auto finished = [this] { return remaining_.load(std::memory_order_acquire) == 0; };
        if (spinUntil(finished))
            return;
        lock.lock();
        done_.wait(lock, finished);
    }

    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_.store(true, std::memory_order_release);
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

private:
    WorkerPool() = default;

    void serve(int32_t index) {
        uint64_t seen = 0;
        for (;;) {
            auto called = [&] {
                return stopping_.load(std::memory_order_acquire) ||
                       generation_.load(std::memory_order_acquire) != seen;
            };
            std::unique_lock lock(mutex_, std::defer_lock);
            if (!spinUntil(called)) {
                lock.lock();
                wake_.wait(lock, called);
            } else {
                lock.lock();
            }
            if (stopping_.load(std::memory_order_relaxed))
                return;
            seen = generation_.load(std::memory_order_relaxed);
            if (index >= wanted_)
                continue;
            const std::function<void(int32_t)>* task = task_;
            lock.unlock();
            (*task)(index);
            lock.lock();
            if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1)
                done_.notify_one();
        }
    }

    std::mutex runMutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    // Written under the mutex; the atomics are also read while spinning.
    const std::function<void(int32_t)>* task_ = nullptr;
    int wanted_ = 0;
    std::atomic<uint64_t> generation_{0};
    std::atomic<int> remaining_{0};
    std::atomic<bool> stopping_{false};
};

}  // namespace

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
    // Each worker's share of a work-stealing run is its even part of the count.
    std::vector<WorkerShare> shares;
    for (const Range& range : evenRanges(options.count, workers))
        shares.push_back(WorkerShare{range.begin, range.end});
    auto shared = std::make_unique<SharedRun>();
    shared->split = ParallelSplit{0,
                                  options.count,
                                  std::max(options.chunk, 1),
                                  workerRanges.data(),
                                  shares.data(),
                                  static_cast<int32_t>(shares.size())};
    shared->patch = PatchData(options.restricted);

    RunReport report;
    report.workers.resize(static_cast<size_t>(workers));
    const size_t copyLines = (jobSize + kCacheLine - 1) / kCacheLine;
    const std::function<void(int32_t)> work = [&](int32_t jobIndex) {
        WorkerReport& out = report.workers[static_cast<size_t>(jobIndex)];
        out.jobIndex = jobIndex;
        std::vector<CacheLine> copy(copyLines);
        if (jobSize != 0)
            std::memcpy(copy.data(), jobData, jobSize);
        WorkerState state;
        state.jobIndex = jobIndex;
        state.recordCalls = options.recordCalls;
        if (static_cast<size_t>(jobIndex) < options.scriptedRanges.size())
            state.scriptedRanges = &options.scriptedRanges[static_cast<size_t>(jobIndex)];
        out.failure = callEntry(entry, jobData == nullptr ? nullptr : copy.data(), options.args, &shared->patch,
                                &shared->split, state);
        out.calls = std::move(state.calls);
        out.matrixRotationCalls = state.matrixRotationCalls;
        const auto* bytes = reinterpret_cast<const std::byte*>(copy.data());
        out.jobData.assign(bytes, bytes + jobSize);
    };
    if (workers == 1)
        work(0);
    else
        WorkerPool::instance().run(workers, work);
    return report;
}

}  // namespace host
