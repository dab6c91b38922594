// SPDX-License-Identifier: MIT
// Which paths the jobs took, counted only in the test copies of the library
// (RENDERJOBS_COUNT_PATHS), where the export "renderjobs.pathCounts" hands the
// counters to the tests: two paths with the same bits differ only in speed,
// which no result shows. In the libraries to ship every count is empty and
// the export does not exist.
#pragma once

#include <cstdint>

namespace renderjobs {

enum CountedPath : int {
    // Depth jobs: groups of indices in 16, 8 and 4 lanes, and single indices.
    kBoxLanes16,
    kBoxLanes8,
    kBoxLanes4,
    kBoxOne,
    kLightLanes16,
    kLightLanes8,
    kLightLanes4,
    kLightOne,
    // The batch job: tested blocks written with plain or streaming stores, and
    // candidates run one at a time.
    kBatchPlainBlocks,
    kBatchStreamedBlocks,
    kBatchOne,
    kCountedPathCount
};

// The group path of a depth job's lane width: the job's 16-lane entry, then 8
// and 4 beside it.
template <int Lanes>
constexpr CountedPath lanesPath(CountedPath lanes16) {
    static_assert(Lanes == 16 || Lanes == 8 || Lanes == 4);
    return static_cast<CountedPath>(lanes16 + (Lanes == 16 ? 0 : Lanes == 8 ? 1 : 2));
}

#if defined(RENDERJOBS_COUNT_PATHS)
extern uint64_t gPathCounts[kCountedPathCount];
// Counted by the tests on one worker: a plain count, no atomic (which would
// need a run-time helper on AArch64).
inline void countPath(CountedPath path) { ++gPathCounts[path]; }
#else
inline void countPath(CountedPath) {}
#endif

}  // namespace renderjobs
