// SPDX-License-Identifier: MIT
#include "jobs/batch/instance_batch_job.h"

#include <cstdint>

#include "frame/job_buffer.h"
#include "frame/path_counts.h"
#include "frame/wrappers.h"
#include "jobs/batch/block_read_ahead.h"
#include "jobs/batch/packed_lanes.h"
#include "math/lanes.h"

namespace renderjobs {
namespace {

using batch_blocks::BlockFacts;
using batch_blocks::elementsOf;
using batch_blocks::establishFacts;
using batch_blocks::TestedBlock;
using batch_blocks::testBlock;
using batch_lanes::distanceBetween;
using batch_lanes::distanceLimit;
using batch_lanes::fadeFactor;
using batch_lanes::packedColumn;
using batch_lanes::packedLastColumn;

// How a block's outputs are written: plain stores, or streamed past the caches
// and fenced at the end of the block (block_read_ahead.h, 8). Each also names
// the counted path of its blocks.
struct PlainStores {
    static constexpr CountedPath kBlockPath = kBatchPlainBlocks;
    static void floats(float* to, Vec4 a) { storeLanes(to, a); }
    static void scalar(float* to, float x) { *to = x; }
    // A bit-exact copy.
    static void matrix(Matrix4x4& out, const Matrix4x4& in) { __builtin_memcpy(&out, &in, sizeof out); }
    static void fence() {}
};
struct StreamingStores {
    static constexpr CountedPath kBlockPath = kBatchStreamedBlocks;
    static void floats(float* to, Vec4 a) { streamLanes(to, a); }
    static void scalar(float* to, float x) { streamFloat(to, x); }
    static void matrix(Matrix4x4& out, const Matrix4x4& in) {
        for (int k = 0; k < 4; ++k)
            floats(&out.c[k].x, loadLanes<Vec4>(&in.c[k].x));
    }
    static void fence() { fenceStreams(); }
};

// The packed block: columns 0-2 of the secondary matrix (x, y, z only) with
// the vector's x, y, z in their w lanes, then the fade factor, the params and
// the vector's w.
template <typename Stores = PlainStores>
inline void storePacked(PackedInstanceData& out, const Matrix4x4& secondary, Vec4 vector, const Float2& params,
                        float fade) {
    float* to = &out.secondaryColumn0.x;
    Stores::floats(to + 0, packedColumn<0>(secondary.c[0], vector));
    Stores::floats(to + 4, packedColumn<1>(secondary.c[1], vector));
    Stores::floats(to + 8, packedColumn<2>(secondary.c[2], vector));
    Stores::floats(to + 12, packedLastColumn(fade, params, vector));
}

// slot, batchStart and batchTotal of the walk. slot counts the accepted
// instances and never exceeds the candidate index that produced it, so slot + 1
// <= candidateCount and every running value stays within int32. The batch test
// subtracts (slot - batchStart) rather than comparing slot with batchStart +
// 250, which could overflow.
struct Walk {
    int32_t slot = 0;
    int32_t batchStart = 0;
    int32_t batchTotal = 0;

