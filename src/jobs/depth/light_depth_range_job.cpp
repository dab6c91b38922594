#include "jobs/depth/light_depth_range_job.h"

#include "frame/wrappers.h"

namespace renderjobs {

void runLightDepthRangeJob(const EntryArguments& entry) {
    runWorkStealing(entry, [](int32_t) {});
}

}  // namespace renderjobs
