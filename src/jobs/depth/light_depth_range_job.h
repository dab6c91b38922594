// Per view and light, the interval of view depth the light's volume covers.
#pragma once

#include "frame/job_frame.h"

namespace renderjobs {

void runLightDepthRangeJob(const EntryArguments& entry);

}  // namespace renderjobs
