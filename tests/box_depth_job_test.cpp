// The box depth range job through the engine stand-in and the real entry, and
// what both depth range jobs share (the split of an index into item and view,
// its failures, the output step, the layout of the output), run against both
// entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "buffers.h"
#include "engine.h"
#include "generators.h"
#include "job_data/box_depth_range.h"
#include "job_data/light_depth_range.h"
#include "math/lanes.h"
#include "scheduler.h"
#include "support.h"

namespace {

using host::BoxDepthRangeJobData;
using host::BoxRecord;
using host::Float2;
using host::Float3;
using host::HostArray;
using host::LightDepthRangeJobData;
using host::LightRecord;
using host::Matrix4x4;
using host::Quaternion;
using testing_support::bits;
using testing_support::fromBits;
using testing_support::sameFloat;
using testing_support::library;

constexpr float kMax = 3.4028235e38f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
constexpr float kQuarter = 0.70710677f;  // sin 45 degrees = cos 45 degrees
const Float2 kUntouched{-1234.5f, -1234.5f};


void expectRange(const Float2& got, Float2 expected) {
    EXPECT_PRED_FORMAT2(sameFloat, got.x, expected.x);
    EXPECT_PRED_FORMAT2(sameFloat, got.y, expected.y);
}

bool untouched(const Float2& f) { return bits(f.x) == bits(kUntouched.x) && bits(f.y) == bits(kUntouched.y); }

Matrix4x4 identity() {
    Matrix4x4 m{};
    m.c[0].x = m.c[1].y = m.c[2].z = m.c[3].w = 1.0f;
    return m;
}

// View 0 is the identity; view 1 the identity with m23 = 5, so a point's depth
// under view 1 is its depth under view 0 less 5.
Matrix4x4 shiftedIdentity() {
    Matrix4x4 m = identity();
    m.c[3].z = 5.0f;
    return m;
}

// Undoes a rotation override whatever way a test leaves.
struct RotationOverride {
    explicit RotationOverride(std::optional<Quaternion> q) { host::setMatrixRotationOverride(q); }
    ~RotationOverride() { host::setMatrixRotationOverride(std::nullopt); }
};

// The two depth jobs seen from the engine: their data records differ only in
// the name and offset of the item buffer and in what an item is.
struct BoxJob {
    using Data = BoxDepthRangeJobData;
    using Item = BoxRecord;
    static constexpr host::Job kJob = host::Job::BoxDepthRange;
    static constexpr host::JobBuffer Data::*kItems = &Data::boxes;
    static constexpr size_t kItemsOffset = offsetof(Data, boxes);
    static constexpr size_t kOutputOffset = offsetof(Data, depthRanges);
};

struct LightJob {
    using Data = LightDepthRangeJobData;
    using Item = LightRecord;
    static constexpr host::Job kJob = host::Job::LightDepthRange;
    static constexpr host::JobBuffer Data::*kItems = &Data::lights;
    static constexpr size_t kItemsOffset = offsetof(Data, lights);
    static constexpr size_t kOutputOffset = offsetof(Data, depthRanges);
};

// One run's engine-side arrays and job data: N items, an output of 2N
// elements preset to kUntouched, the views above, and (unless a test says
// otherwise) depthRanges restricted to each range as the engine does.
template <typename Job>
struct DepthRun {
    HostArray<typename Job::Item> items;
    HostArray<Float2> depthRanges;
    typename Job::Data data{};
    // Offsets of the buffers the engine narrows to each range.
    std::vector<size_t> restricted{Job::kOutputOffset};

    explicit DepthRun(std::vector<typename Job::Item> values, std::optional<int32_t> outputs = std::nullopt)
        : items(values.size()),
          depthRanges(static_cast<size_t>(outputs.value_or(2 * static_cast<int32_t>(values.size()))), kUntouched) {
        items.values() = std::move(values);
        data.views[0] = identity();
        data.views[1] = shiftedIdentity();
        data.*Job::kItems = items.buffer();
        data.depthRanges = depthRanges.buffer();
        data.nearDepth = 0.3f;
    }

