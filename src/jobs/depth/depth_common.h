// SPDX-License-Identifier: MIT
// What the box and light depth range jobs share: the pair of view matrices, the
// split of a run index into item and view with its checks, and the output step
// that raises the near end to the job's bound and stores the interval.
//
// A run covers 2N indices for N items: index i is item i mod N under view i / N
// (truncating), so elements 0..N-1 of the output hold view 0 and N..2N-1 view 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame/bytes.h"
#include "frame/failures.h"
#include "frame/job_buffer.h"
#include "math/lanes1.h"
#include "engine/records.h"

namespace renderjobs {

// +-3.4028235e38: the start of the corner fold and the empty interval, whose
// near end lies above its far end.
inline constexpr float kLargestFloat = bitCast<float>(0x7F7FFFFFu);
inline constexpr float kLowestFloat = bitCast<float>(0xFF7FFFFFu);

// A depth interval before the output step.
struct DepthInterval {
    float nearEnd;
    float farEnd;
};

template <typename Item>
struct DepthTask {
    const Item& item;
    const Matrix4x4& view;
};

// Item and view of consecutive indices of one range without a division each:
// item = index mod n and view = index / n for the length n they were found
// with, carried on from one index to the next. Valid for n > 0 and index >= 0,
// where the truncating division and this agree.
struct SplitCursor {
    int32_t n = 0;  // 0: nothing found yet
    int32_t index = 0;
    int32_t item = 0;
    int32_t view = 0;

    // Item and view of index i: carried on when i is the index after the last
    // one for the same n, else divided.
    void find(int32_t length, int32_t i) {
        if (length != n || i != index) {
            n = length;
            index = i;
            item = i % length;
            view = i / length;
        }
    }
    // To the index after the found one.
    void next() { advance(1); }
    // To the index `count` after the found one, whose item lies at most at
    // n - count: only the last step can reach the next view.
    void advance(int32_t count) {
        index += count;
        item += count;
        if (item == n) {
            item = 0;
            ++view;
        }
    }
};

// The checks of an index split into item and view, in their order: bounds of
// the item on `items`, read check of `items`, then the view, which taken as
// unsigned must be 0 or 1 (a negative quotient fails too).
template <typename Item>
inline DepthTask<Item> checkSplit(const JobBuffer& items, const ViewPair& views, int32_t item, int32_t view) {
    checkBounds(items, item);
    checkRead(items);
    if (static_cast<uint32_t>(view) >= 2u) [[unlikely]]
        failViewIndex(view);
    return {*elementAddress<const Item>(items, item), views[view]};
}

// Splits index i over the N elements of `items`, N being the buffer's length
// read afresh for every index, and runs the checks in their order
// (checkSplit). Consecutive indices with N > 0 and i >= 0 are split by the
// cursor, every other index by truncating division.
//
// Two divisions have no result and would trap the worker: by N = 0, and
// -2147483648 by -1. Both fail as the bounds failure of `items`, naming the
// index itself when there is no item at all (N = 0) and the true remainder 0
// for -2147483648 / -1, whose quotient 2^31 fits no int32.
template <typename Item>
inline DepthTask<Item> splitIndex(const JobBuffer& items, const ViewPair& views, int32_t i, SplitCursor& cursor) {
    const int32_t n = static_cast<const volatile int32_t&>(items.length);
    if (n > 0 && i >= 0) [[likely]] {
        cursor.find(n, i);
        const int32_t item = cursor.item;
        const int32_t view = cursor.view;
        cursor.next();
        return checkSplit<Item>(items, views, item, view);
    }
    if (n == 0 || (n == -1 && i == INT32_MIN)) [[unlikely]]
        failBounds(items, n == 0 ? i : 0);
    return checkSplit<Item>(items, views, i % n, i / n);
}

// The output step: the bound is read first, then the bounds and write checks
// of element i run, then (max(nearEnd, bound), farEnd) is stored. A NaN bound
// leaves the near end as it is, a NaN near end takes the bound; the far end is
// never bounded, and an inverted interval is stored as it is.
inline void storeDepthRange(const JobBuffer& depthRanges, int32_t i, float nearEnd, float farEnd,
                            const float& nearDepth) {
    const float bound = nearDepth;
    Float2& out = writeElement<Float2>(depthRanges, i);
    out.x = maxNaN(nearEnd, bound);
    out.y = farEnd;
}

}  // namespace renderjobs
