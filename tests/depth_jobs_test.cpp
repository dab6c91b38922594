// SPDX-License-Identifier: MIT
// What both depth range jobs share, run against both entries: the split of an
// index into item and view, its failures, the output step and layout, threaded
// runs, lanes against one index at a time, and unread bytes.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "buffers.h"
#include "depth_runs.h"
#include "engine.h"
#include "failure_texts.h"
#include "generators.h"
#include "scheduler.h"
#include "support.h"

// Readable failure output for the engine's call log.
namespace host {
void PrintTo(const CallRecord& c, std::ostream* os) {
    const char* const kNames[] = {"range",    "patch",    "sortedToUser",  "sortedAccess",
                                  "position", "rotation", "scale",         "localToWorld",
                                  "read",     "write",    "matrixRotation"};
    *os << kNames[static_cast<int>(c.call)] << "(" << c.a << ", " << c.b << ", " << c.c << ")";
}
}  // namespace host

namespace {

using failure_texts::engineCheck;
using failure_texts::indexOutOfRange;
using failure_texts::kIndexOutOfRange;
using failure_texts::restrictedRange;
using failure_texts::viewOutOfRange;
using depth_runs::box;
using depth_runs::BoxJob;
using depth_runs::DepthRun;
using depth_runs::expectRange;
using depth_runs::expectSameRanges;
using depth_runs::kInf;
using depth_runs::kNaN;
using depth_runs::LightJob;
using depth_runs::untouched;
using host::BoxDepthRangeJobData;
using host::BoxRecord;
using host::Float2;
using host::HostArray;
using host::LightDepthRangeJobData;
using host::LightRecord;
using host::Matrix4x4;

using Generator = host::SplitMix64;
using host::rotationMatrix;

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
    struct Element {
        const char* name;
        Float2 expected;
    };
    const Element kElements[] = {
        {"0: item 0 under view 0", {9, 11}},  {"1: item 1 under view 0", {19, 21}},
        {"2: item 2 under view 0", {29, 31}}, {"3: item 0 under view 1", {4, 6}},
        {"4: item 1 under view 1", {14, 16}}, {"5: item 2 under view 1", {24, 26}},
    };
    ASSERT_EQ(run.depthRanges.length(), 6);
    for (size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(kElements[k].name);
        expectRange(run.depthRanges[k], kElements[k].expected);
    }
}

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
        {"view index 2 at index 2N",
         2,
         4,
         {{0, 5}},
         std::nullopt,
         Restrict::Output,
         Raised::ByAbort,
         viewOutOfRange(2),
         4},
        {"negative view after the item checks",
         2,
         4,
         {{-2, -1}},
         std::nullopt,
         Restrict::Output,
         Raised::ByAbort,
         viewOutOfRange(-1),
         0},
        {"negative item before the view",
         2,
         4,
         {{-1, 0}},
         std::nullopt,
         Restrict::Output,
         Raised::ByAbort,
         indexOutOfRange(-1, 2),
         0},
        {"item window narrowed to the range",
         4,
         8,
         {{0, 2}, {2, 4}, {4, 6}},
         std::nullopt,
         Restrict::ItemsAndOutput,
         Raised::ByAbort,
         restrictedRange(0, 4, 5),
         4},
        {"output shorter than the run",
         2,
         3,
         {{0, 4}},
         std::nullopt,
         Restrict::Nothing,
         Raised::ByAbort,
         indexOutOfRange(3, 3),
         3},
        {"no items: the index itself is named",
         0,
         0,
         {{0, 1}},
         std::nullopt,
         Restrict::Output,
         Raised::ByAbort,
         indexOutOfRange(0, 0),
         0},
        {"no items under a window that admits the index",
         1,
         0,
         {{3, 4}},
         Window{0, 0, 9},
         Restrict::Output,
         Raised::ByAbort,
         indexOutOfRange(3, 0),
         0},
        {"length -1 and index -2147483648: the remainder 0 is named",
         1,
         0,
         {{kMin, kMin + 1}},
         Window{-1, 0, 0},
         Restrict::Output,
         Raised::ByAbort,
         indexOutOfRange(0, -1),
         0},
        {"length -1 and index 5: item 0 under view -5",
         1,
         0,
         {{5, 6}},
         Window{-1, 0, 0},
         Restrict::Output,
         Raised::ByAbort,
         viewOutOfRange(-5),
         0},
        // The view check's extremes: it takes the view as unsigned.
        {"view -2147483648 of index -2147483648 over one item",
         1,
         0,
         {{kMin, kMin + 1}},
         std::nullopt,
         Restrict::Output,
         Raised::ByAbort,
         viewOutOfRange(INT_MIN),
         0},
        {"view 2147483647 of index -2147483647 over length -1",
         1,
         0,
         {{kMin + 1, kMin + 2}},
         Window{-1, 0, 0},
         Restrict::Output,
         Raised::ByAbort,
         viewOutOfRange(INT_MAX),
         0},
        {"item read check before the view check",
         2,
         4,
         {{4, 5}},
         std::nullopt,
         Restrict::Output,
         Raised::EngineRead,
         "",
         0},
        {"output write check before the store",
         2,
         4,
         {{0, 1}},
         std::nullopt,
         Restrict::Output,
         Raised::EngineWrite,
         "",
         0},
        // Long ranges, where groups of indices run side by side until one
        // would fail: that group runs one index at a time up to its failure.
        {"view index 2 after groups of indices",
         8,
         16,
         {{0, 17}},
         std::nullopt,
         Restrict::Output,
         Raised::ByAbort,
         viewOutOfRange(2),
         16},
        {"output ends inside a group",
         8,
         13,
         {{0, 16}},
         std::nullopt,
         Restrict::Nothing,
         Raised::ByAbort,
         indexOutOfRange(13, 13),
         13},
        {"item window narrowed inside a group",
         16,
         32,
         {{0, 32}},
         Window{16, 0, 12},
         Restrict::Output,
         Raised::ByAbort,
         restrictedRange(13, 0, 12),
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
        std::string expectedType = kIndexOutOfRange;
        std::string expectedMessage = c.message;
        if (c.raised == Raised::EngineRead) {
            run.items.safety().word ^= 1;  // bit 0 matters to the read check
            run.items.safety().read = host::Permission::Raise;
            expectedType = host::kEngineCheckException;
            expectedMessage = engineCheck(false, run.items.handleId());
        } else if (c.raised == Raised::EngineWrite) {
            run.depthRanges.safety().word ^= 2;  // bit 1 matters to the write check
            run.depthRanges.safety().write = host::Permission::Raise;
            expectedType = host::kEngineCheckException;
            expectedMessage = engineCheck(true, run.depthRanges.handleId());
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
    expectSameRanges(threaded, single, depth_runs::NaNs::SameBits);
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
    expectSameRanges(inLanes, oneByOne, depth_runs::NaNs::AnyPayload);
}

// The requests for ranges and the patches, the whole log of a run whose
// checks never ask the engine: each range the engine hands out, then one patch
// of its windows (start, count; empty ranges too), and after the engine's
// first "none" not one call more. Scripted for three workers (each asks with
// its own job index) over ranges of every path and of odd lengths, then handed
// out by work stealing, where together the ranges cover the run once. Boxes
// unturned: the engine's rotation is never asked for.
TYPED_TEST(DepthJobs, RangeRequestsStopAtTheFirstNoneWithOnePatchPerRange) {
    using host::Call;
    using host::CallRecord;
    constexpr int32_t kItems = 40;
    const auto expectedLog = [](const std::vector<host::Range>& ranges, int32_t jobIndex) {
        std::vector<CallRecord> log;
        for (const host::Range& r : ranges) {
            log.push_back({Call::GetWorkStealingRange, r.begin, r.end, jobIndex});
            log.push_back({Call::PatchBufferMinMaxRanges, r.begin, r.end - r.begin, 0});
        }
        log.push_back({Call::GetWorkStealingRange, 0, 0, jobIndex});
        return log;
    };
    Generator g(0xCA11);
    std::vector<typename TypeParam::Item> values;
    for (int32_t k = 0; k < kItems; ++k)
        values.push_back(Items<TypeParam>::unusual(g));

    struct Script {
        const char* name;
        std::vector<std::vector<host::Range>> ranges;  // by job index
    };
    std::vector<Script> scripts;
    for (const depth_runs::Path& path : depth_runs::kPaths)
        scripts.push_back({path.name, {depth_runs::rangesOf(path.rangeLength, 0, 2 * kItems)}});
    scripts.push_back({"three workers, odd and empty ranges",
                       {{{0, 3}, {3, 3}, {50, 80}}, {{3, 21}, {21, 22}}, {{22, 50}, {7, 7}}}});
    scripts.push_back({"a worker handed nothing", {{{0, 80}}, {}}});
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        DepthRun<TypeParam> run(values);
        Items<TypeParam>::prepareUnusual(run.data);
        host::RunOptions options;
        options.recordCalls = true;
        options.workers = static_cast<int>(script.ranges.size());
        options.scriptedRanges = script.ranges;
        const host::RunReport report = run.run(options);
        ASSERT_EQ(report.failure(), nullptr);
        for (int32_t k = 0; k < options.workers; ++k)
            EXPECT_EQ(report.workers[static_cast<size_t>(k)].calls,
                      expectedLog(script.ranges[static_cast<size_t>(k)], k))
                << "job index " << k;
    }

    DepthRun<TypeParam> run(values);
    Items<TypeParam>::prepareUnusual(run.data);
    host::RunOptions options;
    options.recordCalls = true;
    options.workers = 3;
    options.chunk = 7;
    const host::RunReport report = run.run(options);
    ASSERT_EQ(report.failure(), nullptr);
    std::vector<int> covered(2 * kItems, 0);
    for (int32_t k = 0; k < options.workers; ++k) {
        SCOPED_TRACE("work stealing, job index " + std::to_string(k));
        const std::vector<CallRecord>& calls = report.workers[static_cast<size_t>(k)].calls;
        // The ranges this worker was handed, read off its requests.
        std::vector<host::Range> ranges;
        for (const CallRecord& call : calls)
            if (call.call == Call::GetWorkStealingRange && call.a != call.b)
                ranges.push_back({call.a, call.b});
        EXPECT_EQ(calls, expectedLog(ranges, k));
        for (const host::Range& r : ranges)
            for (int32_t i = r.begin; i < r.end; ++i)
                ++covered[static_cast<size_t>(i)];
    }
    EXPECT_EQ(covered, std::vector<int>(2 * kItems, 1));
    for (size_t k = 0; k < run.depthRanges.values().size(); ++k)
        EXPECT_FALSE(untouched(run.depthRanges[k])) << "element " << k;
}

