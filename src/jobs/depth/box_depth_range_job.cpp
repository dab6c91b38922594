// SPDX-License-Identifier: MIT
#include "jobs/depth/box_depth_range_job.h"

#include <limits>

#include "frame/job_buffer.h"
#include "frame/path_counts.h"
#include "frame/cpu_features.h"
#include "frame/host_functions.h"
#include "frame/wrappers.h"
#include "jobs/depth/depth_common.h"
#include "jobs/depth/box_kernel.h"
#include "jobs/depth/depth_groups.h"
#include "math/lanes.h"

namespace renderjobs {
namespace {

// The engine's rotation of the box's orientation matrix, handed a private copy
// of the matrix and a zeroed quaternion to fill.
Quaternion engineRotation(const Matrix4x4& orientation) {
    Matrix4x4 copy = orientation;
    Quaternion rotation{0.0f, 0.0f, 0.0f, 0.0f};
    hostFunction<MatrixGetRotationFunction>(kMatrixGetRotation)(&copy, &rotation);
    return rotation;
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

// One index: split and checks, the rotation (the engine's, while the job says
// so), the corners' interval, then the output step. Wide: the corners in
// eight AVX2 lanes, else four at a time.
template <bool Wide>
void boxDepthRange(const BoxDepthRangeJobData& data, int32_t i, SplitCursor& cursor) {
    const DepthTask<BoxRecord> task = splitIndex<BoxRecord>(data.boxes, data.views, i, cursor);
    const BoxRecord& box = task.item;
    const Quaternion q =
        data.useOrientation != 0 ? engineRotation(box.orientation) : Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
#if defined(RENDERJOBS_WIDE_LANES)
    const DepthInterval interval =
        Wide ? lanes8::cornerInterval(box, q, task.view) : lanes4::cornerInterval(box, q, task.view);
#else
    static_assert(!Wide);
    const DepthInterval interval = lanes4::cornerInterval(box, q, task.view);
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
    const auto one = [&data, &cursor](int32_t i) {
        countPath(kBoxOne);
        boxDepthRange<Wide>(data, i, cursor);
    };
    int32_t i = begin;
    if (data.useOrientation != 0)
        prefetchRangeStart<16, BoxRecord, kBoxBytes0, kBoxBytes1, kOrientationBytes0, kOrientationBytes1>(
            data.boxes, begin, end, cursor);
    else
        prefetchRangeStart<16, BoxRecord, kBoxBytes0, kBoxBytes1>(data.boxes, begin, end, cursor);
    if (data.useOrientation == 0) {
#if defined(RENDERJOBS_WIDE_LANES)
        if constexpr (Wide)
            i = runGroups<8, kBoxLanes16>(data.boxes, data.depthRanges, i, end, cursor,
                             [&data](const IndexGroup& group, int32_t first) {
                                 lanes8::axisAlignedBoxLanes(data, group, first);
                             },
                             one);
#endif
        i = runGroups<4, kBoxLanes16>(data.boxes, data.depthRanges, i, end, cursor,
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
    runDepthRanges<8>(entry, [&data](auto lanes, int32_t begin, int32_t end) {
        boxDepthRanges<decltype(lanes)::value == 8>(data, begin, end);
    });
}

}  // namespace renderjobs
