// Instance batch job, through the engine stand-in and the real entry export:
// selection (mask, group, distance), the fade factor bit for bit, packing,
// batch cutting, the order of the checks and what a failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "buffers.h"
#include "engine.h"
#include "generators.h"
#include "jobs/batch/instance_batch_job.h"
#include "job_data/instance_batch.h"
#include "scheduler.h"
#include "support.h"

// Readable failure output for the engine's records.
namespace host {
void PrintTo(const BatchRange& b, std::ostream* os) { *os << "(" << b.start << ", " << b.end << ")"; }
void PrintTo(const CallRecord& c, std::ostream* os) {
    *os << (c.call == Call::CheckRead ? "read" : c.call == Call::CheckWrite ? "write" : "other") << "(handle " << c.a
        << ")";
}
}  // namespace host

namespace {

using host::BatchRange;
using host::BoundingSphere;
using host::Float2;
using host::Float3;
using host::Float4;
using host::HostArray;
using host::Matrix4x4;
using host::PackedInstanceData;
using testing_support::Bits;
using testing_support::fromBits;
using testing_support::library;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr uint8_t kSentinelByte = 0xEE;
constexpr uint8_t kUnusedByte = 0xA5;
constexpr uint32_t kBaseFade = 0x3F589D8A;  // (52 - 30) / (52 * 0.5) = 0.84615386
constexpr int32_t kBatch = host::kInstanceBatchSize;
// Outputs of the mixed run of many candidates, the same in every build.
constexpr int32_t kPinnedBatches = 3;
constexpr uint64_t kPinnedDigest = 0xEEAA68A551CEF1F5ull;

using testing_support::kRestrictedExplanation;

// A value's floats as bits, for comparisons that print in hex.
template <typename T>
std::vector<Bits> words(const T& value) {
    static_assert(sizeof(T) % 4 == 0);
    std::vector<Bits> out(sizeof(T) / 4);
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

template <typename T>
T filledWith(uint8_t byte) {
    T value;
    std::memset(&value, byte, sizeof value);
    return value;
}

template <typename T>
bool isSentinel(const T& value) {
    const T sentinel = filledWith<T>(kSentinelByte);
    return std::memcmp(&value, &sentinel, sizeof(T)) == 0;
}

template <typename T>
void expectUntouchedFrom(const HostArray<T>& array, int32_t from, const char* name) {
    for (int32_t i = from; i < array.length(); ++i)
        EXPECT_TRUE(isSentinel(array[static_cast<size_t>(i)])) << name << " element " << i << " was written";
}

template <typename T>
HostArray<T> sentinelArray(int32_t count) {
    return HostArray<T>(static_cast<size_t>(count), filledWith<T>(kSentinelByte));
}

template <typename T>
void fillWithSentinels(HostArray<T>& array) {
    std::fill(array.values().begin(), array.values().end(), filledWith<T>(kSentinelByte));
}

// Keeps the first `count` elements, so that any later index lies outside the
// array and its window.
template <typename T>
void truncate(HostArray<T>& array, int32_t count) {
    HostArray<T> shorter(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        shorter[static_cast<size_t>(i)] = array[static_cast<size_t>(i)];
    array = std::move(shorter);
}

// Instances 0..n-1, every one accepted by default: mask bit 0, group 0, sphere
// (0, 0, 30) radius 2, limits (50, 0.5), weight 1, seen from the origin with
// cap 100; each carries payload values of its own. Outputs hold sentinels.
struct BatchRun : host::InstanceBatchArrays {
    Parameters parameters = kAcceptingAll;

    explicit BatchRun(int32_t instances, int32_t slotCapacity = -1, int32_t batchCapacity = 3)
        : InstanceBatchArrays(Sizes{instances, instances, slotCapacity < 0 ? instances + 2 : slotCapacity,
                                    batchCapacity}) {
        acceptEveryInstance();
        std::fill(boundingSpheres.values().begin(), boundingSpheres.values().end(), BoundingSphere{{0, 0, 30}, 2});
        fillWithSentinels(batchMatrices);
        fillWithSentinels(batchInstanceData);
        fillWithSentinels(batchScalars);
        fillWithSentinels(batches);
        batchCount = sentinelArray<int32_t>(2);
        for (int32_t k = 0; k < instances; ++k) {
            const auto i = static_cast<size_t>(k);
            const float base = static_cast<float>(k) * 64.0f;
            for (int j = 0; j < 16; ++j) {
                reinterpret_cast<float*>(&instanceMatrices[i])[j] = base + static_cast<float>(j);
                reinterpret_cast<float*>(&secondaryMatrices[i])[j] = -(base + static_cast<float>(j));
            }
            instanceParams[i] = Float2{base + 0.25f, base + 0.5f};
            instanceVectors[i] = Float4{base + 0.125f, base + 0.375f, base + 0.625f, base + 0.875f};
            instanceScalars[i] = base + 0.75f;
            candidateIndices[i] = k;
        }
    }

    template <typename F>
    void forEachArray(F&& f) {
        f(instanceMatrices);
        f(secondaryMatrices);
        f(distanceLimits);
        f(instanceParams);
        f(instanceVectors);
        f(instanceGroups);
        f(instanceMasks);
        f(fadeWeights);
        f(boundingSpheres);
        f(instanceScalars);
        f(candidateIndices);
        f(batchMatrices);
        f(batchInstanceData);
        f(batchScalars);
        f(batches);
        f(batchCount);
    }

    // The bytes the job does not read hold noise, so reading them would show.
    host::InstanceBatchJobData data() const { return jobData(parameters, kUnusedByte); }
};

struct Outcome {
    std::optional<host::Failure> failure;
    std::vector<host::CallRecord> calls;
};

Outcome run(const host::InstanceBatchJobData& data, bool recordCalls = false) {
    host::RunOptions options;
    options.recordCalls = recordCalls;
    host::RunReport report = host::runJob(library().entry(host::Job::InstanceBatch), data, options);
    return {report.workers[0].failure, report.workers[0].calls};
}

Outcome run(const BatchRun& batchRun, bool recordCalls = false) { return run(batchRun.data(), recordCalls); }

void expectCompleted(const Outcome& outcome) {
    ASSERT_FALSE(outcome.failure) << outcome.failure->typeName << ": " << outcome.failure->message;
}

// The packed block of instance e as the engine reads it.
std::vector<Bits> expectedPacked(const BatchRun& s, int32_t e, uint32_t fade) {
    const auto i = static_cast<size_t>(e);
    const Matrix4x4& m = s.secondaryMatrices[i];
    const Float4& v = s.instanceVectors[i];
    const Float2& p = s.instanceParams[i];
    const float floats[16] = {m.c[0].x, m.c[0].y, m.c[0].z, v.x,        m.c[1].x, m.c[1].y, m.c[1].z, v.y,
                              m.c[2].x, m.c[2].y, m.c[2].z, v.z,        fromBits(fade), p.x, p.y, v.w};
    std::vector<Bits> out(16);
    std::memcpy(out.data(), floats, sizeof floats);
    return out;
}

void expectMatrixAt(const BatchRun& s, int32_t slot, int32_t e) {
    EXPECT_EQ(words(s.batchMatrices[static_cast<size_t>(slot)]), words(s.instanceMatrices[static_cast<size_t>(e)]))
        << "matrix of slot " << slot;
}

void expectPackedAt(const BatchRun& s, int32_t slot, int32_t e, uint32_t fade) {
    EXPECT_EQ(words(s.batchInstanceData[static_cast<size_t>(slot)]), expectedPacked(s, e, fade))
        << "packed data of slot " << slot;
}

void expectScalarAt(const BatchRun& s, int32_t slot, int32_t e) {
    EXPECT_EQ(words(s.batchScalars[static_cast<size_t>(slot)]), words(s.instanceScalars[static_cast<size_t>(e)]))
        << "scalar of slot " << slot;
}

// Slot k holds instance accepted[k] (all with the base fade); every slot,
// batch and count element beyond what the run wrote keeps its sentinel.
void expectOutputs(const BatchRun& s, const std::vector<int32_t>& accepted, const std::vector<BatchRange>& batches) {
    const auto slots = static_cast<int32_t>(accepted.size());
    for (int32_t k = 0; k < slots; ++k) {
        expectMatrixAt(s, k, accepted[static_cast<size_t>(k)]);
        expectPackedAt(s, k, accepted[static_cast<size_t>(k)], kBaseFade);
        expectScalarAt(s, k, accepted[static_cast<size_t>(k)]);
    }
    expectUntouchedFrom(s.batchMatrices, slots, "batchMatrices");
    expectUntouchedFrom(s.batchInstanceData, slots, "batchInstanceData");
    expectUntouchedFrom(s.batchScalars, slots, "batchScalars");
    for (size_t b = 0; b < batches.size(); ++b)
        EXPECT_EQ(s.batches[b], batches[b]) << "batch " << b;
    expectUntouchedFrom(s.batches, static_cast<int32_t>(batches.size()), "batches");
    EXPECT_EQ(s.batchCount[0], static_cast<int32_t>(batches.size()));
    expectUntouchedFrom(s.batchCount, 1, "batchCount");
}

// --- distance test and fade factor -------------------------------------------

struct DistanceCase {
    const char* name;
    Float3 camera;
    BoundingSphere sphere;
    Float2 limits;  // maximum distance, fade start
    float cap;
    float weight;
    bool accepted;
    uint32_t fade;
};

const DistanceCase kDistanceCases[] = {
    {"base case", {0, 0, 0}, {{0, 0, 30}, 2}, {50, 0.5f}, 100, 1, true, kBaseFade},
    {"cap 20 skips", {0, 0, 0}, {{0, 0, 30}, 2}, {50, 0.5f}, 20, 1, false, 0},
    {"NaN cap gives way to the maximum distance", {0, 0, 0}, {{0, 0, 30}, 2}, {50, 0.5f}, kNaN, 1, true, kBaseFade},
    {"limit equal to the distance is accepted with fade +0", {0, 0, 0}, {{0, 0, 30}, 2}, {28, 0}, 100, 1, true,
     0x00000000},
    {"limit one step below the distance skips", {0, 0, 0}, {{0, 0, 30}, 2}, {0x1.bffffep+4f, 0}, 100, 1, false, 0},
    // The weight scales the already limited ratio: 72 / 51 limited to 1, times 2.
    {"weight applies after the limit", {0, 0, 0}, {{0, 0, 30}, 2}, {100, 0.5f}, 100, 2, true, 0x40000000},
    {"fade start 1 inside the limit: +inf limited to 1", {0, 0, 0}, {{0, 0, 30}, 2}, {50, 1}, 100, 0.75f, true,
     0x3F400000},
    {"fade start 1 at the limit: 0 / 0 counts as 1", {0, 0, 0}, {{0, 0, 30}, 2}, {28, 1}, 100, 0.75f, true,
     0x3F400000},
    {"fade start 2 inside the limit: negative ratio becomes +0", {0, 0, 0}, {{0, 0, 30}, 2}, {50, 2}, 100, 1, true,
     0x00000000},
    {"fade start 2 at the limit: -0 ratio stays -0", {0, 0, 0}, {{0, 0, 30}, 2}, {28, 2}, 100, 1, true, 0x80000000},
    {"NaN camera: NaN distance accepted with the weight", {kNaN, 0, 0}, {{0, 0, 30}, 2}, {50, 0.5f}, 100, 0.75f, true,
     0x3F400000},
    {"NaN center: NaN distance accepted with the weight", {0, 0, 0}, {{0, kNaN, 30}, 2}, {50, 0.5f}, 20, 0.75f, true,
     0x3F400000},
    {"NaN radius: NaN limit accepted with the weight", {0, 0, 0}, {{0, 0, 30}, kNaN}, {50, 0.5f}, 20, 0.75f, true,
     0x3F400000},
    // Limit 2 + 40 = 42: (42 - 30) / (42 * 0.5) = 0.5714286.
    {"NaN maximum distance gives way to the cap", {0, 0, 0}, {{0, 0, 30}, 2}, {kNaN, 0.5f}, 40, 1, true, 0x3F124925},
    {"NaN maximum distance with cap 20 skips", {0, 0, 0}, {{0, 0, 30}, 2}, {kNaN, 0.5f}, 20, 1, false, 0},
    {"NaN maximum distance and NaN cap: NaN limit accepted", {0, 0, 0}, {{0, 0, 30}, 2}, {kNaN, 0.5f}, kNaN, 0.75f,
     true, 0x3F400000},
    // Any other grouping of the squared distance or of the ratio, a fused
    // multiply-add, or a double-precision evaluation changes these bits.
    {"grouping of distance and ratio",
     {-0x1.89949cp+2f, -0x1.54e4bp+1f, 0x1.ee8f48p+2f},
     {{0x1.4942cp+2f, -0x1.790d8ep+2f, -0x1.284e3cp+2f}, 0x1.7826fcp+1f},
     {0x1.11b72p+4f, 0x1.5a1544p-1f},
     100,
     0x1.4069f6p-1f,
     true,
     0x3E93CB6D},
};

TEST(InstanceBatchDistance, AcceptsAndFadesBitForBit) {
    for (const DistanceCase& c : kDistanceCases) {
        SCOPED_TRACE(c.name);
        BatchRun batchRun(1);
        batchRun.parameters.cameraPosition = c.camera;
        batchRun.boundingSpheres[0] = c.sphere;
        batchRun.distanceLimits[0] = c.limits;
        batchRun.parameters.distanceCap = c.cap;
        batchRun.fadeWeights[0] = c.weight;
        expectCompleted(run(batchRun));
        if (!c.accepted) {
            expectOutputs(batchRun, {}, {});
            continue;
        }
        expectMatrixAt(batchRun, 0, 0);
        expectPackedAt(batchRun, 0, 0, c.fade);
        expectScalarAt(batchRun, 0, 0);
        expectUntouchedFrom(batchRun.batchInstanceData, 1, "batchInstanceData");
        EXPECT_EQ(batchRun.batches[0], (BatchRange{0, 1}));
        expectUntouchedFrom(batchRun.batches, 1, "batches");
        EXPECT_EQ(batchRun.batchCount[0], 1);
    }
}

// --- mask and group tests ------------------------------------------------------

struct SelectionCase {
    const char* name;
    uint64_t mask;
    uint64_t acceptMask;
    int32_t group;
    uint32_t groupMask;
    bool accepted;
};

const SelectionCase kSelectionCases[] = {
    {"masks share a bit above 32", (1ull << 40) | 1, (1ull << 40) | 2, 0, 1, true},
    {"low mask bits against high accept bits", 0xFFFFFFFFull, 0xFFFFFFFF00000000ull, 0, 1, false},
    {"group 3", 1, 1, 3, 1u << 3, true},
    {"group 35 counts as 3", 1, 1, 35, 1u << 3, true},
    {"group -29 counts as 3", 1, 1, -29, 1u << 3, true},
    {"group 4 against bit 3", 1, 1, 4, 1u << 3, false},
    {"group 35 against every bit but 3", 1, 1, 35, ~(1u << 3), false},
    {"group 31", 1, 1, 31, 1u << 31, true},
    {"group -1 counts as 31", 1, 1, -1, 1u << 31, true},
    {"most negative group counts as 0", 1, 1, INT_MIN, 1, true},
};

TEST(InstanceBatchSelection, MaskAndGroupTests) {
    for (const SelectionCase& c : kSelectionCases) {
        SCOPED_TRACE(c.name);
        BatchRun batchRun(1);
        batchRun.instanceMasks[0] = c.mask;
        batchRun.parameters.acceptMask = c.acceptMask;
        batchRun.instanceGroups[0] = c.group;
        batchRun.parameters.groupMask = c.groupMask;
        expectCompleted(run(batchRun));
        if (c.accepted)
            expectOutputs(batchRun, {0}, {{0, 1}});
        else
            expectOutputs(batchRun, {}, {});
    }
}

// Candidates 0, 5, 4, 3, 1: instance 5 fails the mask test, 4 the group test,
// 3 the distance test. Each array ends right after the last index that may
// reach it, so a read past a failing test goes out of bounds.
BatchRun skippingRun() {
    BatchRun batchRun(6);
    batchRun.instanceMasks[5] = 2;
    batchRun.instanceGroups[4] = 1;
    batchRun.boundingSpheres[3].center = Float3{0, 0, 60};
    truncate(batchRun.instanceGroups, 5);
    truncate(batchRun.boundingSpheres, 4);
    truncate(batchRun.distanceLimits, 4);
    truncate(batchRun.instanceMatrices, 2);
    truncate(batchRun.fadeWeights, 2);
    truncate(batchRun.instanceParams, 2);
    truncate(batchRun.instanceVectors, 2);
    truncate(batchRun.secondaryMatrices, 2);
    truncate(batchRun.instanceScalars, 2);
    batchRun.candidateIndices = HostArray<int32_t>{0, 5, 4, 3, 1};
    return batchRun;
}

TEST(InstanceBatchSelection, SkippedCandidateReadsNothingPastItsFailingTest) {
    BatchRun batchRun = skippingRun();
    expectCompleted(run(batchRun));
    expectOutputs(batchRun, {0, 1}, {{0, 2}});
}

// With every version word off in bit 3, which both checks compare, each read
// and write check calls the engine, so the calls show which arrays each candidate touched, in order.
TEST(InstanceBatchSelection, ChecksRunInStepOrderAndStopAtTheFailingTest) {
    BatchRun batchRun = skippingRun();
    batchRun.forEachArray([](auto& array) { array.safety().word ^= 8; });
    const Outcome outcome = run(batchRun, true);
    expectCompleted(outcome);

    using host::Call;
    auto read = [](const auto& array) { return host::CallRecord{Call::CheckRead, array.handleId(), array.version()}; };
    auto write = [](const auto& array) {
        return host::CallRecord{Call::CheckWrite, array.handleId(), array.version()};
    };
    const auto& s = batchRun;
    const std::vector<host::CallRecord> accepted = {
        read(s.candidateIndices), read(s.instanceMasks),   read(s.instanceGroups),    read(s.boundingSpheres),
        read(s.distanceLimits),   read(s.instanceMatrices), write(s.batchMatrices),   read(s.fadeWeights),
        read(s.instanceParams),   read(s.instanceVectors),  read(s.secondaryMatrices), write(s.batchInstanceData),
        read(s.instanceScalars),  write(s.batchScalars),
    };
    std::vector<host::CallRecord> expected = accepted;  // candidate 0
    for (auto call : {read(s.candidateIndices), read(s.instanceMasks)})  // 5: mask
        expected.push_back(call);
    for (auto call : {read(s.candidateIndices), read(s.instanceMasks), read(s.instanceGroups)})  // 4: group
        expected.push_back(call);
    for (auto call : {read(s.candidateIndices), read(s.instanceMasks), read(s.instanceGroups),
                      read(s.boundingSpheres), read(s.distanceLimits)})  // 3: distance
        expected.push_back(call);
    expected.insert(expected.end(), accepted.begin(), accepted.end());  // candidate 1
    expected.push_back(write(s.batches));
    expected.push_back(write(s.batchCount));
    EXPECT_EQ(outcome.calls, expected);
    expectOutputs(batchRun, {0, 1}, {{0, 2}});
}

// --- batches -----------------------------------------------------------------

struct BatchCase {
    const char* name;
    int32_t accepted;
    std::vector<BatchRange> batches;
};

TEST(InstanceBatchBatches, CutsBatchesOf250) {
    const BatchCase cases[] = {
        {"250: one batch written inside the walk, no partial batch", 250, {{0, 250}}},
        {"251: a full batch and a partial one", 251, {{0, 250}, {250, 251}}},
        {"500: two full batches, no partial batch", 500, {{0, 250}, {250, 500}}},
        {"nothing accepted: no batch", 0, {}},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Candidates walk the instances backwards; every seventh is rejected by
        // its mask, so slots count accepted instances, not candidates.
        const int32_t instances = c.accepted + c.accepted / 6 + 3;
        BatchRun batchRun(instances, -1, static_cast<int32_t>(c.batches.size()));
        std::vector<int32_t> acceptedOrder;
        for (int32_t k = 0; k < instances; ++k) {
            const int32_t e = instances - 1 - k;
            batchRun.candidateIndices[static_cast<size_t>(k)] = e;
            const bool reject = k % 7 == 3 || static_cast<int32_t>(acceptedOrder.size()) == c.accepted;
            if (reject)
                batchRun.instanceMasks[static_cast<size_t>(e)] = 0;
            else
                acceptedOrder.push_back(e);
        }
        // batches holds exactly the expected number, so one more write fails.
        expectCompleted(run(batchRun));
        expectOutputs(batchRun, acceptedOrder, c.batches);
    }
}

// --- candidate count -----------------------------------------------------------

TEST(InstanceBatchCount, ZeroOrNegativeCountOnlyWritesTheCount) {
    for (int32_t count : {0, -1, INT_MIN}) {
        SCOPED_TRACE(count);
        // Every array is empty: any read fails its bounds check.
        BatchRun batchRun(0, 0, 0);
        batchRun.parameters.candidateCount = count;
        batchRun.forEachArray([](auto& array) { array.safety().word ^= 8; });
        const Outcome outcome = run(batchRun, true);
        expectCompleted(outcome);
        EXPECT_EQ(outcome.calls,
                  (std::vector<host::CallRecord>{
                      {host::Call::CheckWrite, batchRun.batchCount.handleId(), batchRun.batchCount.version()}}));
        expectOutputs(batchRun, {}, {});
    }
}

// The count, not the candidates' length, bounds the walk: the entries past it
// name instances that do not exist.
TEST(InstanceBatchCount, CountBelowTheCandidatesLengthEndsTheWalk) {
    BatchRun batchRun(2);
    batchRun.candidateIndices = HostArray<int32_t>{1, 0, 99, -7};
    batchRun.parameters.candidateCount = 2;
    expectCompleted(run(batchRun));
    expectOutputs(batchRun, {1, 0}, {{0, 2}});
}

// --- failures --------------------------------------------------------------

// `instances` accepted candidates (three unless a row says more) unless a row
// changes the run. The rows with 1200 fail in a later block of candidates,
// after earlier blocks were written whole.
struct FailureCase {
    const char* name;
    void (*prepare)(BatchRun&, host::InstanceBatchJobData&);
    std::string message;
    int32_t completeSlots;  // slots written whole before the failure
    bool partialMatrix;     // the next slot's matrix was written
    bool partialPacked;     // and its packed data
    int32_t batchesWritten;
    int32_t instances = 3;
};

const FailureCase kFailureCases[] = {
    {"candidate window shorter than the count",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.candidateIndices, 2);
         d = s.data();
         d.candidateCount = 3;
     },
     "Index 2 is out of range of '2' Length.", 2, false, false, 0},
    {"candidate window narrowed below the count",
     [](BatchRun&, host::InstanceBatchJobData& d) { d.candidateIndices.maxIndex = 1; },
     "Index 2 is out of restricted IJobParallelFor range [0...1] in ReadWriteBuffer.\n" + kRestrictedExplanation, 2, false,
     false, 0},
    {"instance index beyond instanceMatrices",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.instanceMatrices, 2);
         d = s.data();
     },
     "Index 2 is out of range of '2' Length.", 2, false, false, 0},
    {"batchMatrices too short",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.batchMatrices, 2);
         d = s.data();
     },
     "Index 2 is out of range of '2' Length.", 2, false, false, 0},
    {"batchInstanceData too short",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.batchInstanceData, 1);
         d = s.data();
     },
     "Index 1 is out of range of '1' Length.", 1, true, false, 0},
    {"batchScalars too short",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.batchScalars, 0);
         d = s.data();
     },
     "Index 0 is out of range of '0' Length.", 0, true, true, 0},
    {"batches empty",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.batches, 0);
         d = s.data();
     },
     "Index 0 is out of range of '0' Length.", 3, false, false, 0},
    {"batchCount empty",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.batchCount, 0);
         d = s.data();
     },
     "Index 0 is out of range of '0' Length.", 3, false, false, 1},
    {"batchCount window starting at 1",
     [](BatchRun&, host::InstanceBatchJobData& d) { d.batchCount.minIndex = 1; },
     "Index 0 is out of restricted IJobParallelFor range [1...1] in ReadWriteBuffer.\n" + kRestrictedExplanation, 3, false,
     false, 1},
    {"instance index beyond instanceMatrices in a later block",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.instanceMatrices, 1000);
         d = s.data();
     },
     "Index 1000 is out of range of '1000' Length.", 1000, false, false, 4, 1200},
    {"batchScalars too short in a later block",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.batchScalars, 700);
         d = s.data();
     },
     "Index 700 is out of range of '700' Length.", 700, true, true, 2, 1200},
    {"candidate window narrowed inside a later block",
     [](BatchRun&, host::InstanceBatchJobData& d) { d.candidateIndices.maxIndex = 899; },
     "Index 900 is out of restricted IJobParallelFor range [0...899] in ReadWriteBuffer.\n" + kRestrictedExplanation, 900,
     false, false, 3, 1200},
    {"batches full at the fourth cut",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.batches, 3);
         d = s.data();
     },
     "Index 3 is out of range of '3' Length.", 1000, false, false, 3, 1200},
};