// Versions holding bits that the read mask (0xFFFFFFF9) or the write mask
// (0xFFFFFFFA) clears never match: every index's read of its item, or write of
// its element, asks the engine, one index at a time and in every lane width;
// bits both masks keep must match the word. The engine allows every access:
// the outputs are a plain run's.
TYPED_TEST(DepthJobs, VersionBitsOutsideTheMaskAskTheEngineOnEveryPath) {
    constexpr int32_t kItems = 32;
    struct Case {
        const char* name;
        bool output;           // the output's handle, else the items'
        uint32_t versionBits;  // set in the version, and in the word before the flips
        uint32_t wordFlips;
        bool asks;
    };
    const Case kCases[] = {
        {"items' version bit 1, which reads ignore", false, 1u << 1, 0, true},
        {"items' version bit 2, which reads ignore", false, 1u << 2, 0, true},
        {"items' version bit 0, which reads compare", false, 1u << 0, 0, false},
        {"items' version bit 0, the word without it", false, 1u << 0, 1u << 0, true},
        {"items' version bit 3, which reads compare", false, 1u << 3, 0, false},
        {"items' version bit 0, the word also off in bits 1 and 2", false, 1u << 0, 6, false},
        {"output's version bit 0, which writes ignore", true, 1u << 0, 0, true},
        {"output's version bit 2, which writes ignore", true, 1u << 2, 0, true},
        {"output's version bit 1, which writes compare", true, 1u << 1, 0, false},
        {"output's version bit 1, the word without it", true, 1u << 1, 1u << 1, true},
        {"output's version bit 31, which writes compare", true, 1u << 31, 0, false},
        {"output's version bit 1, the word also off in bits 0 and 2", true, 1u << 1, 5, false},
    };
    Generator g(0x7E55);
    std::vector<typename TypeParam::Item> values;
    for (int32_t k = 0; k < kItems; ++k)
        values.push_back(Items<TypeParam>::unusual(g));
    DepthRun<TypeParam> plain(values);
    Items<TypeParam>::prepareUnusual(plain.data);
    ASSERT_EQ(plain.run().failure(), nullptr);
    for (const depth_runs::Path& path : depth_runs::kPaths) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(path.name) + ": " + c.name);
            DepthRun<TypeParam> run(values);
            Items<TypeParam>::prepareUnusual(run.data);
            host::JobBuffer& buffer = c.output ? run.data.depthRanges : run.data.*TypeParam::kItems;
            host::SafetyRecord& record = c.output ? run.depthRanges.safety() : run.items.safety();
            buffer.safety.version =
                static_cast<int32_t>(static_cast<uint32_t>(buffer.safety.version) | c.versionBits);
            record.word = static_cast<int32_t>(static_cast<uint32_t>(buffer.safety.version) ^ c.wordFlips);
            host::RunOptions options;
            options.recordCalls = true;
            options.scriptedRanges = {depth_runs::rangesOf(path.rangeLength, 0, 2 * kItems)};
            const host::RunReport report = run.run(options);
            ASSERT_EQ(report.failure(), nullptr);
            std::vector<host::CallRecord> checks;
            for (const host::CallRecord& call : report.workers[0].calls)
                if (call.call == host::Call::CheckRead || call.call == host::Call::CheckWrite)
                    checks.push_back(call);
            const host::CallRecord ask{c.output ? host::Call::CheckWrite : host::Call::CheckRead,
                                       buffer.safety.handleId, buffer.safety.version};
            EXPECT_EQ(checks, std::vector<host::CallRecord>(c.asks ? 2 * kItems : 0, ask));
            expectSameRanges(run, plain, depth_runs::NaNs::AnyPayload);
        }
    }
}

