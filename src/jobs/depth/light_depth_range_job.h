// Per view and light, the interval of view depth the light's volume covers: a
// sphere for a point light, a cone capped by its range sphere for a spot
// light, and the empty interval for any other kind. The near end is raised to
// the job's bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame/job_buffer.h"
#include "frame/job_frame.h"
#include "jobs/depth/depth_common.h"
#include "math/storage.h"

namespace renderjobs {

inline constexpr int32_t kSpotLight = 0;
inline constexpr int32_t kPointLight = 2;

struct LightRecord {
    int32_t lightType;  // kSpotLight, kPointLight, or a kind without a bounded volume
    uint8_t engineOwned0[64];
    Float3 direction;  // axis of the spot cone, from the apex into the cone
    uint8_t engineOwned1[4];
    Float3 position;  // centre of the sphere, apex of the cone
    uint8_t engineOwned2[4];
    float range;      // radius of the sphere, slant length of the cone
    float coneAngle;  // full apex angle of the spot cone, in degrees
    uint8_t engineOwned3[20];
};
static_assert(offsetof(LightRecord, lightType) == 0);
static_assert(offsetof(LightRecord, engineOwned0) == 4);
static_assert(offsetof(LightRecord, direction) == 68);
static_assert(offsetof(LightRecord, engineOwned1) == 80);
static_assert(offsetof(LightRecord, position) == 84);
static_assert(offsetof(LightRecord, engineOwned2) == 96);
static_assert(offsetof(LightRecord, range) == 100);
static_assert(offsetof(LightRecord, coneAngle) == 104);
static_assert(offsetof(LightRecord, engineOwned3) == 108);
static_assert(sizeof(LightRecord) == 128);
static_assert(std::is_trivially_copyable_v<LightRecord>);

// The job data as the engine lays it out; only read.
struct LightDepthRangeJobData {
    ViewPair views;
    JobBuffer lights;       // LightRecord; its length N splits the indices
    JobBuffer depthRanges;  // Float2 out, 2N elements: (near, far) per view and light
    float nearDepth;        // lower bound of every near end
};
static_assert(offsetof(LightDepthRangeJobData, views) == 0);
static_assert(offsetof(LightDepthRangeJobData, lights) == 128);
static_assert(offsetof(LightDepthRangeJobData, depthRanges) == 176);
static_assert(offsetof(LightDepthRangeJobData, nearDepth) == 224);
// The record's bytes end at 228; the struct's last four bytes are alignment
// padding that is never read.
static_assert(sizeof(LightDepthRangeJobData) == 232);
static_assert(std::is_trivially_copyable_v<LightDepthRangeJobData>);

// The fields of each buffer that the checks read, at their offsets in the record.
static_assert(offsetof(LightDepthRangeJobData, lights.elements) == 128 &&
              offsetof(LightDepthRangeJobData, lights.length) == 136 &&
              offsetof(LightDepthRangeJobData, lights.minIndex) == 140 &&
              offsetof(LightDepthRangeJobData, lights.maxIndex) == 144 &&
              offsetof(LightDepthRangeJobData, lights.safety.versionWord) == 152 &&
              offsetof(LightDepthRangeJobData, lights.safety.version) == 160 &&
              offsetof(LightDepthRangeJobData, lights.safety.handleId) == 164);
static_assert(offsetof(LightDepthRangeJobData, depthRanges.elements) == 176 &&
              offsetof(LightDepthRangeJobData, depthRanges.length) == 184 &&
              offsetof(LightDepthRangeJobData, depthRanges.minIndex) == 188 &&
              offsetof(LightDepthRangeJobData, depthRanges.maxIndex) == 192 &&
              offsetof(LightDepthRangeJobData, depthRanges.safety.versionWord) == 200 &&
              offsetof(LightDepthRangeJobData, depthRanges.safety.version) == 208 &&
              offsetof(LightDepthRangeJobData, depthRanges.safety.handleId) == 212);

void runLightDepthRangeJob(const EntryArguments& entry);

}  // namespace renderjobs
