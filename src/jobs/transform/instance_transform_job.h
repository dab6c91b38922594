// SPDX-License-Identifier: MIT
// Keeps per-instance rendering data in step with moving transforms.
#pragma once

#include "frame/job_frame.h"
#include "engine/records.h"

namespace renderjobs {

// Job data: InstanceTransformJobData (records.h, as the public header states
// it). Every array is indexed by the transform's user index.

// A rotation of -90 degrees about X, stored by the job's static initialiser.
extern constinit Quaternion gBaseRotation;

void initializeInstanceTransformStatics();
void runInstanceTransformJob(const EntryArguments& entry);

}  // namespace renderjobs