// The engine calls a run made, without the ranges and patches: what the checks
// and the rotation asked, in order. Each run's arrays have handles of their
// own: a check names its array as 0 (the items) or 1 (the output), and its
// version as 1 when it is that array's.
template <typename Job>
std::vector<host::CallRecord> checkCalls(const host::RunReport& report, const DepthRun<Job>& run) {
    std::vector<host::CallRecord> calls;
    for (host::CallRecord call : report.workers[0].calls) {
        if (call.call == host::Call::GetWorkStealingRange || call.call == host::Call::PatchBufferMinMaxRanges)
            continue;
        if (call.call == host::Call::CheckRead || call.call == host::Call::CheckWrite) {
            const bool items = call.a == run.items.handleId();
            EXPECT_TRUE(items || call.a == run.depthRanges.handleId());
            call.b = call.b == (items ? run.items.version() : run.depthRanges.version()) ? 1 : 0;
            call.a = items ? 0 : 1;
        }
        calls.push_back(call);
    }
    return calls;
}

// A run's failure as "type: message", "none" without one; the engine's check
// messages name the array as in checkCalls.
template <typename Job>
std::string failureText(const host::RunReport& report, const DepthRun<Job>& run) {
    const host::Failure* failure = report.failure();
    if (failure == nullptr)
        return "none";
    std::string message = failure->message;
    for (bool write : {false, true}) {
        if (message == engineCheck(write, run.items.handleId()))
            message = engineCheck(write, 0);
        else if (message == engineCheck(write, run.depthRanges.handleId()))
            message = engineCheck(write, 1);
    }
    return failure->typeName + ": " + message + (failure->raisedByEngine ? " (raised by the engine)" : "");
}

