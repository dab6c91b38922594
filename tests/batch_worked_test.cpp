// SPDX-License-Identifier: MIT
// Instance batch job, worked by hand: selection (mask, group, distance) and the
// fade factor bit for bit in every lane of a block and one candidate at a time,
// packing, batch cutting, the order of the checks and what a failure leaves
// behind, each as a table of rows whose outputs are written out here.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "batch_runs.h"
#include "buffers.h"
#include "engine.h"
#include "failure_texts.h"
#include "job_data/instance_batch.h"
#include "support.h"

namespace {

using failure_texts::engineCheck;
using failure_texts::indexOutOfRange;
using failure_texts::kIndexOutOfRange;
using failure_texts::restrictedRange;
using batch_runs::BatchRun;
using batch_runs::expectCompleted;
using batch_runs::expectMatrixAt;
using batch_runs::expectOutputs;
using batch_runs::expectPackedAt;
using batch_runs::expectScalarAt;
using batch_runs::expectSlots;
using batch_runs::expectUntouchedFrom;
using batch_runs::kBaseFade;
using batch_runs::kBatch;
using batch_runs::kNaN;
using batch_runs::Outcome;
using batch_runs::run;
using batch_runs::SlotOf;
using batch_runs::truncate;
using batch_runs::words;
using host::BatchRange;
using host::BoundingSphere;
using host::Float2;
using host::Float3;
using host::Float4;
using host::HostArray;
using testing_support::Bits;
using testing_support::fromBits;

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
    {"limit equal to the distance is accepted with fade +0",
     {0, 0, 0},
     {{0, 0, 30}, 2},
     {28, 0},
     100,
     1,
     true,
     0x00000000},
    {"limit one step below the distance skips", {0, 0, 0}, {{0, 0, 30}, 2}, {0x1.bffffep+4f, 0}, 100, 1, false, 0},
    // The weight scales the already limited ratio: 72 / 51 limited to 1, times 2.
    {"weight applies after the limit", {0, 0, 0}, {{0, 0, 30}, 2}, {100, 0.5f}, 100, 2, true, 0x40000000},
    {"fade start 1 inside the limit: +inf limited to 1",
     {0, 0, 0},
     {{0, 0, 30}, 2},
     {50, 1},
     100,
     0.75f,
     true,
     0x3F400000},
    {"fade start 1 at the limit: 0 / 0 counts as 1",
     {0, 0, 0},
     {{0, 0, 30}, 2},
     {28, 1},
     100,
     0.75f,
     true,
     0x3F400000},
    {"fade start 2 inside the limit: negative ratio becomes +0",
     {0, 0, 0},
     {{0, 0, 30}, 2},
     {50, 2},
     100,
     1,
     true,
     0x00000000},
    {"fade start 2 at the limit: -0 ratio stays -0", {0, 0, 0}, {{0, 0, 30}, 2}, {28, 2}, 100, 1, true, 0x80000000},
    {"NaN camera: NaN distance accepted with the weight",
     {kNaN, 0, 0},
     {{0, 0, 30}, 2},
     {50, 0.5f},
     100,
     0.75f,
     true,
     0x3F400000},
    {"NaN center: NaN distance accepted with the weight",
     {0, 0, 0},
     {{0, kNaN, 30}, 2},
     {50, 0.5f},
     20,
     0.75f,
     true,
     0x3F400000},
    {"NaN radius: NaN limit accepted with the weight",
     {0, 0, 0},
     {{0, 0, 30}, kNaN},
     {50, 0.5f},
     20,
     0.75f,
     true,
     0x3F400000},
    // Limit 2 + 40 = 42: (42 - 30) / (42 * 0.5) = 0.5714286.
    {"NaN maximum distance gives way to the cap", {0, 0, 0}, {{0, 0, 30}, 2}, {kNaN, 0.5f}, 40, 1, true, 0x3F124925},
    {"NaN maximum distance with cap 20 skips", {0, 0, 0}, {{0, 0, 30}, 2}, {kNaN, 0.5f}, 20, 1, false, 0},
    {"NaN maximum distance and NaN cap: NaN limit accepted",
     {0, 0, 0},
     {{0, 0, 30}, 2},
     {kNaN, 0.5f},
     kNaN,
     0.75f,
     true,
     0x3F400000},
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
    {"limit equal to the distance with weight -1: +0 ratio times -1 is -0",
     {0, 0, 0},
     {{0, 0, 30}, 2},
     {28, 0},
     100,
     -1,
     true,
     0x80000000},
    // (28 + 2 - 30) / (30 * (1 - 2)) = +0 / -30 = -0, times -1 is +0.
    {"fade start 2 at the limit with weight -1: -0 ratio times -1 is +0",
     {0, 0, 0},
     {{0, 0, 30}, 2},
     {28, 2},
     100,
     -1,
     true,
     0x00000000},
    // 22 / (52 * -1) is negative, raised to +0 (not -0), times -1 is -0.
    {"fade start 2 inside the limit with weight -1: +0 times -1 is -0",
     {0, 0, 0},
     {{0, 0, 30}, 2},
     {50, 2},
     100,
     -1,
     true,
     0x80000000},
    {"fade start 1 inside the limit with weight -0.75: +inf limited to 1",
     {0, 0, 0},
     {{0, 0, 30}, 2},
     {50, 1},
     100,
     -0.75f,
     true,
     0xBF400000},
    // -0 + min(+0, 100) = +0: distance +0 is not above it; +0 / (+0 * 0.5) is NaN.
    {"radius -0 and maximum distance +0: limit +0 equal to distance +0",
     {0, 0, 0},
     {{0, 0, 0}, -0.0f},
     {0.0f, 0.5f},
     100,
     0.75f,
     true,
     0x3F400000},
    // -0 + min(-0, 100) = -0: +0 > -0 is false, so accepted; -0 / -0 is NaN.
    {"radius -0 and maximum distance -0: distance +0 is not above limit -0",
     {0, 0, 0},
     {{0, 0, 0}, -0.0f},
     {-0.0f, 0.5f},
     100,
     0.75f,
     true,
     0x3F400000},
    // d = (-0 - +0, +0 - -0, -0 - -0) = (-0, +0, +0): distance +0, limit 10,
    // (10 - 0) / (10 * (1 - -1)) = 0.5.
    {"camera on the center with signed zero components: distance +0",
     {-0.0f, 0.0f, -0.0f},
     {{0.0f, -0.0f, -0.0f}, 0},
     {10, -1},
     100,
     1,
     true,
     0x3F000000},

