// SPDX-License-Identifier: MIT
#include "jobs/depth/light_depth_range_job.h"

#include "frame/job_buffer.h"
#include "frame/path_counts.h"
#include "frame/cpu_features.h"
#include "frame/wrappers.h"
#include "jobs/depth/depth_common.h"
#include "jobs/depth/depth_groups.h"
#include "jobs/depth/light_kernel.h"
#include "math/lanes.h"
#include "math/sincos.h"

namespace renderjobs {
namespace {

namespace lanes1 {
using Lanes = float;
#define RENDERJOBS_LANES_TARGET
#include "jobs/depth/light_depth_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace lanes1

namespace lanes4 {
using Lanes = Vec4;
#define RENDERJOBS_LANES_TARGET
#include "jobs/depth/light_depth_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace lanes4

#if defined(RENDERJOBS_LANES8)
namespace lanes8 {
using Lanes = Vec8;
#define RENDERJOBS_LANES_TARGET RENDERJOBS_LANES8_TARGET
#include "jobs/depth/light_depth_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace lanes8
#endif

#if defined(RENDERJOBS_LANES16)
namespace lanes16 {
using Lanes = Vec16;
#define RENDERJOBS_LANES_TARGET RENDERJOBS_LANES16_TARGET
#include "jobs/depth/light_depth_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace lanes16
#endif

// One index: split and checks, the light's interval (the kernel for one
// light), then the output step.
void lightDepthRange(const LightDepthRangeJobData& data, int32_t i, SplitCursor& cursor) {
    const DepthTask<LightRecord> task = splitIndex<LightRecord>(data.lights, data.views, i, cursor);
    float nearEnd, farEnd;
    lanes1::lightIntervals(&task.item, task.view, nearEnd, farEnd);
    storeDepthRange(data.depthRanges, i, nearEnd, farEnd, data.nearDepth);
}

// The light job's group kernels, one per width.
constexpr LaneKernels<void (*)(const LightDepthRangeJobData&, const IndexGroup&, int32_t)> kLightGroups {
#if defined(RENDERJOBS_LANES16)
    .lanes16 = lanes16::lightLanes,
#endif
#if defined(RENDERJOBS_LANES8)
    .lanes8 = lanes8::lightLanes,
#endif
    .lanes4 = lanes4::lightLanes,
};

// Indices [begin, end) of one range, in groups of Width lanes and narrower
// wherever a group's checks all pass (runLadder); the rest one at a time.
template <int Width>
void lightDepthRanges(const LightDepthRangeJobData& data, int32_t begin, int32_t end) {
    SplitCursor cursor;
    prefetchRangeStart<16, LightRecord, kLightBytes0, kLightBytes1, kLightBytes2>(data.lights, begin, end, cursor);
    const auto one = [&data, &cursor](int32_t i) {
        countPath(kLightOne);
        lightDepthRange(data, i, cursor);
    };
    runLadder<Width, kLightLanes16, kLightGroups>(data, data.lights, data.depthRanges, begin, end, cursor, one);
}

}  // namespace

void runLightDepthRangeJob(const EntryArguments& entry) {
    const auto& data = *static_cast<const LightDepthRangeJobData*>(entry.jobData);
    runDepthRanges(entry, [&data](auto width, int32_t begin, int32_t end) {
        lightDepthRanges<decltype(width)::value>(data, begin, end);
    });
}

}  // namespace renderjobs
