// SPDX-License-Identifier: MIT
// Buffer checks and failure texts, through the probe entry that runs one check
// on one engine array.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "buffers.h"
#include "engine.h"
#include "failure_texts.h"
#include "frame/failures.h"
#include "probe/probe.h"
#include "support.h"

namespace {

using failure_texts::engineCheck;
using failure_texts::indexOutOfRange;
using failure_texts::kIndexOutOfRange;
using failure_texts::kInvalidTransformAccess;
using failure_texts::kNullReference;
using failure_texts::kRestrictedExplanation;
using failure_texts::restrictedRangeLine;
using testing_support::probeLibrary;

struct Outcome {
    std::optional<host::Failure> failure;
    bool completed = false;
    std::vector<host::CallRecord> calls;
    const void* checkedHandle = nullptr;    // what the engine's check function got
    const void* handleInJobData = nullptr;  // where the handle lies in the job data
};

// Runs one operation of the check probe on `buffer` (the array's JobBuffer,
// possibly with its fields changed).
Outcome runCheck(const host::JobBuffer& buffer, int32_t index, probe::Operation operation) {
    int32_t completed = 0;
    probe::CheckData data{};
    std::memcpy(data.buffer, &buffer, sizeof buffer);
    data.index = index;
    data.operation = operation;
    data.completed = &completed;
    host::WorkerState worker;
    worker.recordCalls = true;
    auto entry = reinterpret_cast<host::JobEntry>(probeLibrary().symbol("probe.check"));
    Outcome outcome;
    outcome.failure = host::callEntry(entry, &data, nullptr, nullptr, nullptr, worker);
    outcome.completed = completed == 1;
    outcome.calls = worker.calls;
    outcome.checkedHandle = worker.lastCheckedHandle;
    outcome.handleInJobData = data.buffer + offsetof(host::JobBuffer, safety);
    return outcome;
}

struct BoundsCase {
    const char* name;
    int32_t length;  // of the JobBuffer; the array itself holds max(length, 0) elements
    int32_t minIndex;
    int32_t maxIndex;
    int32_t index;
    std::string message;  // empty: the check passes
};

const BoundsCase kBoundsCases[] = {
    {"index at maxIndex passes", 20, 5, 9, 9, ""},
    {"index at minIndex passes", 20, 5, 9, 5, ""},
    {"maxIndex + 1 under a narrowed window", 20, 5, 9, 10, restrictedRangeLine(10, 5, 9)},
    {"minIndex - 1", 20, 5, 9, 4, restrictedRangeLine(4, 5, 9)},
    {"below a narrowed window", 20, 5, 9, 3, restrictedRangeLine(3, 5, 9)},
    {"negative under a narrowed window", 20, 5, 9, -1, restrictedRangeLine(-1, 5, 9)},
    {"beyond the length under a narrowed window", 20, 5, 9, 25, indexOutOfRange(25, 20)},
    {"at the length under a narrowed window", 20, 5, 9, 20, indexOutOfRange(20, 20)},
    {"negative under the whole window", 4, 0, 3, -1, indexOutOfRange(-1, 4)},
    {"one past the whole window", 4, 0, 3, 4, indexOutOfRange(4, 4)},
    {"empty buffer", 0, 0, -1, 0, indexOutOfRange(0, 0)},
    {"empty buffer, negative index", 0, 0, -1, -1, indexOutOfRange(-1, 0)},
    {"most negative index", 4, 0, 3, INT_MIN, indexOutOfRange(INT_MIN, 4)},
    {"longest index message", INT_MIN, 0, 3, INT_MIN, indexOutOfRange(INT_MIN, INT_MIN)},
    {"longest restricted line", 5, -2147483647, INT_MIN, INT_MIN, restrictedRangeLine(INT_MIN, -2147483647, INT_MIN)},
    {"window shifted past the start", 4, 1, 3, 0, restrictedRangeLine(0, 1, 3)},
    {"window shorter than the array", 4, 0, 2, 3, restrictedRangeLine(3, 0, 2)},
};

TEST(BoundsCheck, FailsOutsideTheWindowWithTheExactTexts) {
    for (const BoundsCase& c : kBoundsCases) {
        SCOPED_TRACE(c.name);
        host::HostArray<int32_t> values(c.length > 0 ? static_cast<size_t>(c.length) : 0);
        host::JobBuffer buffer = values.buffer(c.minIndex, c.maxIndex);
        buffer.length = c.length;
        for (probe::Operation operation : {probe::kRead, probe::kWrite}) {
            Outcome outcome = runCheck(buffer, c.index, operation);
            if (c.message.empty()) {
                EXPECT_FALSE(outcome.failure);
                EXPECT_TRUE(outcome.completed);
                continue;
            }
            ASSERT_TRUE(outcome.failure);
            EXPECT_EQ(outcome.failure->typeName, kIndexOutOfRange);
            std::string expected = c.message;
            if (expected.back() == '\n')
                expected += kRestrictedExplanation;
            EXPECT_EQ(outcome.failure->message, expected);
            EXPECT_FALSE(outcome.completed);
            // A failed bounds check comes before the safety check.
            EXPECT_TRUE(outcome.calls.empty());
        }
    }
}

// The longest messages that int32 pieces can make fit the library's buffers,
// so the table above shows them whole: no message is ever cut.
TEST(BoundsCheck, LongestMessagesFitTheLibrarysCapacities) {
    size_t longestIndexMessage = 0, longestRestrictedLine = 0;
    for (const BoundsCase& c : kBoundsCases) {
        if (c.message.empty())
            continue;
        const std::string& message = c.message;
        if (message.back() == '\n')
            longestRestrictedLine = std::max(longestRestrictedLine, message.size());
        else
            longestIndexMessage = std::max(longestIndexMessage, message.size());
    }
    EXPECT_EQ(longestRestrictedLine, 109u);  // "longest restricted line"
    EXPECT_EQ(longestIndexMessage, 58u);     // "longest index message"
    EXPECT_LE(longestRestrictedLine, static_cast<size_t>(renderjobs::kRestrictedLineCapacity));
    EXPECT_LE(longestIndexMessage, static_cast<size_t>(renderjobs::kIndexMessageCapacity));
    EXPECT_EQ(kRestrictedExplanation, renderjobs::kRestrictedRangeExplanation);
}

TEST(TransformAccessFailure, UsesTheFixedTexts) {
    host::HostArray<int32_t> values(1);
    Outcome outcome = runCheck(values.buffer(), 0, probe::kTransformAccess);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->typeName, kNullReference);
    EXPECT_EQ(outcome.failure->message, kInvalidTransformAccess);
}

