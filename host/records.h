// The engine's own statement of the records it shares with the library, written
// from the engine's side so that a layout slip in the library shows in tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "math/storage.h"

namespace host {

using renderjobs::BoundingSphere;
using renderjobs::Float2;
using renderjobs::Float3;
using renderjobs::Float4;
using renderjobs::Matrix4x4;
using renderjobs::Quaternion;

struct SafetyHandle {
    int32_t* versionWord;
    int32_t version;
    int32_t handleId;
};
static_assert(sizeof(SafetyHandle) == 16);

struct JobBuffer {
    void* elements;
    int32_t length;
    int32_t minIndex;
    int32_t maxIndex;
    int32_t unused0;
    SafetyHandle safety;
    uint64_t unused1;
};
static_assert(sizeof(JobBuffer) == 48 && offsetof(JobBuffer, safety) == 24);

struct TransformAccess {
    void* hierarchy;
    int32_t index;
    uint8_t readOnly;
    uint8_t unused[3];
};
static_assert(sizeof(TransformAccess) == 16 && offsetof(TransformAccess, readOnly) == 12);

struct TransformJobArgs {
    void* transformArray;
    int32_t readOnly;
    int32_t unused;
};
static_assert(sizeof(TransformJobArgs) == 16 && offsetof(TransformJobArgs, readOnly) == 8);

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
static_assert(offsetof(ParallelSplit, workerRanges) == 16);

using Resolver = void* (*)(const char* name);
using FrameChainAccessor = void** (*)();
using JobEntry = void (*)(void* jobData, void* argsPtr, void* patchData, void* ranges, int32_t jobIndex);

}  // namespace host
