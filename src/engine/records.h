// SPDX-License-Identifier: MIT
// The engine's records and shared constants, as the public header states them
// (with their layout checks), under the library's names. The library declares
// no record of its own: what the engine lays out is stated once, there.
#pragma once

#include <cstdint>

#include "renderjobs.h"

namespace renderjobs {

using Float2 = RenderjobsFloat2;
using Float3 = RenderjobsFloat3;
using Float4 = RenderjobsFloat4;
using Quaternion = RenderjobsQuaternion;
using Matrix4x4 = RenderjobsMatrix4x4;  // column-major: column j at byte 16 j
using BoundingSphere = RenderjobsBoundingSphere;

using AtomicSafetyHandle = RenderjobsAtomicSafetyHandle;
using JobBuffer = RenderjobsJobBuffer;
using ParallelSplit = RenderjobsParallelSplit;
using TransformJobArgs = RenderjobsTransformJobArgs;
using TransformAccess = RenderjobsTransformAccess;

using InstanceTransformJobData = RenderjobsInstanceTransformJobData;
using BoxRecord = RenderjobsBoxRecord;
using BoxDepthRangeJobData = RenderjobsBoxDepthRangeJobData;
using LightRecord = RenderjobsLightRecord;
using LightDepthRangeJobData = RenderjobsLightDepthRangeJobData;
using InstanceBatchJobData = RenderjobsInstanceBatchJobData;
using PackedInstanceData = RenderjobsPackedInstanceData;
using BatchRange = RenderjobsBatchRange;

// Two world-to-view matrices, view v at byte 64 v of both depth jobs' data.
using ViewPair = Matrix4x4[2];

// Bits 1 and 2 of the version word do not matter for reading, bits 0 and 2 not
// for writing.
inline constexpr uint32_t kReadVersionMask = RENDERJOBS_READ_VERSION_MASK;
inline constexpr uint32_t kWriteVersionMask = RENDERJOBS_WRITE_VERSION_MASK;

inline constexpr int32_t kSpotLight = RENDERJOBS_SPOT_LIGHT;
inline constexpr int32_t kPointLight = RENDERJOBS_POINT_LIGHT;
inline constexpr int32_t kBatchSize = RENDERJOBS_BATCH_SIZE;
inline constexpr int32_t kTransformWorkStealing = RENDERJOBS_TRANSFORM_WORK_STEALING;
inline constexpr int32_t kMatrixModeLocalToWorld = RENDERJOBS_MATRIX_MODE_LOCAL_TO_WORLD;

}  // namespace renderjobs