    host::RunReport run(host::RunOptions options = {}) {
        if (options.count == 0)
            options.count = 2 * items.length();
        options.restricted = restricted;
        return host::runJob(library().entry(Job::kJob), data, options);
    }
};

// --- The box job ---------------------------------------------------------------

BoxRecord box(Float3 center, Float3 extents) {
    BoxRecord b{};
    b.center = center;
    b.extents = extents;
    return b;
}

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
        {"quarter turn about x", kCenter, kExtents, 1, Quaternion{kQuarter, 0, 0, kQuarter}, {}, 0.3f, identity(),
         {{8, 12}, {3, 7}}},
        {"quarter turn about y", kCenter, kExtents, 1, Quaternion{0, kQuarter, 0, kQuarter}, {}, 0.3f, identity(),
         {{9, 11}, {4, 6}}},
        {"engine rotation ignored while useOrientation is 0", kCenter, kExtents, 0,
         Quaternion{kQuarter, 0, 0, kQuarter}, {}, 0.3f, identity(), {{7, 13}, {2, 8}}},
        {"any nonzero useOrientation turns", kCenter, kExtents, 0x80, Quaternion{0, kQuarter, 0, kQuarter}, {}, 0.3f,
         identity(), {{9, 11}, {4, 6}}},
        {"quarter turn about x from the box's own matrix", kCenter, kExtents, 1, std::nullopt, turnAboutX, 0.3f,
         identity(), {{8, 12}, {3, 7}}},
        {"near bound 9, second interval left inverted", kCenter, kExtents, 0, std::nullopt, {}, 9.0f, identity(),
         {{9, 13}, {9, 8}}},
        // The near end is -0 (the negated +0 of the nearest corners) and the
        // bound +0: equal, so the bound is kept.
        {"near end -0 under the bound +0", {0, 0, -3}, kExtents, 0, std::nullopt, {}, 0.0f, identity(),
         {{0.0f, 6}, {0.0f, 1}}},
        // Between equal depths the later corner's is kept: corner 7's -0.
        {"depths of both zero signs", {0, 0, 0}, {1, 1, 1}, 0, std::nullopt, {}, -1.0f, flatView,
         {{-0.0f, -0.0f}, {-1, -4}}},
        {"NaN near bound", kCenter, kExtents, 0, std::nullopt, {}, kNaN, identity(), {{7, 13}, {2, 8}}},
        {"behind both views", {0, 0, 10}, kExtents, 0, std::nullopt, {}, 0.3f, identity(), {{0.3f, -7}, {0.3f, -12}}},
        {"NaN centre x: every depth NaN", {kNaN, 0, -10}, kExtents, 0, std::nullopt, {}, 0.3f, identity(),
         {{kMax, -kMax}, {kMax, -kMax}}},
        {"centre z -inf: every depth +inf", {0, 0, -kInf}, kExtents, 0, std::nullopt, {}, 0.3f, identity(),
         {{kMax, kInf}, {kMax, kInf}}},
        {"centre z +inf: every depth -inf", {0, 0, kInf}, kExtents, 0, std::nullopt, {}, 0.3f, identity(),
         {{0.3f, -kMax}, {0.3f, -kMax}}},
        // The turn by (0, 0, 0, 1) multiplies the extents by +0: 0 * inf is NaN
        // and spreads to every coordinate, where center + a would be finite or
        // infinite.
        {"infinite extent: every depth NaN", kCenter, {1, 2, kInf}, 0, std::nullopt, {}, 0.3f, identity(),
         {{kMax, -kMax}, {kMax, -kMax}}},
        // x overflows to +inf on the odd corners, the last one included, and
        // 0 * inf makes their depths NaN; the even corners span the interval.
        {"NaN depth on four corners skipped", {3e38f, 0, -10}, {3e38f, 2, 3}, 0, std::nullopt, {}, 0.3f, identity(),
         {{7, 13}, {2, 8}}},
        {"general rotation and view", {-1.047f, 4.198f, -20.772f}, {2.993f, 2.118f, 2.952f}, 1,
         Quaternion{-0.588f, 0.391f, -0.818f, 0.681f}, {}, 0.25f, tiltedView,
         {{fromBits(0x3F672EE8), fromBits(0x41A2DDC7)}, {fromBits(0x4136D74C), fromBits(0x41A0EE76)}}},
    };
    // One box runs one index at a time; eight copies also side by side.
    for (const Case& c : kCases) {
        for (size_t copies : {1, 8}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(copies) + " copies");
            BoxRecord b = box(c.center, c.extents);
            b.orientation = c.orientation;
            DepthRun<BoxJob> run(std::vector<BoxRecord>(copies, b));
            run.data.useOrientation = c.useOrientation;
            run.data.nearDepth = c.nearDepth;
            run.data.views[0] = c.view0;
            RotationOverride rotation(c.engineRotation);
            const host::RunReport report = run.run();
            ASSERT_EQ(report.failure(), nullptr) << report.failure()->message;
            for (size_t k = 0; k < 2 * copies; ++k)
                expectRange(run.depthRanges[k], c.expected[k / copies]);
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
        run.data.useOrientation = c.useOrientation;
        RotationOverride rotation(Quaternion{0, 0, 0, 1});
        host::RunOptions options;
        options.workers = c.workers;
        options.chunk = 1;
        const host::RunReport report = run.run(options);
        ASSERT_EQ(report.failure(), nullptr);
        EXPECT_EQ(report.matrixRotationCalls(), c.expectedCalls);
    }
}

