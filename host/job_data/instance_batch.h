// SPDX-License-Identifier: MIT
// The instance batch job's records as the engine fills and reads them (the
// published layouts of renderjobs.h), under the stand-in's names, and the
// engine-owned arrays of one run, for tests, benchmarks and the scene command.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "buffers.h"
#include "generators.h"
#include "records.h"

namespace host {

using InstanceBatchJobData = RenderjobsInstanceBatchJobData;

// Laid out like a Matrix4x4: secondary columns 0-2 (x, y, z) with the instance
// vector's x, y, z in their w lanes, then fade factor, params x, y and vector w.
using PackedInstanceData = RenderjobsPackedInstanceData;

// Output slots start to end - 1.
using BatchRange = RenderjobsBatchRange;

inline constexpr int32_t kInstanceBatchSize = RENDERJOBS_BATCH_SIZE;

// The engine-owned arrays of one run, each exactly as long as asked and
// zero-filled: the per-instance inputs, the candidate list, the per-slot
// outputs, the batches and the batch count.
struct InstanceBatchArrays {
    struct Sizes {
        int32_t instances = 0;
        int32_t candidates = 0;
        int32_t slots = 0;
        int32_t batches = 0;
        // false: instanceMatrices and boundingSpheres stay empty, for a caller
        // whose job data names the transform job's outputs instead, as an
        // engine hands them on.
        bool transformOutputs = true;
    };
    // What a run takes beside its buffers.
    struct Parameters {
        Float3 cameraPosition{0, 0, 0};
        uint64_t acceptMask = 0;
        uint32_t groupMask = 0;
        std::optional<int32_t> candidateCount;  // default: the candidate list's length
        float distanceCap = 0;
    };
    // Seen from the origin with cap 100, accepting mask bit 0 and group 0: with
    // acceptEveryInstance, every instance within 48 of the origin passes.
    static constexpr Parameters kAcceptingAll{{0, 0, 0}, 1, 1, std::nullopt, 100};

    explicit InstanceBatchArrays(const Sizes& sizes)
        : instanceMatrices(count(sizes.transformOutputs ? sizes.instances : 0)),
          secondaryMatrices(count(sizes.instances)),
          distanceLimits(count(sizes.instances)),
          instanceParams(count(sizes.instances)),
          instanceVectors(count(sizes.instances)),
          instanceGroups(count(sizes.instances)),
          instanceMasks(count(sizes.instances)),
          fadeWeights(count(sizes.instances)),
          boundingSpheres(count(sizes.transformOutputs ? sizes.instances : 0)),
          instanceScalars(count(sizes.instances)),
          candidateIndices(count(sizes.candidates)),
          batchMatrices(count(sizes.slots)),
          batchInstanceData(count(sizes.slots)),
          batchScalars(count(sizes.slots)),
          batches(count(sizes.batches)),
          batchCount(1) {}

    // Every instance in mask bit 0 and group 0, with limits (50, 0.5) and
    // weight 1.
    void acceptEveryInstance() {
        std::fill(distanceLimits.values().begin(), distanceLimits.values().end(), Float2{50, 0.5f});
        std::fill(instanceMasks.values().begin(), instanceMasks.values().end(), 1);
        std::fill(instanceGroups.values().begin(), instanceGroups.values().end(), 0);
        std::fill(fadeWeights.values().begin(), fadeWeights.values().end(), 1.0f);
    }

    // Every buffer over its whole array. The bytes the job never reads (the
    // record's and every buffer's unused fields) hold `unreadByte`, so that a
    // test can see them read.
    InstanceBatchJobData jobData(const Parameters& p, unsigned char unreadByte = 0) const {
        InstanceBatchJobData d;
        std::memset(&d, unreadByte, sizeof d);
        const auto buffer = [unreadByte](const auto& array) {
            JobBuffer b = array.buffer();
            std::memset(&b.unused0, unreadByte, sizeof b.unused0);
            std::memset(&b.unused1, unreadByte, sizeof b.unused1);
            return b;
        };
        d.instanceMatrices = buffer(instanceMatrices);
        d.secondaryMatrices = buffer(secondaryMatrices);
        d.distanceLimits = buffer(distanceLimits);
        d.instanceParams = buffer(instanceParams);
        d.instanceVectors = buffer(instanceVectors);
        d.instanceGroups = buffer(instanceGroups);
        d.instanceMasks = buffer(instanceMasks);
        d.fadeWeights = buffer(fadeWeights);
        d.boundingSpheres = buffer(boundingSpheres);
        d.instanceScalars = buffer(instanceScalars);
        d.cameraPosition = p.cameraPosition;
        d.acceptMask = p.acceptMask;
        d.groupMask = p.groupMask;
        d.candidateIndices = buffer(candidateIndices);
        d.candidateCount = p.candidateCount.value_or(candidateIndices.length());
        d.distanceCap = p.distanceCap;
        d.batchMatrices = buffer(batchMatrices);
        d.batchInstanceData = buffer(batchInstanceData);
        d.batchScalars = buffer(batchScalars);
        d.batches = buffer(batches);
        d.batchCount = buffer(batchCount);
        return d;
    }

    // FNV-1a over the outputs' bytes: slot matrices, packed blocks, slot
    // scalars, batches, batch count.
    uint64_t outputDigest() const {
        Fnv1a digest;
        digest.add(batchMatrices);
        digest.add(batchInstanceData);
        digest.add(batchScalars);
        digest.add(batches);
        digest.add(batchCount);
        return digest.value;
    }

    HostArray<Matrix4x4> instanceMatrices;
    HostArray<Matrix4x4> secondaryMatrices;
    HostArray<Float2> distanceLimits;
    HostArray<Float2> instanceParams;
    HostArray<Float4> instanceVectors;
    HostArray<int32_t> instanceGroups;
    HostArray<uint64_t> instanceMasks;
    HostArray<float> fadeWeights;
    HostArray<BoundingSphere> boundingSpheres;
    HostArray<float> instanceScalars;
    HostArray<int32_t> candidateIndices;
    HostArray<Matrix4x4> batchMatrices;
    HostArray<PackedInstanceData> batchInstanceData;
    HostArray<float> batchScalars;
    HostArray<BatchRange> batches;
    HostArray<int32_t> batchCount;

private:
    static size_t count(int32_t n) { return static_cast<size_t>(n); }
};

}  // namespace host

inline bool operator==(const RenderjobsBatchRange& a, const RenderjobsBatchRange& b) {
    return a.start == b.start && a.end == b.end;
}