TEST(InstanceBatchFailures, StopAtTheFailingCheckAndKeepEarlierOutputs) {
    for (const FailureCase& c : kFailureCases) {
        SCOPED_TRACE(c.name);
        BatchRun batchRun(c.instances, -1, c.instances / kBatch + 3);
        host::InstanceBatchJobData data = batchRun.data();
        c.prepare(batchRun, data);
        const Outcome outcome = run(data);
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->typeName, "System.IndexOutOfRangeException");
        EXPECT_EQ(outcome.failure->message, c.message);
        EXPECT_FALSE(outcome.failure->raisedByEngine);

        for (int32_t k = 0; k < c.completeSlots; ++k) {
            expectMatrixAt(batchRun, k, k);
            expectPackedAt(batchRun, k, k, kBaseFade);
            expectScalarAt(batchRun, k, k);
        }
        const int32_t next = c.completeSlots;
        if (c.partialMatrix) {
            expectMatrixAt(batchRun, next, next);
        }
        if (c.partialPacked) {
            expectPackedAt(batchRun, next, next, kBaseFade);
        }
        expectUntouchedFrom(batchRun.batchMatrices, next + (c.partialMatrix ? 1 : 0), "batchMatrices");
        expectUntouchedFrom(batchRun.batchInstanceData, next + (c.partialPacked ? 1 : 0), "batchInstanceData");
        expectUntouchedFrom(batchRun.batchScalars, next, "batchScalars");
        for (int32_t b = 0; b < c.batchesWritten; ++b) {
            const int32_t end = (b + 1) * kBatch < c.completeSlots ? (b + 1) * kBatch : c.completeSlots;
            EXPECT_EQ(batchRun.batches[static_cast<size_t>(b)], (BatchRange{b * kBatch, end})) << "batch " << b;
        }
        expectUntouchedFrom(batchRun.batches, c.batchesWritten, "batches");
        expectUntouchedFrom(batchRun.batchCount, 0, "batchCount");
    }
}