// Which bits of the version word the read and the write check ignore.
TEST(SafetyCheck, AsksTheEngineOnlyWhenTheMaskedWordDiffers) {
    struct Case {
        uint32_t flipped;  // bits of the word that differ from the handle's version
        bool readAsks;
        bool writeAsks;
    };
    const Case cases[] = {
        {0, false, false},
        {1u << 0, true, false},
        {1u << 1, false, true},
        {1u << 2, false, false},
        {(1u << 1) | (1u << 2), false, true},
        {1u << 3, true, true},
        {1u << 31, true, true},
        {(1u << 0) | (1u << 1), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flipped);
        for (probe::Operation operation : {probe::kRead, probe::kWrite}) {
            const bool asks = operation == probe::kRead ? c.readAsks : c.writeAsks;
            host::HostArray<int32_t> values(2);
            values.safety().word = static_cast<int32_t>(static_cast<uint32_t>(values.version()) ^ c.flipped);
            host::JobBuffer buffer = values.buffer();
            Outcome outcome = runCheck(buffer, 1, operation);
            EXPECT_FALSE(outcome.failure);
            EXPECT_TRUE(outcome.completed);  // the engine allowed it: the access goes ahead
            if (!asks) {
                EXPECT_TRUE(outcome.calls.empty());
                continue;
            }
            ASSERT_EQ(outcome.calls.size(), 1u);
            host::Call expected = operation == probe::kRead ? host::Call::CheckRead : host::Call::CheckWrite;
            EXPECT_EQ(outcome.calls[0], (host::CallRecord{expected, values.handleId(), values.version()}));
            // The engine gets a copy, not the handle inside the job data.
            EXPECT_NE(outcome.checkedHandle, nullptr);
            EXPECT_NE(outcome.checkedHandle, outcome.handleInJobData);
        }
    }
}

