// Keeps per-instance rendering data in step with moving transforms.
#pragma once

#include <cstddef>
#include <type_traits>

#include "frame/job_buffer.h"
#include "frame/job_frame.h"
#include "math/storage.h"

namespace renderjobs {

// The job data as the engine lays it out. Every array is indexed by the
// transform's user index.
struct InstanceTransformJobData {
    JobBuffer cachedPositions;    // Float3: last accepted position, also the translation of the base matrix
    JobBuffer cachedRotations;    // Quaternion: last accepted rotation
    JobBuffer cachedScales;       // Float3: last accepted local scale
    JobBuffer dirtyFlags;         // uint8_t: bit 0 forces a rebuild; cleared after every rebuild
    JobBuffer matrixModes;        // int32_t: 1 takes the base matrix from local-to-world
    JobBuffer localMatrices;      // Matrix4x4: applied before the base matrix
    JobBuffer worldMatrices;      // Matrix4x4 out: base matrix x local matrix
    JobBuffer transformMatrices;  // Matrix4x4 out: base matrix with columns 1 and 2 exchanged
    JobBuffer boundingSpheres;    // BoundingSphere out: around the instance's unit cube
    float changeThreshold;        // squared tolerance of all three change tests
};
static_assert(offsetof(InstanceTransformJobData, cachedPositions) == 0);
static_assert(offsetof(InstanceTransformJobData, cachedRotations) == 48);
static_assert(offsetof(InstanceTransformJobData, cachedScales) == 96);
static_assert(offsetof(InstanceTransformJobData, dirtyFlags) == 144);
static_assert(offsetof(InstanceTransformJobData, matrixModes) == 192);
static_assert(offsetof(InstanceTransformJobData, localMatrices) == 240);
static_assert(offsetof(InstanceTransformJobData, worldMatrices) == 288);
static_assert(offsetof(InstanceTransformJobData, transformMatrices) == 336);
static_assert(offsetof(InstanceTransformJobData, boundingSpheres) == 384);
static_assert(offsetof(InstanceTransformJobData, changeThreshold) == 432);
// The record's bytes end at 436; the struct's last four bytes are alignment
// padding that is never read (the record is only read through its fields).
static_assert(sizeof(InstanceTransformJobData) == 440);
static_assert(std::is_trivially_copyable_v<InstanceTransformJobData>);

// The fields of each buffer that the checks read, at their offsets in the record:
// elements, length, minIndex, maxIndex, safety.versionWord, safety.version, safety.handleId.
#define RENDERJOBS_TRANSFORM_BUFFER_FIELDS(buffer, atElements, atLength, atMinIndex, atMaxIndex, atVersionWord,  \
                                           atVersion, atHandleId)                                              \
    static_assert(offsetof(InstanceTransformJobData, buffer.elements) == (atElements) &&                       \
                  offsetof(InstanceTransformJobData, buffer.length) == (atLength) &&                           \
                  offsetof(InstanceTransformJobData, buffer.minIndex) == (atMinIndex) &&                       \
                  offsetof(InstanceTransformJobData, buffer.maxIndex) == (atMaxIndex) &&                       \
                  offsetof(InstanceTransformJobData, buffer.safety.versionWord) == (atVersionWord) &&          \
                  offsetof(InstanceTransformJobData, buffer.safety.version) == (atVersion) &&                  \
                  offsetof(InstanceTransformJobData, buffer.safety.handleId) == (atHandleId))
RENDERJOBS_TRANSFORM_BUFFER_FIELDS(cachedPositions, 0, 8, 12, 16, 24, 32, 36);
RENDERJOBS_TRANSFORM_BUFFER_FIELDS(cachedRotations, 48, 56, 60, 64, 72, 80, 84);
RENDERJOBS_TRANSFORM_BUFFER_FIELDS(cachedScales, 96, 104, 108, 112, 120, 128, 132);
RENDERJOBS_TRANSFORM_BUFFER_FIELDS(dirtyFlags, 144, 152, 156, 160, 168, 176, 180);
RENDERJOBS_TRANSFORM_BUFFER_FIELDS(matrixModes, 192, 200, 204, 208, 216, 224, 228);
RENDERJOBS_TRANSFORM_BUFFER_FIELDS(localMatrices, 240, 248, 252, 256, 264, 272, 276);
RENDERJOBS_TRANSFORM_BUFFER_FIELDS(worldMatrices, 288, 296, 300, 304, 312, 320, 324);
RENDERJOBS_TRANSFORM_BUFFER_FIELDS(transformMatrices, 336, 344, 348, 352, 360, 368, 372);
RENDERJOBS_TRANSFORM_BUFFER_FIELDS(boundingSpheres, 384, 392, 396, 400, 408, 416, 420);
#undef RENDERJOBS_TRANSFORM_BUFFER_FIELDS

// A rotation of -90 degrees about X, stored by the job's static initialiser.
extern constinit Quaternion gBaseRotation;

void initializeInstanceTransformStatics();
void runInstanceTransformJob(const EntryArguments& entry);

}  // namespace renderjobs
