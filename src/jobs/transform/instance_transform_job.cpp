// SPDX-License-Identifier: MIT
#include "jobs/transform/instance_transform_job.h"

#include <cstdint>

#include "frame/bytes.h"
#include "frame/job_buffer.h"
#include "frame/transform_queries.h"
#include "frame/wrappers.h"
#include "math/rotation.h"
#include "math/lanes.h"

namespace renderjobs {

constinit Quaternion gBaseRotation{};

void initializeInstanceTransformStatics() {
    // (-1/sqrt 2, 0, 0, 1/sqrt 2) to the nearest float, x = -w exactly.
    gBaseRotation = Quaternion{bitCast<float>(0xBF3504F3u), 0.0f, 0.0f, bitCast<float>(0x3F3504F3u)};
}

namespace {

// The base rotation b in the two forms the base-matrix paths use: b itself
// (rotation-and-position path) and its rotation matrix with the columns
// (R(b).c0, 0), (R(b).c1, 0), (R(b).c2, 0), (0, 0, 0, 1) (local-to-world path).
struct BaseRotation {
    Vec4 quaternion;
    Mat4 matrix;
};

// The base matrix U of one instance, unexchanged.
Mat4 baseMatrix(const InstanceTransformJobData& data, int32_t u, const TransformAccess& access,
                const BaseRotation& base) {
    const int32_t mode = readElement<int32_t>(data.matrixModes, u);
    if (mode == kMatrixModeLocalToWorld) {
        // U = L x B.
        const Mat4 localToWorld = load(queryLocalToWorld(access));
        return multiply(localToWorld, base.matrix);
    }
    // U = (R(a).c0, 0), (R(a).c1, 0), (R(a).c2, 0), (P, 1) with a = r3 (x) b, not
    // normalised, and P the cached position: a position that moved by no more
    // than the tolerance is not picked up.
    const Vec4 rotation = load(queryRotation(access));
    const Vec4 position = load(readElement<Float3>(data.cachedPositions, u));
    Mat4 matrix = rotationMatrix(hamiltonProduct(rotation, base.quaternion));
    matrix.c[3] = withW(position, 1.0f);
    return matrix;
}

void rebuildOutputs(const InstanceTransformJobData& data, int32_t u, const TransformAccess& access,
                    const BaseRotation& base) {
    const Mat4 basis = baseMatrix(data, u, access, base);

    Matrix4x4& transform = writeElement<Matrix4x4>(data.transformMatrices, u);
    store(transform, Mat4{{basis.c[0], basis.c[2], basis.c[1], basis.c[3]}});

    const Mat4 local = load(readElement<Matrix4x4>(data.localMatrices, u));

    Matrix4x4& worldOut = writeElement<Matrix4x4>(data.worldMatrices, u);
    const Mat4 world = multiply(basis, local);
    store(worldOut, world);

    // The images of the unit cube's corners (-0.5, -0.5, -0.5) and (0.5, 0.5, 0.5),
    // all four components:
    //   lo = O.c3 + ((-0.5 * O.c0 - 0.5 * O.c1) - 0.5 * O.c2)
    //   hi = O.c3 + (( 0.5 * O.c0 + 0.5 * O.c1) + 0.5 * O.c2)
    const Vec4 half = lanesOf<Vec4>(0.5f);
    const Vec4 minusHalf = lanesOf<Vec4>(-0.5f);
    const Vec4 lo = world.c[3] + ((minusHalf * world.c[0] - half * world.c[1]) - half * world.c[2]);
    const Vec4 hi = world.c[3] + ((half * world.c[0] + half * world.c[1]) + half * world.c[2]);
    // radius = 0.5 * sqrt((d.x^2 + d.y^2) + (d.z^2 + d.w^2)) with d = hi - lo;
    // center = 0.5 * (hi + lo).
    const float radius = 0.5f * sqrtLanes(squaredDistance(hi, lo));
    const Vec4 center = half * (hi + lo);

    BoundingSphere& sphere = writeElement<BoundingSphere>(data.boundingSpheres, u);
    store(sphere.center, center);
    sphere.radius = radius;
}

// The change test of one cached value: query, read the cache, compare. The
// value has moved when its squared distance from the cache is strictly greater
// than the threshold; a NaN on either side never counts as moved. A moved
// cache takes a second reading.
template <typename Value, Value (*Query)(const TransformAccess&)>
bool refreshIfMoved(const JobBuffer& cache, int32_t u, const TransformAccess& access, float threshold) {
    const Vec4 current = load(Query(access));
    const float distance = squaredDistance(load(readElement<Value>(cache, u)), current);
    const bool moved = distance > threshold;
    if (moved) {
        const Value second = Query(access);
        writeElement<Value>(cache, u) = second;
    }
    return moved;
}

// One instance, every query, check, read and write in the order that matters to
// the engine: the three change tests, the flag, then the rebuild and the flag
// cleared last, so a failure during the rebuild leaves the flag set.
void updateInstance(const InstanceTransformJobData& data, int32_t u, const TransformAccess& access,
                    const BaseRotation& base) {
    const float threshold = data.changeThreshold;

    const bool positionMoved = refreshIfMoved<Float3, queryPosition>(data.cachedPositions, u, access, threshold);
    const bool rotationMoved = refreshIfMoved<Quaternion, queryRotation>(data.cachedRotations, u, access, threshold);
    const bool scaleMoved = refreshIfMoved<Float3, queryLocalScale>(data.cachedScales, u, access, threshold);

    // The flag is read only when nothing moved.
    if (!positionMoved && !rotationMoved && !scaleMoved) {
        if ((readElement<uint8_t>(data.dirtyFlags, u) & 1u) == 0)
            return;
    }

    rebuildOutputs(data, u, access, base);
    writeElement<uint8_t>(data.dirtyFlags, u) = 0;
}

}  // namespace

void runInstanceTransformJob(const EntryArguments& entry) {
    // An engine that binds per job may skip this job's static initialiser; a
    // zero rotation would then build wrong matrices without a word.
    if (bitCast<uint32_t>(gBaseRotation.w) == 0u) [[unlikely]]
        failStaticsNotRun(RENDERJOBS_STATICS_PREFIX RENDERJOBS_HASH_INSTANCE_TRANSFORM);
    const auto& data = *static_cast<const InstanceTransformJobData*>(entry.jobData);
    BaseRotation base;
    base.quaternion = load(gBaseRotation);
    base.matrix = rotationMatrix(base.quaternion);
    runTransforms(entry, [&](int32_t u, const TransformAccess& access) { updateInstance(data, u, access, base); });
}

}  // namespace renderjobs
