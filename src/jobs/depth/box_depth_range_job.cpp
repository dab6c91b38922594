#include "jobs/depth/box_depth_range_job.h"

#include "frame/cpu_features.h"
#include "frame/host_functions.h"
#include "frame/wrappers.h"
#include "jobs/depth/depth_common.h"
#include "jobs/depth/depth_groups.h"
#include "math/depth_lanes.h"
#include "math/scalar.h"
#include "math/vec4.h"

namespace renderjobs {
namespace {

// Corner k's sign vector: +1 on x, y, z where bit 0, 1, 2 of k is set, else -1;
// lane w is 0 so every w lane below stays 0.
alignas(16) constexpr float kCornerSigns[8][4] = {
    {-1.0f, -1.0f, -1.0f, 0.0f}, {+1.0f, -1.0f, -1.0f, 0.0f}, {-1.0f, +1.0f, -1.0f, 0.0f}, {+1.0f, +1.0f, -1.0f, 0.0f},
    {-1.0f, -1.0f, +1.0f, 0.0f}, {+1.0f, -1.0f, +1.0f, 0.0f}, {-1.0f, +1.0f, +1.0f, 0.0f}, {+1.0f, +1.0f, +1.0f, 0.0f},
};

inline Vec4 yzxw(Vec4 a) { return swizzle<1, 2, 0, 3>(a); }
inline Vec4 zxyw(Vec4 a) { return swizzle<2, 0, 1, 3>(a); }

// cross(u, v) = (u.y v.z - u.z v.y, u.z v.x - u.x v.z, u.x v.y - u.y v.x)
inline Vec4 cross(Vec4 u, Vec4 v) { return yzxw(u) * zxyw(v) - zxyw(u) * yzxw(v); }

// Corner k of a box turned by q = (u, w):
// a = extents * s_k; t = 2 * cross(u, a); p = center + ((a + w * t) + cross(u, t)).
inline Vec4 corner(Vec4 center, Vec4 extents, Vec4 u, Vec4 w, int k) {
    const Vec4 a = extents * loadFloats(kCornerSigns[k]);
    const Vec4 t = splat(2.0f) * cross(u, a);
    return center + ((a + w * t) + cross(u, t));
}

// View depth of four points, one per lane after the transpose:
// -(((m20 x + m21 y) + m22 z) + m23), the sign flipped by its bit.
inline Vec4 viewDepth(Vec4 p0, Vec4 p1, Vec4 p2, Vec4 p3, const Matrix4x4& view) {
    Vec4 x = p0, y = p1, z = p2, w = p3;
    transpose(x, y, z, w);
    const Vec4 viewZ = ((splat(view.c[0].z) * x + splat(view.c[1].z) * y) + splat(view.c[2].z) * z) +
                       splat(view.c[3].z);
    return negateLanes<true, true, true, true>(viewZ);
}

// The engine's rotation of the box's orientation matrix, handed a private copy
// of the matrix and a zeroed quaternion to fill.
Quaternion engineRotation(const Matrix4x4& orientation) {
    Matrix4x4 copy = orientation;
    Quaternion rotation{0.0f, 0.0f, 0.0f, 0.0f};
    hostFunction<MatrixGetRotationFunction>(kMatrixGetRotation)(&copy, &rotation);
    return rotation;
}

void boxDepthRange(const BoxDepthRangeJobData& data, int32_t i) {
    const DepthTask<BoxRecord> task = splitIndex<BoxRecord>(data.boxes, data.views, i);
    const BoxRecord& box = task.item;
    const Vec4 center = load(box.center);
    const Vec4 extents = load(box.extents);

    const Quaternion q =
        data.useOrientation != 0 ? engineRotation(box.orientation) : Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    const Vec4 u = vec4(q.x, q.y, q.z, 0.0f);
    const Vec4 w = splat(q.w);

    Vec4 p[8];
    for (int k = 0; k < 8; ++k)
        p[k] = corner(center, extents, u, w, k);
    float depths[8];
    storeFloats(depths, viewDepth(p[0], p[1], p[2], p[3], task.view));
    storeFloats(depths + 4, viewDepth(p[4], p[5], p[6], p[7], task.view));

    // In corner order from +-FLT_MAX: a NaN depth is skipped, and between equal
    // depths the later corner's is kept.
    float nearEnd = kLargestFloat;
    float farEnd = kLowestFloat;
    for (int k = 0; k < 8; ++k) {
        nearEnd = minNaN(nearEnd, depths[k]);
        farEnd = maxNaN(farEnd, depths[k]);
    }
    storeDepthRange(data.depthRanges, i, nearEnd, farEnd, data.nearDepth);
}

namespace lanes4 {
using Lanes = Vec4;
#define RENDERJOBS_LANES_TARGET
#include "jobs/depth/box_depth_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace lanes4

#if defined(RENDERJOBS_WIDE_LANES)
namespace lanes8 {
using Lanes = Vec8;
#define RENDERJOBS_LANES_TARGET RENDERJOBS_AVX2
#include "jobs/depth/box_depth_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace lanes8
#endif

// Indices [begin, end) of one range. Axis-aligned boxes run in groups of
// indices, one per lane (eight with AVX2, else four), wherever a group's checks
// all pass; the rest, and every index while the boxes are turned (each index
// then calls the engine between its checks and its write), one at a time.
void boxDepthRanges(const BoxDepthRangeJobData& data, int32_t begin, int32_t end, bool wide) {
    const auto one = [&data](int32_t i) { boxDepthRange(data, i); };
    int32_t i = begin;
    if (data.useOrientation == 0) {
#if defined(RENDERJOBS_WIDE_LANES)
        if (wide)
            i = runGroups<8>(data.boxes, data.depthRanges, i, end,
                             [&data](const IndexGroup& group, int32_t first) {
                                 lanes8::axisAlignedBoxLanes(data, group, first);
                             },
                             one);
#else
        (void)wide;
#endif
        i = runGroups<4>(data.boxes, data.depthRanges, i, end,
                         [&data](const IndexGroup& group, int32_t first) {
                             lanes4::axisAlignedBoxLanes(data, group, first);
                         },
                         one);
    }
    for (; i < end; ++i)
        one(i);
}

}  // namespace

void runBoxDepthRangeJob(const EntryArguments& entry) {
    const auto& data = *static_cast<const BoxDepthRangeJobData*>(entry.jobData);
    const bool wide = gCpuFeatures.avx2;
    runWorkStealingRanges(entry, [&data, wide](int32_t begin, int32_t end) { boxDepthRanges(data, begin, end, wide); });
}

}  // namespace renderjobs
