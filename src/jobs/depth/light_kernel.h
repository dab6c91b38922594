// SPDX-License-Identifier: MIT
// What the light depth range job's kernel (light_depth_lanes.inc) and its
// one-index step share: the cone's constants and the bytes of a light an
// index reads.
#pragma once

#include <cstddef>

#include "engine/records.h"
#include "frame/bytes.h"

namespace renderjobs {

inline constexpr float kRadiansPerDegree = bitCast<float>(0x3C8EFA35u);  // 0.017453292
inline constexpr float kQuarterTurn = bitCast<float>(0x3FC90FDBu);       // 1.5707964

// The bytes of a light that an index reads, for prefetches: the type (0-3)
// and the rows below, from the direction to the range's row (68-115).
inline constexpr size_t kLightBytes0 = offsetof(LightRecord, lightType);
inline constexpr size_t kLightBytes1 = offsetof(LightRecord, direction);
inline constexpr size_t kLightBytes2 = offsetof(LightRecord, range) + 15;

// A group of lights is read in 16-byte rows, each starting at a field the
// kernel needs and never reaching past its light: the direction (and the
// 4 bytes after it), the position (and the 4 bytes after it), the range and
// the cone angle (and the 8 bytes after them).
static_assert(offsetof(LightRecord, direction) + 16 <= sizeof(LightRecord));
static_assert(offsetof(LightRecord, position) + 16 <= sizeof(LightRecord));
static_assert(offsetof(LightRecord, coneAngle) == offsetof(LightRecord, range) + 4);
static_assert(offsetof(LightRecord, range) + 16 <= sizeof(LightRecord));

}  // namespace renderjobs
