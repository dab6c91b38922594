// SPDX-License-Identifier: MIT
// The instance transform job through the engine stand-in and the real export:
// change tests, the flag, both base-matrix paths, outputs bit for bit against a
// scalar model of the formulas, failures mid-run, and threaded runs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine.h"
#include "failure_texts.h"
#include "float_model.h"
#include "job_data/instance_transform.h"
#include "scheduler.h"
#include "support.h"
#include "transform_model.h"
#include "transforms.h"

namespace {

using failure_texts::engineCheck;
using failure_texts::indexOutOfRange;
using failure_texts::kIndexOutOfRange;
using failure_texts::kInvalidTransformAccess;
using failure_texts::kNullReference;
using host::BoundingSphere;
using host::Float3;
using host::InstanceTransformArrays;
using host::InstanceTransformJobData;
using host::Matrix4x4;
using host::Quaternion;
using host::RunReport;
using host::TransformArray;
using float_model::expectSameBits;
using float_model::Generator;
using testing_support::fromBits;
using transform_model::Expected;
using transform_model::Instance;
using transform_model::kIdentity;
using transform_model::model;
using transform_model::Outputs;
using transform_model::Queries;
using transform_model::rebuild;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

host::JobEntry entry() { return testing_support::library().entry(host::Job::InstanceTransform); }

// ---- bit-exact comparison -----------------------------------------------------

template <typename T>
bool sameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// ---- a run of instances in the engine stand-in -------------------------------------

constexpr uint32_t kUnwritten = 0x5EE1F00Du;  // a finite pattern no output takes here

Matrix4x4 unwrittenMatrix() {
    const float s = fromBits(kUnwritten);
    return Matrix4x4{{{s, s, s, s}, {s, s, s, s}, {s, s, s, s}, {s, s, s, s}}};
}

BoundingSphere unwrittenSphere() {
    const float s = fromBits(kUnwritten);
    return BoundingSphere{{s, s, s}, s};
}

struct TransformRun {
    explicit TransformRun(int32_t count) : transforms(count), arrays(count) {
        for (int32_t u = 0; u < count; ++u) {
            place(u, Instance{});
            arrays.worldMatrices[static_cast<size_t>(u)] = unwrittenMatrix();
            arrays.transformMatrices[static_cast<size_t>(u)] = unwrittenMatrix();
            arrays.boundingSpheres[static_cast<size_t>(u)] = unwrittenSphere();
        }
    }

    void place(int32_t u, const Instance& in) {
        const auto i = static_cast<size_t>(u);
        arrays.cachedPositions[i] = in.cachedPosition;
        arrays.cachedRotations[i] = in.cachedRotation;
        arrays.cachedScales[i] = in.cachedScale;
        arrays.dirtyFlags[i] = in.flag;
        arrays.matrixModes[i] = in.mode;
        arrays.localMatrices[i] = in.local;
        transforms.setReadings(u, in.readings);
        instances.resize(std::max(instances.size(), i + 1));
        instances[i] = in;
    }

    RunReport run(float threshold, int workers = 1, int32_t readOnly = 1, int32_t chunk = 64) {
        return run(arrays.jobData(threshold), host::instanceTransformRestrictedBuffers(), workers, readOnly, chunk);
    }

    RunReport run(const InstanceTransformJobData& data, std::vector<size_t> restricted, int workers = 1,
                  int32_t readOnly = 1, int32_t chunk = 64) {
        const host::TransformJobArgs args = transforms.args(readOnly);
        host::RunOptions options = host::instanceTransformRunOptions(
            transforms.count(), args, workers, readOnly == 1 ? host::Split::WorkStealing : host::Split::Fixed);
        options.restricted = std::move(restricted);
        options.chunk = chunk;
        options.recordCalls = recordCalls;
        return host::runJob(entry(), data, options);
    }

    bool outputsUnwritten(int32_t u) const {
        const auto i = static_cast<size_t>(u);
        return sameBytes(arrays.transformMatrices[i], unwrittenMatrix()) &&
               sameBytes(arrays.worldMatrices[i], unwrittenMatrix()) &&
               sameBytes(arrays.boundingSpheres[i], unwrittenSphere());
    }

    // Element u as the model says one run leaves it.
    void expectAsModelled(int32_t u, float threshold) const {
        const auto i = static_cast<size_t>(u);
        const Expected e = model(instances[i], threshold);
        SCOPED_TRACE("user index " + std::to_string(u));
        EXPECT_EQ(transforms.queries(u), e.queries);
        expectSameBits(arrays.cachedPositions[i], e.cachedPosition, "cachedPositions");
        expectSameBits(arrays.cachedRotations[i], e.cachedRotation, "cachedRotations");
        expectSameBits(arrays.cachedScales[i], e.cachedScale, "cachedScales");
        EXPECT_EQ(arrays.dirtyFlags[i], e.flag);
        if (!e.rebuilt) {
            EXPECT_TRUE(outputsUnwritten(u));
            return;
        }
        expectSameBits(arrays.transformMatrices[i], e.outputs.transform, "transformMatrices");
        expectSameBits(arrays.worldMatrices[i], e.outputs.world, "worldMatrices");
        expectSameBits(arrays.boundingSpheres[i], e.outputs.sphere, "boundingSpheres");
    }

    // Element u exactly as placed: no query, nothing read back changed, nothing written.
    void expectUntouched(int32_t u) const {
        const auto i = static_cast<size_t>(u);
        SCOPED_TRACE("user index " + std::to_string(u));
        EXPECT_EQ(transforms.queries(u), Queries{});
        EXPECT_TRUE(sameBytes(arrays.cachedPositions[i], instances[i].cachedPosition));
        EXPECT_TRUE(sameBytes(arrays.cachedRotations[i], instances[i].cachedRotation));
        EXPECT_TRUE(sameBytes(arrays.cachedScales[i], instances[i].cachedScale));
        EXPECT_EQ(arrays.dirtyFlags[i], instances[i].flag);
        EXPECT_TRUE(outputsUnwritten(u));
    }