// A refused safety check ends the run inside the engine's own check function.
TEST(InstanceBatchFailures, EngineRefusesAnAccess) {
    {
        SCOPED_TRACE("read of instanceScalars refused");
        BatchRun batchRun(2);
        batchRun.instanceScalars.safety().word ^= 1;
        batchRun.instanceScalars.safety().read = host::Permission::Raise;
        const Outcome outcome = run(batchRun);
        ASSERT_TRUE(outcome.failure);
        EXPECT_TRUE(outcome.failure->raisedByEngine);
        EXPECT_EQ(outcome.failure->typeName, host::kEngineCheckException);
        EXPECT_EQ(outcome.failure->message, host::engineCheckMessage(false, batchRun.instanceScalars.handleId()));
        expectMatrixAt(batchRun, 0, 0);
        expectPackedAt(batchRun, 0, 0, kBaseFade);
        expectUntouchedFrom(batchRun.batchScalars, 0, "batchScalars");
        expectUntouchedFrom(batchRun.batchCount, 0, "batchCount");
    }
    {
        SCOPED_TRACE("write of batchMatrices refused");
        BatchRun batchRun(2);
        batchRun.batchMatrices.safety().word ^= 2;  // bit 1 counts for writing
        batchRun.batchMatrices.safety().write = host::Permission::Raise;
        const Outcome outcome = run(batchRun);
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->message, host::engineCheckMessage(true, batchRun.batchMatrices.handleId()));
        expectUntouchedFrom(batchRun.batchMatrices, 0, "batchMatrices");
    }
}

