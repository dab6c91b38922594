// SPDX-License-Identifier: MIT
// The engine's side of an instance batch run for the tests of the batch job:
// the run of N instances with its outputs preset to sentinels, one run through
// the real entry export, and what its output slots, batches and count must hold.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

#include "batch_model.h"
#include "buffers.h"
#include "engine.h"
#include "float_model.h"
#include "job_data/instance_batch.h"
#include "scheduler.h"
#include "support.h"

// Readable failure output for the engine's records.
namespace host {
inline void PrintTo(const BatchRange& b, std::ostream* os) { *os << "(" << b.start << ", " << b.end << ")"; }
inline void PrintTo(const CallRecord& c, std::ostream* os) {
    *os << (c.call == Call::CheckRead    ? "read"
            : c.call == Call::CheckWrite ? "write"
                                         : "other")
        << "(handle " << c.a << ")";
}
}  // namespace host

namespace batch_runs {

using host::BatchRange;
using host::BoundingSphere;
using host::Float2;
using host::Float4;
using host::HostArray;
using testing_support::Bits;

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr uint8_t kSentinelByte = 0xEE;
inline constexpr uint8_t kUnusedByte = 0xA5;
inline constexpr uint32_t kBaseFade = 0x3F589D8A;  // (52 - 30) / (52 * 0.5) = 0.84615386
inline constexpr int32_t kBatch = host::kInstanceBatchSize;

// A value's floats as bits, for comparisons that print in hex.
template <typename T>
inline std::vector<Bits> words(const T& value) {
    return float_model::wordsOf<Bits>(value);
}

template <typename T>
inline T filledWith(uint8_t byte) {
    T value;
    std::memset(&value, byte, sizeof value);
    return value;
}

template <typename T>
inline bool isSentinel(const T& value) {
    const T sentinel = filledWith<T>(kSentinelByte);
    return std::memcmp(&value, &sentinel, sizeof(T)) == 0;
}

template <typename T>
inline void expectUntouchedFrom(const HostArray<T>& array, int32_t from, const char* name) {
    for (int32_t i = from; i < array.length(); ++i)
        EXPECT_TRUE(isSentinel(array[static_cast<size_t>(i)])) << name << " element " << i << " was written";
}

template <typename T>
inline HostArray<T> sentinelArray(int32_t count) {
    return HostArray<T>(static_cast<size_t>(count), filledWith<T>(kSentinelByte));
}

template <typename T>
inline void fillWithSentinels(HostArray<T>& array) {
    std::fill(array.values().begin(), array.values().end(), filledWith<T>(kSentinelByte));
}

// Keeps the first `count` elements, so that any later index lies outside the
// array and its window.
template <typename T>
inline void truncate(HostArray<T>& array, int32_t count) {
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
        : InstanceBatchArrays(
              Sizes{instances, instances, slotCapacity < 0 ? instances + 2 : slotCapacity, batchCapacity}) {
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

inline Outcome run(const host::InstanceBatchJobData& data, bool recordCalls = false) {
    host::RunOptions options;
    options.recordCalls = recordCalls;
    host::RunReport report = host::runJob(testing_support::library().entry(host::Job::InstanceBatch), data, options);
    return {report.workers[0].failure, report.workers[0].calls};
}

inline Outcome run(const BatchRun& batchRun, bool recordCalls = false) { return run(batchRun.data(), recordCalls); }

inline void expectCompleted(const Outcome& outcome) {
    ASSERT_FALSE(outcome.failure) << outcome.failure->typeName << ": " << outcome.failure->message;
}

// The packed block of instance e as the engine reads it.
inline std::vector<Bits> expectedPacked(const BatchRun& s, int32_t e, uint32_t fade) {
    const auto i = static_cast<size_t>(e);
    return words(batch_model::packedBlock(s.secondaryMatrices[i], s.instanceVectors[i], s.instanceParams[i], fade));
}

inline void expectMatrixAt(const BatchRun& s, int32_t slot, int32_t e) {
    EXPECT_EQ(words(s.batchMatrices[static_cast<size_t>(slot)]), words(s.instanceMatrices[static_cast<size_t>(e)]))
        << "matrix of slot " << slot;
}

inline void expectPackedAt(const BatchRun& s, int32_t slot, int32_t e, uint32_t fade) {
    EXPECT_EQ(words(s.batchInstanceData[static_cast<size_t>(slot)]), expectedPacked(s, e, fade))
        << "packed data of slot " << slot;
}

inline void expectScalarAt(const BatchRun& s, int32_t slot, int32_t e) {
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
inline void expectSlots(const BatchRun& s, const std::vector<SlotOf>& written,
                        const std::vector<BatchRange>& batches) {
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
inline void expectOutputs(const BatchRun& s, const std::vector<int32_t>& accepted,
                          const std::vector<BatchRange>& batches) {
    std::vector<SlotOf> slots;
    for (int32_t e : accepted)
        slots.push_back({e, kBaseFade});
    expectSlots(s, slots, batches);
}

}  // namespace batch_runs
