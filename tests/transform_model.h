// SPDX-License-Identifier: MIT
// The instance transform job's body one instance at a time, in scalar float
// operations grouped as the job groups them: the three change tests against
// the threshold, the queries each one makes, and the rebuild of the transform,
// world matrix and bounding sphere from the base matrix of either mode.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "float_model.h"
#include "records.h"
#include "support.h"
#include "transforms.h"

namespace transform_model {

using float_model::hamilton;
using float_model::multiply;
using float_model::rotation;
using host::BoundingSphere;
using host::Float3;
using host::Matrix4x4;
using host::Quaternion;
using host::TransformReadings;

using Queries = std::array<int32_t, host::kQueryKinds>;  // position, rotation, scale, local-to-world

inline constexpr Matrix4x4 kIdentity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
// The fixed base rotation the job multiplies by.
inline const Quaternion kBase{testing_support::fromBits(0xBF3504F3u), 0.0f, 0.0f,
                              testing_support::fromBits(0x3F3504F3u)};

struct Outputs {
    Matrix4x4 transform;
    Matrix4x4 world;
    BoundingSphere sphere;
};

// The rebuild from what it depends on: the mode, the base query's answer (L or
// r3), the cached position after the position test, and the local matrix.
inline Outputs rebuild(int32_t mode, const Matrix4x4& localToWorld, Quaternion r3, Float3 position,
                       const Matrix4x4& local) {
    Matrix4x4 u;
    if (mode == RENDERJOBS_MATRIX_MODE_LOCAL_TO_WORLD) {
        u = multiply(localToWorld, rotation(kBase));
    } else {
        u = rotation(hamilton(r3, kBase));
        u.c[3] = host::Float4{position.x, position.y, position.z, 1.0f};
    }
    Outputs out;
    out.transform = Matrix4x4{{u.c[0], u.c[2], u.c[1], u.c[3]}};
    out.world = multiply(u, local);
    const Matrix4x4& o = out.world;
    float lo[4], hi[4], d[4];
    for (int i = 0; i < 4; ++i) {
        const float c0 = (&o.c[0].x)[i], c1 = (&o.c[1].x)[i], c2 = (&o.c[2].x)[i], c3 = (&o.c[3].x)[i];
        lo[i] = c3 + ((-0.5f * c0 - 0.5f * c1) - 0.5f * c2);
        hi[i] = c3 + ((0.5f * c0 + 0.5f * c1) + 0.5f * c2);
        d[i] = hi[i] - lo[i];
    }
    out.sphere.radius = 0.5f * std::sqrt((d[0] * d[0] + d[1] * d[1]) + (d[2] * d[2] + d[3] * d[3]));
    out.sphere.center = Float3{0.5f * (hi[0] + lo[0]), 0.5f * (hi[1] + lo[1]), 0.5f * (hi[2] + lo[2])};
    return out;
}

// One instance: its engine-owned elements and what its transform answers.
struct Instance {
    Float3 cachedPosition{0, 0, 0};
    Quaternion cachedRotation{0, 0, 0, 1};
    Float3 cachedScale{1, 1, 1};
    uint8_t flag = 0;
    int32_t mode = 0;
    Matrix4x4 local = kIdentity;
    TransformReadings readings;  // by default equal to the caches above
};

// What one run of the body does to an instance.
struct Expected {
    Queries queries{};
    Float3 cachedPosition;
    Quaternion cachedRotation;
    Float3 cachedScale;
    uint8_t flag;
    bool rebuilt = false;
    Outputs outputs{};
};

inline float squaredDistance(Float3 a, Float3 b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return (dx * dx + dy * dy) + dz * dz;
}

inline float squaredDistance(Quaternion a, Quaternion b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z, dw = a.w - b.w;
    return (dx * dx + dy * dy) + (dz * dz + dw * dw);
}

inline Expected model(const Instance& in, float threshold) {
    Expected e;
    auto answer = [&e](host::Query kind, const auto& readings) {
        const size_t n = static_cast<size_t>(e.queries[kind]++);
        return readings[std::min(n, readings.size() - 1)];
    };
    e.cachedPosition = in.cachedPosition;
    e.cachedRotation = in.cachedRotation;
    e.cachedScale = in.cachedScale;
    e.flag = in.flag;
    const TransformReadings& r = in.readings;
    const bool positionMoved =
        squaredDistance(in.cachedPosition, answer(host::kPositionQuery, r.positions)) > threshold;
    if (positionMoved)
        e.cachedPosition = answer(host::kPositionQuery, r.positions);
    const bool rotationMoved =
        squaredDistance(in.cachedRotation, answer(host::kRotationQuery, r.rotations)) > threshold;
    if (rotationMoved)
        e.cachedRotation = answer(host::kRotationQuery, r.rotations);
    const bool scaleMoved = squaredDistance(in.cachedScale, answer(host::kScaleQuery, r.scales)) > threshold;
    if (scaleMoved)
        e.cachedScale = answer(host::kScaleQuery, r.scales);
    if (!positionMoved && !rotationMoved && !scaleMoved && (in.flag & 1) == 0)
        return e;
    e.rebuilt = true;
    if (in.mode == RENDERJOBS_MATRIX_MODE_LOCAL_TO_WORLD)
        e.outputs = rebuild(1, answer(host::kLocalToWorldQuery, r.localToWorlds), {}, {}, in.local);
    else
        e.outputs = rebuild(in.mode, {}, answer(host::kRotationQuery, r.rotations), e.cachedPosition, in.local);
    e.flag = 0;
    return e;
}

}  // namespace transform_model
