// SPDX-License-Identifier: MIT
// How the instance batch job reads ahead of its writes. Most runs never fail a
// check and never call the engine; for them the walk goes by blocks of
// kBlockCandidates candidates (instance_batch_job.h). A block is first tested
// (testBlock): the checks of all its accesses are evaluated as predicates
// (window comparisons and masked version-word comparisons, which neither fail
// nor call anything) and the three tests are made, which only reads. Only when
// every predicate holds does the block write its accepted instances, in
// candidate order, through the same formulas (writeBlock, in
// instance_batch_job.cpp). Otherwise the whole block, from its first
// candidate, runs one candidate at a time, which makes every check, engine
// call and failure as the walk without blocks does; the abandoned test left
// nothing behind.
//
// A tested block's outputs and engine calls are exactly those of one candidate
// at a time, because:
// 1. a passing check calls nothing and changes nothing, so only failing or
//    engine-calling checks can tell the two walks apart, and a block with any
//    such check (a predicate that does not hold) runs one candidate at a time;
// 2. the writes reach nothing that a later check or test reads: no output
//    window overlaps an input window, the job data or a version word
//    (establishFacts);
// 3. nothing but an engine call changes the job data, the inputs or the
//    windows, so the facts of (2) hold until a block runs one candidate at a
//    time, after which they are established again;
// 4. the version words are the engine's and may change at any time: they are
//    compared again for every block (versionsMatch);
// 5. the batch cuts and the batch count are written with their own checks, in
//    the same order as one candidate at a time: the cuts between a block's
//    slots, the count after the walk (so neither is among kBlockBuffers);
// 6. a window predicate is one unsigned comparison, exact only for a window
//    that is not empty; with an empty window the walk stays one candidate at a
//    time, which fails (or not) exactly where it must;
// 7. a block reads no element that one candidate at a time leaves unread, each
//    only after its window predicate (a group only where the mask passed, a
//    payload only where all three tests passed, and then only to prefetch it),
//    so that a window ending at the last element the walk reaches never sends
//    a block one candidate at a time;
// 8. streamed outputs are fenced before their block ends, so that nothing
//    after it, a failure included, can reach the engine ahead of them.
//
// Long blocks measure faster on large runs than short ones: the processor
// fetches each array's stream best when a pass keeps to it for long (512
// candidates keep the tested block at 8 KB of stack).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/records.h"
#include "frame/job_buffer.h"
#include "jobs/batch/instance_batch_job.h"
#include "jobs/batch/packed_lanes.h"
#include "math/lanes.h"

