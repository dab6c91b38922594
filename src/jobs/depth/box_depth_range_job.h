// SPDX-License-Identifier: MIT
// Per view and oriented box, the interval of view depth the box's eight
// corners span, its near end raised to the job's bound.
#pragma once

#include "frame/job_frame.h"

namespace renderjobs {

// Job data: BoxDepthRangeJobData (records.h, as the public header states it).
void runBoxDepthRangeJob(const EntryArguments& entry);

}  // namespace renderjobs