    // Tiny magnitudes, where every square and quotient rounds on its own.
    // (2^-76)^2 = 2^-152 rounds to +0 three times: distance +0 against limit +0,
    // then +0 / +0 is NaN. Exact arithmetic would skip it.
    {"offsets whose squares underflow to +0 meet a limit of +0",
     {0, 0, 0},
     {{0x1p-76f, 0x1p-76f, 0x1p-76f}, 0},
     {0, 0.5f},
     100,
     0.75f,
     true,
     0x3F400000},
    // Three subnormal squares 2^-140 sum exactly to 3 * 2^-140, whose root is
    // fl(sqrt(3)) * 2^-70 = 0x1.bb67aep-70: equal to the limit, ratio +0.
    // Squares flushed to zero would give distance 0 and the fade 1.
    {"subnormal squares: distance equal to the limit",
     {0, 0, 0},
     {{0x1p-70f, 0x1p-70f, 0x1p-70f}, 0},
     {0x1.bb67aep-70f, 0.5f},
     100,
     1,
     true,
     0x00000000},
    {"subnormal squares: limit one step below the distance skips",
     {0, 0, 0},
     {{0x1p-70f, 0x1p-70f, 0x1p-70f}, 0},
     {0x1.bb67acp-70f, 0.5f},
     100,
     1,
     false,
     0},
    // Limit 2^-149 + 2^-148 = 3 * 2^-149 at distance 0; the divisor
    // 3 * 2^-149 * 1.5 = 4.5 * 2^-149 rounds to even, 4 * 2^-149: ratio 3/4
    // where exact arithmetic gives 2/3.
    {"subnormal radius and maximum distance: the divisor rounds to a subnormal",
     {0, 0, 0},
     {{0, 0, 0}, 0x1p-149f},
     {0x1p-148f, -0.5f},
     100,
     1,
     true,
     0x3F400000},
    // Camera and center 2^-149 and -2^-149 apart in x: 2^-148 squares to +0.
    // Limit 2^-149, divisor 1.5 * 2^-149 rounds to 2 * 2^-149: ratio 1/2.
    {"subnormal camera and center with a subnormal radius",
     {0x1p-149f, 0, 0},
     {{-0x1p-149f, 0, 0}, 0x1p-149f},
     {0, -0.5f},
     100,
     1,
     true,
     0x3F000000},