// A version holding bits that a check's mask clears never matches: that check
// asks the engine whatever the word. Bits the mask keeps must match the word.
// Read mask 0xFFFFFFF9 (bits 1 and 2 cleared), write mask 0xFFFFFFFA (bits 0
// and 2 cleared).
TEST(SafetyCheck, VersionBitsOutsideTheMaskNeverMatch) {
    struct Case {
        const char* name;
        uint32_t versionBits;  // set in the version, and in the word before the flips
        uint32_t wordFlips;
        bool readAsks;
        bool writeAsks;
    };
    const Case cases[] = {
        {"bit 0: only the write mask clears it", 1u << 0, 0, false, true},
        {"bit 1: only the read mask clears it", 1u << 1, 0, true, false},
        {"bit 2: both masks clear it", 1u << 2, 0, true, true},
        {"bits 0 and 1", (1u << 0) | (1u << 1), 0, true, true},
        {"bit 3, kept by both", 1u << 3, 0, false, false},
        {"bit 31, kept by both", 1u << 31, 0, false, false},
        {"bit 3 in the version only", 1u << 3, 1u << 3, true, true},
        {"bit 0, the word without it", 1u << 0, 1u << 0, true, true},
        {"bit 1, the word without it", 1u << 1, 1u << 1, true, true},
        {"bit 0, the word also off in bit 2", 1u << 0, 1u << 2, false, true},
        {"bit 1, the word also off in bit 2", 1u << 1, 1u << 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (probe::Operation operation : {probe::kRead, probe::kWrite}) {
            const bool asks = operation == probe::kRead ? c.readAsks : c.writeAsks;
            host::HostArray<int32_t> values(2);
            host::JobBuffer buffer = values.buffer();
            buffer.safety.version = static_cast<int32_t>(static_cast<uint32_t>(values.version()) | c.versionBits);
            values.safety().word = static_cast<int32_t>(static_cast<uint32_t>(buffer.safety.version) ^ c.wordFlips);
            Outcome outcome = runCheck(buffer, 1, operation);
            EXPECT_FALSE(outcome.failure);
            EXPECT_TRUE(outcome.completed);
            if (!asks) {
                EXPECT_TRUE(outcome.calls.empty()) << (operation == probe::kRead ? "read" : "write");
                continue;
            }
            const host::Call expected = operation == probe::kRead ? host::Call::CheckRead : host::Call::CheckWrite;
            const std::vector<host::CallRecord> expectedCalls = {
                {expected, values.handleId(), buffer.safety.version}};
            EXPECT_EQ(outcome.calls, expectedCalls) << (operation == probe::kRead ? "read" : "write");
        }
    }
}

TEST(SafetyCheck, EngineRefusalStopsTheAccess) {
    host::HostArray<int32_t> values(2);
    values.safety().word ^= 1 << 1;  // only the write check asks
    values.safety().write = host::Permission::Raise;
    Outcome outcome = runCheck(values.buffer(), 1, probe::kWrite);
    ASSERT_TRUE(outcome.failure);
    EXPECT_TRUE(outcome.failure->raisedByEngine);
    EXPECT_EQ(outcome.failure->message, engineCheck(true, values.handleId()));
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(values[1], 0);
    // The read check ignores bit 1, so reading never asks the engine.
    outcome = runCheck(values.buffer(), 1, probe::kRead);
    EXPECT_FALSE(outcome.failure);
    EXPECT_TRUE(outcome.calls.empty());
}

}  // namespace
