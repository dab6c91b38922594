#include "jobs/batch/instance_batch_job.h"

#include "frame/wrappers.h"

namespace renderjobs {

void runInstanceBatchJob(const EntryArguments& entry) {
    runSingle(entry, [] {});
}

}  // namespace renderjobs