// --- Both depth jobs: split, output layout, failures, threads ----------------

using Generator = host::SplitMix64;

// A rotation matrix (column-major) of the unit quaternion along (x, y, z, w).
Matrix4x4 rotationMatrix(float x, float y, float z, float w) {
    return host::rotationMatrix(host::unitQuaternion(x, y, z, w));
}

Matrix4x4 randomView(Generator& g) {
    Matrix4x4 m = rotationMatrix(g.uniform(-1, 1), g.uniform(-1, 1), g.uniform(-1, 1), g.uniform(-1, 1));
    m.c[3] = {g.uniform(-5, 5), g.uniform(-5, 5), g.uniform(-5, 5), 1};
    return m;
}

// Mostly ordinary values, now and then one that decides a NaN, zero-sign or
// overflow rule.
float unusualValue(Generator& g, float lo, float hi) {
    static const float kUnusual[] = {kNaN, kInf, -kInf, 0.0f, -0.0f, 3e38f, -3e38f, 1e-40f};
    if (g.uniform(0, 1) < 0.8f)
        return g.uniform(lo, hi);
    return kUnusual[static_cast<int>(g.uniform(0, 8))];
}

template <typename Job>
struct Items;

template <>
struct Items<BoxJob> {
    // Centred on (0, 0, -depth), depth extent 1 under view 0.
    static BoxRecord at(float depth) { return box({0, 0, -depth}, {1, 1, 1}); }
    static BoxRecord random(Generator& g) {
        BoxRecord b = box({g.uniform(-20, 20), g.uniform(-20, 20), g.uniform(-60, 20)},
                          {g.uniform(0, 5), g.uniform(0, 5), g.uniform(0, 5)});
        b.orientation = rotationMatrix(g.uniform(-1, 1), g.uniform(-1, 1), g.uniform(-1, 1), g.uniform(-1, 1));
        return b;
    }
    static void prepareRandom(BoxDepthRangeJobData& data) { data.useOrientation = 1; }
    // Axis-aligned: the boxes that run several indices side by side.
    static BoxRecord unusual(Generator& g) {
        return box({unusualValue(g, -20, 20), unusualValue(g, -20, 20), unusualValue(g, -60, 20)},
                   {unusualValue(g, 0, 5), unusualValue(g, 0, 5), unusualValue(g, 0, 5)});
    }
    static void prepareUnusual(BoxDepthRangeJobData& data) { data.useOrientation = 0; }
    // Every byte the job must not read: the rest of each box, twelve floats of
    // each view, bytes 177-183 and the record's tail.
    static void scribble(BoxDepthRangeJobData& data, HostArray<BoxRecord>& boxes) {
        for (BoxRecord& b : boxes.values())
            std::memset(b.unused, 0xFF, sizeof b.unused);
        for (Matrix4x4& view : data.views)
            for (host::Float4& column : view.c)
                column.x = column.y = column.w = kNaN;
        std::memset(data.unused0, 0xFF, sizeof data.unused0);
        data.unused1 = 0xFFFFFFFFu;
    }
};

