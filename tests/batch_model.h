// SPDX-License-Identifier: MIT
// The instance batch job's steps one candidate at a time, in scalar code: the
// packed block an accepted instance is written as, and the walk over the
// candidates with every bounds, read and write check in the job's order, which
// says what a run writes, which engine calls it makes and where it fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"
#include "failure_texts.h"
#include "job_data/instance_batch.h"
#include "support.h"

namespace batch_model {

using host::BatchRange;
using host::Float2;
using host::Float4;
using host::Matrix4x4;

// The packed block of an instance, as 16 floats: the first three floats of each
// of the secondary matrix's first three columns, each followed by one float of
// the vectors, then the fade factor, the two params and the vectors' last float.
inline std::array<float, 16> packedBlock(const Matrix4x4& m, const Float4& v, const Float2& p, uint32_t fade) {
    return {m.c[0].x,
            m.c[0].y,
            m.c[0].z,
            v.x,  //
            m.c[1].x,
            m.c[1].y,
            m.c[1].z,
            v.y,  //
            m.c[2].x,
            m.c[2].y,
            m.c[2].z,
            v.z,  //
            testing_support::fromBits(fade),
            p.x,
            p.y,
            v.w};
}

// How an instance fares at the three tests.
enum class Fate { Accepted, MaskFails, GroupFails, DistanceFails };

// Where a run stops: a candidate index, the candidate count for a check after
// the walk, or kCompletes.
inline constexpr int32_t kCompletes = -1;

// The stand-in's safety record of a buffer, found as the engine finds it:
// through the version word the handle points at.
inline host::SafetyRecord& recordOf(const host::JobBuffer& buffer) {
    return *reinterpret_cast<host::SafetyRecord*>(buffer.safety.versionWord);
}

// The job's steps one candidate at a time, written out here: every access
// behind the bounds check of its index on the window of `d` and then its read
// or write check of the version word, the candidates' fates deciding where
// each one stops. What it writes, the engine calls it makes and the failure it
// ends in are what the job must do for the same job data. Accepted instances
// all have the base fade.
struct StepWalk {
    std::vector<int32_t> slots;    // the instance written whole into each slot
    int32_t partialInstance = -1;  // whose outputs the next slot partly holds
    bool partialMatrix = false;
    bool partialPacked = false;
    std::vector<BatchRange> batches;
    bool countWritten = false;
    std::vector<host::CallRecord> calls;
    std::optional<host::Failure> failure;
    int32_t failedAt = kCompletes;  // where it stopped
};

inline StepWalk walkOneAtATime(const host::InstanceBatchJobData& d, const std::vector<Fate>& fates) {
    StepWalk w;
    int32_t at = 0;
    // False once the access failed and the run has ended.
    auto passes = [&](const host::JobBuffer& b, int32_t index, bool write) {
        if (index < b.minIndex || index > b.maxIndex) {
            host::Failure failure;
            failure.typeName = failure_texts::kIndexOutOfRange;
            if (index < b.length && (b.minIndex != 0 || b.maxIndex != b.length - 1))
                failure.message = failure_texts::restrictedRange(index, b.minIndex, b.maxIndex);
            else
                failure.message = failure_texts::indexOutOfRange(index, b.length);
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
                failure.message = failure_texts::engineCheck(write, b.safety.handleId);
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
        if (slot + 1 - batchStart >= host::kInstanceBatchSize && !closeBatch())
            return w;
    }
    if (static_cast<int32_t>(w.slots.size()) != batchStart && !closeBatch())
        return w;
    if (!passes(d.batchCount, 0, true))
        return w;
    w.countWritten = true;
    return w;
}

}  // namespace batch_model
