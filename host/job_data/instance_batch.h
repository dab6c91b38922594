// The engine's statement of the instance batch job's data record and of the
// elements of its packed-data and batch outputs, byte for byte as the engine
// fills and reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "records.h"

namespace host {

struct InstanceBatchJobData {
    JobBuffer instanceMatrices;   // Matrix4x4
    JobBuffer secondaryMatrices;  // Matrix4x4
    uint8_t unused0[48];
    JobBuffer distanceLimits;   // Float2 (maximum distance, fade start)
    JobBuffer instanceParams;   // Float2
    JobBuffer instanceVectors;  // Float4
    JobBuffer instanceGroups;   // int32
    JobBuffer instanceMasks;    // uint64
    JobBuffer fadeWeights;      // float
    JobBuffer boundingSpheres;  // BoundingSphere
    JobBuffer instanceScalars;  // float
    Float3 cameraPosition;
    uint8_t unused1[4];
    uint64_t acceptMask;
    uint32_t groupMask;
    uint8_t unused2[4];
    JobBuffer candidateIndices;  // int32
    int32_t candidateCount;
    float distanceCap;
    JobBuffer batchMatrices;      // Matrix4x4
    JobBuffer batchInstanceData;  // PackedInstanceData
    JobBuffer batchScalars;       // float
    JobBuffer batches;            // BatchRange
    JobBuffer batchCount;         // int32
};
static_assert(offsetof(InstanceBatchJobData, instanceMatrices) == 0);
static_assert(offsetof(InstanceBatchJobData, secondaryMatrices) == 48);
static_assert(offsetof(InstanceBatchJobData, unused0) == 96);
static_assert(offsetof(InstanceBatchJobData, distanceLimits) == 144);
static_assert(offsetof(InstanceBatchJobData, instanceParams) == 192);
static_assert(offsetof(InstanceBatchJobData, instanceVectors) == 240);
static_assert(offsetof(InstanceBatchJobData, instanceGroups) == 288);
static_assert(offsetof(InstanceBatchJobData, instanceMasks) == 336);
static_assert(offsetof(InstanceBatchJobData, fadeWeights) == 384);
static_assert(offsetof(InstanceBatchJobData, boundingSpheres) == 432);
static_assert(offsetof(InstanceBatchJobData, instanceScalars) == 480);
static_assert(offsetof(InstanceBatchJobData, cameraPosition) == 528);
static_assert(offsetof(InstanceBatchJobData, unused1) == 540);
static_assert(offsetof(InstanceBatchJobData, acceptMask) == 544);
static_assert(offsetof(InstanceBatchJobData, groupMask) == 552);
static_assert(offsetof(InstanceBatchJobData, unused2) == 556);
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

// Laid out like a Matrix4x4: secondary columns 0-2 (x, y, z) with the instance
// vector's x, y, z in their w lanes, then fade factor, params x, y and vector w.
struct PackedInstanceData {
    Float3 secondaryColumn0;
    float vectorX;
    Float3 secondaryColumn1;
    float vectorY;
    Float3 secondaryColumn2;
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
    bool operator==(const BatchRange&) const = default;
};
static_assert(offsetof(BatchRange, start) == 0);
static_assert(offsetof(BatchRange, end) == 4);
static_assert(sizeof(BatchRange) == 8);
static_assert(std::is_trivially_copyable_v<BatchRange>);

inline constexpr int32_t kInstanceBatchSize = 250;

}  // namespace host