template <>
struct Items<LightJob> {
    static LightRecord at(float depth) {
        LightRecord l{};
        l.lightType = host::kPointLight;
        l.position = {0, 0, -depth};
        l.range = 1;
        return l;
    }
    static LightRecord random(Generator& g) {
        static const int32_t kTypes[] = {host::kSpotLight, host::kSpotLight, host::kPointLight, 1, 3};
        LightRecord l{};
        l.lightType = kTypes[static_cast<int>(g.uniform(0, 5))];
        l.position = {g.uniform(-20, 20), g.uniform(-20, 20), g.uniform(-60, 20)};
        l.direction = {g.uniform(-1, 1), g.uniform(-1, 1), g.uniform(-1, 1)};
        l.range = g.uniform(0, 10);
        l.coneAngle = g.uniform(1, 179);
        return l;
    }
    static void prepareRandom(LightDepthRangeJobData&) {}
    static LightRecord unusual(Generator& g) {
        static const int32_t kTypes[] = {host::kSpotLight, host::kSpotLight, host::kSpotLight, host::kPointLight, 1};
        LightRecord l{};
        l.lightType = kTypes[static_cast<int>(g.uniform(0, 5))];
        l.position = {unusualValue(g, -20, 20), unusualValue(g, -20, 20), unusualValue(g, -60, 20)};
        l.direction = {unusualValue(g, -1, 1), unusualValue(g, -1, 1), unusualValue(g, -1, 1)};
        l.range = unusualValue(g, 0, 10);
        // Some half angles beyond a full turn, and some beyond 39000 radians,
        // where the sine and cosine take their long reduction.
        l.coneAngle = g.uniform(0, 1) < 0.9f ? unusualValue(g, 1, 1000) : g.uniform(4.5e6f, 1e7f);
        return l;
    }
    static void prepareUnusual(LightDepthRangeJobData&) {}
    static void scribble(LightDepthRangeJobData& data, HostArray<LightRecord>& lights) {
        for (LightRecord& l : lights.values()) {
            std::memset(l.unused0, 0xFF, sizeof l.unused0);
            std::memset(l.unused1, 0xFF, sizeof l.unused1);
            std::memset(l.unused2, 0xFF, sizeof l.unused2);
            std::memset(l.unused3, 0xFF, sizeof l.unused3);
        }
        data.unused = 0xFFFFFFFFu;
    }
};

template <typename Job>
class DepthJobs : public ::testing::Test {};

using BothDepthJobs = ::testing::Types<BoxJob, LightJob>;
TYPED_TEST_SUITE(DepthJobs, BothDepthJobs);

// Element k holds item k mod N under view k / N: view 0 first, then view 1.
TYPED_TEST(DepthJobs, OutputHoldsViewZeroThenViewOne) {
    DepthRun<TypeParam> run({Items<TypeParam>::at(10), Items<TypeParam>::at(20), Items<TypeParam>::at(30)});
    run.data.nearDepth = -100;
    ASSERT_EQ(run.run().failure(), nullptr);
    const Float2 kExpected[] = {{9, 11}, {19, 21}, {29, 31}, {4, 6}, {14, 16}, {24, 26}};
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        expectRange(run.depthRanges[static_cast<size_t>(k)], kExpected[k]);
    }
}

const char kRestrictedExplanation[] =
    "ReadWriteBuffers are restricted to only read & write the element at the job index. You can use double "
    "buffering strategies to avoid race conditions due to reading & writing in parallel to the same elements from "
    "a job.";

