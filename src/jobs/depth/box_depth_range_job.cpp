#include "jobs/depth/box_depth_range_job.h"

#include "frame/wrappers.h"

namespace renderjobs {

void runBoxDepthRangeJob(const EntryArguments& entry) {
    runWorkStealing(entry, [](int32_t) {});
}

}  // namespace renderjobs
