// SPDX-License-Identifier: MIT
// What every lane width has: the same operations under the same names, so that
// a kernel written against them is one text for every width. Each lanesN.h
// ends by asserting it of its types, so a width that lacks an operation fails
// to build where it is defined, not in the first kernel that needs it.
//
// Included at the end of math/lanes1.h: a float has no namespace in which its
// operations could be found at the point of use, so they must be declared
// before these concepts are. For the same reason the one operation whose
// arguments are all plain words, equalLanes(const int32_t* const (&)[N],
// int32_t), cannot be asked for here: only its callers show it.
#pragma once

#include <concepts>
#include <cstdint>

#include "math/lane_width.h"

namespace renderjobs {

// Float lanes L and their mask type (what a compare gives): arithmetic, loads
// and stores, signs, minimum and maximum, compares, selects and masks, the
// fold across lanes.
template <typename L>
concept FloatLanes = requires(L a, L b, decltype(lessLanes(a, b)) m, const float* from, float* to,
                              const float* const (&rows)[LaneCount<L>::value], float& nearEnd, float& farEnd) {
    { lanesOf<L>(1.0f) } -> std::same_as<L>;
    { a + b } -> std::same_as<L>;
    { a - b } -> std::same_as<L>;
    { a* b } -> std::same_as<L>;
    { a / b } -> std::same_as<L>;
    { sqrtLanes(a) } -> std::same_as<L>;
    { loadLanes<L>(from) } -> std::same_as<L>;
    storeLanes(to, a);
    storeInterleaved(to, a, b);
    gatherColumns(rows, a, a, a, a);
    gatherColumns(rows, a, a, a, a, a, a, a, a);
    { negateLanes(a) } -> std::same_as<L>;
    { absLanes(a) } -> std::same_as<L>;
    { minNaN(a, b) } -> std::same_as<L>;
    { maxNaN(a, b) } -> std::same_as<L>;
    { limitUnit(a) } -> std::same_as<L>;
    { minLanes(a, b) } -> std::same_as<L>;
    { maxLanes(a, b) } -> std::same_as<L>;
    { greaterLanes(a, b) } -> std::same_as<decltype(m)>;
    { equalLanes(a, b) } -> std::same_as<decltype(m)>;
    { selectLanes(m, a, b) } -> std::same_as<L>;
    { orLanes(m, m) } -> std::same_as<decltype(m)>;
    { andLanes(m, m) } -> std::same_as<decltype(m)>;
    { laneBits(m) } -> std::same_as<int>;
    { allLanes(m) } -> std::same_as<bool>;
    foldInLaneOrder(a, nearEnd, farEnd);
};

// Float lanes with an int partner I (what truncateLanes gives): conversions,
// bits, int arithmetic, compares and selects. The scalar twins of four lanes
// have none.
template <typename L>
concept IntLanes = FloatLanes<L> && requires(L a, decltype(truncateLanes(a)) i, decltype(lessLanes(a, a)) m) {
    { truncateLanes(a) } -> std::same_as<decltype(i)>;
    { toFloatLanes(i) } -> std::same_as<L>;
    { bitsOf(a) } -> std::same_as<decltype(i)>;
    { floatsOf(i) } -> std::same_as<L>;
    { intLanesOf<decltype(i)>(1) } -> std::same_as<decltype(i)>;
    { i + i } -> std::same_as<decltype(i)>;
    { i - i } -> std::same_as<decltype(i)>;
    { i& i } -> std::same_as<decltype(i)>;
    { i ^ i } -> std::same_as<decltype(i)>;
    { shiftLeft<1>(i) } -> std::same_as<decltype(i)>;
    { shiftRight<1>(i) } -> std::same_as<decltype(i)>;
    { greaterLanes(i, i) } -> std::same_as<decltype(m)>;
    { equalLanes(i, i) } -> std::same_as<decltype(m)>;
    { selectLanes(m, i, i) } -> std::same_as<decltype(i)>;
    { oneWhere(m) } -> std::same_as<decltype(i)>;
    { withSignOf(a, a) } -> std::same_as<L>;
};

// A width's lane count is what LaneCount says, and a width of 8 or 16 is two
// halves joined.
template <typename L, int Width>
concept LaneWidth = FloatLanes<L> && LaneCount<L>::value == Width;

template <typename L, typename Half>
concept JoinedLanes = requires(Half lo, Half hi) {
    { joinLanes(lo, hi) } -> std::same_as<L>;
}
&&LaneCount<L>::value == 2 * LaneCount<Half>::value;

}  // namespace renderjobs
