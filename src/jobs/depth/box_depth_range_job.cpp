#include "jobs/depth/box_depth_range_job.h"

#include "frame/cpu_features.h"
#include "frame/host_functions.h"
#include "frame/wrappers.h"
#include "jobs/depth/depth_common.h"
#include "jobs/depth/depth_groups.h"
#include "math/lanes.h"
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

struct DepthInterval {
    float nearEnd;
    float farEnd;
};

// The bytes of a box that an index reads, for prefetches: the centre and the
// extents (0-23), and while boxes are turned, the orientation (24-87).
constexpr size_t kBoxBytes0 = offsetof(BoxRecord, center);
constexpr size_t kBoxBytes1 = offsetof(BoxRecord, extents) + 8;
constexpr size_t kOrientationBytes0 = offsetof(BoxRecord, orientation) + 20;
constexpr size_t kOrientationBytes1 = offsetof(BoxRecord, orientation) + 63;

// The eight corners one after another in four-lane vectors (x, y, z and a
// zero w), then folded in corner order from +-FLT_MAX: a NaN depth is skipped,
// and between equal depths the later corner's is kept.
DepthInterval cornerInterval(const BoxRecord& box, const Quaternion& q, const Matrix4x4& view) {
    const Vec4 center = load(box.center);
    const Vec4 extents = load(box.extents);
    const Vec4 u = vec4(q.x, q.y, q.z, 0.0f);
    const Vec4 w = splat(q.w);

    Vec4 p[8];
    for (int k = 0; k < 8; ++k)
        p[k] = corner(center, extents, u, w, k);
    float depths[8];
    storeFloats(depths, viewDepth(p[0], p[1], p[2], p[3], view));
    storeFloats(depths + 4, viewDepth(p[4], p[5], p[6], p[7], view));

    DepthInterval interval{kLargestFloat, kLowestFloat};
    for (int k = 0; k < 8; ++k) {
        interval.nearEnd = minNaN(interval.nearEnd, depths[k]);
        interval.farEnd = maxNaN(interval.farEnd, depths[k]);
    }
    return interval;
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

// cornerInterval with corner k in lane k: the same operations per corner
// (cornerDepth), then the fold in corner order (foldInLaneOrder).
RENDERJOBS_AVX2 DepthInterval cornerInterval(const BoxRecord& record, const Quaternion& q, const Matrix4x4& view) {
    BoxLanes box;
    box.center = PointLanes{lanesOf<Vec8>(record.center.x), lanesOf<Vec8>(record.center.y),
                            lanesOf<Vec8>(record.center.z)};
    box.extents = PointLanes{lanesOf<Vec8>(record.extents.x), lanesOf<Vec8>(record.extents.y),
                             lanesOf<Vec8>(record.extents.z)};
    box.u = PointLanes{lanesOf<Vec8>(q.x), lanesOf<Vec8>(q.y), lanesOf<Vec8>(q.z)};
    box.w = lanesOf<Vec8>(q.w);
    for (int j = 0; j < 4; ++j)
        box.row[j] = lanesOf<Vec8>(view.c[j].z);
    // Corner k: +1 where bit 0, 1, 2 of k is set, else -1.
    const PointLanes s{{_mm256_setr_ps(-1, +1, -1, +1, -1, +1, -1, +1)},
                       {_mm256_setr_ps(-1, -1, +1, +1, -1, -1, +1, +1)},
                       {_mm256_setr_ps(-1, -1, -1, -1, +1, +1, +1, +1)}};
    DepthInterval interval;
    foldInLaneOrder(cornerDepth(box, s), interval.nearEnd, interval.farEnd);
    return interval;
}
}  // namespace lanes8
#endif

// One index: split and checks, the rotation (the engine's, while the job says
// so), the corners' interval, then the output step. Wide: the corners in
// eight AVX2 lanes.
template <bool Wide>
void boxDepthRange(const BoxDepthRangeJobData& data, int32_t i, SplitCursor& cursor) {
    const DepthTask<BoxRecord> task = splitIndex<BoxRecord>(data.boxes, data.views, i, cursor);
    const BoxRecord& box = task.item;
    const Quaternion q =
        data.useOrientation != 0 ? engineRotation(box.orientation) : Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
#if defined(RENDERJOBS_WIDE_LANES)
    const DepthInterval interval = Wide ? lanes8::cornerInterval(box, q, task.view) : cornerInterval(box, q, task.view);
#else
    static_assert(!Wide);
    const DepthInterval interval = cornerInterval(box, q, task.view);
#endif
    storeDepthRange(data.depthRanges, i, interval.nearEnd, interval.farEnd, data.nearDepth);
}

// Indices [begin, end) of one range. Axis-aligned boxes run in groups of
// indices, one per lane (eight with AVX2, else four), wherever a group's checks
// all pass; the rest, and every index while the boxes are turned (each index
// then calls the engine between its checks and its write), one at a time.
template <bool Wide>
void boxDepthRanges(const BoxDepthRangeJobData& data, int32_t begin, int32_t end) {
    SplitCursor cursor;
    const auto one = [&data, &cursor](int32_t i) { boxDepthRange<Wide>(data, i, cursor); };
    int32_t i = begin;
    if (data.useOrientation != 0)
        prefetchRangeStart<16, BoxRecord, kBoxBytes0, kBoxBytes1, kOrientationBytes0, kOrientationBytes1>(
            data.boxes, begin, end, cursor);
    else
        prefetchRangeStart<16, BoxRecord, kBoxBytes0, kBoxBytes1>(data.boxes, begin, end, cursor);
    if (data.useOrientation == 0) {
#if defined(RENDERJOBS_WIDE_LANES)
        if constexpr (Wide)
            i = runGroups<8>(data.boxes, data.depthRanges, i, end, cursor,
                             [&data](const IndexGroup& group, int32_t first) {
                                 lanes8::axisAlignedBoxLanes(data, group, first);
                             },
                             one);
#endif
        i = runGroups<4>(data.boxes, data.depthRanges, i, end, cursor,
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
#if defined(RENDERJOBS_WIDE_LANES)
    if (gCpuFeatures.avx2) {
        runWorkStealingRanges(entry, [&data](int32_t begin, int32_t end) { boxDepthRanges<true>(data, begin, end); });
        return;
    }
#endif
    runWorkStealingRanges(entry, [&data](int32_t begin, int32_t end) { boxDepthRanges<false>(data, begin, end); });
}

}  // namespace renderjobs
