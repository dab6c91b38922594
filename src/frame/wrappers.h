// SPDX-License-Identifier: MIT
// The three ways a job entry runs its body: work-stealing ranges with one
// window patch per range, the engine's sorted transforms with one patch per
// element, or a single run. Each is a template over the body, so the per-index
// loop inlines it.
#pragma once

#include <cstdint>

#include "engine/records.h"
#include "frame/failures.h"
#include "frame/host_functions.h"
#include "frame/job_frame.h"

namespace renderjobs {

// Two's complement difference: the engine's ranges are used unchecked, and a
// count of end - begin must not be undefined behaviour for any pair.
inline int32_t wrappingDifference(int32_t end, int32_t begin) {
    return static_cast<int32_t>(static_cast<uint32_t>(end) - static_cast<uint32_t>(begin));
}

inline bool nextWorkStealingRange(const EntryArguments& entry, int32_t* begin, int32_t* end) {
    return hostFunction<GetWorkStealingRangeFunction>(kGetWorkStealingRange)(entry.ranges, entry.jobIndex, begin,
                                                                             end) != 0;
}

inline void patchWindows(const EntryArguments& entry, int32_t start, int32_t count) {
    hostFunction<PatchFunction>(kPatchBufferMinMaxRanges)(entry.patchData, entry.jobData, start, count);
}

// The engine's work-stealing function reads the split; a null one fails here,
// named, instead of inside the engine.
inline void requireSplit(const EntryArguments& entry) {
    if (entry.ranges == nullptr) [[unlikely]]
        failNullArgument("ranges");
}

// rangeBody(begin, end) for every non-empty range the worker obtains, each
// range's windows patched first, even when the range is empty.
template <typename RangeBody>
inline void runWorkStealingRanges(const EntryArguments& entry, RangeBody&& rangeBody) {
    requireSplit(entry);
    int32_t begin = 0;
    int32_t end = 0;
    while (nextWorkStealingRange(entry, &begin, &end)) {
        patchWindows(entry, begin, wrappingDifference(end, begin));
        if (begin < end)
            rangeBody(begin, end);
    }
}

// body(i) for every index of every range the worker obtains, in rising order.
template <typename Body>
inline void runWorkStealing(const EntryArguments& entry, Body&& body) {
    runWorkStealingRanges(entry, [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i)
            body(i);
    });
}

// body(u, access) for every sorted position s of the worker's ranges, with u the
// user index of s, the restricted windows narrowed to u alone and access a copy
// of the engine's TransformAccess carrying the mode's read-only flag.
template <typename Body>
inline void runTransforms(const EntryArguments& entry, Body&& body) {
    if (entry.argsPtr == nullptr)
        failMissingArgument();
    const auto& args = *static_cast<const TransformJobArgs*>(entry.argsPtr);
    void* transformArray = args.transformArray;
    const int32_t readOnly = args.readOnly;
    const int32_t* sortedToUser = hostFunction<GetSortedToUserIndexFunction>(kGetSortedToUserIndex)(transformArray);
    const TransformAccess* sorted =
        hostFunction<GetSortedTransformAccessFunction>(kGetSortedTransformAccess)(transformArray);

    // The engine may answer null for an empty array: only a range to run
    // needs them.
    auto runRange = [&](int32_t begin, int32_t end, uint8_t readOnlyFlag) {
        if (begin < end) {
            if (sortedToUser == nullptr) [[unlikely]]
                failEngineReturnedNull(kGetSortedToUserIndex);
            if (sorted == nullptr) [[unlikely]]
                failEngineReturnedNull(kGetSortedTransformAccess);
        }
        for (int32_t s = begin; s < end; ++s) {
            const int32_t u = sortedToUser[s];
            patchWindows(entry, u, 1);
            TransformAccess access = sorted[s];
            access.readOnly = readOnlyFlag;
            body(u, static_cast<const TransformAccess&>(access));
        }
    };

    // Either mode reads the split: the engine's work stealing or the fixed
    // ranges in it.
    requireSplit(entry);
    if (readOnly == kTransformWorkStealing) {
        int32_t begin = 0;
        int32_t end = 0;
        while (nextWorkStealingRange(entry, &begin, &end))
            runRange(begin, end, 1);
        return;
    }
    if (entry.ranges->workerRanges == nullptr) [[unlikely]]
        failNullArgument("workerRanges");
    const int64_t slot = 2 * static_cast<int64_t>(entry.jobIndex);
    runRange(entry.ranges->workerRanges[slot], entry.ranges->workerRanges[slot + 1], 0);
}

template <typename Body>
inline void runSingle(const EntryArguments&, Body&& body) {
    body();
}

}  // namespace renderjobs