TYPED_TEST(DepthJobs, FailuresInCheckOrderKeepEarlierElements) {
    enum class Raised { ByAbort, EngineRead, EngineWrite };
    enum class Restrict { Output, ItemsAndOutput, Nothing };
    struct Window {
        int32_t length, minIndex, maxIndex;
    };
    struct Case {
        const char* name;
        int32_t items;
        int32_t outputs;
        std::vector<host::Range> ranges;   // handed out in order to the one worker
        std::optional<Window> itemWindow;  // the engine's item buffer fields, when not the whole array
        Restrict restrict;
        Raised raised;
        std::string message;
        int32_t written;  // elements 0..written-1 complete, the rest untouched
    };
    const int32_t kMin = std::numeric_limits<int32_t>::min();
    const Case kCases[] = {
        {"view index 2 at index 2N", 2, 4, {{0, 5}}, std::nullopt, Restrict::Output, Raised::ByAbort,
         "Index 2 is out of range of 2.", 4},
        {"negative view after the item checks", 2, 4, {{-2, -1}}, std::nullopt, Restrict::Output, Raised::ByAbort,
         "Index -1 is out of range of 2.", 0},
        {"negative item before the view", 2, 4, {{-1, 0}}, std::nullopt, Restrict::Output, Raised::ByAbort,
         "Index -1 is out of range of '2' Length.", 0},
        {"item window narrowed to the range", 4, 8, {{0, 2}, {2, 4}, {4, 6}}, std::nullopt, Restrict::ItemsAndOutput,
         Raised::ByAbort,
         std::string("Index 0 is out of restricted IJobParallelFor range [4...5] in ReadWriteBuffer.\n") +
             kRestrictedExplanation,
         4},
        {"output shorter than the run", 2, 3, {{0, 4}}, std::nullopt, Restrict::Nothing, Raised::ByAbort,
         "Index 3 is out of range of '3' Length.", 3},
        {"no items: the index itself is named", 0, 0, {{0, 1}}, std::nullopt, Restrict::Output, Raised::ByAbort,
         "Index 0 is out of range of '0' Length.", 0},
        {"no items under a window that admits the index", 1, 0, {{3, 4}}, Window{0, 0, 9}, Restrict::Output,
         Raised::ByAbort, "Index 3 is out of range of '0' Length.", 0},
        {"length -1 and index -2147483648: the remainder 0 is named", 1, 0, {{kMin, kMin + 1}}, Window{-1, 0, 0},
         Restrict::Output, Raised::ByAbort, "Index 0 is out of range of '-1' Length.", 0},
        {"length -1 and index 5: item 0 under view -5", 1, 0, {{5, 6}}, Window{-1, 0, 0}, Restrict::Output,
         Raised::ByAbort, "Index -5 is out of range of 2.", 0},
        // The view check's extremes: it takes the view as unsigned.
        {"view -2147483648 of index -2147483648 over one item", 1, 0, {{kMin, kMin + 1}}, std::nullopt,
         Restrict::Output, Raised::ByAbort, "Index -2147483648 is out of range of 2.", 0},
        {"view 2147483647 of index -2147483647 over length -1", 1, 0, {{kMin + 1, kMin + 2}}, Window{-1, 0, 0},
         Restrict::Output, Raised::ByAbort, "Index 2147483647 is out of range of 2.", 0},
        {"item read check before the view check", 2, 4, {{4, 5}}, std::nullopt, Restrict::Output, Raised::EngineRead,
         "", 0},
        {"output write check before the store", 2, 4, {{0, 1}}, std::nullopt, Restrict::Output, Raised::EngineWrite, "",
         0},
        // Long ranges, where groups of indices run side by side until one
        // would fail: that group runs one index at a time up to its failure.
        {"view index 2 after groups of indices", 8, 16, {{0, 17}}, std::nullopt, Restrict::Output, Raised::ByAbort,
         "Index 2 is out of range of 2.", 16},
        {"output ends inside a group", 8, 13, {{0, 16}}, std::nullopt, Restrict::Nothing, Raised::ByAbort,
         "Index 13 is out of range of '13' Length.", 13},
        {"item window narrowed inside a group", 16, 32, {{0, 32}}, Window{16, 0, 12}, Restrict::Output,
         Raised::ByAbort,
         std::string("Index 13 is out of restricted IJobParallelFor range [0...12] in ReadWriteBuffer.\n") +
             kRestrictedExplanation,
         13},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<typename TypeParam::Item> values;
        for (int32_t k = 0; k < c.items; ++k)
            values.push_back(Items<TypeParam>::at(10.0f * static_cast<float>(k + 1)));
        DepthRun<TypeParam> run(std::move(values), c.outputs);
        host::JobBuffer& items = run.data.*TypeParam::kItems;
        if (c.itemWindow) {
            items.length = c.itemWindow->length;
            items.minIndex = c.itemWindow->minIndex;
            items.maxIndex = c.itemWindow->maxIndex;
        }
        std::string expectedType = "System.IndexOutOfRangeException";
        std::string expectedMessage = c.message;
        if (c.raised == Raised::EngineRead) {
            run.items.safety().word ^= 1;  // bit 0 matters to the read check
            run.items.safety().read = host::Permission::Raise;
            expectedType = host::kEngineCheckException;
            expectedMessage = host::engineCheckMessage(false, run.items.handleId());
        } else if (c.raised == Raised::EngineWrite) {
            run.depthRanges.safety().word ^= 2;  // bit 1 matters to the write check
            run.depthRanges.safety().write = host::Permission::Raise;
            expectedType = host::kEngineCheckException;
            expectedMessage = host::engineCheckMessage(true, run.depthRanges.handleId());
        }
        host::RunOptions options;
        options.scriptedRanges = {c.ranges};
        if (c.restrict == Restrict::ItemsAndOutput)
            run.restricted = {TypeParam::kItemsOffset, TypeParam::kOutputOffset};
        else if (c.restrict == Restrict::Nothing)
            run.restricted = {};
        const host::RunReport report = run.run(options);
        const host::Failure* failure = report.failure();
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->typeName, expectedType);
        EXPECT_EQ(failure->message, expectedMessage);
        EXPECT_EQ(failure->raisedByEngine, c.raised != Raised::ByAbort);
        for (int32_t k = 0; k < c.outputs; ++k)
            EXPECT_EQ(untouched(run.depthRanges[static_cast<size_t>(k)]), k >= c.written) << "element " << k;
    }
}