// --- runs of many candidates ---------------------------------------------------

// Candidates (1500 unless told) over 1200 instances, in a shuffled order with
// repeats, that fail each test in turn or pass with every kind of fade: NaN
// centers, radii and maximum distances, fade starts of 0, 1 and 2, limits just
// around the distance.
BatchRun mixedRun(int32_t kCandidates = 1500) {
    constexpr int32_t kInstances = 1200;
    BatchRun batchRun(kInstances, kCandidates, kCandidates / kBatch + 2);
    host::SplitMix64 random{0xBA7C4};
    batchRun.parameters.cameraPosition = Float3{1.5f, -2.0f, 3.25f};
    batchRun.parameters.acceptMask = 0x8000000000000001ull;
    batchRun.parameters.groupMask = 0xF7FF7FF7u;
    batchRun.parameters.distanceCap = 70;
    for (int32_t k = 0; k < kInstances; ++k) {
        const auto i = static_cast<size_t>(k);
        const uint64_t maskDraw = random.next() % 8;
        batchRun.instanceMasks[i] = maskDraw == 0 ? 2 : maskDraw == 1 ? 0x8000000000000000ull : 1;
        batchRun.instanceGroups[i] = static_cast<int32_t>(random.next());
        BoundingSphere& sphere = batchRun.boundingSpheres[i];
        sphere.center = Float3{random.uniform(-60, 60), random.uniform(-60, 60), random.uniform(-60, 60)};
        sphere.radius = random.uniform(0, 5);
        Float2& limits = batchRun.distanceLimits[i];
        limits = Float2{random.uniform(0, 90), random.uniform(0, 1)};
        switch (random.next() % 12) {
            case 0: sphere.center.y = kNaN; break;
            case 1: sphere.radius = kNaN; break;
            case 2: limits.x = kNaN; break;
            case 3: limits.y = 1; break;
            case 4: limits.y = 2; break;
            case 5: limits.y = 0; break;
            default: break;
        }
        batchRun.fadeWeights[i] = random.uniform(0, 2);
    }
    batchRun.candidateIndices = HostArray<int32_t>(kCandidates);
    for (int32_t k = 0; k < kCandidates; ++k)
        batchRun.candidateIndices[static_cast<size_t>(k)] = static_cast<int32_t>(random.next() % kInstances);
    return batchRun;
}

