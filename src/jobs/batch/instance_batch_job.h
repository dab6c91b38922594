// Selects visible instances, packs their data and cuts it into batches.
//
// The job walks its candidates in order and accepts an instance that passes,
// cheapest first, the mask test, the group test and the distance test. Each
// accepted instance takes the next output slot: its matrix, a packed block with
// its distance fade factor, and one scalar. Every 250 slots close a batch; the
// partial batch after the walk and the batch count are written at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame/job_buffer.h"
#include "frame/job_frame.h"
#include "math/storage.h"

namespace renderjobs {

// The job data as the engine lays it out. Only read; the arrays it describes
// as outputs are written.
struct InstanceBatchJobData {
    JobBuffer instanceMatrices;   // Matrix4x4, copied whole into batchMatrices
    JobBuffer secondaryMatrices;  // Matrix4x4, only x, y, z of columns 0-2 read
    uint8_t engineOwned0[48];
    JobBuffer distanceLimits;   // Float2: x maximum distance, y fade start as a fraction of the limit
    JobBuffer instanceParams;   // Float2
    JobBuffer instanceVectors;  // Float4
    JobBuffer instanceGroups;   // int32, only the low five bits count
    JobBuffer instanceMasks;    // uint64
    JobBuffer fadeWeights;      // float32
    JobBuffer boundingSpheres;  // BoundingSphere
    JobBuffer instanceScalars;  // float32
    Float3 cameraPosition;
    uint8_t engineOwned1[4];
    uint64_t acceptMask;
    uint32_t groupMask;  // bit g: group g passes
    uint8_t engineOwned2[4];
    JobBuffer candidateIndices;  // int32 instance indices, in output order
    int32_t candidateCount;      // bounds the walk; not the length of candidateIndices
    float distanceCap;
    JobBuffer batchMatrices;      // Matrix4x4 per slot
    JobBuffer batchInstanceData;  // PackedInstanceData per slot
    JobBuffer batchScalars;       // float32 per slot
    JobBuffer batches;            // BatchRange per batch
    JobBuffer batchCount;         // int32, element 0 only
};
static_assert(offsetof(InstanceBatchJobData, instanceMatrices) == 0);
static_assert(offsetof(InstanceBatchJobData, secondaryMatrices) == 48);
static_assert(offsetof(InstanceBatchJobData, engineOwned0) == 96);
static_assert(offsetof(InstanceBatchJobData, distanceLimits) == 144);
static_assert(offsetof(InstanceBatchJobData, instanceParams) == 192);
static_assert(offsetof(InstanceBatchJobData, instanceVectors) == 240);
static_assert(offsetof(InstanceBatchJobData, instanceGroups) == 288);
static_assert(offsetof(InstanceBatchJobData, instanceMasks) == 336);
static_assert(offsetof(InstanceBatchJobData, fadeWeights) == 384);
static_assert(offsetof(InstanceBatchJobData, boundingSpheres) == 432);
static_assert(offsetof(InstanceBatchJobData, instanceScalars) == 480);
static_assert(offsetof(InstanceBatchJobData, cameraPosition) == 528);
static_assert(offsetof(InstanceBatchJobData, engineOwned1) == 540);
static_assert(offsetof(InstanceBatchJobData, acceptMask) == 544);
static_assert(offsetof(InstanceBatchJobData, groupMask) == 552);
static_assert(offsetof(InstanceBatchJobData, engineOwned2) == 556);
static_assert(offsetof(InstanceBatchJobData, candidateIndices) == 560);
static_assert(offsetof(InstanceBatchJobData, candidateCount) == 608);
static_assert(offsetof(InstanceBatchJobData, distanceCap) == 612);
static_assert(offsetof(InstanceBatchJobData, batchMatrices) == 616);
static_assert(offsetof(InstanceBatchJobData, batchInstanceData) == 664);
static_assert(offsetof(InstanceBatchJobData, batchScalars) == 712);
static_assert(offsetof(InstanceBatchJobData, batches) == 760);
static_assert(offsetof(InstanceBatchJobData, batchCount) == 808);
static_assert(sizeof(InstanceBatchJobData) == 856);
static_assert(std::is_trivially_copyable_v<InstanceBatchJobData>);

// One output slot of batchInstanceData, laid out like a Matrix4x4: columns 0-2
// of the secondary matrix s with the instance vector v in their w lanes, then
// the fade factor, the instance params p and v.w.
struct PackedInstanceData {
    Float3 secondaryColumn0;  // s floats 0-2
    float vectorX;
    Float3 secondaryColumn1;  // s floats 4-6
    float vectorY;
    Float3 secondaryColumn2;  // s floats 8-10
    float vectorZ;
    float fadeFactor;
    float paramX;
    float paramY;
    float vectorW;
};
static_assert(offsetof(PackedInstanceData, secondaryColumn0) == 0);
static_assert(offsetof(PackedInstanceData, vectorX) == 12);
static_assert(offsetof(PackedInstanceData, secondaryColumn1) == 16);
static_assert(offsetof(PackedInstanceData, vectorY) == 28);
static_assert(offsetof(PackedInstanceData, secondaryColumn2) == 32);
static_assert(offsetof(PackedInstanceData, vectorZ) == 44);
static_assert(offsetof(PackedInstanceData, fadeFactor) == 48);
static_assert(offsetof(PackedInstanceData, paramX) == 52);
static_assert(offsetof(PackedInstanceData, paramY) == 56);
static_assert(offsetof(PackedInstanceData, vectorW) == 60);
static_assert(sizeof(PackedInstanceData) == 64);
static_assert(std::is_trivially_copyable_v<PackedInstanceData>);

// Output slots start to end - 1.
struct BatchRange {
    int32_t start;
    int32_t end;
};
static_assert(offsetof(BatchRange, start) == 0);
static_assert(offsetof(BatchRange, end) == 4);
static_assert(sizeof(BatchRange) == 8);
static_assert(std::is_trivially_copyable_v<BatchRange>);

inline constexpr int32_t kBatchSize = 250;

// From this many candidates on, a run's outputs (up to 132 bytes a candidate)
// exceed the 1 MB of a core's second-level cache: the matrices and packed
// blocks of its slots are then written past the caches, where both arrays are
// 16-byte aligned, and with plain stores otherwise.
inline constexpr int32_t kStreamingCandidates = 8192;

// Candidates are tested, and written where every check passes silently, in
// blocks of this many (instance_batch_job.cpp).
inline constexpr int32_t kBlockCandidates = 512;

void runInstanceBatchJob(const EntryArguments& entry);

}  // namespace renderjobs
