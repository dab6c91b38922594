// SPDX-License-Identifier: MIT
// The three iteration wrappers, driven through probe entries whose bodies
// record each index, the probe window at that moment and the TransformAccess
// copy they were handed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "buffers.h"
#include "engine.h"
#include "failure_texts.h"
#include "probe/probe.h"
#include "scheduler.h"
#include "support.h"
#include "transforms.h"

namespace {

using failure_texts::kArgumentNull;
using failure_texts::kInvalidTransformAccess;
using failure_texts::kMissingArgument;
using failure_texts::kNullReference;
using host::Call;
using host::CallRecord;
using host::Range;
using testing_support::probeLibrary;

// A body call as the tests compare it. Both window bounds are inclusive, so a body run under
// Range{0, 3} reports 0 and 2. The defaulted comparison covers all three fields, so comparing
// vectors of Seen checks the order of the calls as well as their windows.
struct Seen {
    int32_t index;
    int32_t minIndex;
    int32_t maxIndex;
    bool operator==(const Seen&) const = default;
};

// Owns the memory that the job data points into: the window, the event records and their counter.
// The data itself is local to run(), but the results stay readable through seen() and access()
// until the next run resets them.
class WrapperProbe {
public:
    explicit WrapperProbe(int32_t windowLength = 16) : window_(static_cast<size_t>(windowLength)) {}

    host::RunReport run(const char* entryName, host::RunOptions options, bool queryPosition = false) {
        probe::WrapperData data{};
        host::JobBuffer window = window_.buffer();
        std::memcpy(data.window, &window, sizeof window);
        // Sized before data() is taken below, because assign may reallocate. The 64 entries are
        // all the room there is, and run() sets no capacity in the job data, so a test must stay
        // within 64 body calls.
        events_.assign(64, probe::Event{});
        count_ = 0;
        data.events = events_.data();
        data.eventCount = &count_;
        data.queryPosition = queryPosition ? 1 : 0;
        // Overrides whatever the caller put in these two options; the expected call lists in the
        // tests rely on the recording being on.
        options.restricted = {0};
        options.recordCalls = true;
        auto entry = reinterpret_cast<host::JobEntry>(probeLibrary().symbol(entryName));
        return host::runJob(entry, data, options);
    }