template <typename T>
void expectSameBytes(const HostArray<T>& a, const HostArray<T>& b, const char* name) {
    ASSERT_EQ(a.length(), b.length()) << name;
    for (int32_t i = 0; i < a.length(); ++i) {
        const auto k = static_cast<size_t>(i);
        EXPECT_EQ(std::memcmp(&a[k], &b[k], sizeof(T)), 0) << name << " element " << i;
    }
}

template <typename Run>
void expectSameOutputs(const Run& a, const Run& b) {
    expectSameBytes(a.batchMatrices, b.batchMatrices, "batchMatrices");
    expectSameBytes(a.batchInstanceData, b.batchInstanceData, "batchInstanceData");
    expectSameBytes(a.batchScalars, b.batchScalars, "batchScalars");
    expectSameBytes(a.batches, b.batches, "batches");
    EXPECT_EQ(a.batchCount[0], b.batchCount[0]);
}

// The same candidates once as they normally run and once with every block sent
// one candidate at a time (the batches' version word off in bit 3, which the
// write check compares, so every batch write calls the engine): the outputs
// agree byte for byte, and with the digest pinned here, in every build.
TEST(InstanceBatchRuns, BlocksWriteWhatOneCandidateAtATimeWrites) {
    BatchRun blocks = mixedRun();
    expectCompleted(run(blocks));

    BatchRun single = mixedRun();
    single.batches.safety().word ^= 8;
    expectCompleted(run(single));
    expectSameOutputs(blocks, single);

    EXPECT_EQ(blocks.batchCount[0], kPinnedBatches);
    EXPECT_EQ(blocks.outputDigest(), kPinnedDigest) << std::hex << blocks.outputDigest();
}

