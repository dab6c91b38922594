// SPDX-License-Identifier: MIT
// The engine's side of a depth range run for the tests of both depth jobs:
// the views, the run of N items with its output of 2N elements, and the one
// rule by which two runs' outputs are compared.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "buffers.h"
#include "job_data/depth_range.h"
#include "scheduler.h"
#include "support.h"

namespace depth_runs {

using host::Float2;
using host::Matrix4x4;

inline constexpr float kMax = 3.4028235e38f;
inline const float kNaN = std::numeric_limits<float>::quiet_NaN();
inline const float kInf = std::numeric_limits<float>::infinity();
inline const Float2 kUntouched{-1234.5f, -1234.5f};

using BoxJob = host::BoxDepthRangeJob;
using LightJob = host::LightDepthRangeJob;

inline Matrix4x4 identity() {
    Matrix4x4 m{};
    m.c[0].x = m.c[1].y = m.c[2].z = m.c[3].w = 1.0f;
    return m;
}

// The identity with m23 = 5: a point's depth under it is its depth under the
// identity less 5.
inline Matrix4x4 shiftedIdentity() {
    Matrix4x4 m = identity();
    m.c[3].z = 5.0f;
    return m;
}

// An unturned box.
inline host::BoxRecord box(host::Float3 center, host::Float3 extents) {
    host::BoxRecord b{};
    b.center = center;
    b.extents = extents;
    return b;
}

inline void expectRange(const Float2& got, Float2 expected) {
    EXPECT_PRED_FORMAT2(testing_support::sameFloat, got.x, expected.x);
    EXPECT_PRED_FORMAT2(testing_support::sameFloat, got.y, expected.y);
}

inline bool untouched(const Float2& f) {
    return testing_support::bits(f.x) == testing_support::bits(kUntouched.x) &&
           testing_support::bits(f.y) == testing_support::bits(kUntouched.y);
}

// One run's engine-side arrays and job data: N items, an output of 2N
// elements preset to kUntouched, view 0 the identity and view 1 shifted by 5
// (shiftedIdentity), the near bound 0.3, and (unless a test says otherwise)
// depthRanges restricted to each range as the engine does.
template <typename Job>
struct DepthRun : host::DepthRangeArrays<Job> {
    typename Job::Data data;
    // Offsets of the buffers the engine narrows to each range.
    std::vector<size_t> restricted{Job::kOutputOffset};

    explicit DepthRun(std::vector<typename Job::Item> values, std::optional<int32_t> outputs = std::nullopt)
        : host::DepthRangeArrays<Job>(std::move(values), outputs, kUntouched),
          data(this->jobData({identity(), shiftedIdentity()}, 0.3f)) {}

    host::RunReport run(host::RunOptions options = {}) {
        if (options.count == 0)
            options.count = 2 * this->items.length();
        options.restricted = restricted;
        return host::runJob(testing_support::library().entry(Job::kJob), data, options);
    }
};

// The ways a run's indices reach the kernels, chosen by the length of the
// ranges handed out: ranges of one run one index at a time; ranges of four,
// starting at a multiple of four, run as one group of four lanes in every
// build; ranges of eight as one group of eight lanes where the build has them
// (two groups of four where it does not); ranges of sixteen as one group of
// sixteen lanes where the build has them (the default build on a processor
// with AVX-512), else as groups of eight or four. With a multiple of sixteen
// items, no group straddles the two views.
struct Path {
    const char* name;
    int32_t rangeLength;
};
inline constexpr Path kPaths[] = {
    {"one index at a time", 1}, {"four lanes", 4}, {"eight lanes", 8}, {"sixteen lanes", 16}};

// Ranges of `length` indices from `begin` up to `end`, the last one shorter.
inline std::vector<host::Range> rangesOf(int32_t length, int32_t begin, int32_t end) {
    std::vector<host::Range> ranges;
    for (int32_t i = begin; i < end; i += length)
        ranges.push_back(host::Range{i, i + length < end ? i + length : end});
    return ranges;
}

// How two runs' NaNs compare: bit for bit where both ran the same code, by
// NaN-ness alone where one computed them another way (a computed NaN's payload
// is the hardware's).
enum class NaNs { SameBits, AnyPayload };

// Two runs of the same items, element by element: the reference run wrote
// every element, and the other holds its bits.
// With `untouchedToo`, the reference may have left elements untouched (a run
// that failed), and the other must have left the same ones.
template <typename Job>
void expectSameRanges(const DepthRun<Job>& got, const DepthRun<Job>& reference, NaNs nans,
                      bool untouchedToo = false) {
    ASSERT_EQ(got.depthRanges.length(), reference.depthRanges.length());
    const auto same = [nans](float g, float r) {
        return nans == NaNs::AnyPayload ? static_cast<bool>(testing_support::sameFloat("", "", g, r))
                                        : testing_support::bits(g) == testing_support::bits(r);
    };
    for (size_t k = 0; k < reference.depthRanges.values().size(); ++k) {
        const Float2& g = got.depthRanges[k];
        const Float2& r = reference.depthRanges[k];
        if (untouchedToo && untouched(r)) {
            ASSERT_TRUE(untouched(g)) << "element " << k << " was written";
            continue;
        }
        ASSERT_FALSE(untouched(r)) << "element " << k;
        ASSERT_TRUE(same(g.x, r.x) && same(g.y, r.y))
            << "element " << k << ": (" << testing_support::hexBits(g.x) << ", " << testing_support::hexBits(g.y)
            << "), expected (" << testing_support::hexBits(r.x) << ", " << testing_support::hexBits(r.y) << ")";
    }
}

}  // namespace depth_runs
