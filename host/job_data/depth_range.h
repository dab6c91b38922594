// SPDX-License-Identifier: MIT
// What the engine owns for a run of either depth range job: N items, an output
// of 2N elements (view 0, then view 1), two views and the near bound. The two
// jobs' records differ only in the name of the item buffer, what an item is,
// and the box job's orientation switch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "buffers.h"
#include "job_data/box_depth_range.h"
#include "job_data/light_depth_range.h"
#include "library.h"
#include "records.h"

namespace host {

struct BoxDepthRangeJob {
    using Data = BoxDepthRangeJobData;
    using Item = BoxRecord;
    static constexpr Job kJob = Job::BoxDepthRange;
    static constexpr JobBuffer Data::*kItems = &Data::boxes;
    static constexpr size_t kItemsOffset = offsetof(Data, boxes);
    // The output, which the engine restricts to each range.
    static constexpr size_t kOutputOffset = offsetof(Data, depthRanges);
};

struct LightDepthRangeJob {
    using Data = LightDepthRangeJobData;
    using Item = LightRecord;
    static constexpr Job kJob = Job::LightDepthRange;
    static constexpr JobBuffer Data::*kItems = &Data::lights;
    static constexpr size_t kItemsOffset = offsetof(Data, lights);
    static constexpr size_t kOutputOffset = offsetof(Data, depthRanges);
};

template <typename DepthJob>
struct DepthRangeArrays {
    using Data = typename DepthJob::Data;
    using Item = typename DepthJob::Item;

    // `outputs` elements (2N unless told), each `outputFill`.
    explicit DepthRangeArrays(std::vector<Item> values, std::optional<int32_t> outputs = std::nullopt,
                              Float2 outputFill = {0, 0})
        : items(values.size()),
          depthRanges(static_cast<size_t>(outputs.value_or(2 * static_cast<int32_t>(values.size()))), outputFill) {
        items.values() = std::move(values);
    }
    explicit DepthRangeArrays(int32_t n) : DepthRangeArrays(std::vector<Item>(static_cast<size_t>(n))) {}

    // Both buffers over their whole arrays; for the box job, boxes unturned.
    Data jobData(const Matrix4x4 (&views)[2], float nearDepth) const {
        Data data{};
        std::memcpy(data.views, views, sizeof views);
        data.*DepthJob::kItems = items.buffer();
        data.depthRanges = depthRanges.buffer();
        data.nearDepth = nearDepth;
        return data;
    }

    HostArray<Item> items;
    HostArray<Float2> depthRanges;
};

}  // namespace host
