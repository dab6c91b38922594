// Per view and oriented box, the interval of view depth the box's corners span.
#pragma once

#include "frame/job_frame.h"

namespace renderjobs {

void runBoxDepthRangeJob(const EntryArguments& entry);

}  // namespace renderjobs
