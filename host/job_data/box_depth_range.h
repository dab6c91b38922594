// The engine's statement of the box depth range job's data record and of its
// box element, byte for byte as the engine fills them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "records.h"

namespace host {

struct BoxRecord {
    Float3 center;
    Float3 extents;
    Matrix4x4 orientation;
    uint8_t unused[48];
};
static_assert(offsetof(BoxRecord, center) == 0);
static_assert(offsetof(BoxRecord, extents) == 12);
static_assert(offsetof(BoxRecord, orientation) == 24);
static_assert(offsetof(BoxRecord, unused) == 88);
static_assert(sizeof(BoxRecord) == 136);
static_assert(std::is_trivially_copyable_v<BoxRecord>);

struct BoxDepthRangeJobData {
    Matrix4x4 views[2];  // the view pair: view v at byte 64 * v
    JobBuffer boxes;     // BoxRecord
    uint8_t useOrientation;
    uint8_t unused0[7];
    JobBuffer depthRanges;  // Float2, 2N elements
    float nearDepth;
    uint32_t unused1;
};
static_assert(offsetof(BoxDepthRangeJobData, views) == 0);
static_assert(offsetof(BoxDepthRangeJobData, boxes) == 128);
static_assert(offsetof(BoxDepthRangeJobData, useOrientation) == 176);
static_assert(offsetof(BoxDepthRangeJobData, unused0) == 177);
static_assert(offsetof(BoxDepthRangeJobData, depthRanges) == 184);
static_assert(offsetof(BoxDepthRangeJobData, nearDepth) == 232);
static_assert(offsetof(BoxDepthRangeJobData, unused1) == 236);
static_assert(sizeof(BoxDepthRangeJobData) == 240);
static_assert(std::is_trivially_copyable_v<BoxDepthRangeJobData>);

}  // namespace host
