// SPDX-License-Identifier: MIT
// Selects visible instances, packs their data and cuts it into batches.
//
// The job walks its candidates in order and accepts an instance that passes,
// cheapest first, the mask test, the group test and the distance test. Each
// accepted instance takes the next output slot: its matrix, a packed block with
// its distance fade factor, and one scalar. Every 250 slots close a batch; the
// partial batch after the walk and the batch count are written at the end.
#pragma once

#include <cstdint>

#include "frame/job_frame.h"
#include "engine/records.h"

namespace renderjobs {

// Job data: InstanceBatchJobData, slots of PackedInstanceData and batches of
// BatchRange (records.h, as the public header states them).

// From this many candidates on, a run's outputs (up to 132 bytes a candidate)
// exceed the 1 MB of a core's second-level cache: the matrices and packed
// blocks of its slots are then written past the caches, where both arrays are
// 16-byte aligned, and with plain stores otherwise.
inline constexpr int32_t kStreamingCandidates = 8192;

// Candidates are tested, and written where every check passes silently, in
// blocks of this many (block_read_ahead.h).
inline constexpr int32_t kBlockCandidates = 512;

void runInstanceBatchJob(const EntryArguments& entry);

}  // namespace renderjobs
