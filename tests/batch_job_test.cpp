// SPDX-License-Identifier: MIT
// Instance batch job, through the engine stand-in and the real entry export:
// selection (mask, group, distance), the fade factor bit for bit, packing,
// batch cutting, the order of the checks and what a failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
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

// What one output slot holds: the instance whose outputs it carries, and its
// fade factor.
struct SlotOf {
    int32_t instance;
    uint32_t fade;
};

// Slot k holds slots[k]; every slot, batch and count element beyond what the
// run wrote keeps its sentinel.
void expectSlots(const BatchRun& s, const std::vector<SlotOf>& written, const std::vector<BatchRange>& batches) {
    const auto slots = static_cast<int32_t>(written.size());
    for (int32_t k = 0; k < slots; ++k) {
        const SlotOf& slot = written[static_cast<size_t>(k)];
        expectMatrixAt(s, k, slot.instance);
        expectPackedAt(s, k, slot.instance, slot.fade);
        expectScalarAt(s, k, slot.instance);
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

// Slot k holds instance accepted[k], all with the base fade.
void expectOutputs(const BatchRun& s, const std::vector<int32_t>& accepted, const std::vector<BatchRange>& batches) {
    std::vector<SlotOf> slots;
    for (int32_t e : accepted)
        slots.push_back({e, kBaseFade});
    expectSlots(s, slots, batches);
}

// --- one instance among others, by blocks or one candidate at a time ----------

// Where the instance of a table row runs: after `before` and ahead of `after`
// companion instances, and either as the job normally runs (its distance test
// goes four candidates side by side, its fade factor four accepted instances
// side by side) or with every candidate one at a time, forced by the batches'
// version word off in bit 3, which the write check compares, while the engine
// allows every access. Every companion passes the mask test under any accept
// mask, and the group test too; its radius is NaN, so its limit is NaN, it
// passes the distance test under any camera and cap, and its fade factor is its
// weight (a NaN ratio counts as 1). Its sphere, limits and weight are its own,
// so a lane that takes another instance's values changes a result.
struct Placement {
    const char* name;
    int32_t before;
    int32_t after;
    bool oneAtATime;
};

const Placement kPlacements[] = {
    {"alone", 0, 0, false},
    {"lane 0 of four", 0, 3, false},
    {"lane 1 of four", 1, 2, false},
    {"lane 2 of four", 2, 1, false},
    {"lane 3 of four", 3, 0, false},
    {"lane 1, the last of its run", 1, 0, false},
    {"lane 2, the last of its run", 2, 0, false},
    {"lane 1 of the second four", 5, 6, false},
    {"alone, one candidate at a time", 0, 0, true},
    {"third of four, one candidate at a time", 2, 1, true},
};

// The run of `p`: the row's instance is instance p.before, candidates in
// instance order. The row sets its instance and parameters, then
// addCompanions.
BatchRun placedRun(const Placement& p) {
    BatchRun batchRun(p.before + 1 + p.after);
    if (p.oneAtATime)
        batchRun.batches.safety().word ^= 8;
    return batchRun;
}

float companionWeight(int32_t e) { return 0.53125f + 0.0625f * static_cast<float>(e); }

void addCompanions(BatchRun& s, const Placement& p) {
    ASSERT_NE(s.parameters.acceptMask, 0u);
    ASSERT_NE(s.parameters.groupMask, 0u);
    for (int32_t e = 0; e < s.instanceMasks.length(); ++e) {
        if (e == p.before)
            continue;
        const auto i = static_cast<size_t>(e);
        const auto k = static_cast<float>(e);
        s.instanceMasks[i] = ~0ull;
        s.instanceGroups[i] = std::countr_zero(s.parameters.groupMask);
        s.boundingSpheres[i] = BoundingSphere{{1 + k, -2 - k, 3 * k}, kNaN};
        s.distanceLimits[i] = Float2{7 + k, 0.125f * k};
        s.fadeWeights[i] = companionWeight(e);
    }
}

// Every companion in its slot with its weight as fade factor, and the row's
// instance in between when accepted, with `fade`: one batch over them all.
void expectPlaced(const BatchRun& s, const Placement& p, bool accepted, uint32_t fade) {
    std::vector<SlotOf> slots;
    for (int32_t e = 0; e < s.instanceMasks.length(); ++e) {
        if (e != p.before)
            slots.push_back({e, testing_support::bits(companionWeight(e))});
        else if (accepted)
            slots.push_back({e, fade});
    }
    const auto count = static_cast<int32_t>(slots.size());
    expectSlots(s, slots, count == 0 ? std::vector<BatchRange>{} : std::vector<BatchRange>{{0, count}});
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

    // Terms that cancel exactly, and the sign of the zero they leave.
    {"limit equal to the distance with weight -1: +0 ratio times -1 is -0", {0, 0, 0}, {{0, 0, 30}, 2}, {28, 0}, 100,
     -1, true, 0x80000000},
    // (28 + 2 - 30) / (30 * (1 - 2)) = +0 / -30 = -0, times -1 is +0.
    {"fade start 2 at the limit with weight -1: -0 ratio times -1 is +0", {0, 0, 0}, {{0, 0, 30}, 2}, {28, 2}, 100, -1,
     true, 0x00000000},
    // 22 / (52 * -1) is negative, raised to +0 (not -0), times -1 is -0.
    {"fade start 2 inside the limit with weight -1: +0 times -1 is -0", {0, 0, 0}, {{0, 0, 30}, 2}, {50, 2}, 100, -1,
     true, 0x80000000},
    {"fade start 1 inside the limit with weight -0.75: +inf limited to 1", {0, 0, 0}, {{0, 0, 30}, 2}, {50, 1}, 100,
     -0.75f, true, 0xBF400000},
    // -0 + min(+0, 100) = +0: distance +0 is not above it; +0 / (+0 * 0.5) is NaN.
    {"radius -0 and maximum distance +0: limit +0 equal to distance +0", {0, 0, 0}, {{0, 0, 0}, -0.0f}, {0.0f, 0.5f},
     100, 0.75f, true, 0x3F400000},
    // -0 + min(-0, 100) = -0: +0 > -0 is false, so accepted; -0 / -0 is NaN.
    {"radius -0 and maximum distance -0: distance +0 is not above limit -0", {0, 0, 0}, {{0, 0, 0}, -0.0f},
     {-0.0f, 0.5f}, 100, 0.75f, true, 0x3F400000},
    // d = (-0 - +0, +0 - -0, -0 - -0) = (-0, +0, +0): distance +0, limit 10,
    // (10 - 0) / (10 * (1 - -1)) = 0.5.
    {"camera on the center with signed zero components: distance +0", {-0.0f, 0.0f, -0.0f},
     {{0.0f, -0.0f, -0.0f}, 0}, {10, -1}, 100, 1, true, 0x3F000000},

    // Tiny magnitudes, where every square and quotient rounds on its own.
    // (2^-76)^2 = 2^-152 rounds to +0 three times: distance +0 against limit +0,
    // then +0 / +0 is NaN. Exact arithmetic would skip it.
    {"offsets whose squares underflow to +0 meet a limit of +0", {0, 0, 0}, {{0x1p-76f, 0x1p-76f, 0x1p-76f}, 0},
     {0, 0.5f}, 100, 0.75f, true, 0x3F400000},
    // Three subnormal squares 2^-140 sum exactly to 3 * 2^-140, whose root is
    // fl(sqrt(3)) * 2^-70 = 0x1.bb67aep-70: equal to the limit, ratio +0.
    // Squares flushed to zero would give distance 0 and the fade 1.
    {"subnormal squares: distance equal to the limit", {0, 0, 0}, {{0x1p-70f, 0x1p-70f, 0x1p-70f}, 0},
     {0x1.bb67aep-70f, 0.5f}, 100, 1, true, 0x00000000},
    {"subnormal squares: limit one step below the distance skips", {0, 0, 0}, {{0x1p-70f, 0x1p-70f, 0x1p-70f}, 0},
     {0x1.bb67acp-70f, 0.5f}, 100, 1, false, 0},
    // Limit 2^-149 + 2^-148 = 3 * 2^-149 at distance 0; the divisor
    // 3 * 2^-149 * 1.5 = 4.5 * 2^-149 rounds to even, 4 * 2^-149: ratio 3/4
    // where exact arithmetic gives 2/3.
    {"subnormal radius and maximum distance: the divisor rounds to a subnormal", {0, 0, 0}, {{0, 0, 0}, 0x1p-149f},
     {0x1p-148f, -0.5f}, 100, 1, true, 0x3F400000},
    // Camera and center 2^-149 and -2^-149 apart in x: 2^-148 squares to +0.
    // Limit 2^-149, divisor 1.5 * 2^-149 rounds to 2 * 2^-149: ratio 1/2.
    {"subnormal camera and center with a subnormal radius", {0x1p-149f, 0, 0}, {{-0x1p-149f, 0, 0}, 0x1p-149f},
     {0, -0.5f}, 100, 1, true, 0x3F000000},

    // Huge magnitudes: squares, sums and products that overflow to infinity.
    // (2^64)^2 = 2^128 overflows: distance +inf; FLT_MAX + FLT_MAX = +inf.
    // +inf is not above +inf; (inf - inf) / inf is NaN.
    {"square overflows to +inf against a limit overflowing to +inf", {0, 0, 0}, {{0, 0, 0x1p64f}, FLT_MAX},
     {FLT_MAX, 0.5f}, FLT_MAX, 0.75f, true, 0x3F400000},
    // Exact arithmetic would give distance 2^64, well within the limit.
    {"square overflows to +inf against a limit of FLT_MAX skips", {0, 0, 0}, {{0, 0, 0x1p64f}, FLT_MAX}, {0, 0.5f},
     100, 0.75f, false, 0},
    {"difference overflows to +inf against a limit overflowing to +inf", {FLT_MAX, 0, 0}, {{-FLT_MAX, 0, 0}, FLT_MAX},
     {FLT_MAX, 0.5f}, FLT_MAX, 0.75f, true, 0x3F400000},
    // (2^63)^2 = 2^126 stays finite; distance 2^63 equal to the limit.
    {"distance 2^63 equal to the limit", {0, 0, 0}, {{0, 0, 0x1p63f}, 0}, {0x1p63f, 0.5f}, FLT_MAX, 1, true,
     0x00000000},
    {"distance 2^63 one step above the limit skips", {0, 0, 0}, {{0, 0, 0x1p63f}, 0}, {0x1.fffffep62f, 0.5f},
     FLT_MAX, 1, false, 0},
    // Limit 2 + FLT_MAX = FLT_MAX; (FLT_MAX - 30) = FLT_MAX divided by
    // FLT_MAX * 2 = +inf is +0, where exact arithmetic gives 1/2.
    {"divisor overflows to +inf: ratio +0", {0, 0, 0}, {{0, 0, 30}, 2}, {FLT_MAX, -1}, FLT_MAX, 1, true, 0x00000000},
    // Limit +inf at distance 30: inf / inf is NaN.
    {"limit overflows to +inf at a finite distance", {0, 0, 0}, {{0, 0, 30}, FLT_MAX}, {FLT_MAX, 0.5f}, FLT_MAX, 0.75f,
     true, 0x3F400000},
    {"huge camera and center coordinates cancel exactly", {FLT_MAX, -FLT_MAX, 0}, {{FLT_MAX, -FLT_MAX, 30}, 2},
     {50, 0.5f}, 100, 1, true, kBaseFade},
    {"camera and center at +inf: inf - inf is a NaN distance", {INFINITY, 0, 0}, {{INFINITY, 0, 30}, 2}, {50, 0.5f},
     100, 0.75f, true, 0x3F400000},
};

TEST(InstanceBatchDistance, AcceptsAndFadesBitForBit) {
    for (const DistanceCase& c : kDistanceCases) {
        for (const Placement& p : kPlacements) {
            SCOPED_TRACE(std::string(c.name) + "; " + p.name);
            BatchRun batchRun = placedRun(p);
            const auto e = static_cast<size_t>(p.before);
            batchRun.parameters.cameraPosition = c.camera;
            batchRun.boundingSpheres[e] = c.sphere;
            batchRun.distanceLimits[e] = c.limits;
            batchRun.parameters.distanceCap = c.cap;
            batchRun.fadeWeights[e] = c.weight;
            addCompanions(batchRun, p);
            expectCompleted(run(batchRun));
            expectPlaced(batchRun, p, c.accepted, c.fade);
        }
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
        for (const Placement& p : kPlacements) {
            SCOPED_TRACE(std::string(c.name) + "; " + p.name);
            BatchRun batchRun = placedRun(p);
            const auto e = static_cast<size_t>(p.before);
            batchRun.instanceMasks[e] = c.mask;
            batchRun.parameters.acceptMask = c.acceptMask;
            batchRun.instanceGroups[e] = c.group;
            batchRun.parameters.groupMask = c.groupMask;
            addCompanions(batchRun, p);
            expectCompleted(run(batchRun));
            expectPlaced(batchRun, p, c.accepted, kBaseFade);
        }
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

// An output's elements moved to `offset` bytes past a 16-byte boundary for
// the length of one run: the job data names the moved copy, which is copied
// back to the array when the run is over.
class Relocated {
public:
    template <typename T>
    Relocated(HostArray<T>& array, host::JobBuffer& buffer, size_t offset)
        : home_(array.values().data()), bytes_(array.values().size() * sizeof(T)), storage_(bytes_ + 32) {
        at_ = storage_.data() + ((16 - reinterpret_cast<uintptr_t>(storage_.data()) % 16) % 16) + offset;
        std::memcpy(at_, home_, bytes_);
        buffer.elements = at_;
    }
    ~Relocated() { std::memcpy(home_, at_, bytes_); }
    Relocated(const Relocated&) = delete;
    Relocated& operator=(const Relocated&) = delete;

private:
    void* home_;
    size_t bytes_;
    std::vector<unsigned char> storage_;
    unsigned char* at_ = nullptr;
};

// The three slot arrays at offsets[0] (matrices), offsets[1] (packed blocks)
// and offsets[2] (scalars) bytes past a 16-byte boundary, for one run.
Outcome runWithOutputsAt(BatchRun& batchRun, const size_t (&offsets)[3]) {
    host::InstanceBatchJobData data = batchRun.data();
    const Relocated matrices(batchRun.batchMatrices, data.batchMatrices, offsets[0]);
    const Relocated packed(batchRun.batchInstanceData, data.batchInstanceData, offsets[1]);
    const Relocated scalars(batchRun.batchScalars, data.batchScalars, offsets[2]);
    return run(data);
}

// Runs long enough that their outputs would be streamed past the caches write
// what one candidate at a time writes, with each slot array at every offset
// from 0 to 15 bytes past a 16-byte boundary and the others aligned: streamed
// only where the matrices and packed blocks are both 16-byte aligned, plain
// stores elsewhere (a streamed store to an unaligned block faults). So does a
// run whose check fails late, up to the failing candidate.
TEST(InstanceBatchRuns, StreamedOutputsOfLongRuns) {
    // The shortest run that streams.
    constexpr int32_t kStreamed = renderjobs::kStreamingCandidates;
    BatchRun single = mixedRun(kStreamed);
    single.batches.safety().word ^= 8;
    expectCompleted(run(single));

    const char* const kArrays[] = {"batchMatrices", "batchInstanceData", "batchScalars"};
    for (int array = 0; array < 3; ++array) {
        for (size_t offset = 0; offset < 16; ++offset) {
#if defined(__SANITIZE_ADDRESS__)
            // The sanitized library's float accesses must be float-aligned.
            if (offset % alignof(float) != 0)
                continue;
#endif
            SCOPED_TRACE(std::string(kArrays[array]) + " " + std::to_string(offset) + " bytes off");
            size_t offsets[3] = {0, 0, 0};
            offsets[array] = offset;
            BatchRun blocks = mixedRun(kStreamed);
            expectCompleted(runWithOutputsAt(blocks, offsets));
            expectSameOutputs(blocks, single);
        }
    }

    // Candidate 15000 names an instance past every window: the run stops there
    // with the earlier outputs written, as one candidate at a time leaves them.
    constexpr int32_t kLong = 20000;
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

// The batches laid over the instance masks from instance 260 on: the first
// cut, after slot 249, writes BatchRange{0, 250} over the mask of instance 260,
// which then fails the accept mask, and the cut at the end writes over the mask
// of instance 261, already run. Candidate 260, in the same block of candidates
// as the first cut, must see the cut's write and be rejected, as one candidate
// at a time rejects it.
TEST(InstanceBatchRuns, BatchCutsOverlappingInputsSeeEarlierWrites) {
    constexpr int32_t kCount = 300;
    constexpr int32_t kOverwritten = 260;
    BatchRun batchRun(kCount);
    host::InstanceBatchJobData data = batchRun.data();
    data.batches.elements = &batchRun.instanceMasks[kOverwritten];
    data.batches.length = 2;
    data.batches.maxIndex = 1;
    expectCompleted(run(data));
    int32_t slot = 0;
    for (int32_t e = 0; e < kCount; ++e) {
        if (e == kOverwritten)
            continue;
        SCOPED_TRACE(e);
        expectMatrixAt(batchRun, slot, e);
        expectPackedAt(batchRun, slot, e, kBaseFade);
        expectScalarAt(batchRun, slot, e);
        ++slot;
    }
    expectUntouchedFrom(batchRun.batchMatrices, slot, "batchMatrices");
    BatchRange cuts[2];
    std::memcpy(cuts, &batchRun.instanceMasks[kOverwritten], sizeof cuts);
    EXPECT_EQ(cuts[0], (BatchRange{0, 250}));
    EXPECT_EQ(cuts[1], (BatchRange{250, kCount - 1}));
    EXPECT_EQ(batchRun.batchCount[0], 2);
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

// --- blocks of candidates at the edges of their checks ----------------------------

// The job tests and writes candidates together in blocks of this many, and
// goes one candidate at a time through a block any of whose checks would
// not pass silently. Runs of kEdgeRun candidates hold two whole blocks and a
// partial one.
constexpr int32_t kBlockCandidates = renderjobs::kBlockCandidates;
constexpr int32_t kEdgeRun = 2 * kBlockCandidates + 176;
// The first and last candidate of each block of such a run.
constexpr int32_t kBlockEnds[] = {0, kBlockCandidates - 1, kBlockCandidates, 2 * kBlockCandidates - 1,
                                  2 * kBlockCandidates, kEdgeRun - 1};

// How an instance fares at the three tests; BatchRun's instances pass them all.
enum class Fate { Accepted, MaskFails, GroupFails, DistanceFails };

void giveFates(BatchRun& s, const std::vector<Fate>& fates) {
    for (size_t i = 0; i < fates.size(); ++i) {
        switch (fates[i]) {
            case Fate::Accepted: break;
            case Fate::MaskFails: s.instanceMasks[i] = 2; break;
            case Fate::GroupFails: s.instanceGroups[i] = 1; break;
            case Fate::DistanceFails: s.boundingSpheres[i].center = Float3{0, 0, 60}; break;
        }
    }
}

// Every fate along a run, in no block-sized pattern.
Fate mixedFate(int32_t e) {
    if (e % 7 == 3)
        return Fate::DistanceFails;
    if (e % 11 == 5)
        return Fate::MaskFails;
    return e % 13 == 6 ? Fate::GroupFails : Fate::Accepted;
}

std::vector<Fate> mixedFates(int32_t instances) {
    std::vector<Fate> fates(static_cast<size_t>(instances));
    for (int32_t e = 0; e < instances; ++e)
        fates[static_cast<size_t>(e)] = mixedFate(e);
    return fates;
}

// The run of `fates`' instances, candidate i naming instance i, with room for
// every batch.
BatchRun fatedRun(const std::vector<Fate>& fates) {
    const auto instances = static_cast<int32_t>(fates.size());
    BatchRun batchRun(instances, -1, instances / kBatch + 2);
    giveFates(batchRun, fates);
    return batchRun;
}

// Where a run stops: a candidate index, the candidate count for a check after
// the walk, or kCompletes.
constexpr int32_t kCompletes = -1;

// The candidate whose instance takes output slot `slot` (kCompletes when none
// does), candidate i naming instance i.
int32_t candidateOfSlot(const std::vector<Fate>& fates, int32_t slot) {
    int32_t taken = 0;
    for (size_t i = 0; i < fates.size(); ++i) {
        if (fates[i] == Fate::Accepted && taken++ == slot)
            return static_cast<int32_t>(i);
    }
    return kCompletes;
}

// The stand-in's safety record of a buffer, found as the engine finds it:
// through the version word the handle points at.
host::SafetyRecord& recordOf(const host::JobBuffer& buffer) {
    return *reinterpret_cast<host::SafetyRecord*>(buffer.safety.versionWord);
}

// The job's steps one candidate at a time, written out here: every access
// behind the bounds check of its index on the window of `d` and then its read
// or write check of the version word, the candidates' fates deciding where
// each one stops. What it writes, the engine calls it makes and the failure it
// ends in are what the job must do for the same job data. Accepted instances
// all have the base fade.
struct StepWalk {
    std::vector<int32_t> slots;  // the instance written whole into each slot
    int32_t partialInstance = -1;  // whose outputs the next slot partly holds
    bool partialMatrix = false;
    bool partialPacked = false;
    std::vector<BatchRange> batches;
    bool countWritten = false;
    std::vector<host::CallRecord> calls;
    std::optional<host::Failure> failure;
    int32_t failedAt = kCompletes;  // where it stopped
};

StepWalk walkOneAtATime(const host::InstanceBatchJobData& d, const std::vector<Fate>& fates) {
    StepWalk w;
    int32_t at = 0;
    // False once the access failed and the run has ended.
    auto passes = [&](const host::JobBuffer& b, int32_t index, bool write) {
        if (index < b.minIndex || index > b.maxIndex) {
            host::Failure failure;
            failure.typeName = "System.IndexOutOfRangeException";
            if (index < b.length && (b.minIndex != 0 || b.maxIndex != b.length - 1))
                failure.message = "Index " + std::to_string(index) + " is out of restricted IJobParallelFor range [" +
                                  std::to_string(b.minIndex) + "..." + std::to_string(b.maxIndex) +
                                  "] in ReadWriteBuffer.\n" + kRestrictedExplanation;
            else
                failure.message =
                    "Index " + std::to_string(index) + " is out of range of '" + std::to_string(b.length) + "' Length.";
            w.failure = failure;
            w.failedAt = at;
            return false;
        }
        const host::SafetyRecord& record = recordOf(b);
        const uint32_t mask = write ? RENDERJOBS_WRITE_VERSION_MASK : RENDERJOBS_READ_VERSION_MASK;
        if ((static_cast<uint32_t>(record.word) & mask) != static_cast<uint32_t>(b.safety.version)) {
            const host::Call call = write ? host::Call::CheckWrite : host::Call::CheckRead;
            w.calls.push_back(host::CallRecord{call, b.safety.handleId, b.safety.version});
            if ((write ? record.write : record.read) == host::Permission::Raise) {
                host::Failure failure;
                failure.typeName = host::kEngineCheckException;
                failure.message = host::engineCheckMessage(write, b.safety.handleId);
                failure.raisedByEngine = true;
                w.failure = failure;
                w.failedAt = at;
                return false;
            }
        }
        return true;
    };
    int32_t batchStart = 0;
    auto closeBatch = [&] {
        if (!passes(d.batches, static_cast<int32_t>(w.batches.size()), true))
            return false;
        const auto slot = static_cast<int32_t>(w.slots.size());
        w.batches.push_back({batchStart, slot});
        batchStart = slot;
        return true;
    };
    const auto* candidates = static_cast<const int32_t*>(d.candidateIndices.elements);
    for (; at < d.candidateCount; ++at) {
        if (!passes(d.candidateIndices, at, false))
            return w;
        const int32_t e = candidates[at];
        if (!passes(d.instanceMasks, e, false))
            return w;
        const Fate fate = fates[static_cast<size_t>(e)];
        if (fate == Fate::MaskFails)
            continue;
        if (!passes(d.instanceGroups, e, false))
            return w;
        if (fate == Fate::GroupFails)
            continue;
        if (!passes(d.boundingSpheres, e, false) || !passes(d.distanceLimits, e, false))
            return w;
        if (fate == Fate::DistanceFails)
            continue;
        const auto slot = static_cast<int32_t>(w.slots.size());
        w.partialInstance = e;
        if (!passes(d.instanceMatrices, e, false) || !passes(d.batchMatrices, slot, true))
            return w;
        w.partialMatrix = true;
        for (const host::JobBuffer* input :
             {&d.fadeWeights, &d.instanceParams, &d.instanceVectors, &d.secondaryMatrices}) {
            if (!passes(*input, e, false))
                return w;
        }
        if (!passes(d.batchInstanceData, slot, true))
            return w;
        w.partialPacked = true;
        if (!passes(d.instanceScalars, e, false) || !passes(d.batchScalars, slot, true))
            return w;
        w.slots.push_back(e);
        w.partialMatrix = w.partialPacked = false;
        if (slot + 1 - batchStart >= kBatch && !closeBatch())
            return w;
    }
    if (static_cast<int32_t>(w.slots.size()) != batchStart && !closeBatch())
        return w;
    if (!passes(d.batchCount, 0, true))
        return w;
    w.countWritten = true;
    return w;
}

// The first element of an output that differs from what it must hold, for
// outputs too long to list.
template <typename T>
void expectElements(const HostArray<T>& got, const std::vector<T>& expected, const char* name) {
    ASSERT_EQ(static_cast<size_t>(got.length()), expected.size()) << name;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (std::memcmp(&got[i], &expected[i], sizeof(T)) != 0) {
            ADD_FAILURE() << name << " element " << i << " is " << testing::PrintToString(words(got[i]))
                          << ", expected " << testing::PrintToString(words(expected[i]));
            return;
        }
    }
}

void expectWalkOutputs(const BatchRun& s, const StepWalk& walk) {
    auto sentinels = [](const auto& array) {
        using T = std::decay_t<decltype(array[0])>;
        return std::vector<T>(static_cast<size_t>(array.length()), filledWith<T>(kSentinelByte));
    };
    auto matrices = sentinels(s.batchMatrices);
    auto packed = sentinels(s.batchInstanceData);
    auto scalars = sentinels(s.batchScalars);
    auto batches = sentinels(s.batches);
    auto count = sentinels(s.batchCount);
    auto packedOf = [&](int32_t e) {
        PackedInstanceData block;
        std::memcpy(&block, expectedPacked(s, e, kBaseFade).data(), sizeof block);
        return block;
    };
    size_t k = 0;
    for (; k < walk.slots.size(); ++k) {
        const auto e = static_cast<size_t>(walk.slots[k]);
        matrices[k] = s.instanceMatrices[e];
        packed[k] = packedOf(walk.slots[k]);
        scalars[k] = s.instanceScalars[e];
    }
    if (walk.partialMatrix)
        matrices[k] = s.instanceMatrices[static_cast<size_t>(walk.partialInstance)];
    if (walk.partialPacked)
        packed[k] = packedOf(walk.partialInstance);
    std::copy(walk.batches.begin(), walk.batches.end(), batches.begin());
    if (walk.countWritten)
        count[0] = static_cast<int32_t>(walk.batches.size());
    expectElements(s.batchMatrices, matrices, "batchMatrices");
    expectElements(s.batchInstanceData, packed, "batchInstanceData");
    expectElements(s.batchScalars, scalars, "batchScalars");
    expectElements(s.batches, batches, "batches");
    expectElements(s.batchCount, count, "batchCount");
}

// Runs `d` with the engine's calls recorded: it fails as the walk one candidate
// at a time fails (type, text, raised by the engine or not), makes the same
// engine calls in the same order and leaves the same outputs. `failsAt` is
// where the row means the walk to stop, so that a row cannot drift off its
// edge unnoticed.
void expectAsOneCandidateAtATime(BatchRun& s, const host::InstanceBatchJobData& d, const std::vector<Fate>& fates,
                                 int32_t failsAt) {
    const StepWalk walk = walkOneAtATime(d, fates);
    ASSERT_EQ(walk.failedAt, failsAt) << "the row's walk stops elsewhere";
    const Outcome outcome = run(d, true);
    if (walk.failure) {
        ASSERT_TRUE(outcome.failure) << "completed; expected " << walk.failure->message;
        EXPECT_EQ(outcome.failure->typeName, walk.failure->typeName);
        EXPECT_EQ(outcome.failure->message, walk.failure->message);
        EXPECT_EQ(outcome.failure->raisedByEngine, walk.failure->raisedByEngine);
    } else {
        expectCompleted(outcome);
    }
    EXPECT_EQ(outcome.calls, walk.calls);
    expectWalkOutputs(s, walk);
}

// The candidate window ending one short of, at and one past the last candidate
// of each block, and starting one before, at and one past the first: up to its
// end the run is what one candidate at a time makes of it, and it fails at the
// first candidate outside.
TEST(InstanceBatchBlockEdges, CandidateWindow) {
    const std::vector<Fate> fates = mixedFates(kEdgeRun);
    for (int32_t blockLast : {kBlockCandidates - 1, 2 * kBlockCandidates - 1, kEdgeRun - 1}) {
        for (int32_t offset : {-1, 0, 1}) {
            const int32_t maxIndex = blockLast + offset;
            SCOPED_TRACE("maxIndex " + std::to_string(maxIndex));
            BatchRun batchRun = fatedRun(fates);
            host::InstanceBatchJobData data = batchRun.data();
            data.candidateIndices.maxIndex = maxIndex;
            expectAsOneCandidateAtATime(batchRun, data, fates, maxIndex + 1 < kEdgeRun ? maxIndex + 1 : kCompletes);
        }
    }
    for (int32_t minIndex : {-1, 0, 1}) {
        SCOPED_TRACE("minIndex " + std::to_string(minIndex));
        BatchRun batchRun = fatedRun(fates);
        host::InstanceBatchJobData data = batchRun.data();
        data.candidateIndices.minIndex = minIndex;
        expectAsOneCandidateAtATime(batchRun, data, fates, minIndex > 0 ? 0 : kCompletes);
    }
}

// A buffer of the job data, by name.
struct NamedBuffer {
    const char* name;
    host::JobBuffer host::InstanceBatchJobData::*buffer;
};

// The arrays read at an instance index, each with its own window.
const NamedBuffer kInstanceArrays[] = {
    {"instanceMasks", &host::InstanceBatchJobData::instanceMasks},
    {"instanceGroups", &host::InstanceBatchJobData::instanceGroups},
    {"boundingSpheres", &host::InstanceBatchJobData::boundingSpheres},
    {"distanceLimits", &host::InstanceBatchJobData::distanceLimits},
    {"instanceMatrices", &host::InstanceBatchJobData::instanceMatrices},
    {"fadeWeights", &host::InstanceBatchJobData::fadeWeights},
    {"instanceParams", &host::InstanceBatchJobData::instanceParams},
    {"instanceVectors", &host::InstanceBatchJobData::instanceVectors},
    {"secondaryMatrices", &host::InstanceBatchJobData::secondaryMatrices},
    {"instanceScalars", &host::InstanceBatchJobData::instanceScalars},
};

// Candidate i names instance i + 1, except the candidate at a block's first
// or last position, which names the lowest instance 0 or the highest
// kEdgeRun + 1, accepted. One array's window ends one short of it, at it or
// one past it: the run fails at that candidate exactly when the window leaves
// its instance out, after every earlier candidate's outputs.
TEST(InstanceBatchBlockEdges, InstanceWindowsAtABlocksFirstAndLastCandidate) {
    const int32_t instances = kEdgeRun + 2;
    std::vector<Fate> fates = mixedFates(instances);
    fates.front() = Fate::Accepted;
    fates.back() = Fate::Accepted;
    for (const NamedBuffer& array : kInstanceArrays) {
        for (int32_t position : kBlockEnds) {
            for (bool lowest : {true, false}) {
                for (int32_t offset : {-1, 0, 1}) {
                    const int32_t named = lowest ? 0 : instances - 1;
                    const int32_t edge = lowest ? named - offset : named + offset;
                    SCOPED_TRACE(std::string(array.name) + (lowest ? " window from " : " window up to ") +
                                 std::to_string(edge) + ", candidate " + std::to_string(position) + " naming " +
                                 std::to_string(named));
                    BatchRun batchRun = fatedRun(fates);
                    batchRun.candidateIndices = HostArray<int32_t>(kEdgeRun);
                    for (int32_t i = 0; i < kEdgeRun; ++i)
                        batchRun.candidateIndices[static_cast<size_t>(i)] = i == position ? named : i + 1;
                    host::InstanceBatchJobData data = batchRun.data();
                    (lowest ? (data.*array.buffer).minIndex : (data.*array.buffer).maxIndex) = edge;
                    expectAsOneCandidateAtATime(batchRun, data, fates, offset < 0 ? position : kCompletes);
                }
            }
        }
    }
}

// One slot output's window ending one short of, at and one past the last slot
// a block fills, and starting one before, at and one past slot 0: the run
// fails at the first slot outside, with the slot's earlier outputs written.
TEST(InstanceBatchBlockEdges, SlotWindowsAtABlocksLastSlot) {
    const std::vector<Fate> fates = mixedFates(kEdgeRun);
    const NamedBuffer kSlotArrays[] = {
        {"batchMatrices", &host::InstanceBatchJobData::batchMatrices},
        {"batchInstanceData", &host::InstanceBatchJobData::batchInstanceData},
        {"batchScalars", &host::InstanceBatchJobData::batchScalars},
    };
    for (const NamedBuffer& array : kSlotArrays) {
        for (int32_t blockEnd : {kBlockCandidates, 2 * kBlockCandidates, kEdgeRun}) {
            const auto lastSlot =
                static_cast<int32_t>(std::count(fates.begin(), fates.begin() + blockEnd, Fate::Accepted)) - 1;
            for (int32_t offset : {-1, 0, 1}) {
                SCOPED_TRACE(std::string(array.name) + " window up to " + std::to_string(lastSlot + offset) +
                             ", the block's last slot " + std::to_string(lastSlot));
                BatchRun batchRun = fatedRun(fates);
                host::InstanceBatchJobData data = batchRun.data();
                (data.*array.buffer).maxIndex = lastSlot + offset;
                expectAsOneCandidateAtATime(batchRun, data, fates, candidateOfSlot(fates, lastSlot + offset + 1));
            }
        }
        for (int32_t minIndex : {-1, 0, 1}) {
            SCOPED_TRACE(std::string(array.name) + " window from " + std::to_string(minIndex));
            BatchRun batchRun = fatedRun(fates);
            host::InstanceBatchJobData data = batchRun.data();
            (data.*array.buffer).minIndex = minIndex;
            expectAsOneCandidateAtATime(batchRun, data, fates, minIndex > 0 ? candidateOfSlot(fates, 0) : kCompletes);
        }
    }
}

// Every buffer whose version word the blocks compare, and the batch count.
// The candidates before the one at `position` meet the fate `before`, except
// the `leading` ones right before it, which are accepted; all later ones are
// accepted. Where the buffer can be kept from the earlier candidates, `before`
// fails them at the test ahead of its first access, so that the buffer is
// first reached at firstReach(position).
struct VersionedBuffer {
    const char* name;
    host::JobBuffer host::InstanceBatchJobData::*buffer;
    bool written;
    Fate before;
    int32_t leading;
    int32_t (*firstReach)(int32_t position);
};

int32_t everyCandidate(int32_t) { return 0; }
int32_t atPosition(int32_t position) { return position; }
int32_t atFirstBatch(int32_t position) { return std::max(position, kBatch - 1); }
int32_t afterTheWalk(int32_t) { return kEdgeRun; }

const VersionedBuffer kVersionedBuffers[] = {
    {"candidateIndices", &host::InstanceBatchJobData::candidateIndices, false, Fate::MaskFails, 0, everyCandidate},
    {"instanceMasks", &host::InstanceBatchJobData::instanceMasks, false, Fate::MaskFails, 0, everyCandidate},
    {"instanceGroups", &host::InstanceBatchJobData::instanceGroups, false, Fate::MaskFails, 0, atPosition},
    {"boundingSpheres", &host::InstanceBatchJobData::boundingSpheres, false, Fate::GroupFails, 0, atPosition},
    {"distanceLimits", &host::InstanceBatchJobData::distanceLimits, false, Fate::GroupFails, 0, atPosition},
    {"instanceMatrices", &host::InstanceBatchJobData::instanceMatrices, false, Fate::DistanceFails, 0, atPosition},
    {"fadeWeights", &host::InstanceBatchJobData::fadeWeights, false, Fate::DistanceFails, 0, atPosition},
    {"instanceParams", &host::InstanceBatchJobData::instanceParams, false, Fate::DistanceFails, 0, atPosition},
    {"instanceVectors", &host::InstanceBatchJobData::instanceVectors, false, Fate::DistanceFails, 0, atPosition},
    {"secondaryMatrices", &host::InstanceBatchJobData::secondaryMatrices, false, Fate::DistanceFails, 0, atPosition},
    {"instanceScalars", &host::InstanceBatchJobData::instanceScalars, false, Fate::DistanceFails, 0, atPosition},
    {"batchMatrices", &host::InstanceBatchJobData::batchMatrices, true, Fate::DistanceFails, 0, atPosition},
    {"batchInstanceData", &host::InstanceBatchJobData::batchInstanceData, true, Fate::DistanceFails, 0, atPosition},
    {"batchScalars", &host::InstanceBatchJobData::batchScalars, true, Fate::DistanceFails, 0, atPosition},
    {"batches", &host::InstanceBatchJobData::batches, true, Fate::DistanceFails, kBatch - 1, atFirstBatch},
    {"batchCount", &host::InstanceBatchJobData::batchCount, true, Fate::DistanceFails, 0, afterTheWalk},
};

// One buffer's version word matching, off only in bits its check ignores (no
// engine call), or off in a bit its check compares (bit 0 for reading, 1 for
// writing, each ignored by the other check) with the engine allowing the
// access or raising; or its version holding a bit its check's mask clears (bit
// 1 or 2 for reading, 0 or 2 for writing), which never matches whatever the
// word, or one the mask keeps: first reached at a block's first or last
// candidate, the engine sees every call one candidate at a time makes from
// there on, or the run ends in the engine's failure at that candidate.
TEST(InstanceBatchBlockEdges, VersionWordsAtABlocksFirstAndLastCandidate) {
    struct WordState {
        const char* name;
        uint32_t versionBits[2];  // set in the version and the word, for a buffer read, written
        uint32_t wordFlips[2];    // then flipped in the word
        bool asks;
        host::Permission engine;
    };
    const WordState kWordStates[] = {
        {"matching", {0, 0}, {0, 0}, false, host::Permission::Allow},
        {"off only in bits its check ignores", {0, 0}, {2 | 4, 1 | 4}, false, host::Permission::Allow},
        {"off in a compared bit, the engine allowing", {0, 0}, {1, 2}, true, host::Permission::Allow},
        {"off in a compared bit, the engine raising", {0, 0}, {1, 2}, true, host::Permission::Raise},
        {"equal, the version holding the bit only the other check compares, the engine allowing", {2, 1}, {0, 0},
         true, host::Permission::Allow},
        {"equal, the version holding the bit only the other check compares, the engine raising", {2, 1}, {0, 0},
         true, host::Permission::Raise},
        {"equal, the version holding bit 2, which neither compares", {4, 4}, {0, 0}, true, host::Permission::Allow},
        {"equal, the version holding the bit its check compares", {1, 2}, {0, 0}, false, host::Permission::Allow},
        {"the version holding bit 3, the word without it", {8, 8}, {8, 8}, true, host::Permission::Allow},
    };
    for (const VersionedBuffer& versioned : kVersionedBuffers) {
        for (int32_t position : kBlockEnds) {
            std::vector<Fate> fates(static_cast<size_t>(kEdgeRun), Fate::Accepted);
            for (int32_t i = 0; i < position - versioned.leading; ++i)
                fates[static_cast<size_t>(i)] = versioned.before;
            for (const WordState& state : kWordStates) {
                SCOPED_TRACE(std::string(versioned.name) + " first reached at candidate " + std::to_string(position) +
                             ", its word " + state.name);
                BatchRun batchRun = fatedRun(fates);
                host::InstanceBatchJobData data = batchRun.data();
                host::SafetyHandle& handle = (data.*versioned.buffer).safety;
                host::SafetyRecord& record = recordOf(data.*versioned.buffer);
                const int kind = versioned.written ? 1 : 0;
                handle.version = static_cast<int32_t>(static_cast<uint32_t>(handle.version) | state.versionBits[kind]);
                record.word = static_cast<int32_t>(static_cast<uint32_t>(handle.version) ^ state.wordFlips[kind]);
                (versioned.written ? record.write : record.read) = state.engine;
                const bool raises = state.asks && state.engine == host::Permission::Raise;
                const int32_t failsAt = raises ? versioned.firstReach(position) : kCompletes;
                expectAsOneCandidateAtATime(batchRun, data, fates, failsAt);
            }
        }
    }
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
