// SPDX-License-Identifier: MIT
// Several consecutive indices of one range at once, for the depth range jobs.
//
// One index at a time, an index makes its checks, then (box job with
// orientation) its engine call, then its write. A group of indices may instead
// run in lanes only when that changes nothing the engine could see: all of the
// group's checks are first evaluated as predicates without side effects (the
// item split and window, the read version test, the view, the output window and
// the write version test), and only when every one of them would pass
// silently, and no engine call is needed, is the group computed in lanes and
// its outputs written in index order. Otherwise the group runs one index at a
// time through the ordinary step, which makes every check, engine call and
// failure exactly as before, and a failure leaves exactly the earlier indices
// written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "frame/cpu_features.h"
#include "frame/host_functions.h"
#include "frame/job_buffer.h"
#include "frame/job_frame.h"
#include "frame/path_counts.h"
#include "frame/wrappers.h"
#include "jobs/depth/depth_common.h"
#include "math/lane_width.h"

namespace renderjobs {

// The first of the least of values (std::min's rule, without <algorithm>).
template <typename T>
constexpr T leastOf(std::initializer_list<T> values) {
    const T* least = values.begin();
    for (const T* value = least; ++value != values.end();)
        if (*value < *least)
            least = value;
    return *least;
}

// Consecutive indices under one view, one per lane: lane k holds item
// firstItem + k.
struct IndexGroup {
    int32_t firstItem;
    int32_t view;       // 0 or 1
    int32_t itemCount;  // N
};

// Asks for the cache lines of items firstItem + Ahead .. + Ahead + Count - 1
// (held back to the last Count items near the end), at the byte offsets of
// the fields a group reads. The processor's own prefetcher does not follow a
// group's order of access (one field of each item, then the next field):
// without this, a run over more items than the caches hold is slower per
// index in lanes than one index at a time (renderjobs_depth_bench at 262144
// items, with these prefetches taken out). A prefetch reads nothing and never
// faults; the items asked for all lie inside the array. Always inlined: on its
// own GCC finds the function free of effects and drops its calls.
template <int Count, int Ahead, typename Item, size_t... Offsets>
[[gnu::always_inline]] inline void prefetchItems(const Item* items, const IndexGroup& group) {
    const int32_t last = group.itemCount - Count;
    const int32_t first = group.firstItem <= last - Ahead ? group.firstItem + Ahead : last;
    for (int k = 0; k < Count; ++k) {
        const char* item = reinterpret_cast<const char*>(items + (first - group.firstItem) + k);
        (__builtin_prefetch(item + Offsets), ...);
    }
}

// Asks for the cache lines of the items of the first Count indices of a range
// [begin, end) (those of its first view), at the byte offsets of the fields
// the groups read. Ranges are handed out by work stealing, so the next range
// of a worker rarely starts where its last one ended, and neither the
// processor's prefetcher nor prefetchItems has asked for its first items.
// That matters with several workers taking turns at short ranges (see
// renderjobs_depth_bench's runs on two workers with ranges of 64, with these
// prefetches taken out). Primes the cursor for the range's first index.
template <int Count, typename Item, size_t... Offsets>
[[gnu::always_inline]] inline void prefetchRangeStart(const JobBuffer& items, int32_t begin, int32_t end,
                                                      SplitCursor& cursor) {
    const int32_t n = static_cast<const volatile int32_t&>(items.length);
    if (n <= 0 || begin < 0)
        return;
    cursor.find(n, begin);
    const int64_t count = leastOf<int64_t>({Count, static_cast<int64_t>(end) - begin, n - cursor.item});
    const char* first = static_cast<const char*>(items.elements) + static_cast<ptrdiff_t>(cursor.item) * sizeof(Item);
    for (int64_t k = 0; k < count; ++k)
        (__builtin_prefetch(first + k * static_cast<ptrdiff_t>(sizeof(Item)) + Offsets), ...);
}

// The predicates of indices i .. i + Count - 1: true when, one index at a time,
// every check of every one of them would pass without calling the engine, and
// their items lie side by side under one view. Then `group` says where and the
// cursor moves past them. False says nothing about which check would fail: the
// caller runs the ordinary step (so also for the one group of a run that
// straddles the two views), which carries on with the cursor.
//
// N is read once per group, the windows and version words once per group;
// nothing of the job data changes within a range. i >= 0 and N > 0 here, so
// the truncating split and this one agree.
template <int Count>
inline bool planGroup(const JobBuffer& items, const JobBuffer& output, int32_t i, SplitCursor& cursor,
                      IndexGroup& group) {
    const int32_t n = static_cast<const volatile int32_t&>(items.length);
    if (n <= 0 || i < 0)
        return false;
    cursor.find(n, i);
    const int32_t item = cursor.item;
    const int32_t view = cursor.view;
    // Items item .. item + Count - 1, all inside [0, n) and the item window.
    if (view > 1 || n - item < Count || item < items.minIndex || item + (Count - 1) > items.maxIndex)
        return false;
    if (!versionMatches(items.safety, kReadVersionMask))
        return false;
    // i + Count - 1 <= end - 1 of the range: no overflow.
    if (i < output.minIndex || i + (Count - 1) > output.maxIndex)
        return false;
    if (!versionMatches(output.safety, kWriteVersionMask))
        return false;
    group = IndexGroup{item, view, n};
    cursor.advance(Count);
    return true;
}

// Runs [i, end) in groups of Count while at least Count indices are left:
// lanes(group, i) where the group's predicates hold, else one(i + k) for each
// index of the group. Returns the first index not run. Lanes16 names the
// job's counted paths (frame/path_counts.h).
template <int Count, CountedPath Lanes16, typename Lanes, typename One>
inline int32_t runGroups(const JobBuffer& items, const JobBuffer& output, int32_t i, int32_t end, SplitCursor& cursor,
                         Lanes&& lanes, One&& one) {
    while (static_cast<int64_t>(end) - i >= Count) {
        IndexGroup group;
        if (planGroup<Count>(items, output, i, cursor, group)) {
            countPath(lanesPath<Count>(Lanes16));
            lanes(group, i);
        } else {
            for (int k = 0; k < Count; ++k)
                one(i + k);
        }
        i += Count;
    }
    return i;
}

// A job's kernels, one per lane width the build compiles (nullptr where it
// has none): the row a ladder reads.
template <typename Kernel>
struct LaneKernels {
    Kernel lanes16 = nullptr;
    Kernel lanes8 = nullptr;
    Kernel lanes4 = nullptr;

