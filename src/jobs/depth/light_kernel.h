// What the light depth range job's kernel (light_depth_lanes.inc) and its
// one-index step share: the cone's constants and the bytes of a light an
// index reads.
#pragma once

#include <bit>
#include <cstddef>

#include "engine/records.h"

namespace renderjobs {

inline constexpr float kRadiansPerDegree = std::bit_cast<float>(0x3C8EFA35u);  // 0.017453292
inline constexpr float kQuarterTurn = std::bit_cast<float>(0x3FC90FDBu);       // 1.5707964

// The bytes of a light that an index reads, for prefetches: the type (0-3)
// and direction to cone angle (68-107).
inline constexpr size_t kLightBytes0 = offsetof(LightRecord, lightType);
inline constexpr size_t kLightBytes1 = offsetof(LightRecord, direction);
inline constexpr size_t kLightBytes2 = offsetof(LightRecord, coneAngle) + 3;

}  // namespace renderjobs