    // Returns the events in the order the bodies recorded them, stopping at count_, so the zeroed
    // entries behind it never show up as index 0.
    std::vector<Seen> seen() const {
        std::vector<Seen> out;
        for (int32_t k = 0; k < count_; ++k)
            out.push_back(Seen{events_[k].index, events_[k].minIndex, events_[k].maxIndex});
        return out;
    }
    // Here k is the position in the recorded order, not a transform index. Beyond count_ it would
    // return a zeroed entry's bytes rather than fail.
    host::TransformAccess access(int32_t k) const {
        host::TransformAccess a;
        std::memcpy(&a, events_[static_cast<size_t>(k)].access, sizeof a);
        return a;
    }

private:
    host::HostArray<int32_t> window_;
    std::vector<probe::Event> events_;
    int32_t count_ = 0;
};

// --- work stealing -------------------------------------------------------------

TEST(WorkStealingWrapper, PatchesEveryRangeBeforeItsIndicesEvenWhenEmpty) {
    WrapperProbe probe;
    host::RunOptions options;
    // Ranges are half-open, and the script mixes two ordinary ones with an empty one (5, 5) and a
    // reversed one (7, 6). Neither of those two runs a body, yet both are patched.
    options.scriptedRanges = {{Range{0, 3}, Range{5, 5}, Range{7, 6}, Range{10, 12}}};
    host::RunReport report = probe.run("probe.workStealing", options);
    ASSERT_EQ(report.failure(), nullptr);
    EXPECT_EQ(probe.seen(), (std::vector<Seen>{{0, 0, 2}, {1, 0, 2}, {2, 0, 2}, {10, 10, 11}, {11, 10, 11}}));
    // The two kinds of record carry different numbers: an ask holds begin and end, a patch holds
    // begin and count. So 10, 12 is followed by 10, 2, and 7, 6 by 7, -1. The closing 0, 0 is the
    // ask that found nothing left and ended the loop.
    const std::vector<CallRecord> expected = {
        {Call::GetWorkStealingRange, 0, 3},   {Call::PatchBufferMinMaxRanges, 0, 3},
        {Call::GetWorkStealingRange, 5, 5},   {Call::PatchBufferMinMaxRanges, 5, 0},
        {Call::GetWorkStealingRange, 7, 6},   {Call::PatchBufferMinMaxRanges, 7, -1},
        {Call::GetWorkStealingRange, 10, 12}, {Call::PatchBufferMinMaxRanges, 10, 2},
        {Call::GetWorkStealingRange, 0, 0},
    };
    EXPECT_EQ(report.workers[0].calls, expected);
}

TEST(WorkStealingWrapper, NoRangeAtAllRunsNothingAndPatchesNothing) {
    WrapperProbe probe;
    host::RunOptions options;
    options.scriptedRanges = {{}};
    host::RunReport report = probe.run("probe.workStealing", options);
    EXPECT_TRUE(probe.seen().empty());
    // The single ask comes back with nothing, so there is no patch after it.
    EXPECT_EQ(report.workers[0].calls, (std::vector<CallRecord>{{Call::GetWorkStealingRange, 0, 0}}));
}

TEST(WorkStealingWrapper, CountOfAnExtremeRangeWrapsInsteadOfOverflowing) {
    WrapperProbe probe;
    host::RunOptions options;
    // The count is end minus begin in 32 bits: INT32_MIN - INT32_MAX is -4294967295, which wraps
    // to 1. That is the count expected in the patch record, although no index runs.
    options.scriptedRanges = {{Range{INT32_MAX, INT32_MIN}}};  // empty: end below begin
    host::RunReport report = probe.run("probe.workStealing", options);
    EXPECT_TRUE(probe.seen().empty());
    // Stops the test here if the patch record is missing, since the next line reads calls[1].
    ASSERT_GE(report.workers[0].calls.size(), 2u);
    EXPECT_EQ(report.workers[0].calls[1], (CallRecord{Call::PatchBufferMinMaxRanges, INT32_MAX, 1}));
}

TEST(WorkStealingWrapper, TakesRangesFromTheSplitUntilItIsExhausted) {
    WrapperProbe probe;
    host::RunOptions options;
    // With no scripted ranges the split deals out 0 to 4, 4 to 8 and 8 to 10. The last range is
    // cut at the count, which is why the final event is index 9 with the window 8 to 9.
    options.count = 10;
    options.chunk = 4;
    host::RunReport report = probe.run("probe.workStealing", options);
    EXPECT_EQ(probe.seen().size(), 10u);
    EXPECT_EQ(probe.seen().back(), (Seen{9, 8, 9}));
}

// The engine hands ranges out per job index: each worker asks under its own,
// in both wrappers that steal work, over several workers whose job indices
// are not 0.
TEST(WorkStealingWrapper, EveryWorkerAsksUnderItsOwnJobIndex) {
    host::TransformArray transforms{6};
    // A readOnly value of 1 puts the transform wrapper in its work stealing mode; in the fixed
    // mode it would not ask for ranges at all.
    host::TransformJobArgs args = transforms.args(1);
    struct Wrapper {
        const char* entry;
        void* args;
    };
    for (const Wrapper& wrapper : {Wrapper{"probe.workStealing", nullptr}, Wrapper{"probe.transforms", &args}}) {
        SCOPED_TRACE(wrapper.entry);
        WrapperProbe probe;
        host::RunOptions options;
        options.workers = 3;
        options.args = wrapper.args;
        // One list per worker, each with a single range, so a worker asks twice: once for its
        // range and once more to learn that nothing is left.
        options.scriptedRanges = {{Range{0, 2}}, {Range{2, 4}}, {Range{4, 6}}};
        host::RunReport report = probe.run(wrapper.entry, options);
        ASSERT_EQ(report.failure(), nullptr);
        for (const host::WorkerReport& worker : report.workers) {
            int asked = 0;
            for (const CallRecord& call : worker.calls) {
                if (call.call != Call::GetWorkStealingRange)
                    continue;
                ++asked;
                // The field c of an ask holds the job index it was made under.
                EXPECT_EQ(call.c, worker.jobIndex) << "worker " << worker.jobIndex;
            }
            EXPECT_EQ(asked, 2) << "worker " << worker.jobIndex;
        }
    }
}

// The stand-in's own split: a worker takes ranges from its own share, then
// steals from the others' in job-index order after its own; every index is
// handed out once.
TEST(WorkStealingSplit, OwnShareFirstThenTheOthersUntilAllAreHandedOut) {
    using GetRange = uint8_t (*)(void*, int32_t, int32_t*, int32_t*);
    const auto getRange = reinterpret_cast<GetRange>(
        host::engineFunction("Unity.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange"));
    // The third share is empty from the start, so worker 2 could only live by stealing.
    std::vector<host::WorkerShare> shares = {{0, 5}, {5, 10}, {10, 10}};
    host::ParallelSplit split{0, 10, 2, nullptr, shares.data(), 3};
    // Asks under one job index until the split returns 0; begin and end are read only after a
    // nonzero answer.
    auto drain = [&](int32_t jobIndex) {
        std::vector<Range> ranges;
        int32_t begin = 0;
        int32_t end = 0;
        while (getRange(&split, jobIndex, &begin, &end) != 0)
            ranges.push_back(Range{begin, end});
        return ranges;
    };
    auto asPairs = [](const std::vector<Range>& ranges) {
        std::vector<std::pair<int32_t, int32_t>> pairs;
        for (const Range& r : ranges)
            pairs.emplace_back(r.begin, r.end);
        return pairs;
    };
    int32_t begin = -1;
    int32_t end = -1;
    ASSERT_EQ(getRange(&split, 0, &begin, &end), 1);
    EXPECT_EQ(std::make_pair(begin, end), std::make_pair(0, 2));
    // Worker 1 empties its own share 5 to 10 in steps of 2, the last cut to 9 to 10. It then
    // passes the empty share of worker 2, wraps round to worker 0 and takes what the first ask
    // left there: 2 to 4 and 4 to 5.
    EXPECT_EQ(asPairs(drain(1)), (std::vector<std::pair<int32_t, int32_t>>{{5, 7}, {7, 9}, {9, 10}, {2, 4}, {4, 5}}));
    // Worker 1 has taken the rest of the indices, so neither of the others gets a range, not even
    // worker 0 from its own share.
    EXPECT_TRUE(drain(2).empty());
    EXPECT_TRUE(drain(0).empty());
}

// --- transforms ---------------------------------------------------------------

class TransformWrapper : public ::testing::Test {
protected:
    // Sorted positions 0..5 hold the user indices 0, 2, 4, 5, 3, 1.
    host::TransformArray transforms{6};
    WrapperProbe probe;

