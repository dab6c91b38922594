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
#include "jobs/depth/box_corner_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace lanes4

#if defined(RENDERJOBS_LANES8)
namespace lanes8 {
using Lanes = Vec8;
#define RENDERJOBS_LANES_TARGET RENDERJOBS_LANES8_TARGET
#include "jobs/depth/box_depth_lanes.inc"
#include "jobs/depth/box_corner_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace lanes8
#endif

#if defined(RENDERJOBS_LANES16)
namespace lanes16 {
using Lanes = Vec16;
#define RENDERJOBS_LANES_TARGET RENDERJOBS_LANES16_TARGET
#include "jobs/depth/box_depth_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace lanes16
#endif

// The box job's kernels, one per width: groups of axis-aligned boxes, and the
// corners of one box.
constexpr LaneKernels<void (*)(const BoxDepthRangeJobData&, const IndexGroup&, int32_t)> kBoxGroups {
#if defined(RENDERJOBS_LANES16)
    .lanes16 = lanes16::axisAlignedBoxLanes,
#endif
#if defined(RENDERJOBS_LANES8)
    .lanes8 = lanes8::axisAlignedBoxLanes,
#endif
    .lanes4 = lanes4::axisAlignedBoxLanes,
};
constexpr LaneKernels<DepthInterval (*)(const BoxRecord&, const Quaternion&, const Matrix4x4&)> kBoxCorners {
#if defined(RENDERJOBS_LANES8)
    .lanes8 = lanes8::cornerInterval,
#endif
    .lanes4 = lanes4::cornerInterval,
};

// One index: split and checks, the rotation (the engine's, while the job says
// so), the corners' interval in CornerWidth lanes, then the output step.
template <int CornerWidth>
void boxDepthRange(const BoxDepthRangeJobData& data, int32_t i, SplitCursor& cursor) {
    const DepthTask<BoxRecord> task = splitIndex<BoxRecord>(data.boxes, data.views, i, cursor);
    const BoxRecord& box = task.item;
    const Quaternion q =
        data.useOrientation != 0 ? engineRotation(box.orientation) : Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    const DepthInterval interval = kBoxCorners.at<CornerWidth>()(box, q, task.view);
    storeDepthRange(data.depthRanges, i, interval.nearEnd, interval.farEnd, data.nearDepth);
}

// Indices [begin, end) of one range. Axis-aligned boxes run in groups of Width
// lanes and narrower wherever a group's checks all pass (runLadder); the rest,
// and every index while the boxes are turned (each index then calls the
// engine between its checks and its write), one at a time.
template <int Width>
void boxDepthRanges(const BoxDepthRangeJobData& data, int32_t begin, int32_t end) {
    // A box has eight corners: sixteen-lane runs share the eight-lane step.
    constexpr int kCornerWidth = Width < 8 ? Width : 8;
    SplitCursor cursor;
    const auto one = [&data, &cursor](int32_t i) {
        countPath(kBoxOne);
        boxDepthRange<kCornerWidth>(data, i, cursor);
    };
    if (data.useOrientation != 0) {
        prefetchRangeStart<16, BoxRecord, kBoxBytes0, kBoxBytes1, kOrientationBytes0, kOrientationBytes1>(
            data.boxes, begin, end, cursor);
        for (int32_t i = begin; i < end; ++i)
            one(i);
    } else {
        prefetchRangeStart<16, BoxRecord, kBoxBytes0, kBoxBytes1>(data.boxes, begin, end, cursor);
        runLadder<Width, kBoxLanes16, kBoxGroups>(data, data.boxes, data.depthRanges, begin, end, cursor, one);
    }
}

}  // namespace

void runBoxDepthRangeJob(const EntryArguments& entry) {
    const auto& data = *static_cast<const BoxDepthRangeJobData*>(entry.jobData);
    runDepthRanges(entry, [&data](auto width, int32_t begin, int32_t end) {
        boxDepthRanges<decltype(width)::value>(data, begin, end);
    });
}

}  // namespace renderjobs
