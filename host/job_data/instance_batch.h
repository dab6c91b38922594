// The instance batch job's records as the engine fills and reads them (the
// published layouts of renderjobs.h), under the stand-in's names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records.h"

namespace host {

using InstanceBatchJobData = RenderjobsInstanceBatchJobData;

// Laid out like a Matrix4x4: secondary columns 0-2 (x, y, z) with the instance
// vector's x, y, z in their w lanes, then fade factor, params x, y and vector w.
using PackedInstanceData = RenderjobsPackedInstanceData;

// Output slots start to end - 1.
using BatchRange = RenderjobsBatchRange;

inline constexpr int32_t kInstanceBatchSize = RENDERJOBS_BATCH_SIZE;

}  // namespace host

inline bool operator==(const RenderjobsBatchRange& a, const RenderjobsBatchRange& b) {
    return a.start == b.start && a.end == b.end;
}