namespace renderjobs::batch_blocks {
// Internal to instance_batch_job.cpp, its one includer, as when this text was
// part of it: the compiler then makes the inlining choices the instruction
// counts are pinned for (icount). With external linkage it keeps testBlock a
// call of its own, and batch_mostly_rejected runs 9% more instructions.
namespace {

using batch_lanes::distanceBetween;
using batch_lanes::distanceLimit;

// [min, max] as the bounds check compares them.
struct Window {
    int32_t min;
    int32_t max;
};

inline Window windowOf(const JobBuffer& buffer) { return {buffer.minIndex, buffer.maxIndex}; }

inline Window intersect(Window a, Window b) { return {a.min > b.min ? a.min : b.min, a.max < b.max ? a.max : b.max}; }

inline bool isEmpty(Window w) { return w.max < w.min; }

// The bounds check's two signed comparisons as one, for a window that is not
// empty (6): index - min, taken modulo 2^32, is at most max - min exactly when
// min <= index <= max.
inline bool inside(Window w, int32_t index) {
    return static_cast<uint32_t>(index) - static_cast<uint32_t>(w.min) <=
           static_cast<uint32_t>(w.max) - static_cast<uint32_t>(w.min);
}

// Byte range [begin, end) of a buffer's window; empty for an empty window.
struct ByteRange {
    uintptr_t begin;
    uintptr_t end;
};

inline ByteRange bytesOf(const JobBuffer& buffer, size_t elementSize) {
    if (buffer.maxIndex < buffer.minIndex)
        return {0, 0};
    const auto base = reinterpret_cast<uintptr_t>(buffer.elements);
    const auto first =
        static_cast<uintptr_t>(static_cast<intptr_t>(buffer.minIndex) * static_cast<intptr_t>(elementSize));
    const auto last =
        static_cast<uintptr_t>((static_cast<intptr_t>(buffer.maxIndex) + 1) * static_cast<intptr_t>(elementSize));
    return {base + first, base + last};
}

inline bool overlaps(ByteRange a, ByteRange b) { return a.begin < b.end && b.begin < a.end; }

// The windows the block predicates compare with, and whether blocks may be
// used at all: (2) holds for this job data and (6) for every window. Each
// window is the intersection of those of the buffers that kBlockBuffers
// assigns to it, every index before the first.
inline constexpr Window kEveryIndex{INT32_MIN, INT32_MAX};
struct BlockFacts {
    bool usable = false;
    Window candidates = kEveryIndex;  // for a candidate index i
    Window masks = kEveryIndex;       // for an instance index e
    Window groups = kEveryIndex;      // for e, where the mask passed
    Window distance = kEveryIndex;    // for e, where the group passed
    Window payload = kEveryIndex;     // for e, where all three tests passed
    Window slots = kEveryIndex;       // for an output slot
};

// The buffers that blocks read (their read version mask) and write (their
// write version mask), with their element sizes and the window of the facts
// their own narrows (none for the batches: (5)).
struct BlockBuffer {
    JobBuffer InstanceBatchJobData::*buffer;
    uint32_t versionMask;
    size_t elementSize;
    Window BlockFacts::*window;
};
constexpr BlockBuffer kBlockBuffers[] = {
    {&InstanceBatchJobData::candidateIndices, kReadVersionMask, sizeof(int32_t), &BlockFacts::candidates},
    {&InstanceBatchJobData::instanceMasks, kReadVersionMask, sizeof(uint64_t), &BlockFacts::masks},
    {&InstanceBatchJobData::instanceGroups, kReadVersionMask, sizeof(int32_t), &BlockFacts::groups},
    {&InstanceBatchJobData::boundingSpheres, kReadVersionMask, sizeof(BoundingSphere), &BlockFacts::distance},
    {&InstanceBatchJobData::distanceLimits, kReadVersionMask, sizeof(Float2), &BlockFacts::distance},
    {&InstanceBatchJobData::instanceMatrices, kReadVersionMask, sizeof(Matrix4x4), &BlockFacts::payload},
    {&InstanceBatchJobData::fadeWeights, kReadVersionMask, sizeof(float), &BlockFacts::payload},
    {&InstanceBatchJobData::instanceParams, kReadVersionMask, sizeof(Float2), &BlockFacts::payload},
    {&InstanceBatchJobData::instanceVectors, kReadVersionMask, sizeof(Float4), &BlockFacts::payload},
    {&InstanceBatchJobData::secondaryMatrices, kReadVersionMask, sizeof(Matrix4x4), &BlockFacts::payload},
    {&InstanceBatchJobData::instanceScalars, kReadVersionMask, sizeof(float), &BlockFacts::payload},
    {&InstanceBatchJobData::batchMatrices, kWriteVersionMask, sizeof(Matrix4x4), &BlockFacts::slots},
    {&InstanceBatchJobData::batchInstanceData, kWriteVersionMask, sizeof(PackedInstanceData), &BlockFacts::slots},
    {&InstanceBatchJobData::batchScalars, kWriteVersionMask, sizeof(float), &BlockFacts::slots},
    {&InstanceBatchJobData::batches, kWriteVersionMask, sizeof(BatchRange), nullptr},
};

BlockFacts establishFacts(const InstanceBatchJobData& data) {
    BlockFacts facts;
    for (const BlockBuffer& b : kBlockBuffers) {
        if (b.window != nullptr)
            facts.*b.window = intersect(facts.*b.window, windowOf(data.*b.buffer));
    }
    bool usable = true;
    for (const BlockBuffer& b : kBlockBuffers) {
        if (b.window != nullptr)
            usable &= !isEmpty(facts.*b.window);
    }
    const ByteRange jobData{reinterpret_cast<uintptr_t>(&data), reinterpret_cast<uintptr_t>(&data) + sizeof data};
    for (const BlockBuffer& out : kBlockBuffers) {
        if (out.versionMask != kWriteVersionMask)
            continue;
        const ByteRange written = bytesOf(data.*out.buffer, out.elementSize);
        usable &= !overlaps(written, jobData);
        for (const BlockBuffer& other : kBlockBuffers) {
            if (other.versionMask == kReadVersionMask)
                usable &= !overlaps(written, bytesOf(data.*other.buffer, other.elementSize));
            const auto word = reinterpret_cast<uintptr_t>((data.*other.buffer).safety.versionWord);
            usable &= !overlaps(written, {word, word + sizeof(int32_t)});
        }
    }
    facts.usable = usable;
    return facts;
}

// Every read and write check that a block can make would pass without calling
// the engine (4).
inline bool versionsMatch(const InstanceBatchJobData& data) {
    for (const BlockBuffer& b : kBlockBuffers) {
        if (!versionMatches((data.*b.buffer).safety, b.versionMask))
            return false;
    }
    return true;
}

template <typename T>
inline const T* elementsOf(const JobBuffer& buffer) {
    return static_cast<const T*>(buffer.elements);
}

// The cache line of an element's first byte, and of its last one for the
// elements that may straddle two lines.
template <typename T>
inline void prefetchElement(const T* element, size_t bytes = sizeof(T)) {
    const char* first = reinterpret_cast<const char*>(element);
    __builtin_prefetch(first);
    if (bytes > 16)
        __builtin_prefetch(first + bytes - 1);
}

// The accepted candidates of a tested block, with what their outputs need of
// the tests; `distance` receives the fade factors before the block is written.
// Entries past `accepted`, up to a multiple of four, repeat the last accepted
// instance with a harmless distance 0, limit 1 and fade start 0 (padToLanes),
// so that fade factors go four at a time without reading anything new.
// `instance` first holds the candidates that pass the mask and group tests.
struct TestedBlock {
    int32_t accepted;
    int32_t instance[kBlockCandidates];
    float distance[kBlockCandidates];
    float limit[kBlockCandidates];
    float fadeStart[kBlockCandidates];
};
static_assert(kBlockCandidates % 4 == 0);

// Mask and group tests of candidates [begin, end), which take no branch on what
// they test: every candidate's instance is stored at passed[count] and only
// those that pass are counted. A candidate whose mask failed reads `noGroup`
// for its group (7). Returns how many passed, or -1 when a check would not
// pass silently.
[[gnu::always_inline]] inline int32_t maskAndGroupPass(const InstanceBatchJobData& data, const BlockFacts& facts,
                                                       int32_t begin, int32_t end, int32_t* passed) {
    const int32_t* candidates = elementsOf<int32_t>(data.candidateIndices);
    const uint64_t* masks = elementsOf<uint64_t>(data.instanceMasks);
    const int32_t* groups = elementsOf<int32_t>(data.instanceGroups);
    const uint64_t acceptMask = data.acceptMask;
    const uint32_t groupMask = data.groupMask;
    const int32_t noGroup = 0;
    int32_t passedCount = 0;
    for (int32_t i = begin; i < end; ++i) {
        const int32_t e = candidates[i];
        if (!inside(facts.masks, e))
            return -1;
        const bool maskPasses = (masks[e] & acceptMask) != 0;
        if (maskPasses & !inside(facts.groups, e))
            return -1;
        const int32_t* groupAt = maskPasses ? groups + e : &noGroup;
        const uint32_t group = static_cast<uint32_t>(*groupAt) & 31u;
        const bool groupPasses = maskPasses & (((groupMask >> group) & 1u) != 0);
        passed[passedCount] = e;
        passedCount += groupPasses ? 1 : 0;
    }
    return passedCount;
}

// The payload lines of an accepted instance, asked for while the block is
// tested (7): even where an instance continues the streams of the one before,
// the processor's own stream prefetch left most of these lines to miss in the
// write pass.
[[gnu::always_inline]] inline void prefetchPayload(const InstanceBatchJobData& data, int32_t e) {
    prefetchElement(elementsOf<Matrix4x4>(data.instanceMatrices) + e);
    prefetchElement(elementsOf<float>(data.fadeWeights) + e);
    prefetchElement(elementsOf<Float2>(data.instanceParams) + e);
    prefetchElement(elementsOf<Float4>(data.instanceVectors) + e);
    prefetchElement(elementsOf<Matrix4x4>(data.secondaryMatrices) + e, 11 * sizeof(float));
    prefetchElement(elementsOf<float>(data.instanceScalars) + e);
}

// Distance test of the passedCount instances in block.instance, four side by
// side; the lanes past the last one repeat it, whose sphere and limits are read
// anyway. Accepted instances are compacted in place with what their outputs
// need (entry k is read before any entry k or later is written) and their
// payload lines asked for. Returns how many were accepted, or -1 when a check
// would not pass silently.
[[gnu::always_inline]] inline int32_t distancePass(const InstanceBatchJobData& data, const BlockFacts& facts,
                                                   int32_t passedCount, TestedBlock& block) {
    const int32_t* passed = block.instance;
    const BoundingSphere* spheres = elementsOf<BoundingSphere>(data.boundingSpheres);
    const Float2* limits = elementsOf<Float2>(data.distanceLimits);
    const Vec4 cameraX = lanesOf<Vec4>(data.cameraPosition.x);
    const Vec4 cameraY = lanesOf<Vec4>(data.cameraPosition.y);
    const Vec4 cameraZ = lanesOf<Vec4>(data.cameraPosition.z);
    const Vec4 distanceCap = lanesOf<Vec4>(data.distanceCap);
    int32_t accepted = 0;
    for (int32_t k = 0; k < passedCount; k += 4) {
        const int32_t lanes = passedCount - k < 4 ? passedCount - k : 4;
        int32_t e[4];
        for (int32_t j = 0; j < 4; ++j) {
            e[j] = passed[k + (j < lanes ? j : lanes - 1)];
            if (!inside(facts.distance, e[j]))
                return -1;
        }
        Vec4 centerX = loadLanes<Vec4>(&spheres[e[0]].center.x);
        Vec4 centerY = loadLanes<Vec4>(&spheres[e[1]].center.x);
        Vec4 centerZ = loadLanes<Vec4>(&spheres[e[2]].center.x);
        Vec4 radius = loadLanes<Vec4>(&spheres[e[3]].center.x);
        transpose(centerX, centerY, centerZ, radius);
        const Vec4 maxDistance = vec4(limits[e[0]].x, limits[e[1]].x, limits[e[2]].x, limits[e[3]].x);
        const Vec4 fadeStart = vec4(limits[e[0]].y, limits[e[1]].y, limits[e[2]].y, limits[e[3]].y);

        const Vec4 distance = distanceBetween(cameraX, cameraY, cameraZ, centerX, centerY, centerZ);
        const Vec4 limit = distanceLimit(radius, maxDistance, distanceCap);
        const int skipped = laneBits(greaterLanes(distance, limit));

        float distances[4];
        float limitValues[4];
        float fadeStarts[4];
        storeLanes(distances, distance);
        storeLanes(limitValues, limit);
        storeLanes(fadeStarts, fadeStart);
        for (int32_t j = 0; j < lanes; ++j) {
            const bool accept = ((skipped >> j) & 1) == 0;
            if (accept & !inside(facts.payload, e[j]))
                return -1;
            if (accept)
                prefetchPayload(data, e[j]);
            block.instance[accepted] = e[j];
            block.distance[accepted] = distances[j];
            block.limit[accepted] = limitValues[j];
            block.fadeStart[accepted] = fadeStarts[j];
            accepted += accept ? 1 : 0;
        }
    }
    return accepted;
}

[[gnu::always_inline]] inline void padToLanes(TestedBlock& block) {
    const int32_t accepted = block.accepted;
    for (int32_t k = accepted; k % 4 != 0; ++k) {
        block.instance[k] = block.instance[accepted - 1];
        block.distance[k] = 0.0f;
        block.limit[k] = 1.0f;
        block.fadeStart[k] = 0.0f;
    }
}

// Candidates [begin, end) through their checks, as predicates, and their
// tests; the accepted ones go to `block`. False when some check would not pass
// silently: then nothing is to be written for the block and it runs one
// candidate at a time.
bool testBlock(const InstanceBatchJobData& data, const BlockFacts& facts, int32_t begin, int32_t end,
               int32_t firstSlot, TestedBlock& block) {
    if (!versionsMatch(data) || !inside(facts.candidates, begin) || !inside(facts.candidates, end - 1))
        return false;
    const int32_t passedCount = maskAndGroupPass(data, facts, begin, end, block.instance);
    if (passedCount < 0)
        return false;
    const int32_t accepted = distancePass(data, facts, passedCount, block);
    if (accepted < 0)
        return false;
    // The slots the block fills, firstSlot .. firstSlot + accepted - 1.
    if (accepted > 0 && (!inside(facts.slots, firstSlot) || !inside(facts.slots, firstSlot + (accepted - 1))))
        return false;
    block.accepted = accepted;
    padToLanes(block);
    return true;
}

}  // namespace
}  // namespace renderjobs::batch_blocks