    // Keeps the arguments in the fixture, because options carries just a pointer to them and they
    // must outlive the job. Tests that need a readOnly mode go through here; calling probe.run
    // directly leaves options.args unset.
    host::RunReport run(int32_t readOnly, host::RunOptions options, bool queryPosition = false) {
        args = transforms.args(readOnly);
        options.args = &args;
        return probe.run("probe.transforms", options, queryPosition);
    }
    host::TransformJobArgs args{};
};

TEST_F(TransformWrapper, WorkStealingModeHandsTheBodyUserIndicesNotSortedPositions) {
    host::RunOptions options;
    // These are sorted positions: 1 and 2 map to user indices 2 and 4, and 4 and 5 map to 3 and 1.
    // The empty range 4 to 4 adds nothing.
    options.scriptedRanges = {{Range{1, 3}, Range{4, 4}, Range{4, 6}}};
    host::RunReport report = run(1, options);
    ASSERT_EQ(report.failure(), nullptr);
    EXPECT_EQ(probe.seen(), (std::vector<Seen>{{2, 2, 2}, {4, 4, 4}, {3, 3, 3}, {1, 1, 1}}));
    // Both arrays are fetched once, ahead of the first ask. Unlike the plain work stealing
    // wrapper, this one patches per element, with the user index and a count of 1, so the empty
    // range leaves an ask without a patch.
    const std::vector<CallRecord> expected = {
        {Call::GetSortedToUserIndex},          {Call::GetSortedTransformAccess},
        {Call::GetWorkStealingRange, 1, 3},    {Call::PatchBufferMinMaxRanges, 2, 1},
        {Call::PatchBufferMinMaxRanges, 4, 1}, {Call::GetWorkStealingRange, 4, 4},
        {Call::GetWorkStealingRange, 4, 6},    {Call::PatchBufferMinMaxRanges, 3, 1},
        {Call::PatchBufferMinMaxRanges, 1, 1}, {Call::GetWorkStealingRange, 0, 0},
    };
    EXPECT_EQ(report.workers[0].calls, expected);
    for (int32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        host::TransformAccess a = probe.access(k);
        EXPECT_EQ(a.hierarchy, &transforms);
        // The copy handed to the body must belong to the same element as the index it was given.
        EXPECT_EQ(a.index, probe.seen()[static_cast<size_t>(k)].index);
        EXPECT_EQ(a.readOnly, 1);
        EXPECT_EQ(a.unused[0], 0xA1);  // the engine's bytes are copied unchanged
        EXPECT_EQ(a.unused[2], 0xC3);
    }
}

TEST_F(TransformWrapper, EveryOtherReadOnlyValueIsTheFixedMode) {
    // The values 2 and -1 show that the mode is chosen by comparing with 1, not by testing for
    // nonzero. The access copies still report readOnly as 0 for them.
    for (int32_t readOnly : {0, 2, -1}) {
        SCOPED_TRACE(readOnly);
        host::RunOptions options;
        options.split = host::Split::Fixed;
        // Sorted positions 2, 3 and 4 hold user indices 4, 5 and 3.
        options.fixedRanges = {Range{2, 5}};
        host::RunReport report = run(readOnly, options);
        ASSERT_EQ(report.failure(), nullptr);
        EXPECT_EQ(probe.seen(), (std::vector<Seen>{{4, 4, 4}, {5, 5, 5}, {3, 3, 3}}));
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_EQ(probe.access(k).readOnly, 0);
        for (const CallRecord& call : report.workers[0].calls)
            EXPECT_NE(call.call, Call::GetWorkStealingRange);
    }
}

TEST_F(TransformWrapper, FixedModeRunsTheRangeOfItsOwnJobIndex) {
    host::RunOptions options;
    options.split = host::Split::Fixed;
    options.workers = 2;
    // Entry n is the range of job index n. Position 1 maps to user index 2, the one event
    // expected.
    options.fixedRanges = {Range{0, 0}, Range{1, 2}};  // only job index 1 has work
    host::RunReport report = run(0, options);
    ASSERT_EQ(report.failure(), nullptr);
    EXPECT_EQ(probe.seen(), (std::vector<Seen>{{2, 2, 2}}));
}

TEST_F(TransformWrapper, EmptyFixedRangeStillAsksForBothArrays) {
    host::RunOptions options;
    options.split = host::Split::Fixed;
    options.fixedRanges = {Range{3, 3}};
    host::RunReport report = run(0, options);
    EXPECT_TRUE(probe.seen().empty());
    // The two fetches come before the range is looked at, and an empty range brings no patch.
    EXPECT_EQ(report.workers[0].calls,
              (std::vector<CallRecord>{{Call::GetSortedToUserIndex}, {Call::GetSortedTransformAccess}}));
}

TEST_F(TransformWrapper, NullArgumentsFailBeforeAnyEngineCall) {
    host::RunOptions options;
    options.scriptedRanges = {{Range{0, 6}}};
    // Goes past the fixture's run() so that no arguments are set. The scripted range would give
    // the job work, so the empty call list shows that the check comes first.
    host::RunReport report = probe.run("probe.transforms", options);
    ASSERT_NE(report.failure(), nullptr);
    EXPECT_EQ(report.failure()->typeName, kArgumentNull);
    EXPECT_EQ(report.failure()->message, kMissingArgument);
    EXPECT_TRUE(report.workers[0].calls.empty());
    EXPECT_TRUE(probe.seen().empty());
}

TEST_F(TransformWrapper, InvalidHierarchyFailsAfterItsPatchWithEarlierElementsComplete) {
    // The argument is a sorted position, so positions 0 and 1, user indices 0 and 2, run before
    // the job reaches the bad element.
    transforms.invalidate(2);  // user index 4
    host::RunOptions options;
    options.split = host::Split::Fixed;
    options.fixedRanges = {Range{0, 6}};
    host::RunReport report = run(0, options, /*queryPosition=*/true);
    ASSERT_NE(report.failure(), nullptr);
    EXPECT_EQ(report.failure()->typeName, kNullReference);
    EXPECT_EQ(report.failure()->message, kInvalidTransformAccess);
    EXPECT_EQ(probe.seen(), (std::vector<Seen>{{0, 0, 0}, {2, 2, 2}}));
    // The window had already moved to element 4 when the failure came, and nothing was called
    // after it, so positions 3 to 5 were not tried.
    EXPECT_EQ(report.workers[0].calls.back(), (CallRecord{Call::PatchBufferMinMaxRanges, 4, 1}));
    EXPECT_EQ(transforms.queries(0)[host::kPositionQuery], 1);
    EXPECT_EQ(transforms.queries(4)[host::kPositionQuery], 0);
}

// --- single run ---------------------------------------------------------------

TEST(SingleRunWrapper, RunsTheBodyOnceWithTheEntryArgumentsPassedOn) {
    host::HostArray<int32_t> window(4);
    probe::WrapperData data{};
    host::JobBuffer buffer = window.buffer();
    std::memcpy(data.window, &buffer, sizeof buffer);
    std::vector<probe::Event> events(4);
    int32_t count = 0;
    data.events = events.data();
    data.eventCount = &count;
    // The entry is called directly instead of through runJob, so the worker state is filled in by
    // hand. Job index 7 is distinct from the zero a lost argument could leave.
    host::WorkerState worker;
    worker.jobIndex = 7;
    worker.recordCalls = true;
    auto entry = reinterpret_cast<host::JobEntry>(probeLibrary().symbol("probe.single"));
    // callEntry returns the failure if there is one, so an empty result means success.
    EXPECT_FALSE(host::callEntry(entry, &data, nullptr, nullptr, nullptr, worker));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(events[0].index, 7);  // the job index reached the body unchanged
    // Recording was on, so the empty list means this wrapper makes no engine calls: it neither
    // asks for ranges nor patches the window.
    EXPECT_TRUE(worker.calls.empty());
}

}  // namespace
