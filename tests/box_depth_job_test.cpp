// SPDX-License-Identifier: MIT
// The box depth range job through the engine stand-in and the real entry: its
// worked examples and its calls of the engine's rotation. What both depth jobs
// share is tested in depth_jobs_test.cpp.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "buffers.h"
#include "depth_runs.h"
#include "engine.h"
#include "generators.h"
#include "scheduler.h"
#include "support.h"

namespace {

using depth_runs::box;
using depth_runs::BoxJob;
using depth_runs::DepthRun;
using depth_runs::expectRange;
using depth_runs::identity;
using depth_runs::kInf;
using depth_runs::kMax;
using depth_runs::kNaN;
using host::BoxRecord;
using host::Float2;
using host::Float3;
using host::Matrix4x4;
using host::Quaternion;
using Generator = host::SplitMix64;
using testing_support::fromBits;

constexpr float kQuarter = 0.70710677f;  // sin 45 degrees = cos 45 degrees

// Undoes a rotation override whatever way a test leaves.
struct RotationOverride {
    explicit RotationOverride(std::optional<Quaternion> q) { host::setMatrixRotationOverride(q); }
    ~RotationOverride() { host::setMatrixRotationOverride(std::nullopt); }
};

TEST(BoxDepthJob, WorkedExamples) {
    // A quarter turn about x, with a translation the job must not use.
    Matrix4x4 turnAboutX{};
    turnAboutX.c[0] = {1, 0, 0, 0};
    turnAboutX.c[1] = {0, 0, 1, 0};
    turnAboutX.c[2] = {0, -1, 0, 0};
    turnAboutX.c[3] = {100, 200, 300, 1};
    // A general view for view 0 and rotation, where another grouping of the
    // corner formula or of the depth sum changes the bits.
    // Row 2 = (0, 0, 0, -0): every corner depth is +0 or -0.
    Matrix4x4 flatView = identity();
    flatView.c[2].z = 0.0f;
    flatView.c[3].z = -0.0f;
    // Depth is the negated z exactly: the last term added is -0, which leaves
    // every sum as it is.
    Matrix4x4 exactDepthView = identity();
    exactDepthView.c[3].z = -0.0f;
    Matrix4x4 tiltedView = identity();
    tiltedView.c[0].z = -0.654f;
    tiltedView.c[1].z = -0.962f;
    tiltedView.c[2].z = 0.338f;
    tiltedView.c[3].z = -0.256f;

    struct Case {
        const char* name;
        Float3 center;
        Float3 extents;
        uint8_t useOrientation;
        std::optional<Quaternion> engineRotation;  // the stand-in's answer; none: from the matrix
        Matrix4x4 orientation;
        float nearDepth;
        Matrix4x4 view0;
        Float2 expected[2];
    };
    const Float3 kCenter{0, 0, -10};
    const Float3 kExtents{1, 2, 3};
    const Case kCases[] = {
        {"axis-aligned", kCenter, kExtents, 0, std::nullopt, {}, 0.3f, identity(), {{7, 13}, {2, 8}}},
        {"quarter turn about x",
         kCenter,
         kExtents,
         1,
         Quaternion{kQuarter, 0, 0, kQuarter},
         {},
         0.3f,
         identity(),
         {{8, 12}, {3, 7}}},
        {"quarter turn about y",
         kCenter,
         kExtents,
         1,
         Quaternion{0, kQuarter, 0, kQuarter},
         {},
         0.3f,
         identity(),
         {{9, 11}, {4, 6}}},
        {"engine rotation ignored while useOrientation is 0",
         kCenter,
         kExtents,
         0,
         Quaternion{kQuarter, 0, 0, kQuarter},
         {},
         0.3f,
         identity(),
         {{7, 13}, {2, 8}}},
        {"any nonzero useOrientation turns",
         kCenter,
         kExtents,
         0x80,
         Quaternion{0, kQuarter, 0, kQuarter},
         {},
         0.3f,
         identity(),
         {{9, 11}, {4, 6}}},
        {"quarter turn about x from the box's own matrix",
         kCenter,
         kExtents,
         1,
         std::nullopt,
         turnAboutX,
         0.3f,
         identity(),
         {{8, 12}, {3, 7}}},
        {"near bound 9, second interval left inverted",
         kCenter,
         kExtents,
         0,
         std::nullopt,
         {},
         9.0f,
         identity(),
         {{9, 13}, {9, 8}}},
        // The near end is -0 (the negated +0 of the nearest corners) and the
        // bound +0: equal, so the bound is kept.
        {"near end -0 under the bound +0",
         {0, 0, -3},
         kExtents,
         0,
         std::nullopt,
         {},
         0.0f,
         identity(),
         {{0.0f, 6}, {0.0f, 1}}},
        // Between equal depths the later corner's is kept: corner 7's -0.
        {"depths of both zero signs",
         {0, 0, 0},
         {1, 1, 1},
         0,
         std::nullopt,
         {},
         -1.0f,
         flatView,
         {{-0.0f, -0.0f}, {-1, -4}}},
        {"NaN near bound", kCenter, kExtents, 0, std::nullopt, {}, kNaN, identity(), {{7, 13}, {2, 8}}},
        {"behind both views", {0, 0, 10}, kExtents, 0, std::nullopt, {}, 0.3f, identity(), {{0.3f, -7}, {0.3f, -12}}},
        {"NaN centre x: every depth NaN",
         {kNaN, 0, -10},
         kExtents,
         0,
         std::nullopt,
         {},
         0.3f,
         identity(),
         {{kMax, -kMax}, {kMax, -kMax}}},
        {"centre z -inf: every depth +inf",
         {0, 0, -kInf},
         kExtents,
         0,
         std::nullopt,
         {},
         0.3f,
         identity(),
         {{kMax, kInf}, {kMax, kInf}}},
        {"centre z +inf: every depth -inf",
         {0, 0, kInf},
         kExtents,
         0,
         std::nullopt,
         {},
         0.3f,
         identity(),
         {{0.3f, -kMax}, {0.3f, -kMax}}},
        // The turn by (0, 0, 0, 1) multiplies the extents by +0: 0 * inf is NaN
        // and spreads to every coordinate, where center + a would be finite or
        // infinite.
        {"infinite extent: every depth NaN",
         kCenter,
         {1, 2, kInf},
         0,
         std::nullopt,
         {},
         0.3f,
         identity(),
         {{kMax, -kMax}, {kMax, -kMax}}},
        // x overflows to +inf on the odd corners, the last one included, and
        // 0 * inf makes their depths NaN; the even corners span the interval.
        {"NaN depth on four corners skipped",
         {3e38f, 0, -10},
         {3e38f, 2, 3},
         0,
         std::nullopt,
         {},
         0.3f,
         identity(),
         {{7, 13}, {2, 8}}},
        {"general rotation and view",
         {-1.047f, 4.198f, -20.772f},
         {2.993f, 2.118f, 2.952f},
         1,
         Quaternion{-0.588f, 0.391f, -0.818f, 0.681f},
         {},
         0.25f,
         tiltedView,
         {{fromBits(0x3F672EE8), fromBits(0x41A2DDC7)}, {fromBits(0x4136D74C), fromBits(0x41A0EE76)}}},
        // A half turn about z: w = 0 and the turn's terms cancel exactly;
        // the nearest corners lie at z = -3 + 3 = +0, depth -0.
        {"half turn: terms cancel to a depth of -0",
         {0, 0, -3},
         kExtents,
         1,
         Quaternion{0, 0, 1, 0},
         {},
         -1.0f,
         exactDepthView,
         {{-0.0f, 6}, {-1, 1}}},
        // Products of the turn round to subnormals: another grouping of the
        // cross products or of the corner sum changes these bits.
        {"tiny turned box: products round below FLT_MIN",
         {0, 0, 0},
         {1e-39f, 2e-39f, 3e-39f},
         1,
         Quaternion{-0.588f, 0.391f, -0.818f, 0.681f},
         {},
         -1.0f,
         exactDepthView,
         {{fromBits(0x8024234C), fromBits(0x0024234C)}, {-1, -5}}},
        // A few steps of the subnormal grid wide: every product of the turn
        // rounds to whole steps, so that even doubling before or after a
        // product changes these bits.
        {"turned box a few subnormal steps wide",
         {0, 0, 0},
         {fromBits(18), fromBits(36), fromBits(10)},
         1,
         Quaternion{-0.471f, 0.467f, 0.062f, -0.746f},
         {},
         -1.0f,
         exactDepthView,
         {{fromBits(0x80000026), fromBits(0x00000026)}, {-1, -5}}},
        {"subnormal extents",
         {0, 0, 0},
         {1e-40f, 1e-40f, 1e-40f},
         0,
         std::nullopt,
         {},
         -1.0f,
         identity(),
         {{fromBits(0x800116C2), fromBits(0x000116C2)}, {-1, -5}}},
        // The turned offsets overflow: the corners' depths are infinite or NaN.
        {"huge turned box: products overflow",
         {0, 0, -10},
         {1e38f, 2e38f, 3e38f},
         1,
         Quaternion{-0.588f, 0.391f, -0.818f, 0.681f},
         {},
         -1.0f,
         tiltedView,
         {{-1, kInf}, {-1, kInf}}},
        // 3e38 + 4e37 rounds to 3.4e38, just below FLT_MAX, not to infinity.
        {"depths near FLT_MAX",
         {0, 0, -3e38f},
         {1, 1, 4e37f},
         0,
         std::nullopt,
         {},
         0.3f,
         identity(),
         {{fromBits(0x7F439A2E), fromBits(0x7F7FC99E)}, {fromBits(0x7F439A2E), fromBits(0x7F7FC99E)}}},
    };
    // Sixteen copies of the box, down every path the job has for it.
    constexpr size_t kCopies = 16;
    for (const Case& c : kCases) {
        for (const depth_runs::Path& path : depth_runs::kPaths) {
            SCOPED_TRACE(std::string(c.name) + ", " + path.name);
            BoxRecord b = box(c.center, c.extents);
            b.orientation = c.orientation;
            DepthRun<BoxJob> run(std::vector<BoxRecord>(kCopies, b));
            run.data.useOrientation = c.useOrientation;
            run.data.nearDepth = c.nearDepth;
            run.data.views[0] = c.view0;
            RotationOverride rotation(c.engineRotation);
            host::RunOptions options;
            options.chunk = path.rangeLength;
            const host::RunReport report = run.run(options);
            ASSERT_EQ(report.failure(), nullptr) << report.failure()->message;
            for (size_t k = 0; k < 2 * kCopies; ++k)
                expectRange(run.depthRanges[k], c.expected[k / kCopies]);
        }
    }
}

// Unturned boxes run in lanes by two corners where that gives the bits of
// all eight, else by the eight-corner fold, group by group; which one a group
// takes must never show. Each box below takes every lane of a group of
// ordinary boxes in turn (both views), under views with and without zero
// terms, and every path must give the bits of one index at a time.
TEST(BoxDepthJob, EveryBoxInEveryLaneGivesTheBitsOfOneIndexAtATime) {
    Matrix4x4 tiltedView = identity();
    tiltedView.c[0].z = -0.654f;
    tiltedView.c[1].z = -0.962f;
    tiltedView.c[2].z = 0.338f;
    tiltedView.c[3].z = -0.256f;
    Matrix4x4 negatedDepthView = identity();  // depth +z; -0 added last
    negatedDepthView.c[2].z = -1.0f;
    negatedDepthView.c[3].z = -0.0f;
    Matrix4x4 flatView = identity();  // every depth +0 or -0
    flatView.c[2].z = 0.0f;
    struct View {
        const char* name;
        Matrix4x4 view;
    };
    const View kViews[] = {
        {"identity", identity()}, {"tilted", tiltedView}, {"depth +z", negatedDepthView}, {"flat", flatView}};
    struct Case {
        const char* name;
        Float3 center;
        Float3 extents;
    };
    const Case kCases[] = {
        {"ordinary", {1.5f, -2, -10}, {1, 2, 3}},
        {"nearest corners at depth zero", {0.25f, 0, -3}, {1, 2, 3}},
        {"farthest corners at depth zero", {0, 0.5f, 3}, {1, 2, 3}},
        {"no extent at the origin", {0, 0, 0}, {0, 0, 0}},
        {"no extent, signed zeros", {-0.0f, 0, -0.0f}, {-0.0f, 0, -0.0f}},
        {"no extent", {1, 2, -5}, {0, 0, 0}},
        {"negative extents", {1, 2, -10}, {-1, 2, -3}},
        {"infinite centre x", {kInf, 0, -10}, {1, 2, 3}},
        {"infinite centre z", {0, 0, -kInf}, {1, 2, 3}},
        {"NaN centre y", {0, kNaN, -10}, {1, 2, 3}},
        {"infinite extent y", {0, 0, -10}, {1, kInf, 3}},
        {"NaN extent z", {0, 0, -10}, {1, 2, kNaN}},
        {"x overflows on one side", {3e38f, 0, -10}, {3e38f, 2, 3}},
        {"x overflows on both sides", {0, 0, -10}, {kMax, 2, 3}},
        {"z overflows on one side", {0, 0, -3e38f}, {1, 2, 3e38f}},
        {"depths near FLT_MAX", {0, 0, -3e38f}, {1, 1, 4e37f}},
        {"subnormal extents", {0, 0, 0}, {1e-40f, 1e-40f, 1e-40f}},
        {"subnormal centre", {1e-40f, -1e-40f, 1e-40f}, {0, 0, 0}},
    };
    constexpr size_t kBoxes = 16;
    for (const View& v : kViews) {
        for (const Case& c : kCases) {
            for (size_t lane = 0; lane < 8; ++lane) {
                Generator g(0xC0DE + lane);
                std::vector<BoxRecord> boxes;
                for (size_t k = 0; k < kBoxes; ++k)
                    boxes.push_back(box({g.uniform(-20, 20), g.uniform(-20, 20), g.uniform(-60, 20)},
                                        {g.uniform(0.1f, 5), g.uniform(0.1f, 5), g.uniform(0.1f, 5)}));
                boxes[lane] = boxes[8 + lane] = box(c.center, c.extents);
                std::vector<DepthRun<BoxJob>> runs;
                for (size_t p = 0; p < std::size(depth_runs::kPaths); ++p) {
                    runs.emplace_back(boxes);
                    runs.back().data.views[0] = v.view;
                    runs.back().data.nearDepth = -kInf;  // every near end as it is
                }
                for (size_t p = 0; p < std::size(depth_runs::kPaths); ++p) {
                    SCOPED_TRACE(std::string(c.name) + ", view " + v.name + ", lane " + std::to_string(lane) + ", " +
                                 depth_runs::kPaths[p].name);
                    host::RunOptions options;
                    options.chunk = depth_runs::kPaths[p].rangeLength;
                    ASSERT_EQ(runs[p].run(options).failure(), nullptr);
                    depth_runs::expectSameRanges(runs[p], runs[0], depth_runs::NaNs::AnyPayload);
                }
            }
        }
    }
}

TEST(BoxDepthJob, EngineRotationOncePerIndexWhileOrientationIsUsed) {
    struct Case {
        const char* name;
        uint8_t useOrientation;
        int workers;
        int64_t expectedCalls;
    };
    static const Case kCases[] = {
        {"no orientation", 0, 1, 0},
        {"three boxes, one worker", 1, 1, 6},
        {"three boxes, three workers, ranges of one", 1, 3, 6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        DepthRun<BoxJob> run({box({0, 0, -10}, {1, 2, 3}), box({0, 0, -20}, {1, 2, 3}), box({0, 0, -30}, {1, 2, 3})});
        for (size_t k = 0; k < 3; ++k)
            run.items[k].orientation = host::rotationMatrix(0.1f * static_cast<float>(k + 1), 0.2f, -0.3f, 0.9f);
        run.data.useOrientation = c.useOrientation;
        RotationOverride rotation(Quaternion{0, 0, 0, 1});
        host::RunOptions options;
        options.workers = c.workers;
        options.chunk = 1;
        options.recordCalls = true;
        const host::RunReport report = run.run(options);
        ASSERT_EQ(report.failure(), nullptr);
        EXPECT_EQ(report.matrixRotationCalls(), c.expectedCalls);
        // Each call is handed a copy of its own box's matrix and a zeroed
        // quaternion: index i, the range handed out last, is box i mod 3.
        for (const host::WorkerReport& worker : report.workers) {
            int32_t index = -1;
            for (const host::CallRecord& call : worker.calls) {
                if (call.call == host::Call::GetWorkStealingRange)
                    index = call.a;
                if (call.call != host::Call::MatrixGetRotation)
                    continue;
                host::Fnv1a digest;
                digest.add(&run.items[static_cast<size_t>(index % 3)].orientation, sizeof(Matrix4x4));
                EXPECT_EQ(call.a, static_cast<int32_t>(digest.value)) << "index " << index;
                EXPECT_EQ(call.c, 0) << "index " << index << ": the quaternion was not zeroed";
            }
        }
    }
}

}  // namespace
