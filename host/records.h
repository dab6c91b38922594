// SPDX-License-Identifier: MIT
// The records the engine shares with the library, as the public header states
// them, and the stand-in's own split of a parallel run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "renderjobs.h"

namespace host {

using Float2 = RenderjobsFloat2;
using Float3 = RenderjobsFloat3;
using Float4 = RenderjobsFloat4;
using Quaternion = RenderjobsQuaternion;
using Matrix4x4 = RenderjobsMatrix4x4;
using BoundingSphere = RenderjobsBoundingSphere;
using SafetyHandle = RenderjobsAtomicSafetyHandle;
using JobBuffer = RenderjobsJobBuffer;
using TransformAccess = RenderjobsTransformAccess;
using TransformJobArgs = RenderjobsTransformJobArgs;

// The engine's split of a parallel run. The library reads workerRanges; the
// rest is the stand-in's own bookkeeping.
struct Range {
    int32_t begin;
    int32_t end;
};

// One worker's share of a work-stealing run, on a cache line of its own: its
// owner takes ranges from the front, and so do the others once their own share
// is used up. Advanced atomically; 64 bits so that the calls after the share
// ran out can never wrap it.
struct alignas(64) WorkerShare {
    int64_t next;
    int64_t end;
};

struct ParallelSplit {
    // Next unclaimed index when there are no shares (a single share of all).
    int64_t cursor;
    int32_t total;
    int32_t chunk;
    int32_t* workerRanges;
    // By job index, or null.
    WorkerShare* shares;
    int32_t shareCount;
};
static_assert(offsetof(ParallelSplit, workerRanges) == offsetof(RenderjobsParallelSplit, workerRanges));

using Resolver = RenderjobsResolver;
using FrameChainAccessor = RenderjobsFrameChainAccessor;
using JobEntry = void (*)(void* jobData, void* argsPtr, void* patchData, void* ranges, int32_t jobIndex);

}  // namespace host
