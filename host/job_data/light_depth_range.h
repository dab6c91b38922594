// The engine's statement of the light depth range job's data record and of its
// light element, byte for byte as the engine fills them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "records.h"

namespace host {

// Values of LightRecord::lightType that the job gives a volume; any other
// value gets the empty interval.
inline constexpr int32_t kSpotLight = 0;
inline constexpr int32_t kPointLight = 2;

struct LightRecord {
    int32_t lightType;
    uint8_t unused0[64];
    Float3 direction;
    uint8_t unused1[4];
    Float3 position;
    uint8_t unused2[4];
    float range;
    float coneAngle;  // full apex angle, degrees
    uint8_t unused3[20];
};
static_assert(offsetof(LightRecord, lightType) == 0);
static_assert(offsetof(LightRecord, unused0) == 4);
static_assert(offsetof(LightRecord, direction) == 68);
static_assert(offsetof(LightRecord, unused1) == 80);
static_assert(offsetof(LightRecord, position) == 84);
static_assert(offsetof(LightRecord, unused2) == 96);
static_assert(offsetof(LightRecord, range) == 100);
static_assert(offsetof(LightRecord, coneAngle) == 104);
static_assert(offsetof(LightRecord, unused3) == 108);
static_assert(sizeof(LightRecord) == 128);
static_assert(std::is_trivially_copyable_v<LightRecord>);

struct LightDepthRangeJobData {
    Matrix4x4 views[2];     // the view pair: view v at byte 64 * v
    JobBuffer lights;       // LightRecord
    JobBuffer depthRanges;  // Float2, 2N elements
    float nearDepth;
    uint32_t unused;
};
static_assert(offsetof(LightDepthRangeJobData, views) == 0);
static_assert(offsetof(LightDepthRangeJobData, lights) == 128);
static_assert(offsetof(LightDepthRangeJobData, depthRanges) == 176);
static_assert(offsetof(LightDepthRangeJobData, nearDepth) == 224);
static_assert(offsetof(LightDepthRangeJobData, unused) == 228);
static_assert(sizeof(LightDepthRangeJobData) == 232);
static_assert(std::is_trivially_copyable_v<LightDepthRangeJobData>);

}  // namespace host
