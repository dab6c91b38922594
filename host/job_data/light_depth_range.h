// SPDX-License-Identifier: MIT
// The light depth range job's records as the engine fills them (the published
// layouts of renderjobs.h), under the stand-in's names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records.h"

namespace host {

// Values of LightRecord::lightType that the job gives a volume; any other
// value gets the empty interval.
inline constexpr int32_t kSpotLight = RENDERJOBS_SPOT_LIGHT;
inline constexpr int32_t kPointLight = RENDERJOBS_POINT_LIGHT;

using LightRecord = RenderjobsLightRecord;
using LightDepthRangeJobData = RenderjobsLightDepthRangeJobData;

}  // namespace host