// Slot matrices at `offset` bytes past a 16-byte boundary, for one run: the
// storage of batchRun.batchMatrices is replaced in the job data and copied back
// after the run.
Outcome runWithMatricesAt(BatchRun& batchRun, size_t offset) {
    const size_t bytes = batchRun.batchMatrices.values().size() * sizeof(Matrix4x4);
    std::vector<unsigned char> storage(bytes + 32);
    unsigned char* at = storage.data() + ((16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16) + offset;
    std::memcpy(at, batchRun.batchMatrices.values().data(), bytes);
    host::InstanceBatchJobData data = batchRun.data();
    data.batchMatrices.elements = at;
    const Outcome outcome = run(data);
    std::memcpy(batchRun.batchMatrices.values().data(), at, bytes);
    return outcome;
}

// Runs long enough that their outputs would be streamed past the caches write
// what one candidate at a time writes: with 16-byte aligned slot arrays they
// are streamed, with slot matrices 4 bytes off they take plain stores. So does
// a run whose check fails late, up to the failing candidate.
TEST(InstanceBatchRuns, StreamedOutputsOfLongRuns) {
    constexpr int32_t kLong = 20000;
    static_assert(kLong >= renderjobs::kStreamingCandidates);
    BatchRun single = mixedRun(kLong);
    single.batches.safety().word ^= 8;
    expectCompleted(run(single));

    struct Row {
        const char* name;
        size_t matricesOffset;  // bytes past a 16-byte boundary
    };
    const Row kRows[] = {{"streamed: slot arrays 16-byte aligned", 0}, {"plain stores: slot matrices 4 bytes off", 4}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        BatchRun blocks = mixedRun(kLong);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(blocks.batchInstanceData.values().data()) % 16, 0u);
        expectCompleted(runWithMatricesAt(blocks, row.matricesOffset));
        expectSameOutputs(blocks, single);
    }

    // Candidate 15000 names an instance past every window: the run stops there
    // with the earlier outputs written, as one candidate at a time leaves them.
    BatchRun failing = mixedRun(kLong);
    failing.candidateIndices[15000] = 1200;
    const Outcome outcome = run(failing);
    ASSERT_TRUE(outcome.failure.has_value());
    BatchRun failingSingle = mixedRun(kLong);
    failingSingle.candidateIndices[15000] = 1200;
    failingSingle.batches.safety().word ^= 8;
    const Outcome singleOutcome = run(failingSingle);
    ASSERT_TRUE(singleOutcome.failure.has_value());
    EXPECT_EQ(outcome.failure->message, singleOutcome.failure->message);
    expectSameOutputs(failing, failingSingle);
}

