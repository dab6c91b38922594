// SPDX-License-Identifier: MIT
// The light depth range job's volumes through the engine stand-in and the real
// entry. The index split, its failures, the output layout, threaded runs and
// unread bytes are tested for both depth jobs in depth_jobs_test.cpp.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "depth_runs.h"
#include "scheduler.h"
#include "support.h"

namespace {

using depth_runs::DepthRun;
using depth_runs::expectRange;
using depth_runs::identity;
using depth_runs::kInf;
using depth_runs::kMax;
using depth_runs::kNaN;
using depth_runs::LightJob;
using host::Float2;
using host::Float3;
using host::LightRecord;
using host::Matrix4x4;
using testing_support::fromBits;

// Column-major, neither orthonormal nor sparse: another grouping of the view
// transform, the disc radius or the squared axis length changes the bits.
Matrix4x4 skewedView() {
    Matrix4x4 m{};
    m.c[0] = {0.721f, 0.214f, 0.53f, 0.12f};
    m.c[1] = {0.727f, 0.798f, -0.239f, -0.541f};
    m.c[2] = {0.478f, 0.558f, 0.412f, 0.892f};
    m.c[3] = {1.849f, 2.304f, 2.665f, -0.947f};
    return m;
}

// skewedView() without its translation, and with a -0 last term, which
// leaves every sum as it is: tiny values are not swamped by it.
Matrix4x4 skewedLinearView() {
    Matrix4x4 m = skewedView();
    m.c[3] = {0.0f, 0.0f, -0.0f, 1.0f};
    return m;
}

// View 0 as the case says; view 1 is shiftedIdentity(), so depths under view 1
// are those under the identity less 5. Base light at (0, 0, -10), range 4.
TEST(LightDepthJob, WorkedExamples) {
    struct Case {
        const char* name;
        int32_t lightType;
        Float3 position;
        Float3 direction;
        float range;
        float coneAngle;
        float nearDepth;
        Matrix4x4 view0;
        Float2 expected[2];
    };
    const Float3 kPosition{0, 0, -10};
    const Case kCases[] = {
        {"point", host::kPointLight, kPosition, {0, 0, -1}, 4, 60, 0, identity(), {{6, 14}, {1, 9}}},
        {"point, near bound 8", host::kPointLight, kPosition, {}, 4, 60, 8, identity(), {{8, 14}, {8, 9}}},
        {"point, near bound 15 left inverted",
         host::kPointLight,
         kPosition,
         {},
         4,
         60,
         15,
         identity(),
         {{15, 14}, {15, 9}}},
        // Near end +0 and bound -0 are equal: the bound is kept.
        {"point, near end +0 under the bound -0",
         host::kPointLight,
         {0, 0, -4},
         {},
         4,
         60,
         -0.0f,
         identity(),
         {{-0.0f, 8}, {-0.0f, 3}}},
        {"point, NaN near bound", host::kPointLight, kPosition, {}, 4, 60, kNaN, identity(), {{6, 14}, {1, 9}}},
        {"point, NaN position: near takes the bound",
         host::kPointLight,
         {kNaN, 0, -10},
         {},
         4,
         60,
         0,
         identity(),
         {{0, kNaN}, {0, kNaN}}},
        {"type 1: empty", 1, kPosition, {0, 0, -1}, 4, 60, 0, identity(), {{kMax, -kMax}, {kMax, -kMax}}},
        {"type 3, near bound 9: empty",
         3,
         kPosition,
         {0, 0, -1},
         4,
         60,
         9,
         identity(),
         {{kMax, -kMax}, {kMax, -kMax}}},
        {"type -1: empty", -1, kPosition, {0, 0, -1}, 4, 60, 0, identity(), {{kMax, -kMax}, {kMax, -kMax}}},
        {"spot along the view, away from it",
         host::kSpotLight,
         kPosition,
         {0, 0, -1},
         4,
         60,
         0,
         identity(),
         {{10, 14}, {5, 9}}},
        {"spot against the view, toward it",
         host::kSpotLight,
         kPosition,
         {0, 0, 1},
         4,
         60,
         0,
         identity(),
         {{6, 10}, {1, 5}}},
        {"spot across the view",
         host::kSpotLight,
         kPosition,
         {1, 0, 0},
         4,
         90,
         0,
         identity(),
         {{fromBits(0x40E57D87), fromBits(0x414D413C)}, {fromBits(0x400AFB0E), fromBits(0x40FA8279)}}},
        {"spot of range 0", host::kSpotLight, kPosition, {1, 0, 0}, 0, 60, 0, identity(), {{10, 10}, {5, 5}}},
        // The axis has length 0: its ratio is NaN and the tilt 1, so both ends
        // move to the rim of a disc of radius 2 around the apex's depth.
        {"spot without direction", host::kSpotLight, kPosition, {0, 0, 0}, 4, 60, 0, identity(), {{8, 12}, {3, 7}}},
        // A cone angle beyond 720 degrees puts the half angle beyond a full turn.
        {"spot of half angle beyond a full turn",
         host::kSpotLight,
         kPosition,
         {1, 0, 0},
         4,
         1000,
         0,
         identity(),
         {{fromBits(0x40EDB923), fromBits(0x4149236E)}, {fromBits(0x401B7246), fromBits(0x40F246DD)}}},
        {"spot of NaN cone angle", host::kSpotLight, kPosition, {1, 0, 0}, 4, kNaN, 0, identity(), {{6, 14}, {1, 9}}},
        {"spot under a skewed view",
         host::kSpotLight,
         {-4.586f, -0.625f, -18.272f},
         {-0.815f, 0.759f, 0.166f},
         3.792f,
         162.149f,
         -100,
         skewedView(),
         {{fromBits(0x409BA667), fromBits(0x412EFAF5)}, {fromBits(0x4117AE14), fromBits(0x41870930)}}},
        // Ends whose terms cancel exactly are +0, not -0.
        {"point behind the view by its range: far end +0",
         host::kPointLight,
         {0, 0, 4},
         {},
         4,
         60,
         -100,
         identity(),
         {{-8, 0.0f}, {-13, -5}}},
        {"point at a depth equal to its range: near end +0",
         host::kPointLight,
         {0, 0, -4},
         {},
         4,
         60,
         -1,
         identity(),
         {{0.0f, 8}, {-1, 3}}},
        // The rim's radius r times the tilt 1 is 2.8284268 (0x403504F2): with
        // the apex at z = r the far end r - z is +0, at z = -r the near end
        // e - r is +0.
        {"spot across the view, far end cancels",
         host::kSpotLight,
         {0, 0, fromBits(0x403504F2)},
         {1, 0, 0},
         4,
         90,
         -100,
         identity(),
         {{fromBits(0xC0B504F2), 0.0f}, {fromBits(0xC12A8279), -5}}},
        {"spot across the view, near end cancels",
         host::kSpotLight,
         {0, 0, -fromBits(0x403504F2)},
         {1, 0, 0},
         4,
         90,
         -1,
         identity(),
         {{0.0f, fromBits(0x40B504F2)}, {-1, fromBits(0x3F282790)}}},
        {"point of subnormal range",
         host::kPointLight,
         {0, 0, 0},
         {},
         1e-40f,
         60,
         -1,
         identity(),
         {{fromBits(0x800116C2), fromBits(0x000116C2)}, {-1, -5}}},
        // The cone's products and quotients round below FLT_MIN.
        {"spot of tiny range",
         host::kSpotLight,
         {1e-39f, -2e-39f, 3e-39f},
         {-0.815f, 0.759f, 0.166f},
         3e-39f,
         162.149f,
         -100,
         skewedLinearView(),
         {{fromBits(0x8035F1CB), fromBits(0x00083B6C)}, {-5, -5}}},
        {"point of range FLT_MAX: far end overflows",
         host::kPointLight,
         {0, 0, -3e38f},
         {},
         kMax,
         60,
         0,
         identity(),
         {{0, kInf}, {0, kInf}}},
        // The axis' squared length overflows: its ratio is NaN and the tilt 1.
        {"spot of huge range",
         host::kSpotLight,
         {0, 0, -10},
         {0.6f, 0, -0.8f},
         3e38f,
         60,
         -100,
         skewedView(),
         {{-100, fromBits(0x7EE63AC2)}, {5, kInf}}},
        {"spot of subnormal cone angle",
         host::kSpotLight,
         kPosition,
         {1, 0, 0},
         4,
         1e-40f,
         0,
         identity(),
         {{10, 10}, {5, 5}}},
    };
    // Sixteen copies of the light, down every path the job has for it.
    constexpr size_t kCopies = 16;
    for (const Case& c : kCases) {
        for (const depth_runs::Path& path : depth_runs::kPaths) {
            SCOPED_TRACE(std::string(c.name) + ", " + path.name);
            LightRecord light{};
            light.lightType = c.lightType;
            light.position = c.position;
            light.direction = c.direction;
            light.range = c.range;
            light.coneAngle = c.coneAngle;
            DepthRun<LightJob> run(std::vector<LightRecord>(kCopies, light));
            run.data.views[0] = c.view0;
            run.data.nearDepth = c.nearDepth;
            host::RunOptions options;
            options.chunk = path.rangeLength;
            const host::RunReport report = run.run(options);
            ASSERT_EQ(report.failure(), nullptr) << report.failure()->message;
            for (size_t k = 0; k < 2 * kCopies; ++k) {
                SCOPED_TRACE(k < kCopies ? "view 0" : "view 1");
                expectRange(run.depthRanges[k], c.expected[k / kCopies]);
            }
        }
    }
}

}  // namespace
