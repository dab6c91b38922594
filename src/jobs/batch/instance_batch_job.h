// Selects visible instances, packs their data and cuts it into batches.
#pragma once

#include "frame/job_frame.h"

namespace renderjobs {

void runInstanceBatchJob(const EntryArguments& entry);

}  // namespace renderjobs