// A read check that calls the engine for every accepted candidate: the engine
// sees the calls one candidate at a time would make, and nothing else.
TEST(InstanceBatchRuns, EngineCallsAsOneCandidateAtATime) {
    BatchRun batchRun(1100, -1, 6);
    std::vector<int32_t> accepted;
    for (int32_t k = 0; k < 1100; ++k) {
        if (k % 5 == 2)
            batchRun.instanceGroups[static_cast<size_t>(k)] = 1;
        else
            accepted.push_back(k);
    }
    batchRun.instanceScalars.safety().word ^= 1;  // bit 0 counts for reading
    const Outcome outcome = run(batchRun, true);
    expectCompleted(outcome);
    const host::CallRecord scalarsRead{host::Call::CheckRead, batchRun.instanceScalars.handleId(),
                                       batchRun.instanceScalars.version()};
    EXPECT_EQ(outcome.calls, std::vector<host::CallRecord>(accepted.size(), scalarsRead));
    expectOutputs(batchRun, accepted, {{0, 250}, {250, 500}, {500, 750}, {750, 880}});
}

// batchScalars laid over fadeWeights one element further on: the scalar of
// slot k becomes the weight of the instance that candidate k + 1 accepts, as it
// must when every candidate's reads follow the writes of the ones before it.
TEST(InstanceBatchRuns, OutputsOverlappingInputsSeeEarlierWrites) {
    constexpr int32_t kCount = 40;
    BatchRun batchRun(kCount + 1);
    host::InstanceBatchJobData data = batchRun.data();
    data.batchScalars.elements = &batchRun.fadeWeights[1];
    data.batchScalars.length = kCount;
    data.batchScalars.maxIndex = kCount - 1;
    data.candidateCount = kCount;
    expectCompleted(run(data));
    for (int32_t k = 0; k < kCount; ++k) {
        const float weight = k == 0 ? 1.0f : batchRun.instanceScalars[static_cast<size_t>(k - 1)];
        SCOPED_TRACE(k);
        expectMatrixAt(batchRun, k, k);
        expectPackedAt(batchRun, k, k, testing_support::bits(fromBits(kBaseFade) * weight));
        EXPECT_EQ(testing_support::bits(batchRun.fadeWeights[static_cast<size_t>(k + 1)]),
                  testing_support::bits(batchRun.instanceScalars[static_cast<size_t>(k)]));
    }
}

