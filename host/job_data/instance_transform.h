// SPDX-License-Identifier: MIT
// The engine's side of InstanceTransformJob: its job data record, the buffers
// the engine restricts to the element being run, and the engine-owned arrays of
// one scene of instances, for tests, benchmarks, the scene command and fuzzers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "buffers.h"
#include "records.h"
#include "scheduler.h"

namespace host {

using InstanceTransformJobData = RenderjobsInstanceTransformJobData;

// Every buffer of the job is narrowed to the element being run.
inline std::vector<size_t> instanceTransformRestrictedBuffers() {
    return {
        offsetof(InstanceTransformJobData, cachedPositions), offsetof(InstanceTransformJobData, cachedRotations),
        offsetof(InstanceTransformJobData, cachedScales),    offsetof(InstanceTransformJobData, dirtyFlags),
        offsetof(InstanceTransformJobData, matrixModes),     offsetof(InstanceTransformJobData, localMatrices),
        offsetof(InstanceTransformJobData, worldMatrices),   offsetof(InstanceTransformJobData, transformMatrices),
        offsetof(InstanceTransformJobData, boundingSpheres)};
}

// The engine-owned arrays of `count` instances, each exactly `count` long,
// zero-filled; outputs keep whatever the caller puts in them until written.
struct InstanceTransformArrays {
    explicit InstanceTransformArrays(int32_t count)
        : cachedPositions(static_cast<size_t>(count)),
          cachedRotations(static_cast<size_t>(count)),
          cachedScales(static_cast<size_t>(count)),
          dirtyFlags(static_cast<size_t>(count)),
          matrixModes(static_cast<size_t>(count)),
          localMatrices(static_cast<size_t>(count)),
          worldMatrices(static_cast<size_t>(count)),
          transformMatrices(static_cast<size_t>(count)),
          boundingSpheres(static_cast<size_t>(count)) {}

    // Every buffer over its whole array; the scheduler narrows the windows.
    InstanceTransformJobData jobData(float changeThreshold) const {
        InstanceTransformJobData data{};
        data.cachedPositions = cachedPositions.buffer();
        data.cachedRotations = cachedRotations.buffer();
        data.cachedScales = cachedScales.buffer();
        data.dirtyFlags = dirtyFlags.buffer();
        data.matrixModes = matrixModes.buffer();
        data.localMatrices = localMatrices.buffer();
        data.worldMatrices = worldMatrices.buffer();
        data.transformMatrices = transformMatrices.buffer();
        data.boundingSpheres = boundingSpheres.buffer();
        data.changeThreshold = changeThreshold;
        return data;
    }

    HostArray<Float3> cachedPositions;
    HostArray<Quaternion> cachedRotations;
    HostArray<Float3> cachedScales;
    HostArray<uint8_t> dirtyFlags;
    HostArray<int32_t> matrixModes;
    HostArray<Matrix4x4> localMatrices;
    HostArray<Matrix4x4> worldMatrices;
    HostArray<Matrix4x4> transformMatrices;
    HostArray<BoundingSphere> boundingSpheres;
};

// A run over `count` transforms with every buffer restricted; `args` comes from
// TransformArray::args and must outlive the run.
inline RunOptions instanceTransformRunOptions(int32_t count, const TransformJobArgs& args, int workers = 1,
                                              Split split = Split::WorkStealing) {
    RunOptions options;
    options.workers = workers;
    options.split = split;
    options.count = count;
    options.restricted = instanceTransformRestrictedBuffers();
    options.args = const_cast<TransformJobArgs*>(&args);
    return options;
}

}  // namespace host
