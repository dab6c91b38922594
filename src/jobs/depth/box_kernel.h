// SPDX-License-Identifier: MIT
// What the box depth range job's kernel (box_depth_lanes.inc) and its
// one-index step share: the corners' signs and the bytes of a box an index
// reads.
#pragma once

#include <cstddef>

#include "engine/records.h"

namespace renderjobs {

// Corner c of a box lies at +extents on axis a (0, 1, 2: x, y, z) where bit a
// of c is set, else at -extents.
constexpr float cornerSign(int corner, int axis) { return ((corner >> axis) & 1) != 0 ? +1.0f : -1.0f; }

// cornerSign of corners 0..7 side by side, one row per axis.
struct CornerSigns {
    alignas(32) float axis[3][8];
};
inline constexpr CornerSigns kCornerSigns = [] {
    CornerSigns signs{};
    for (int axis = 0; axis < 3; ++axis)
        for (int corner = 0; corner < 8; ++corner)
            signs.axis[axis][corner] = cornerSign(corner, axis);
    return signs;
}();

// The bytes of a box that an index reads, for prefetches: the centre and the
// extents (0-23; a group of boxes reads 0-31, below), and while boxes are
// turned, the orientation (24-87).
inline constexpr size_t kBoxBytes0 = offsetof(BoxRecord, center);
inline constexpr size_t kBoxBytes1 = offsetof(BoxRecord, extents.y) + 15;
inline constexpr size_t kOrientationBytes0 = offsetof(BoxRecord, orientation) + 20;
inline constexpr size_t kOrientationBytes1 = offsetof(BoxRecord, orientation) + 63;

// A group of boxes is read in one 32-byte row per box, starting at the centre
// and never reaching past its box: the centre, the extents and the 8 bytes
// after them.
static_assert(offsetof(BoxRecord, extents) == offsetof(BoxRecord, center) + 12);
static_assert(offsetof(BoxRecord, center) + 32 <= sizeof(BoxRecord));

}  // namespace renderjobs