// Every candidate fails its mask test: the arrays behind that test may be
// empty, and nothing but the count is written.
TEST(InstanceBatchRuns, EmptyArraysBehindAFailingMask) {
    BatchRun batchRun(700, 0, 0);
    for (auto& mask : batchRun.instanceMasks.values())
        mask = 2;
    truncate(batchRun.instanceGroups, 0);
    truncate(batchRun.boundingSpheres, 0);
    truncate(batchRun.distanceLimits, 0);
    truncate(batchRun.instanceMatrices, 0);
    truncate(batchRun.secondaryMatrices, 0);
    truncate(batchRun.fadeWeights, 0);
    truncate(batchRun.instanceParams, 0);
    truncate(batchRun.instanceVectors, 0);
    truncate(batchRun.instanceScalars, 0);
    expectCompleted(run(batchRun));
    expectOutputs(batchRun, {}, {});
}

// --- packing -------------------------------------------------------------------

// Every input float distinct, the secondary floats that must not be copied
// (3, 7, 11-15) included; the matrix and scalar carry NaN payloads that a copy
// through arithmetic would lose.
TEST(InstanceBatchPacking, OutputLayoutByteForByte) {
    BatchRun batchRun(1);
    float* secondary = reinterpret_cast<float*>(&batchRun.secondaryMatrices[0]);
    for (int j = 0; j < 16; ++j)
        secondary[j] = 100.0f + static_cast<float>(j);
    batchRun.instanceVectors[0] = Float4{201, 202, 203, 204};
    batchRun.instanceParams[0] = Float2{301, 302};
    uint32_t* matrix = reinterpret_cast<uint32_t*>(&batchRun.instanceMatrices[0]);
    for (uint32_t j = 0; j < 16; ++j)
        matrix[j] = 0x7FC00000u | (j + 1);
    std::memcpy(&batchRun.instanceScalars[0], "\x21\x43\xC0\xFF", 4);

    expectCompleted(run(batchRun));

    const float packed[16] = {100, 101, 102, 201, 104, 105, 106, 202, 108, 109, 110, 203,
                              fromBits(kBaseFade), 301, 302, 204};
    std::vector<Bits> expected(16);
    std::memcpy(expected.data(), packed, sizeof packed);
    EXPECT_EQ(words(batchRun.batchInstanceData[0]), expected);
    EXPECT_EQ(words(batchRun.batchMatrices[0]), words(batchRun.instanceMatrices[0]));
    EXPECT_EQ(words(batchRun.batchScalars[0]), (std::vector<Bits>{{0xFFC04321u}}));
}

}  // namespace