    // The kernel of exactly Width lanes, or nullptr.
    template <int Width>
    constexpr Kernel at() const {
        static_assert(Width == 16 || Width == 8 || Width == 4);
        return Width == 16 ? lanes16 : Width == 8 ? lanes8 : lanes4;
    }
};

// The ladder: runs [i, end) of a range in groups of Width indices (the width
// burst.initialize chose, runDepthRanges), then of each narrower width the
// job has a kernel for, then one index at a time, one(i). Kernels is the
// job's row of group kernels, kernel(data, group, i) (depth_groups.h's
// planGroup has passed every check of the group); Lanes16 names its counted
// paths.
template <int Width, CountedPath Lanes16, const auto& Kernels, typename Data, typename One>
inline void runLadder(const Data& data, const JobBuffer& items, const JobBuffer& output, int32_t i, int32_t end,
                      SplitCursor& cursor, One&& one) {
    if constexpr (Width >= 4) {
        constexpr auto kernel = Kernels.template at<Width>();
        if constexpr (kernel != nullptr)
            i = runGroups<Width, Lanes16>(
                items, output, i, end, cursor,
                [&data](const IndexGroup& group, int32_t first) { kernel(data, group, first); }, one);
        runLadder<Width / 2, Lanes16, Kernels>(data, items, output, i, end, cursor, one);
    } else {
        for (; i < end; ++i)
            one(i);
    }
}

// The work-stealing loop of a depth job, with its ranges run by
// ranges(width, begin, end): width is std::integral_constant<int, W> for the
// widest groups burst.initialize chose (frame/cpu_features.h), so that each
// job's range code is compiled once per width the build has.
template <typename Ranges>
inline void runDepthRanges(const EntryArguments& entry, Ranges&& ranges) {
    const auto run = [&entry, &ranges](auto width) {
        runWorkStealingRanges(entry, [&ranges, width](int32_t begin, int32_t end) { ranges(width, begin, end); });
    };
    if constexpr (RENDERJOBS_MAX_LANES >= 16) {
        if (gLaneWidth == 16) {
            run(std::integral_constant<int, 16>{});
            return;
        }
    }
    if constexpr (RENDERJOBS_MAX_LANES >= 8) {
        if (gLaneWidth == 8) {
            run(std::integral_constant<int, 8>{});
            return;
        }
    }
    run(std::integral_constant<int, 4>{});
}

}  // namespace renderjobs
