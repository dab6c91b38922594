#include "jobs/depth/light_depth_range_job.h"

#include <bit>

#include "frame/cpu_features.h"
#include "frame/wrappers.h"
#include "jobs/depth/depth_common.h"
#include "jobs/depth/depth_groups.h"
#include "math/lanes.h"
#include "math/scalar.h"
#include "math/sincos.h"
#include "math/vec4.h"

namespace renderjobs {
namespace {

constexpr float kRadiansPerDegree = std::bit_cast<float>(0x3C8EFA35u);  // 0.017453292
constexpr float kQuarterTurn = std::bit_cast<float>(0x3FC90FDBu);       // 1.5707964

// The bytes of a light that an index reads, for prefetches: the type (0-3)
// and direction to cone angle (68-107).
constexpr size_t kLightBytes0 = offsetof(LightRecord, lightType);
constexpr size_t kLightBytes1 = offsetof(LightRecord, direction);
constexpr size_t kLightBytes2 = offsetof(LightRecord, coneAngle) + 3;

// ((p.x c0 + p.y c1) + p.z c2) + c3: the view-space image of a point whose w is
// 1, one column product after another.
inline Vec4 toViewSpace(const Matrix4x4& view, Vec4 p) {
    return ((load(view.c[0]) * broadcast<0>(p) + load(view.c[1]) * broadcast<1>(p)) +
            load(view.c[2]) * broadcast<2>(p)) +
           load(view.c[3]);
}

// Narrows the sphere interval of a spot light to its cone capped by the range
// sphere. Whether the direction toward (away from) the viewer lies outside the
// cone decides whether the near (far) end moves from the sphere to the nearer
// (farther) of the apex and the rim of the end disc.
void narrowToCone(const LightRecord& light, const Matrix4x4& view, Vec4 position, Vec4 apex, float& nearEnd,
                  float& farEnd) {
    const float halfAngle = (light.coneAngle * kRadiansPerDegree) * 0.5f;
    const float cosHalf = cosine(halfAngle);
    // L: from the apex along the axis to the centre E of the end disc, the
    // circle where the cone meets the range sphere.
    const float discDistance = light.range * cosHalf;
    const Vec4 discCenter = toViewSpace(view, position + load(light.direction) * splat(discDistance));

    const float apexDepth = -lane<2>(apex);
    const float discDepth = -lane<2>(discCenter);
    // The axis in view space, with depth in place of z.
    const float axisX = lane<0>(discCenter) - lane<0>(apex);
    const float axisY = lane<1>(discCenter) - lane<1>(apex);
    const float axisDepth = discDepth - apexDepth;

    const float sinHalf = sine(halfAngle);
    const float sinBase = sine(kQuarterTurn - halfAngle);
    const float discRadius = (discDistance * sinHalf) / sinBase;

    // Depth extent of the disc's rim per unit of radius: sqrt(1 - az^2 / |a|^2),
    // limited to [0, 1]; an axis of length 0 gives a NaN ratio and a tilt of 1.
    const float lengthSq = (axisX * axisX + axisY * axisY) + axisDepth * axisDepth;
    const float ratio = (axisDepth * axisDepth) / lengthSq;
    const float tilt = sqrtScalar(limitUnit(1.0f - ratio));
    const float rimExtent = discRadius * tilt;

    const float alongAxis = discDistance * cosHalf;
    if (alongAxis > -axisDepth)
        nearEnd = minNaN(apexDepth, discDepth - rimExtent);
    if (alongAxis > axisDepth)
        farEnd = maxNaN(apexDepth, rimExtent - lane<2>(discCenter));
}

void lightDepthRange(const LightDepthRangeJobData& data, int32_t i, SplitCursor& cursor) {
    const DepthTask<LightRecord> task = splitIndex<LightRecord>(data.lights, data.views, i, cursor);
    const LightRecord& light = task.item;
    const int32_t lightType = light.lightType;
    const float range = light.range;

    // The apex P and the sphere interval (d - range, range - P.z), d = -P.z.
    const Vec4 position = load(light.position);
    const Vec4 apex = toViewSpace(task.view, position);
    const float apexZ = lane<2>(apex);
    float nearEnd = -apexZ - range;
    float farEnd = range - apexZ;

    if (lightType == kSpotLight) {
        narrowToCone(light, task.view, position, apex, nearEnd, farEnd);
    } else if (lightType != kPointLight) {
        nearEnd = kLargestFloat;
        farEnd = kLowestFloat;
    }
    storeDepthRange(data.depthRanges, i, nearEnd, farEnd, data.nearDepth);
}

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
#endif

// Indices [begin, end) of one range: in groups of indices, one per lane (eight
// with AVX2, else four), wherever a group's checks all pass; the rest one at a
// time.
void lightDepthRanges(const LightDepthRangeJobData& data, int32_t begin, int32_t end, bool wide) {
    SplitCursor cursor;
    prefetchRangeStart<16, LightRecord, kLightBytes0, kLightBytes1, kLightBytes2>(data.lights, begin, end, cursor);
    const auto one = [&data, &cursor](int32_t i) { lightDepthRange(data, i, cursor); };
    int32_t i = begin;
#if defined(RENDERJOBS_WIDE_LANES)
    if (wide)
        i = runGroups<8>(data.lights, data.depthRanges, i, end, cursor,
                         [&data](const IndexGroup& group, int32_t first) { lanes8::lightLanes(data, group, first); },
                         one);
#else
    (void)wide;
#endif
    i = runGroups<4>(data.lights, data.depthRanges, i, end, cursor,
                     [&data](const IndexGroup& group, int32_t first) { lanes4::lightLanes(data, group, first); },
                     one);
    for (; i < end; ++i)
        one(i);
}

}  // namespace

void runLightDepthRangeJob(const EntryArguments& entry) {
    const auto& data = *static_cast<const LightDepthRangeJobData*>(entry.jobData);
    const bool wide = gCpuFeatures.avx2;
    runWorkStealingRanges(entry,
                          [&data, wide](int32_t begin, int32_t end) { lightDepthRanges(data, begin, end, wide); });
}

}  // namespace renderjobs