    // Huge magnitudes: squares, sums and products that overflow to infinity.
    // (2^64)^2 = 2^128 overflows: distance +inf; FLT_MAX + FLT_MAX = +inf.
    // +inf is not above +inf; (inf - inf) / inf is NaN.
    {"square overflows to +inf against a limit overflowing to +inf",
     {0, 0, 0},
     {{0, 0, 0x1p64f}, FLT_MAX},
     {FLT_MAX, 0.5f},
     FLT_MAX,
     0.75f,
     true,
     0x3F400000},
    // Exact arithmetic would give distance 2^64, well within the limit.
    {"square overflows to +inf against a limit of FLT_MAX skips",
     {0, 0, 0},
     {{0, 0, 0x1p64f}, FLT_MAX},
     {0, 0.5f},
     100,
     0.75f,
     false,
     0},
    {"difference overflows to +inf against a limit overflowing to +inf",
     {FLT_MAX, 0, 0},
     {{-FLT_MAX, 0, 0}, FLT_MAX},
     {FLT_MAX, 0.5f},
     FLT_MAX,
     0.75f,
     true,
     0x3F400000},
    // (2^63)^2 = 2^126 stays finite; distance 2^63 equal to the limit.
    {"distance 2^63 equal to the limit",
     {0, 0, 0},
     {{0, 0, 0x1p63f}, 0},
     {0x1p63f, 0.5f},
     FLT_MAX,
     1,
     true,
     0x00000000},
    {"distance 2^63 one step above the limit skips",
     {0, 0, 0},
     {{0, 0, 0x1p63f}, 0},
     {0x1.fffffep62f, 0.5f},
     FLT_MAX,
     1,
     false,
     0},
    // Limit 2 + FLT_MAX = FLT_MAX; (FLT_MAX - 30) = FLT_MAX divided by
    // FLT_MAX * 2 = +inf is +0, where exact arithmetic gives 1/2.
    {"divisor overflows to +inf: ratio +0", {0, 0, 0}, {{0, 0, 30}, 2}, {FLT_MAX, -1}, FLT_MAX, 1, true, 0x00000000},
    // Limit +inf at distance 30: inf / inf is NaN.
    {"limit overflows to +inf at a finite distance",
     {0, 0, 0},
     {{0, 0, 30}, FLT_MAX},
     {FLT_MAX, 0.5f},
     FLT_MAX,
     0.75f,
     true,
     0x3F400000},
    {"huge camera and center coordinates cancel exactly",
     {FLT_MAX, -FLT_MAX, 0},
     {{FLT_MAX, -FLT_MAX, 30}, 2},
     {50, 0.5f},
     100,
     1,
     true,
     kBaseFade},
    {"camera and center at +inf: inf - inf is a NaN distance",
     {INFINITY, 0, 0},
     {{INFINITY, 0, 30}, 2},
     {50, 0.5f},
     100,
     0.75f,
     true,
     0x3F400000},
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
    auto read = [](const auto& array) {
        return host::CallRecord{Call::CheckRead, array.handleId(), array.version()};
    };
    auto write = [](const auto& array) {
        return host::CallRecord{Call::CheckWrite, array.handleId(), array.version()};
    };
    const auto& s = batchRun;
    const std::vector<host::CallRecord> accepted = {
        read(s.candidateIndices), read(s.instanceMasks),    read(s.instanceGroups),    read(s.boundingSpheres),
        read(s.distanceLimits),   read(s.instanceMatrices), write(s.batchMatrices),    read(s.fadeWeights),
        read(s.instanceParams),   read(s.instanceVectors),  read(s.secondaryMatrices), write(s.batchInstanceData),
        read(s.instanceScalars),  write(s.batchScalars),
    };
    std::vector<host::CallRecord> expected = accepted;                   // candidate 0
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
     indexOutOfRange(2, 2), 2, false, false, 0},
    {"candidate window narrowed below the count",
     [](BatchRun&, host::InstanceBatchJobData& d) { d.candidateIndices.maxIndex = 1; }, restrictedRange(2, 0, 1), 2,
     false, false, 0},
    {"instance index beyond instanceMatrices",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.instanceMatrices, 2);
         d = s.data();
     },
     indexOutOfRange(2, 2), 2, false, false, 0},
    {"batchMatrices too short",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.batchMatrices, 2);
         d = s.data();
     },
     indexOutOfRange(2, 2), 2, false, false, 0},
    {"batchInstanceData too short",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.batchInstanceData, 1);
         d = s.data();
     },
     indexOutOfRange(1, 1), 1, true, false, 0},
    {"batchScalars too short",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.batchScalars, 0);
         d = s.data();
     },
     indexOutOfRange(0, 0), 0, true, true, 0},
    {"batches empty",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.batches, 0);
         d = s.data();
     },
     indexOutOfRange(0, 0), 3, false, false, 0},
    {"batchCount empty",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.batchCount, 0);
         d = s.data();
     },
     indexOutOfRange(0, 0), 3, false, false, 1},
    {"batchCount window starting at 1", [](BatchRun&, host::InstanceBatchJobData& d) { d.batchCount.minIndex = 1; },
     restrictedRange(0, 1, 1), 3, false, false, 1},
    {"instance index beyond instanceMatrices in a later block",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.instanceMatrices, 1000);
         d = s.data();
     },
     indexOutOfRange(1000, 1000), 1000, false, false, 4, 1200},
    {"batchScalars too short in a later block",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.batchScalars, 700);
         d = s.data();
     },
     indexOutOfRange(700, 700), 700, true, true, 2, 1200},
    {"candidate window narrowed inside a later block",
     [](BatchRun&, host::InstanceBatchJobData& d) { d.candidateIndices.maxIndex = 899; },
     restrictedRange(900, 0, 899), 900, false, false, 3, 1200},
    {"batches full at the fourth cut",
     [](BatchRun& s, host::InstanceBatchJobData& d) {
         truncate(s.batches, 3);
         d = s.data();
     },
     indexOutOfRange(3, 3), 1000, false, false, 3, 1200},
};