TYPED_TEST(DepthJobs, ThreadedRunsEqualOneWorker) {
    Generator g(0x5EED);
    std::vector<typename TypeParam::Item> values;
    for (int k = 0; k < 1000; ++k)
        values.push_back(Items<TypeParam>::random(g));
    DepthRun<TypeParam> single(values);
    DepthRun<TypeParam> threaded(values);
    for (DepthRun<TypeParam>* run : {&single, &threaded}) {
        Generator views(7);
        run->data.views[0] = randomView(views);
        run->data.views[1] = randomView(views);
        run->data.nearDepth = 0.5f;
        Items<TypeParam>::prepareRandom(run->data);
    }
    host::RunOptions one;
    one.chunk = 2000;
    ASSERT_EQ(single.run(one).failure(), nullptr);
    host::RunOptions four;
    four.workers = 4;
    four.chunk = 3;
    ASSERT_EQ(threaded.run(four).failure(), nullptr);
    for (size_t k = 0; k < 2000; ++k) {
        ASSERT_FALSE(untouched(single.depthRanges[k])) << "element " << k;
        ASSERT_EQ(bits(threaded.depthRanges[k].x), bits(single.depthRanges[k].x)) << "element " << k;
        ASSERT_EQ(bits(threaded.depthRanges[k].y), bits(single.depthRanges[k].y)) << "element " << k;
    }
}

// Ranges of one index run one index at a time; long ranges run most of their
// indices side by side in lanes. Both must give the same bits, for items with
// NaN, infinite, zero and huge fields, with groups that straddle the two views
// and ranges that start anywhere.
TYPED_TEST(DepthJobs, LanesGiveTheBitsOfOneIndexAtATime) {
    Generator g(0x1A7E5);
    std::vector<typename TypeParam::Item> values;
    for (int k = 0; k < 301; ++k)
        values.push_back(Items<TypeParam>::unusual(g));
    DepthRun<TypeParam> oneByOne(values);
    DepthRun<TypeParam> inLanes(values);
    for (DepthRun<TypeParam>* run : {&oneByOne, &inLanes}) {
        Generator views(11);
        run->data.views[0] = randomView(views);
        run->data.views[1] = randomView(views);
        run->data.views[1].c[2].z = -0.0f;
        run->data.nearDepth = -0.0f;
        Items<TypeParam>::prepareUnusual(run->data);
    }
    host::RunOptions single;
    single.chunk = 1;
    ASSERT_EQ(oneByOne.run(single).failure(), nullptr);
    host::RunOptions ranges;
    ranges.scriptedRanges = {{{0, 3}, {3, 300}, {300, 309}, {309, 602}}};
    ASSERT_EQ(inLanes.run(ranges).failure(), nullptr);
    for (size_t k = 0; k < 602; ++k) {
        ASSERT_FALSE(untouched(oneByOne.depthRanges[k])) << "element " << k;
        EXPECT_PRED_FORMAT2(sameFloat, inLanes.depthRanges[k].x, oneByOne.depthRanges[k].x) << "element " << k;
        EXPECT_PRED_FORMAT2(sameFloat, inLanes.depthRanges[k].y, oneByOne.depthRanges[k].y) << "element " << k;
    }
}

TYPED_TEST(DepthJobs, UnreadBytesChangeNothing) {
    Generator g(99);
    std::vector<typename TypeParam::Item> values;
    for (int k = 0; k < 40; ++k)
        values.push_back(Items<TypeParam>::random(g));
    DepthRun<TypeParam> plain(values);
    DepthRun<TypeParam> scribbled(values);
    Items<TypeParam>::prepareRandom(plain.data);
    Items<TypeParam>::prepareRandom(scribbled.data);
    Items<TypeParam>::scribble(scribbled.data, scribbled.items);
    ASSERT_EQ(plain.run().failure(), nullptr);
    ASSERT_EQ(scribbled.run().failure(), nullptr);
    for (size_t k = 0; k < 80; ++k) {
        EXPECT_EQ(bits(scribbled.depthRanges[k].x), bits(plain.depthRanges[k].x)) << "element " << k;
        EXPECT_EQ(bits(scribbled.depthRanges[k].y), bits(plain.depthRanges[k].y)) << "element " << k;
    }
}

}  // namespace
