// Per view and oriented box, the interval of view depth the box's eight
// corners span, its near end raised to the job's bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame/job_buffer.h"
#include "frame/job_frame.h"
#include "jobs/depth/depth_common.h"
#include "math/storage.h"

namespace renderjobs {

struct BoxRecord {
    Float3 center;
    Float3 extents;         // half sizes along the box's own axes
    Matrix4x4 orientation;  // only its rotation, as the engine extracts it, is used
    uint8_t engineOwned[48];
};
static_assert(offsetof(BoxRecord, center) == 0);
static_assert(offsetof(BoxRecord, extents) == 12);
static_assert(offsetof(BoxRecord, orientation) == 24);
static_assert(offsetof(BoxRecord, engineOwned) == 88);
static_assert(sizeof(BoxRecord) == 136);
static_assert(std::is_trivially_copyable_v<BoxRecord>);

// The job data as the engine lays it out; only read.
struct BoxDepthRangeJobData {
    ViewPair views;
    JobBuffer boxes;         // BoxRecord; its length N splits the indices
    uint8_t useOrientation;  // nonzero: turn each box by its orientation's rotation
    uint8_t engineOwned0[7];
    JobBuffer depthRanges;  // Float2 out, 2N elements: (near, far) per view and box
    float nearDepth;        // lower bound of every near end
};
static_assert(offsetof(BoxDepthRangeJobData, views) == 0);
static_assert(offsetof(BoxDepthRangeJobData, boxes) == 128);
static_assert(offsetof(BoxDepthRangeJobData, useOrientation) == 176);
static_assert(offsetof(BoxDepthRangeJobData, engineOwned0) == 177);
static_assert(offsetof(BoxDepthRangeJobData, depthRanges) == 184);
static_assert(offsetof(BoxDepthRangeJobData, nearDepth) == 232);
// The record's bytes end at 236; the struct's last four bytes are alignment
// padding that is never read.
static_assert(sizeof(BoxDepthRangeJobData) == 240);
static_assert(std::is_trivially_copyable_v<BoxDepthRangeJobData>);

// The fields of each buffer that the checks read, at their offsets in the record.
static_assert(offsetof(BoxDepthRangeJobData, boxes.elements) == 128 &&
              offsetof(BoxDepthRangeJobData, boxes.length) == 136 &&
              offsetof(BoxDepthRangeJobData, boxes.minIndex) == 140 &&
              offsetof(BoxDepthRangeJobData, boxes.maxIndex) == 144 &&
              offsetof(BoxDepthRangeJobData, boxes.safety.versionWord) == 152 &&
              offsetof(BoxDepthRangeJobData, boxes.safety.version) == 160 &&
              offsetof(BoxDepthRangeJobData, boxes.safety.handleId) == 164);
static_assert(offsetof(BoxDepthRangeJobData, depthRanges.elements) == 184 &&
              offsetof(BoxDepthRangeJobData, depthRanges.length) == 192 &&
              offsetof(BoxDepthRangeJobData, depthRanges.minIndex) == 196 &&
              offsetof(BoxDepthRangeJobData, depthRanges.maxIndex) == 200 &&
              offsetof(BoxDepthRangeJobData, depthRanges.safety.versionWord) == 208 &&
              offsetof(BoxDepthRangeJobData, depthRanges.safety.version) == 216 &&
              offsetof(BoxDepthRangeJobData, depthRanges.safety.handleId) == 220);

void runBoxDepthRangeJob(const EntryArguments& entry);

}  // namespace renderjobs