    // Slots left before the open batch is full.
    int32_t room() const { return kBatchSize - (slot - batchStart); }
};

// Closes the open batch [batchStart, slot) as batch batchTotal.
inline void closeBatch(const InstanceBatchJobData& data, Walk& walk) {
    writeElement<BatchRange>(data.batches, walk.batchTotal) = BatchRange{walk.batchStart, walk.slot};
    ++walk.batchTotal;
    walk.batchStart = walk.slot;
}

// After each accepted instance (or run of them): every 250 slots close a batch.
inline void closeFullBatch(const InstanceBatchJobData& data, Walk& walk) {
    if (walk.room() <= 0)
        closeBatch(data, walk);
}

// One candidate, every access behind its own bounds and safety check in step
// order; a failing check ends the run there.
inline void runCandidate(const InstanceBatchJobData& data, int32_t i, Walk& walk) {
    const int32_t e = readElement<int32_t>(data.candidateIndices, i);

    // Cheapest tests first: a candidate that fails one reads nothing else.
    if ((readElement<uint64_t>(data.instanceMasks, e) & data.acceptMask) == 0)
        return;
    const uint32_t group = static_cast<uint32_t>(readElement<int32_t>(data.instanceGroups, e)) & 31u;
    if (((data.groupMask >> group) & 1u) == 0)
        return;

    const BoundingSphere& sphere = readElement<BoundingSphere>(data.boundingSpheres, e);
    const Float3 center = sphere.center;
    const float radius = sphere.radius;
    const Float2 limits = readElement<Float2>(data.distanceLimits, e);

    // A NaN on either side compares false and keeps the candidate.
    const Float3& camera = data.cameraPosition;
    const float distance = distanceBetween(camera.x, camera.y, camera.z, center.x, center.y, center.z);
    const float limit = distanceLimit(radius, limits.x, data.distanceCap);
    if (distance > limit)
        return;

    const Matrix4x4 matrix = readElement<Matrix4x4>(data.instanceMatrices, e);
    writeElement<Matrix4x4>(data.batchMatrices, walk.slot) = matrix;

    const float weight = readElement<float>(data.fadeWeights, e);
    const Float2 params = readElement<Float2>(data.instanceParams, e);
    const Vec4 vector = load(readElement<Float4>(data.instanceVectors, e));
    const Matrix4x4& secondary = readElement<Matrix4x4>(data.secondaryMatrices, e);
    storePacked(writeElement<PackedInstanceData>(data.batchInstanceData, walk.slot), secondary, vector, params,
                fadeFactor(distance, limit, limits.y, weight));

    const float scalar = readElement<float>(data.instanceScalars, e);
    writeElement<float>(data.batchScalars, walk.slot) = scalar;

    ++walk.slot;
    closeFullBatch(data, walk);
}

// The outputs of a tested block, slot after slot, with the batch cuts between
// them made by their own checks (block_read_ahead.h, 5).
template <typename Stores>
void writeBlock(const InstanceBatchJobData& data, TestedBlock& block, Walk& walk) {
    countPath(Stores::kBlockPath);
    const Matrix4x4* matrices = elementsOf<Matrix4x4>(data.instanceMatrices);
    const float* weights = elementsOf<float>(data.fadeWeights);
    const Float2* params = elementsOf<Float2>(data.instanceParams);
    const Float4* vectors = elementsOf<Float4>(data.instanceVectors);
    const Matrix4x4* secondaries = elementsOf<Matrix4x4>(data.secondaryMatrices);
    const float* scalars = elementsOf<float>(data.instanceScalars);
    auto* outMatrices = static_cast<Matrix4x4*>(data.batchMatrices.elements);
    auto* outPacked = static_cast<PackedInstanceData*>(data.batchInstanceData.elements);
    auto* outScalars = static_cast<float*>(data.batchScalars.elements);
    const int32_t accepted = block.accepted;
    const int32_t* instance = block.instance;

    // The fade factors first, four instances at a time, in place of the
    // distances.
    float* fades = block.distance;
    for (int32_t k = 0; k < accepted; k += 4) {
        const Vec4 weight =
            vec4(weights[instance[k]], weights[instance[k + 1]], weights[instance[k + 2]], weights[instance[k + 3]]);
        storeLanes(fades + k, fadeFactor(loadLanes<Vec4>(block.distance + k), loadLanes<Vec4>(block.limit + k),
                                         loadLanes<Vec4>(block.fadeStart + k), weight));
    }

    // Runs of slots up to the next batch cut.
    Walk w = walk;
    int32_t k = 0;
    while (k < accepted) {
        const int32_t room = w.room();
        const int32_t runEnd = accepted - k < room ? accepted : k + room;
        Matrix4x4* toMatrix = outMatrices + w.slot;
        PackedInstanceData* toPacked = outPacked + w.slot;
        float* toScalar = outScalars + w.slot;
        w.slot += runEnd - k;
        for (; k < runEnd; ++k) {
            const int32_t e = instance[k];
            Stores::matrix(*toMatrix++, matrices[e]);
            storePacked<Stores>(*toPacked++, secondaries[e], load(vectors[e]), params[e], fades[k]);
            Stores::scalar(toScalar++, scalars[e]);
        }
        closeFullBatch(data, w);
    }
    walk = w;
    Stores::fence();
}

void runCandidates(const InstanceBatchJobData& data, int32_t begin, int32_t end, Walk& walk) {
    for (int32_t i = begin; i < end; ++i) {
        countPath(kBatchOne);
        runCandidate(data, i, walk);
    }
}

void runInstanceBatch(const InstanceBatchJobData& data) {
    const int32_t candidateCount = data.candidateCount;
    Walk walk;

    BlockFacts facts{};
    if (candidateCount > 0)
        facts = establishFacts(data);
    // When outputs are streamed: kStreamingCandidates (instance_batch_job.h).
    // Outputs that would not stay in the caches anyway are then not read first.
    const bool streaming =
        candidateCount >= kStreamingCandidates && ((reinterpret_cast<uintptr_t>(data.batchMatrices.elements) |
                                                    reinterpret_cast<uintptr_t>(data.batchInstanceData.elements)) &
                                                   15u) == 0;
    TestedBlock block;
    int32_t next = 0;  // first candidate not yet run
    while (next < candidateCount) {
        if (!facts.usable) {
            runCandidates(data, next, candidateCount, walk);
            break;
        }
        const int32_t remaining = candidateCount - next;
        const int32_t end = next + (remaining < kBlockCandidates ? remaining : kBlockCandidates);
        if (testBlock(data, facts, next, end, walk.slot, block)) {
            if (streaming)
                writeBlock<StreamingStores>(data, block, walk);
            else
                writeBlock<PlainStores>(data, block, walk);
        } else {
            runCandidates(data, next, end, walk);
            facts = establishFacts(data);
        }
        next = end;
    }

    if (walk.slot != walk.batchStart)
        closeBatch(data, walk);
    writeElement<int32_t>(data.batchCount, 0) = walk.batchTotal;
}

}  // namespace

void runInstanceBatchJob(const EntryArguments& entry) {
    runSingle(entry, [&] { runInstanceBatch(*static_cast<const InstanceBatchJobData*>(entry.jobData)); });
}

}  // namespace renderjobs
