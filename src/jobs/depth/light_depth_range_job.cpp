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

#if defined(RENDERJOBS_WIDE_LANES)
namespace lanes8 {
using Lanes = Vec8;
#define RENDERJOBS_LANES_TARGET RENDERJOBS_AVX2
#include "jobs/depth/light_depth_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace lanes8

namespace lanes16 {
using Lanes = Vec16;
#define RENDERJOBS_LANES_TARGET RENDERJOBS_AVX512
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

// Indices [begin, end) of one range: in groups of indices, one per lane
// (sixteen with AVX-512, then eight with AVX2, then four), wherever a group's
// checks all pass; the rest one at a time.
template <int Lanes>
void lightDepthRanges(const LightDepthRangeJobData& data, int32_t begin, int32_t end) {
    SplitCursor cursor;
    prefetchRangeStart<16, LightRecord, kLightBytes0, kLightBytes1, kLightBytes2>(data.lights, begin, end, cursor);
    const auto one = [&data, &cursor](int32_t i) {
        countPath(kLightOne);
        lightDepthRange(data, i, cursor);
    };
    int32_t i = begin;
#if defined(RENDERJOBS_WIDE_LANES)
    if constexpr (Lanes >= 16)
        i = runGroups<16, kLightLanes16>(
            data.lights, data.depthRanges, i, end, cursor,
            [&data](const IndexGroup& group, int32_t first) { lanes16::lightLanes(data, group, first); }, one);
    if constexpr (Lanes >= 8)
        i = runGroups<8, kLightLanes16>(data.lights, data.depthRanges, i, end, cursor,
                         [&data](const IndexGroup& group, int32_t first) { lanes8::lightLanes(data, group, first); },
                         one);
#else
    static_assert(Lanes == 4);
#endif
    i = runGroups<4, kLightLanes16>(data.lights, data.depthRanges, i, end, cursor,
                     [&data](const IndexGroup& group, int32_t first) { lanes4::lightLanes(data, group, first); },
                     one);
    for (; i < end; ++i)
        one(i);
}

}  // namespace

void runLightDepthRangeJob(const EntryArguments& entry) {
    const auto& data = *static_cast<const LightDepthRangeJobData*>(entry.jobData);
    runDepthRanges<16>(entry, [&data](auto lanes, int32_t begin, int32_t end) {
        lightDepthRanges<decltype(lanes)::value>(data, begin, end);
    });
}

}  // namespace renderjobs