    TransformArray transforms;
    InstanceTransformArrays arrays;
    std::vector<Instance> instances;
    bool recordCalls = false;
};

// ---- worked examples -----------------------------------------------------------

Matrix4x4 matrixOfBits(const std::array<uint32_t, 16>& b) {
    Matrix4x4 m;
    std::memcpy(&m, b.data(), sizeof m);
    return m;
}

// 1, 0.99999994, 5.9604645e-8, 2, 1.9999999, 1.1920929e-7; kNeg | x is -x.
constexpr uint32_t kOne = 0x3F800000u, kAlmostOne = 0x3F7FFFFFu, kTiny = 0x33800000u;
constexpr uint32_t kTwo = 0x40000000u, kAlmostTwo = 0x3FFFFFFFu, kTwiceTiny = 0x34000000u;
constexpr uint32_t kNeg = 0x80000000u;

// Every example runs on both paths, from inputs that give the two base matrices
// the same bits: the local-to-world path with L the translation by P, the
// rotation-and-position path with the identity rotation and cached position P.
// (Not with a -0 in P: L.c3 enters U.c3 after ((0 L.c0 + 0 L.c1) + 0 L.c2), a +0.)
TEST(InstanceTransformJob, WorkedExamplesGiveTheirBits) {
    struct Case {
        const char* name;
        Float3 position;
        Matrix4x4 local;
        std::array<uint32_t, 16> transform;
        std::array<uint32_t, 16> world;
        std::array<uint32_t, 4> sphere;
    };
    Matrix4x4 localWithW = kIdentity;
    localWithW.c[0].w = 1.0f;
    // The transform matrix of every example with P = 0.
    constexpr std::array<uint32_t, 16> kBaseTransform{
        kOne, 0, 0, 0, 0, kAlmostOne, kTiny, 0, 0, kTiny, kNeg | kAlmostOne, 0, 0, 0, 0, kOne};
    auto baseTransformAt = [&](uint32_t x, uint32_t y, uint32_t z) {
        std::array<uint32_t, 16> t = kBaseTransform;
        t[12] = x;
        t[13] = y;
        t[14] = z;
        return t;
    };
    const Case cases[] = {
        {"L and M identity",
         {0, 0, 0},
         kIdentity,
         kBaseTransform,
         {kOne, 0, 0, 0, 0, kTiny, kNeg | kAlmostOne, 0, 0, kAlmostOne, kTiny, 0, 0, 0, 0, kOne},
         {0, 0, 0, 0x3F5DB3D7u}},
        {"position (1, 2, 3), M = diag(2, 2, 2, 1)",
         {1, 2, 3},
         Matrix4x4{{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}}},
         baseTransformAt(kOne, kTwo, 0x40400000u),
         {kTwo, 0, 0, 0, 0, kTwiceTiny, kNeg | kAlmostTwo, 0, 0, kAlmostTwo, kTwiceTiny, 0, kOne, kTwo, 0x40400000u,
          kOne},
         {kOne, kTwo, 0x40400000u, 0x3FDDB3D7u}},
        {"fourth components count in the radius: M.c0.w = 1",
         {0, 0, 0},
         localWithW,
         kBaseTransform,
         {kOne, 0, 0, kOne, 0, kTiny, kNeg | kAlmostOne, 0, 0, kAlmostOne, kTiny, 0, 0, 0, 0, kOne},
         {0, 0, 0, kAlmostOne}},
        // s = 2^-74. O.c0 = (s, 0, 0, 0), O.c1 = (0, 2^-98, -(1 - 2^-24) s, 0),
        // O.c2 = (0, (1 - 2^-24) s, 2^-98, 0). hi and lo are exact:
        // hi = (2^-75, 2^-75, -2^-75 + 2^-98, 1) = -lo + (0, 0, 0, 2), so
        // d = (2^-74, 2^-74, -(2^-74 - 2^-97), 0). The squares are subnormal:
        // 2^-148, 2^-148 and 2^-148 (1 - 2^-22) rounded to 2^-148, summed
        // (2^-148 + 2^-148) + (2^-148 + 0) = 6 * 2^-149, and
        // radius = 0.5 * sqrt(3 * 2^-148) = sqrt(3) * 2^-75 (sqrt(3) = 0x3FDDB3D7).
        // Regrouped as sqrt(0.25 * d2), 1.5 * 2^-149 would round to 2^-148 and
        // give 2^-74. centre = 0.5 * (hi + lo) = (+0, +0, +0).
        {"tiny instance, M = diag(2^-74, 2^-74, 2^-74, 1): subnormal squared diagonal",
         {0, 0, 0},
         Matrix4x4{{{0x1p-74f, 0, 0, 0}, {0, 0x1p-74f, 0, 0}, {0, 0, 0x1p-74f, 0}, {0, 0, 0, 1}}},
         kBaseTransform,
         {0x1A800000u, 0, 0, 0, 0, 0x0E800000u, 0x9A7FFFFFu, 0, 0, 0x1A7FFFFFu, 0x0E800000u, 0, 0, 0, 0, kOne},
         {0, 0, 0, 0x1A5DB3D7u}},
        // P.x = 2^-149, M.c0 = (2^-147, 0, 0, 0), M.c1 = M.c2 = 0. O = (2^-147, 0, 0, 0),
        // 0, 0, (2^-149, 0, 0, 1). hi.x = 2^-149 + 2^-148 = 3 * 2^-149,
        // lo.x = 2^-149 - 2^-148 = -2^-149, centre.x = 0.5 * 2^-148 = 2^-149
        // (0.5 * hi.x + 0.5 * lo.x would round to 2 * 2^-149 + -0). d = (2^-147, 0, 0, 0),
        // whose square underflows: radius 0.
        {"subnormal position, zero columns but M.c0.x = 2^-147: radius 0",
         {0x1p-149f, 0, 0},
         Matrix4x4{{{0x1p-147f, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}},
         baseTransformAt(1, 0, 0),
         {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, kOne},
         {1, 0, 0, 0}},
        // P = (1.5 * 2^127, 1, -1.5 * 2^127), M identity: O is the first example's
        // world matrix with O.c3 = (P, 1). hi.x = P.x + 0.5 = P.x = lo.x, so d.x = 0
        // and likewise d.z; hi.y = 1.5, lo.y = 0.5: radius 0.5 * sqrt(1) = 0.5. The
        // centre's sum hi + lo = 2 P.x overflows: centre (inf, 1, -inf).
        {"huge position: hi + lo overflows, radius 0.5",
         {0x1.8p127f, 1, -0x1.8p127f},
         kIdentity,
         baseTransformAt(0x7F400000u, kOne, 0xFF400000u),
         {kOne, 0, 0, 0, 0, kTiny, kNeg | kAlmostOne, 0, 0, kAlmostOne, kTiny, 0, 0x7F400000u, kOne, 0xFF400000u,
          kOne},
         {0x7F800000u, kOne, 0xFF800000u, 0x3F000000u}},
    };
    for (const Case& c : cases) {
        for (const int32_t mode : {1, 0}) {
            SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
            const Matrix4x4 localToWorld{
                {kIdentity.c[0], kIdentity.c[1], kIdentity.c[2], {c.position.x, c.position.y, c.position.z, 1}}};
            const Quaternion rotation{0, 0, 0, 1};
            TransformRun transformRun(1);
            Instance in;
            in.flag = 1;
            in.mode = mode;
            in.cachedPosition = c.position;
            in.local = c.local;
            in.readings.positions = {c.position};
            in.readings.rotations = {rotation};
            in.readings.localToWorlds = {localToWorld};
            transformRun.place(0, in);
            ASSERT_EQ(transformRun.run(0.0f).failure(), nullptr);
            BoundingSphere sphere;
            std::memcpy(&sphere, c.sphere.data(), sizeof sphere);
            expectSameBits(transformRun.arrays.transformMatrices[0], matrixOfBits(c.transform), "transformMatrices");
            expectSameBits(transformRun.arrays.worldMatrices[0], matrixOfBits(c.world), "worldMatrices");
            expectSameBits(transformRun.arrays.boundingSpheres[0], sphere, "boundingSpheres");
            // The scalar model that the other tests rely on agrees with these bits.
            const Outputs modelled = rebuild(mode, localToWorld, rotation, c.position, c.local);
            expectSameBits(modelled.transform, matrixOfBits(c.transform), "model transform");
            expectSameBits(modelled.world, matrixOfBits(c.world), "model world");
            expectSameBits(modelled.sphere, sphere, "model sphere");
        }
    }
}

// ---- one instance: change tests, flag, mode -------------------------------------

Instance with(auto&& change) {
    Instance in;
    change(in);
    return in;
}

const Quaternion kTurned{0.2f, -0.7f, 0.3f, 0.61f};  // not unit: nothing is normalised
const Matrix4x4 kSkewedLocalToWorld{
    {{0.9f, 0.3f, -0.1f, 0}, {-0.25f, 0.8f, 0.45f, 0}, {0.2f, -0.4f, 0.85f, 0}, {5.5f, -3.25f, 7.125f, 1}}};
const Matrix4x4 kSkewedLocal{{{1.5f, 0.1f, 0, 0}, {0.2f, 0.7f, -0.3f, 0}, {0, 0.6f, 1.1f, 0}, {-0.5f, 2, 0.25f, 1}}};

// Flagged, not moved, turned away from the identity, with L and M that make
// both paths differ.
Instance turnedAndFlagged(int32_t mode) {
    Instance in;
    in.flag = 1;
    in.mode = mode;
    in.cachedRotation = kTurned;
    in.readings.rotations = {kTurned};
    in.readings.localToWorlds = {kSkewedLocalToWorld};
    in.local = kSkewedLocal;
    return in;
}

TEST(InstanceTransformJob, OneInstanceFollowsTheChangeTestsFlagAndMode) {
    struct Case {
        const char* name;
        float threshold;
        Instance instance;
        Queries queries;  // spelt out here; everything else comes from the model
    };
    const float belowQuarter = std::nextafter(0.25f, 0.0f);
    const Case cases[] = {
        // Thresholds. The position reading (0.5, 0, 0) is at squared distance 0.25.
        {"squared distance equal to the threshold",
         0.25f,
         with([](Instance& i) {
             i.readings.positions = {{0.5f, 0, 0}};
         }),
         {1, 1, 1, 0}},
        {"squared distance just above the threshold",
         belowQuarter,
         with([](Instance& i) {
             i.readings.positions = {{0.5f, 0, 0}};
         }),
         {2, 2, 1, 0}},
        {"threshold 0, identical values", 0.0f, Instance{}, {1, 1, 1, 0}},
        {"threshold 0, scale one ulp away",
         0.0f,
         with([](Instance& i) {
             i.readings.scales = {{1, 1, std::nextafter(1.0f, 2.0f)}};
         }),
         {1, 2, 2, 0}},
        {"negative threshold, identical values", -1.0f, Instance{}, {2, 3, 2, 0}},
        {"negative threshold, local-to-world path", -1.0f, with([](Instance& i) { i.mode = 1; }), {2, 2, 2, 1}},
        {"NaN threshold, everything far away",
         kNaN,
         with([](Instance& i) {
             i.readings.positions = {{9, 9, 9}};
             i.readings.rotations = {kTurned};
             i.readings.scales = {{3, 3, 3}};
         }),
         {1, 1, 1, 0}},
        {"NaN threshold, flag set",
         kNaN,
         with([](Instance& i) {
             i.flag = 1;
             i.readings.positions = {{9, 9, 9}};
         }),
         {1, 2, 1, 0}},
        // NaN on either side of a test: never moved, a cached NaN is never replaced.
        {"NaN in the cached position",
         0.0f,
         with([](Instance& i) {
             i.cachedPosition = {0, kNaN, 0};
             i.readings.positions = {{4, 4, 4}};
         }),
         {1, 1, 1, 0}},
        {"NaN in a rotation reading, position moved",
         0.0f,
         with([](Instance& i) {
             i.readings.rotations = {{0, 0, kNaN, 1}};
             i.readings.positions = {{1, 2, 3}};
         }),
         {2, 2, 1, 0}},
        {"rotation reading -r of cached r: squared distance 4",
         3.99f,
         with([](Instance& i) {
             i.readings.rotations = {{0, 0, 0, -1}};
         }),
         {1, 3, 1, 0}},
        {"rotation reading -r of cached r under threshold 4",
         4.0f,
         with([](Instance& i) {
             i.readings.rotations = {{0, 0, 0, -1}};
         }),
         {1, 1, 1, 0}},
        // The second query on a move is what is stored, and the base query is a third.
        {"every query answers anew",
         0.0f,
         with([](Instance& i) {
             i.readings.positions = {{1, 2, 3}, {1.25f, 2.5f, -3.75f}};
             i.readings.rotations = {{0.5f, 0.5f, 0.5f, 0.5f}, kTurned, {-0.1f, 0.9f, 0.2f, 0.35f}};
             i.readings.scales = {{2, 2, 2}, {0.5f, 4, 1}};
             i.local = kSkewedLocal;
         }),
         {2, 3, 2, 0}},
        {"rotation moved, position within tolerance: the cached position is used",
         0.01f,
         with([](Instance& i) {
             i.cachedPosition = {10, 20, 30};
             i.readings.positions = {{10.05f, 20, 30}};
             i.readings.rotations = {kTurned};
         }),
         {1, 3, 1, 0}},
        {"scale alone moved: rebuilt, scale enters no output; -0 in the position kept",
         0.0f,
         with([](Instance& i) {
             i.cachedPosition = {-0.0f, 2, -0.0f};
             i.readings.positions = {{-0.0f, 2, -0.0f}};
             i.readings.scales = {{7, 8, 9}};
         }),
         {1, 2, 2, 0}},
        // The flag: bit 0 only, the whole byte cleared after a rebuild.
        {"flag 2, nothing moved: no rebuild, stays 2", 0.0f, with([](Instance& i) { i.flag = 2; }), {1, 1, 1, 0}},
        {"flag 1, nothing moved: rebuilt, cleared", 0.0f, with([](Instance& i) { i.flag = 1; }), {1, 2, 1, 0}},
        {"flag 0xFF: rebuilt, cleared", 0.0f, with([](Instance& i) { i.flag = 0xFF; }), {1, 2, 1, 0}},
        {"flag 2, position moved: rebuilt, cleared",
         0.0f,
         with([](Instance& i) {
             i.flag = 2;
             i.readings.positions = {{0, 0, 1}};
         }),
         {2, 2, 1, 0}},
        // Modes: only 1 takes the local-to-world path.
        {"mode 0", 0.0f, turnedAndFlagged(0), {1, 2, 1, 0}},
        {"mode 2", 0.0f, turnedAndFlagged(2), {1, 2, 1, 0}},
        {"mode -1", 0.0f, turnedAndFlagged(-1), {1, 2, 1, 0}},
        {"mode 1", 0.0f, turnedAndFlagged(1), {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransformRun transformRun(3);
        transformRun.place(1, c.instance);
        ASSERT_EQ(transformRun.run(c.threshold).failure(), nullptr);
        EXPECT_EQ(transformRun.transforms.queries(1), c.queries);
        transformRun.expectAsModelled(1, c.threshold);
        transformRun.expectAsModelled(0, c.threshold);
    }
}

constexpr float kMax = std::numeric_limits<float>::max();
constexpr float kMin = std::numeric_limits<float>::min();           // 2^-126, the least normal
constexpr float kLeast = std::numeric_limits<float>::denorm_min();  // 2^-149

// One change test at a time at the edges of float32: signed zeros, squares that
// are subnormal or underflow, squared distances that overflow, infinities, and
// the grouping of the sum of squares. Each row runs as the position, rotation
// and scale test (a Float3 test takes x, y, z), on both paths, flagged or not;
// the values of the other two tests are identical, so they move only under a
// negative threshold.
TEST(InstanceTransformJob, ChangeTestsAtSignedZerosSubnormalsAndInfinities) {
    struct Case {
        const char* name;
        Quaternion cached;
        Quaternion reading;
        float threshold;
        bool movedFloat3;
        bool movedRotation;
    };
    const Quaternion zero{0, 0, 0, 0};
    const Quaternion mixedZeros{-0.0f, 0.0f, -0.0f, 0.0f};
    const Quaternion otherZeros{0.0f, -0.0f, 0.0f, -0.0f};
    const Case cases[] = {
        {"squared distance equal to the threshold", zero, {0, 0.5f, 0, 0}, 0.25f, false, false},
        {"squared distance one ulp above the threshold",
         zero,
         {0, 0.5f, 0, 0},
         std::nextafter(0.25f, 0.0f),
         true,
         true},
        // d = -0 - +0 or +0 - -0, d^2 = +0.
        {"-0 against +0, threshold 0", mixedZeros, otherZeros, 0.0f, false, false},
        {"-0 against +0, threshold -0: +0 is not greater than -0", mixedZeros, otherZeros, -0.0f, false, false},
        {"-0 against +0, threshold the least negative subnormal", mixedZeros, otherZeros, -kLeast, true, true},
        // (2^-70)^2 = 2^-140, a subnormal square.
        {"subnormal squared distance, threshold 0", zero, {0, 0, 0x1p-70f, 0}, 0.0f, true, true},
        {"subnormal squared distance equal to the threshold", zero, {0, 0, 0x1p-70f, 0}, 0x1p-140f, false, false},
        {"subnormal squared distance one step above the threshold",
         zero,
         {0, 0, 0x1p-70f, 0},
         std::nextafter(0x1p-140f, 0.0f),
         true,
         true},
        // Squares below the least subnormal round to 0, half of it to even (0),
        // above half of it up to it.
        {"square 2^-152 underflows to 0", zero, {0x1p-76f, 0, 0, 0}, 0.0f, false, false},
        {"square 2^-150, a tie, rounds to 0", zero, {0x1p-75f, 0, 0, 0}, 0.0f, false, false},
        {"square 1.125 * 2^-149 rounds to 2^-149", zero, {0x1.8p-75f, 0, 0, 0}, 0.0f, true, true},
        {"every square underflows: no move, though their exact sum would not",
         zero,
         {0x1p-75f, -0x1p-75f, 0x1p-75f, -0x1p-75f},
         0.0f,
         false,
         false},
        {"least subnormals of opposite signs", {kLeast, 0, 0, 0}, {-kLeast, 0, 0, 0}, 0.0f, false, false},
        {"least subnormals of opposite signs, negative threshold",
         {kLeast, 0, 0, 0},
         {-kLeast, 0, 0, 0},
         -1.0f,
         true,
         true},
        // (2^64)^2 = 2^128 overflows.
        {"squared distance overflows to infinity", {0x1p64f, 0, 0, 0}, zero, kMax, true, true},
        {"squared distance infinite, threshold infinite", {0x1p64f, 0, 0, 0}, zero, kInf, false, false},
        {"difference overflows: FLT_MAX against -FLT_MAX", {0, kMax, 0, 0}, {0, -kMax, 0, 0}, kMax, true, true},
        {"infinite cache against a finite reading", {0, 0, kInf, 0}, {0, 0, 1, 0}, kMax, true, true},
        {"infinities of opposite signs", {-kInf, 0, 0, 0}, {kInf, 0, 0, 0}, kMax, true, true},
        // inf - inf is NaN: never moved, whatever the threshold.
        {"the same infinity on both sides", {0, -kInf, 0, 0}, {0, -kInf, 0, 0}, -1.0f, false, false},
        // d = (-1, 0, -2^-12, -2^-12): (1 + 0) + (2^-24 + 2^-24) = 1 + 2^-23 for the
        // four squares in pairs; the Float3's (1 + 0) + 2^-24 rounds to 1.
        {"a quaternion's squares are summed in pairs",
         {0, 0, 0, 1},
         {1, 0, 0x1p-12f, 1 + 0x1p-12f},
         1.0f,
         false,
         true},
        // d = (-1, -2^-12, -2^-12, 0): 1 + 2^-24 rounds to 1, and so does 1 + 2^-24
        // again; 1 + (2^-24 + 2^-24) would be 1 + 2^-23.
        {"a Float3's third square is added last", zero, {1, 0x1p-12f, 0x1p-12f, 0}, 1.0f, false, false},
    };
    auto xyz = [](Quaternion q) { return Float3{q.x, q.y, q.z}; };
    for (const Case& c : cases) {
        for (const host::Query kind : {host::kPositionQuery, host::kRotationQuery, host::kScaleQuery}) {
            for (const int32_t mode : {0, 1}) {
                for (const uint8_t flag : {0, 1}) {
                    const char* const kindNames[] = {"position", "rotation", "scale"};
                    SCOPED_TRACE(std::string(c.name) + ", " + kindNames[kind] + " test, mode " +
                                 std::to_string(mode) + ", flag " + std::to_string(flag));
                    Instance in;
                    in.mode = mode;
                    in.flag = flag;
                    in.local = kSkewedLocal;
                    in.readings.localToWorlds = {kSkewedLocalToWorld};
                    bool moved = c.movedFloat3;
                    switch (kind) {
                    case host::kPositionQuery:
                        in.cachedPosition = xyz(c.cached);
                        in.readings.positions = {xyz(c.reading)};
                        break;
                    case host::kRotationQuery:
                        in.cachedRotation = c.cached;
                        in.readings.rotations = {c.reading};
                        moved = c.movedRotation;
                        break;
                    default:
                        in.cachedScale = xyz(c.cached);
                        in.readings.scales = {xyz(c.reading)};
                        break;
                    }
                    const bool othersMoved = 0.0f > c.threshold;
                    Queries want{1, 1, 1, 0};
                    bool rebuilt = (flag & 1) != 0;
                    for (int k = host::kPositionQuery; k <= host::kScaleQuery; ++k) {
                        const bool m = k == kind ? moved : othersMoved;
                        want[static_cast<size_t>(k)] += m ? 1 : 0;
                        rebuilt = rebuilt || m;
                    }
                    if (rebuilt)
                        ++want[mode == RENDERJOBS_MATRIX_MODE_LOCAL_TO_WORLD ? host::kLocalToWorldQuery
                                                                             : host::kRotationQuery];

                    TransformRun transformRun(2);
                    transformRun.place(1, in);
                    ASSERT_EQ(transformRun.run(c.threshold).failure(), nullptr);
                    EXPECT_EQ(transformRun.transforms.queries(1), want);
                    EXPECT_EQ(model(in, c.threshold).rebuilt, rebuilt);
                    transformRun.expectAsModelled(1, c.threshold);
                    transformRun.expectAsModelled(0, c.threshold);
                }
            }
        }
    }
}

// Matrix helpers for the rows below.
Matrix4x4 withTranslation(Matrix4x4 m, Float3 t) {
    m.c[3] = host::Float4{t.x, t.y, t.z, 1};
    return m;
}

// x, y and z of every column times s; the fourth row kept.
Matrix4x4 scaled(Matrix4x4 m, float s) {
    for (host::Float4& c : m.c) {
        c.x *= s;
        c.y *= s;
        c.z *= s;
    }
    return m;
}

// Rebuilds from tiny, huge and cancelling values, on both paths and through
// every trigger, against the model: the transform, world matrix and sphere
// formulas each meet subnormal operands and results, products and sums that
// overflow, inf - inf, terms that cancel exactly and sums of signed zeros.
TEST(InstanceTransformJob, TinyHugeAndCancellingValuesFollowTheModel) {
    struct Case {
        const char* name;
        Quaternion rotation;  // r3 on the rotation-and-position path
        Float3 position;      // cached position on the rotation-and-position path
        Matrix4x4 localToWorld;
        Matrix4x4 local;
    };
    const Quaternion identity{0, 0, 0, 1};
    const Matrix4x4 skewedLinear = withTranslation(kSkewedLocalToWorld, {0, 0, 0});
    // Rows of L whose terms in L x B cancel: 2^-24 * (2^24 - 1) is 1 - 2^-24 exactly.
    const Matrix4x4 cancellingLocalToWorld{
        {{-2, 0.5f, -0.0f, 0}, {16777215.0f, -1, 0.5f, 0}, {1, 16777215.0f, -0.0f, 0}, {-0.0f, 4, -0.0f, 1}}};
    // Column 0 is all -0: every term of O.c0 is a zero whose sign its factor of
    // U decides. With the identity rotation the z terms of O.c1 cancel:
    // -(1 - 2^-24) * 1 + 2^-24 * (2^24 - 1).
    const Matrix4x4 cancellingLocal{
        {{-0.0f, -0.0f, -0.0f, -0.0f}, {0, 1, 16777215.0f, 0}, {2, -0.0f, 0, 0}, {-0.0f, -0.0f, -0.0f, 1}}};
    const Float3 huge{3e38f, -3e38f, 1e38f};
    const Float3 subnormal{kLeast, -3 * kLeast, 0x1p-127f};
    const Float3 infinite{kInf, 0, -kInf};
    const Float3 mixedZeros{-0.0f, 0.0f, -0.0f};
    const Case cases[] = {
        // Squared box diagonals below 2^-124, where 0.5 * sqrt(d2) and
        // sqrt(0.25 * d2) differ.
        {"tiny instance, M = 2^-74 I", kTurned, {0, 0, 0}, skewedLinear, scaled(kIdentity, 0x1p-74f)},
        {"tiny skewed instance near the origin, M scaled by 2^-66",
         kTurned,
         {0x1p-70f, -0x1p-69f, 0},
         withTranslation(kSkewedLocalToWorld, {0x1p-70f, -0x1p-69f, 0}),
         scaled(kSkewedLocal, 0x1p-66f)},
        {"subnormal position, box a few least subnormals wide", identity, subnormal,
         withTranslation(kIdentity, subnormal), scaled(kIdentity, 0x1p-147f)},
        {"subnormal local matrix entries", kTurned, {0, 0, 0}, skewedLinear, scaled(kSkewedLocal, 0x1p-130f)},
        {"local matrix of FLT_MIN and least subnormals",
         kTurned,
         {kMin, 0, -kMin},
         withTranslation(kSkewedLocalToWorld, {kMin, 0, -kMin}),
         Matrix4x4{
             {{kMin, -kLeast, 0, 0}, {kLeast, kMin, -0.0f, 0}, {0, kLeast, -kMin, 0}, {-kLeast, kMin, kLeast, 1}}}},
        // Products and sums that overflow, and inf - inf.
        {"M = FLT_MAX I: O finite, the squared diagonal overflows",
         kTurned,
         {1, 2, 3},
         withTranslation(kSkewedLocalToWorld, {1, 2, 3}),
         scaled(kIdentity, kMax)},
        {"huge skewed local matrix: world sums overflow",
         kTurned,
         {1, 2, 3},
         withTranslation(kSkewedLocalToWorld, {1, 2, 3}),
         scaled(kSkewedLocal, 0x1p127f)},
        {"huge position: hi + lo overflows, the radius stays finite", kTurned, huge,
         withTranslation(kSkewedLocalToWorld, huge), kSkewedLocal},
        {"position near FLT_MAX pushed over by the local translation: hi - lo is inf - inf",
         kTurned,
         {kMax, -kMax, 1},
         withTranslation(kSkewedLocalToWorld, {kMax, -kMax, 1}),
         withTranslation(kSkewedLocal, {3e38f, 3e38f, -3e38f})},
        {"infinite position: its row of O is NaN (inf * 0)", kTurned, infinite,
         withTranslation(kSkewedLocalToWorld, infinite), kSkewedLocal},
        {"huge rotation and local-to-world: Hamilton terms and L x B overflow",
         {3e38f, 1, 0, -3e38f},
         {1, 2, 3},
         scaled(kSkewedLocalToWorld, 0x1p126f),
         kSkewedLocal},
        // b.y = b.z = 0, yet their terms are formed: 0 * inf is NaN.
        {"infinite rotation component, and L with an infinite row",
         {0.5f, -kInf, 0.25f, 0.5f},
         {1, 2, 3},
         withTranslation(kSkewedLocalToWorld, {1, kInf, 3}),
         kSkewedLocal},
        // Exact cancellation and signed zeros.
        {"Hamilton terms cancel: r3.x = r3.w, r3.y = -r3.z",
         {0.5f, 0.25f, -0.25f, 0.5f},
         {1, -2, 3},
         cancellingLocalToWorld,
         kSkewedLocal},
        {"world terms cancel, signed zeros in the position and the local matrix", identity, mixedZeros,
         withTranslation(kIdentity, mixedZeros), cancellingLocal},
        {"degenerate local matrix: hi - lo = 0, radius 0",
         kTurned,
         {1, -2, 0.5f},
         withTranslation(kSkewedLocalToWorld, {1, -2, 0.5f}),
         Matrix4x4{{{0, 0, 0, 0}, {-0.0f, -0.0f, -0.0f, 0}, {0, 0, 0, 0}, {0.25f, -0.0f, 1, 1}}}},
    };
    enum Trigger { kFlagged, kScaleMoved, kPositionMoved };
    for (const Case& c : cases) {
        for (const int32_t mode : {1, 0}) {
            for (const Trigger trigger : {kFlagged, kScaleMoved, kPositionMoved}) {
                const char* const triggerNames[] = {"flagged", "scale moved", "position moved"};
                SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode) + ", " + triggerNames[trigger]);
                Instance in;
                in.mode = mode;
                in.cachedRotation = c.rotation;
                in.readings.rotations = {c.rotation};
                in.cachedPosition = c.position;
                in.readings.positions = {c.position};
                in.readings.localToWorlds = {c.localToWorld};
                in.local = c.local;
                switch (trigger) {
                case kFlagged: in.flag = 1; break;
                case kScaleMoved: in.readings.scales = {{2, 0.5f, 1}}; break;
                case kPositionMoved:
                    // The position test takes the reading into the cache, and
                    // the rebuild uses it; a NaN reading never moves.
                    in.cachedPosition = {7, -7, 7};
                    break;
                }
                if (trigger != kPositionMoved) {
                    EXPECT_TRUE(model(in, 0.0f).rebuilt);
                }
                TransformRun transformRun(2);
                transformRun.place(1, in);
                ASSERT_EQ(transformRun.run(0.0f).failure(), nullptr);
                transformRun.expectAsModelled(1, 0.0f);
                transformRun.expectAsModelled(0, 0.0f);
            }
        }
    }
}

// A non-finite element of L meets zero factors of the base matrix in every
// column of U: its row of both output matrices is non-finite throughout.
// The engine fills the value a query asks for; the job hands it a zeroed one,
// in both matrix modes, whether the instance moved or is flagged.
TEST(InstanceTransformJob, EveryQueryIsHandedAZeroedValue) {
    TransformRun transformRun(4);
    for (int32_t u = 0; u < 4; ++u) {
        Instance in;
        in.mode = u % 2;
        in.flag = u < 2 ? 1 : 0;
        in.readings.positions = {{7, 8, 9}};
        transformRun.place(u, in);
    }
    transformRun.recordCalls = true;
    const RunReport report = transformRun.run(0.0f);
    ASSERT_EQ(report.failure(), nullptr);
    int queries = 0;
    for (const host::CallRecord& call : report.workers[0].calls) {
        if (call.call < host::Call::GetPosition || call.call > host::Call::GetLocalToWorldMatrix)
            continue;
        ++queries;
        EXPECT_EQ(call.c, 0) << "query " << static_cast<int>(call.call) << " of user index " << call.a;
    }
    int modelled = 0;
    for (int32_t u = 0; u < 4; ++u)
        for (int32_t n : model(transformRun.instances[static_cast<size_t>(u)], 0.0f).queries)
            modelled += n;
    EXPECT_EQ(queries, modelled);
}

TEST(InstanceTransformJob, NonFiniteLocalToWorldElementSpreadsAlongItsRow) {
    struct Case {
        const char* name;
        int column, row;
        float value;
        bool allNaN;
    };
    const Case cases[] = {
        {"NaN at column 2, row 1", 2, 1, kNaN, true},
        {"+inf at column 0, row 1", 0, 1, kInf, false},
        {"-inf at column 3, row 2", 3, 2, -kInf, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransformRun transformRun(1);
        Instance in;
        in.flag = 1;
        in.mode = 1;
        in.local = kSkewedLocal;
        Matrix4x4 l = kSkewedLocalToWorld;
        (&l.c[c.column].x)[c.row] = c.value;
        in.readings.localToWorlds = {l};
        transformRun.place(0, in);
        ASSERT_EQ(transformRun.run(0.0f).failure(), nullptr);
        transformRun.expectAsModelled(0, 0.0f);
        for (const Matrix4x4* m :
             {&transformRun.arrays.transformMatrices[0], &transformRun.arrays.worldMatrices[0]}) {
            for (int column = 0; column < 4; ++column) {
                for (int row = 0; row < 4; ++row) {
                    const float v = (&m->c[column].x)[row];
                    SCOPED_TRACE("column " + std::to_string(column) + ", row " + std::to_string(row));
                    if (row != c.row)
                        EXPECT_TRUE(std::isfinite(v));
                    else if (c.allNaN)
                        EXPECT_TRUE(std::isnan(v));
                    else
                        EXPECT_FALSE(std::isfinite(v));
                }
            }
        }
    }
}

// ---- failures ------------------------------------------------------------------

TEST(InstanceTransformJob, NullHierarchyStopsAtItsElement) {
    constexpr int32_t kCount = 6;
    constexpr int32_t kFailing = 3;  // sorted position
    TransformRun transformRun(kCount);
    for (int32_t u = 0; u < kCount; ++u)
        transformRun.place(u, with([u](Instance& i) {
                               i.flag = 1;
                               i.readings.positions = {{1.0f * u, 2, 3}};
                           }));
    transformRun.transforms.invalidate(kFailing);
    const RunReport report = transformRun.run(-1.0f);
    ASSERT_NE(report.failure(), nullptr);
    EXPECT_EQ(report.failure()->typeName, kNullReference);
    EXPECT_EQ(report.failure()->message, kInvalidTransformAccess);
    EXPECT_FALSE(report.failure()->raisedByEngine);
    const std::vector<int32_t>& order = transformRun.transforms.sortedToUser();
    for (int32_t s = 0; s < kCount; ++s) {
        SCOPED_TRACE("sorted position " + std::to_string(s));
        if (s < kFailing)
            transformRun.expectAsModelled(order[static_cast<size_t>(s)], -1.0f);
        else
            transformRun.expectUntouched(order[static_cast<size_t>(s)]);
    }
}

// A failure during the rebuild keeps what was written before it; the flag,
// cleared last, stays set.
TEST(InstanceTransformJob, FailureDuringRebuildKeepsEarlierWritesAndTheFlag) {
    enum Kind { kSphereWindowShort, kWorldNotWritable, kFlagsNotWritable };
    enum Written { kTransform = 1, kWorld = 2, kSphere = 4 };
    struct Case {
        const char* name;
        Kind kind;
        int32_t failing;  // user index, equal to the sorted position here
        int written;      // outputs of the failing element written before the failure
    };
    const Case cases[] = {
        {"sphere array one element short", kSphereWindowShort, 2, kTransform | kWorld},
        {"world matrices not writable", kWorldNotWritable, 0, kTransform},
        {"flags not writable", kFlagsNotWritable, 0, kTransform | kWorld | kSphere},
    };
    constexpr int32_t kCount = 3;
    // Bit 1 of the version word matters to the write check only.
    auto forbidWrites = [](auto& array) {
        array.safety().word = array.version() | 2;
        array.safety().write = host::Permission::Raise;
        return engineCheck(true, array.handleId());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransformRun transformRun(kCount);
        transformRun.transforms.setSortedToUser({0, 1, 2});
        for (int32_t u = 0; u < kCount; ++u)
            transformRun.place(u, with([](Instance& i) { i.flag = 1; }));
        std::vector<size_t> restricted = host::instanceTransformRestrictedBuffers();
        std::string type = host::kEngineCheckException;
        std::string message;
        switch (c.kind) {
        case kSphereWindowShort:
            // Not restricted, so its window is the whole (short) array.
            transformRun.arrays.boundingSpheres = host::HostArray<BoundingSphere>(kCount - 1, unwrittenSphere());
            std::erase(restricted, offsetof(InstanceTransformJobData, boundingSpheres));
            type = kIndexOutOfRange;
            message = indexOutOfRange(2, 2);
            break;
        case kWorldNotWritable: message = forbidWrites(transformRun.arrays.worldMatrices); break;
        case kFlagsNotWritable: message = forbidWrites(transformRun.arrays.dirtyFlags); break;
        }
        const RunReport report = transformRun.run(transformRun.arrays.jobData(0.0f), restricted);
        ASSERT_NE(report.failure(), nullptr);
        EXPECT_EQ(report.failure()->typeName, type);
        EXPECT_EQ(report.failure()->message, message);

        for (int32_t u = 0; u < c.failing; ++u)
            transformRun.expectAsModelled(u, 0.0f);
        const auto f = static_cast<size_t>(c.failing);
        const Outputs want = model(transformRun.instances[f], 0.0f).outputs;
        EXPECT_EQ(transformRun.arrays.dirtyFlags[f], 1);
        if (c.written & kTransform)
            expectSameBits(transformRun.arrays.transformMatrices[f], want.transform, "transformMatrices");
        else
            EXPECT_TRUE(sameBytes(transformRun.arrays.transformMatrices[f], unwrittenMatrix()));
        if (c.written & kWorld)
            expectSameBits(transformRun.arrays.worldMatrices[f], want.world, "worldMatrices");
        else
            EXPECT_TRUE(sameBytes(transformRun.arrays.worldMatrices[f], unwrittenMatrix()));
        if (c.written & kSphere) {
            expectSameBits(transformRun.arrays.boundingSpheres[f], want.sphere, "boundingSpheres");
        } else if (c.failing < transformRun.arrays.boundingSpheres.length()) {
            EXPECT_TRUE(sameBytes(transformRun.arrays.boundingSpheres[f], unwrittenSphere()));
        }
        for (int32_t u = c.failing + 1; u < kCount; ++u)
            transformRun.expectUntouched(u);
    }
}

// ---- threads -------------------------------------------------------------------

// Every kind of instance: unchanged, drifting within the tolerance, moving,
// flagged, on both paths, with one to three readings per query kind.
Instance generatedInstance(Generator& g) {
    Instance in;
    in.cachedPosition = g.float3(50);
    in.cachedRotation = g.quaternion();
    in.cachedScale = g.float3(3);
    const int32_t modes[] = {0, 1, 2, -1};
    in.mode = modes[g.next() % 4];
    in.flag = static_cast<uint8_t>(g.next() % 4);
    in.local = g.matrix(2);
    // Each reading equal to its cache, within the tolerance of it, or far from it.
    auto near = [&g](float value) {
        const uint32_t how = g.next() % 3;
        return how == 0 ? value : how == 1 ? value + g.value(0.01f) : value + g.value(1);
    };
    in.readings.positions = {Float3{near(in.cachedPosition.x), in.cachedPosition.y, in.cachedPosition.z},
                             g.float3(50)};
    in.readings.positions.resize(1 + g.next() % 2);
    in.readings.rotations = {
        Quaternion{in.cachedRotation.x, near(in.cachedRotation.y), in.cachedRotation.z, in.cachedRotation.w},
        g.quaternion(), g.quaternion()};
    in.readings.rotations.resize(1 + g.next() % 3);
    in.readings.scales = {Float3{in.cachedScale.x, in.cachedScale.y, near(in.cachedScale.z)}, g.float3(3)};
    in.readings.scales.resize(1 + g.next() % 2);
    in.readings.localToWorlds = {g.matrix(10)};
    return in;
}

constexpr int32_t kGeneratedCount = 301;
constexpr float kGeneratedThreshold = 1e-4f;

TransformRun generatedScene() {
    TransformRun transformRun(kGeneratedCount);
    Generator g(0x9E3779B9u);
    for (int32_t u = 0; u < kGeneratedCount; ++u)
        transformRun.place(u, generatedInstance(g));
    return transformRun;
}

TEST(InstanceTransformJob, GeneratedSceneFollowsTheModel) {
    TransformRun transformRun = generatedScene();
    ASSERT_EQ(transformRun.run(kGeneratedThreshold).failure(), nullptr);
    for (int32_t u = 0; u < kGeneratedCount; ++u)
        transformRun.expectAsModelled(u, kGeneratedThreshold);
}

TEST(InstanceTransformJob, SeveralWorkersGiveTheOutputsOfOne) {
    TransformRun single = generatedScene();
    ASSERT_EQ(single.run(kGeneratedThreshold).failure(), nullptr);

    struct Case {
        const char* name;
        int workers;
        int32_t readOnly;
        int32_t chunk;
        uint8_t copyFlag;  // the readOnly byte of the TransformAccess copies
    };
    const Case cases[] = {
        {"work stealing, 4 workers, chunks of 7", 4, 1, 7, 1},
        {"fixed ranges, 4 workers", 4, 0, 64, 0},
        {"fixed ranges (readOnly 2), 3 workers", 3, 2, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransformRun parallel = generatedScene();
        ASSERT_EQ(parallel.run(kGeneratedThreshold, c.workers, c.readOnly, c.chunk).failure(), nullptr);
        for (int32_t u = 0; u < kGeneratedCount; ++u) {
            SCOPED_TRACE("user index " + std::to_string(u));
            EXPECT_EQ(parallel.transforms.lastReadOnlyFlag(u), c.copyFlag);
            EXPECT_EQ(parallel.transforms.queries(u), single.transforms.queries(u));
        }
        auto same = [](const auto& a, const auto& b) {
            return std::memcmp(a.values().data(), b.values().data(), a.values().size() * sizeof(a.values()[0])) == 0;
        };
        EXPECT_TRUE(same(parallel.arrays.cachedPositions, single.arrays.cachedPositions));
        EXPECT_TRUE(same(parallel.arrays.cachedRotations, single.arrays.cachedRotations));
        EXPECT_TRUE(same(parallel.arrays.cachedScales, single.arrays.cachedScales));
        EXPECT_TRUE(same(parallel.arrays.dirtyFlags, single.arrays.dirtyFlags));
        EXPECT_TRUE(same(parallel.arrays.worldMatrices, single.arrays.worldMatrices));
        EXPECT_TRUE(same(parallel.arrays.transformMatrices, single.arrays.transformMatrices));
        EXPECT_TRUE(same(parallel.arrays.boundingSpheres, single.arrays.boundingSpheres));
    }
}

}  // namespace