// A group of indices runs in lanes only when every check of every one of its
// indices would pass without calling the engine. At the exact edge of each
// such guard (a window ending one index short of the group's last index, at
// it, one past it, at either end; version words that do not match, with the
// engine's check allowing or refusing; the group's last item the array's
// last), the run must do what one index at a time does: the same outputs, the
// same engine calls and the same failure. The runs start at index 16, the
// first index of a group of any width, so its last index is 19, 23 or 31.
TYPED_TEST(DepthJobs, GroupGuardsAtTheirEdgesActAsOneIndexAtATime) {
    constexpr int32_t kItems = 32;
    constexpr int32_t kFirst = 16;
    using Run = DepthRun<TypeParam>;
    // What a case sets, at the run's first group [kFirst, last].
    enum class Setting {
        ItemWindowEnd,    // the items' maxIndex at last + step
        ItemWindowStart,  // the items' minIndex at kFirst + step
        OutputWindowEnd,  // the output's maxIndex at last + step, not restricted to the ranges
        OutputWindowStart,
        ItemCount,  // N = last + 1 + step: the group's last item one past the array's, or its last
        ItemWord,   // the items' version word off in the bits `step`
        OutputWord,
    };
    struct Case {
        std::string name;
        Setting setting;
        int32_t step;
        bool refused = false;  // the engine's check refuses (words only)
    };
    std::vector<Case> cases;
    const char* const kWindows[] = {"item window ends", "item window starts", "output window ends",
                                    "output window starts", "item count ends"};
    for (int w = 0; w < 5; ++w)
        for (int32_t step : {-1, 0, 1})
            cases.push_back({std::string(kWindows[w]) +
                                 (step < 0    ? " one short of"
                                  : step == 0 ? " at"
                                              : " one past") +
                                 " the group's edge",
                             static_cast<Setting>(w), step});
    // Bit 0 counts for reads, bit 1 for writes.
    cases.push_back({"item version word off, reads allowed", Setting::ItemWord, 1});
    cases.push_back({"item version word off, reads refused", Setting::ItemWord, 1, true});
    cases.push_back({"item version word off in a bit the read check ignores", Setting::ItemWord, 2});
    cases.push_back({"output version word off, writes allowed", Setting::OutputWord, 2});
    cases.push_back({"output version word off, writes refused", Setting::OutputWord, 2, true});
    cases.push_back({"output version word off in a bit the write check ignores", Setting::OutputWord, 1});
    const auto prepare = [](Run& run, const Case& c, int32_t last) {
        host::JobBuffer& items = run.data.*TypeParam::kItems;
        switch (c.setting) {
        case Setting::ItemWindowEnd: items.maxIndex = last + c.step; break;
        case Setting::ItemWindowStart: items.minIndex = kFirst + c.step; break;
        case Setting::OutputWindowEnd:
            run.restricted = {};
            run.data.depthRanges.maxIndex = last + c.step;
            break;
        case Setting::OutputWindowStart:
            run.restricted = {};
            run.data.depthRanges.minIndex = kFirst + c.step;
            break;
        case Setting::ItemCount: items.length = last + 1 + c.step; break;
        case Setting::ItemWord:
            run.items.safety().word ^= c.step;
            if (c.refused)
                run.items.safety().read = host::Permission::Raise;
            break;
        case Setting::OutputWord:
            run.depthRanges.safety().word ^= c.step;
            if (c.refused)
                run.depthRanges.safety().write = host::Permission::Raise;
            break;
        }
    };
    Generator g(0xED6E);
    std::vector<typename TypeParam::Item> values;
    for (int32_t k = 0; k < kItems; ++k)
        values.push_back(Items<TypeParam>::unusual(g));
    for (const depth_runs::Path& path : depth_runs::kPaths) {
        if (path.rangeLength == 1)
            continue;  // the reference
        const int32_t last = kFirst + path.rangeLength - 1;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(path.name) + ": " + c.name);
            Run inGroups(values);
            Run oneByOne(values);
            host::RunReport reports[2];
            for (int k = 0; k < 2; ++k) {
                Run& run = k == 0 ? inGroups : oneByOne;
                Items<TypeParam>::prepareUnusual(run.data);
                prepare(run, c, last);
                host::RunOptions options;
                options.recordCalls = true;
                options.scriptedRanges = {depth_runs::rangesOf(k == 0 ? path.rangeLength : 1, kFirst, 2 * kItems)};
                reports[k] = run.run(options);
            }
            EXPECT_EQ(failureText(reports[0], inGroups), failureText(reports[1], oneByOne));
            EXPECT_EQ(checkCalls(reports[0], inGroups), checkCalls(reports[1], oneByOne));
            expectSameRanges(inGroups, oneByOne, depth_runs::NaNs::AnyPayload, true);
        }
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
    expectSameRanges(scribbled, plain, depth_runs::NaNs::SameBits);
}

}  // namespace