TEST(InstanceBatchFailures, StopAtTheFailingCheckAndKeepEarlierOutputs) {
    for (const FailureCase& c : kFailureCases) {
        SCOPED_TRACE(c.name);
        BatchRun batchRun(c.instances, -1, c.instances / kBatch + 3);
        host::InstanceBatchJobData data = batchRun.data();
        c.prepare(batchRun, data);
        const Outcome outcome = run(data);
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->typeName, kIndexOutOfRange);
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
        EXPECT_EQ(outcome.failure->message, engineCheck(false, batchRun.instanceScalars.handleId()));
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
        EXPECT_EQ(outcome.failure->message, engineCheck(true, batchRun.batchMatrices.handleId()));
        expectUntouchedFrom(batchRun.batchMatrices, 0, "batchMatrices");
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

    const float packed[16] = {100, 101, 102, 201, 104, 105, 106, 202, 108, 109, 110, 203, fromBits(kBaseFade),
                              301, 302, 204};
    std::vector<Bits> expected(16);
    std::memcpy(expected.data(), packed, sizeof packed);
    EXPECT_EQ(words(batchRun.batchInstanceData[0]), expected);
    EXPECT_EQ(words(batchRun.batchMatrices[0]), words(batchRun.instanceMatrices[0]));
    EXPECT_EQ(words(batchRun.batchScalars[0]), (std::vector<Bits>{{0xFFC04321u}}));
}

}  // namespace
