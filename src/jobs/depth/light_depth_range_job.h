// SPDX-License-Identifier: MIT
// Per view and light, the interval of view depth the light's volume covers: a
// sphere for a point light, a cone capped by its range sphere for a spot
// light, and the empty interval for any other kind. The near end is raised to
// the job's bound.
#pragma once

#include "frame/job_frame.h"

namespace renderjobs {

// Job data: LightDepthRangeJobData (records.h, as the public header states it).
void runLightDepthRangeJob(const EntryArguments& entry);

}  // namespace renderjobs
