// SPDX-License-Identifier: MIT
// The fixed workloads that speed is measured on: the benchmarks time them and
// the instruction-count check counts them, so both see the same items from
// the same seeds.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "generators.h"
#include "job_data/depth_range.h"
#include "job_data/instance_batch.h"
#include "records.h"

namespace host {

// Two views looking into the generated items, turned and moved apart.
inline const Matrix4x4 (&measuredViews())[2] {
    const auto view = [](Matrix4x4 rotation, Float4 translation) {
        rotation.c[3] = translation;
        return rotation;
    };
    static const Matrix4x4 views[2] = {view(rotationMatrix(0.1f, 0.2f, -0.05f, 0.97f), {1.5f, -2, -3, 1}),
                                       view(rotationMatrix(-0.3f, 0.1f, 0.2f, 0.92f), {-4, 0.5f, 2, 1})};
    return views;
}

// n boxes around the views, each with its own turn and translation.
inline std::vector<BoxRecord> measuredBoxes(int32_t n) {
    std::vector<BoxRecord> boxes(static_cast<size_t>(n));
    SplitMix64 g{0xB0C5};
    for (BoxRecord& b : boxes) {
        b.center = {g.uniform(-20, 20), g.uniform(-20, 20), g.uniform(-60, 20)};
        b.extents = {g.uniform(0.1f, 5), g.uniform(0.1f, 5), g.uniform(0.1f, 5)};
        b.orientation = rotationMatrix(g.uniform(-1, 1), g.uniform(-1, 1), g.uniform(-1, 1), g.uniform(-1, 1));
        b.orientation.c[3] = {b.center.x, b.center.y, b.center.z, 1};
    }
    return boxes;
}

// n lights of one type around the views, unit directions, ranges 1 to 20 and
// cone angles 10 to 120 degrees.
inline std::vector<LightRecord> measuredLights(int32_t n, int32_t lightType) {
    std::vector<LightRecord> lights(static_cast<size_t>(n));
    SplitMix64 g{0x1167};
    for (LightRecord& l : lights) {
        l.lightType = lightType;
        l.position = {g.uniform(-20, 20), g.uniform(-20, 20), g.uniform(-60, 20)};
        const float x = g.uniform(-1, 1), y = g.uniform(-1, 1), z = g.uniform(-1, 1);
        const float norm = std::sqrt(x * x + y * y + z * z);
        l.direction = {x / norm, y / norm, z / norm};
        l.range = g.uniform(1, 20);
        l.coneAngle = g.uniform(10, 120);
    }
    return lights;
}

// `count` candidates walking as many instances in order; 7 in 8 pass (mostly
// accepted) or 1 in 8 (the rest failing the mask, group or distance test in
// equal shares), drawn by a fixed generator. Seen as kAcceptingAll sees them.
struct MeasuredBatch : InstanceBatchArrays {
    MeasuredBatch(int32_t count, bool mostlyAccepted)
        : InstanceBatchArrays(Sizes{count, count, count, count / kInstanceBatchSize + 1}) {
        acceptEveryInstance();
        SplitMix64 random{mostlyAccepted ? 0x5EED0000u : 0x5EED0001u};
        for (int32_t k = 0; k < count; ++k) {
            const auto i = static_cast<size_t>(k);
            float* m = &instanceMatrices[i].c[0].x;
            float* s = &secondaryMatrices[i].c[0].x;
            for (int j = 0; j < 16; ++j) {
                m[j] = random.unit();
                s[j] = random.unit();
            }
            instanceParams[i] = Float2{random.unit(), random.unit()};
            instanceVectors[i] = Float4{random.unit(), random.unit(), random.unit(), random.unit()};
            instanceScalars[i] = random.unit();
            // Inside the fade band and the limit of 52.
            boundingSpheres[i] = BoundingSphere{{random.unit(), random.unit(), 10.0f + 40.0f * random.unit()}, 2};
            candidateIndices[i] = k;

            const uint64_t draw = random.next();
            const bool passes = mostlyAccepted ? draw % 8 != 0 : draw % 8 == 0;
            if (passes) {
                acceptedInstances.push_back(k);
                continue;
            }
            switch ((draw >> 8) % 3) {
            case 0: instanceMasks[i] = 2; break;
            case 1: instanceGroups[i] = 1; break;
            default: boundingSpheres[i].center.z = 80; break;
            }
        }
        data = jobData(kAcceptingAll);
    }

    int32_t accepted() const { return static_cast<int32_t>(acceptedInstances.size()); }

    InstanceBatchJobData data;
    // The instances that pass, in candidate order.
    std::vector<int32_t> acceptedInstances;
};

}  // namespace host
