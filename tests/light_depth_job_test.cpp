// The light depth range job's volumes through the engine stand-in and the real
// entry. The index split, its failures, the output layout, threaded runs and
// unread bytes are tested for both depth jobs in box_depth_job_test.cpp.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "buffers.h"
#include "job_data/light_depth_range.h"
#include "scheduler.h"
#include "support.h"

namespace {

using host::Float2;
using host::Float3;
using host::LightRecord;
using host::Matrix4x4;
using testing_support::bits;
using testing_support::fromBits;
using testing_support::library;

constexpr float kMax = 3.4028235e38f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string hex(float x) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", bits(x));
    return text;
}

// Bit for bit; an expected NaN accepts any NaN.
::testing::AssertionResult sameFloat(const char* gotText, const char*, float got, float expected) {
    if (std::isnan(expected) ? std::isnan(got) : bits(got) == bits(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << gotText << " is " << hex(got) << " (" << got << "), expected "
                                         << hex(expected) << " (" << expected << ")";
}

Matrix4x4 identity() {
    Matrix4x4 m{};
    m.c[0].x = m.c[1].y = m.c[2].z = m.c[3].w = 1.0f;
    return m;
}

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

// With cone angles beyond 720 degrees the half angle lies beyond 6.2831855,
// where the kernel's lanes take SLEEF's scalar functions (see SleefLanes
// below); inside that range they take its vector forms.
// View 0 as the case says; view 1 is the identity with m23 = 5, so depths under
// view 1 are those under the identity less 5. Base light at (0, 0, -10), range 4.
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
        {"point, near bound 15 left inverted", host::kPointLight, kPosition, {}, 4, 60, 15, identity(),
         {{15, 14}, {15, 9}}},
        // Near end +0 and bound -0 are equal: the bound is kept.
        {"point, near end +0 under the bound -0", host::kPointLight, {0, 0, -4}, {}, 4, 60, -0.0f, identity(),
         {{-0.0f, 8}, {-0.0f, 3}}},
        {"point, NaN near bound", host::kPointLight, kPosition, {}, 4, 60, kNaN, identity(), {{6, 14}, {1, 9}}},
        {"point, NaN position: near takes the bound", host::kPointLight, {kNaN, 0, -10}, {}, 4, 60, 0, identity(),
         {{0, kNaN}, {0, kNaN}}},
        {"type 1: empty", 1, kPosition, {0, 0, -1}, 4, 60, 0, identity(), {{kMax, -kMax}, {kMax, -kMax}}},
        {"type 3, near bound 9: empty", 3, kPosition, {0, 0, -1}, 4, 60, 9, identity(), {{kMax, -kMax}, {kMax, -kMax}}},
        {"type -1: empty", -1, kPosition, {0, 0, -1}, 4, 60, 0, identity(), {{kMax, -kMax}, {kMax, -kMax}}},
        {"spot along the view, away from it", host::kSpotLight, kPosition, {0, 0, -1}, 4, 60, 0, identity(),
         {{10, 14}, {5, 9}}},
        {"spot against the view, toward it", host::kSpotLight, kPosition, {0, 0, 1}, 4, 60, 0, identity(),
         {{6, 10}, {1, 5}}},
        {"spot across the view", host::kSpotLight, kPosition, {1, 0, 0}, 4, 90, 0, identity(),
         {{fromBits(0x40E57D87), fromBits(0x414D413C)}, {fromBits(0x400AFB0E), fromBits(0x40FA8279)}}},
        {"spot of range 0", host::kSpotLight, kPosition, {1, 0, 0}, 0, 60, 0, identity(), {{10, 10}, {5, 5}}},
        // The axis has length 0: its ratio is NaN and the tilt 1, so both ends
        // move to the rim of a disc of radius 2 around the apex's depth.
        {"spot without direction", host::kSpotLight, kPosition, {0, 0, 0}, 4, 60, 0, identity(), {{8, 12}, {3, 7}}},
        {"spot of half angle beyond a full turn", host::kSpotLight, kPosition, {1, 0, 0}, 4, 1000, 0, identity(),
         {{fromBits(0x40EDB923), fromBits(0x4149236E)}, {fromBits(0x401B7246), fromBits(0x40F246DD)}}},
        {"spot of NaN cone angle", host::kSpotLight, kPosition, {1, 0, 0}, 4, kNaN, 0, identity(),
         {{6, 14}, {1, 9}}},
        {"spot under a skewed view", host::kSpotLight, {-4.586f, -0.625f, -18.272f}, {-0.815f, 0.759f, 0.166f}, 3.792f,
         162.149f, -100, skewedView(),
         {{fromBits(0x409BA667), fromBits(0x412EFAF5)}, {fromBits(0x4117AE14), fromBits(0x41870930)}}},
    };
    // One light runs one index at a time; eight copies also side by side.
    for (const Case& c : kCases) {
        for (size_t copies : {1, 8}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(copies) + " copies");
            LightRecord light{};
            light.lightType = c.lightType;
            light.position = c.position;
            light.direction = c.direction;
            light.range = c.range;
            light.coneAngle = c.coneAngle;
            host::HostArray<LightRecord> lights(copies, light);
            host::HostArray<Float2> depthRanges(2 * copies);
            host::LightDepthRangeJobData data{};
            data.views[0] = c.view0;
            data.views[1] = identity();
            data.views[1].c[3].z = 5;
            data.lights = lights.buffer();
            data.depthRanges = depthRanges.buffer();
            data.nearDepth = c.nearDepth;
            host::RunOptions options;
            options.count = 2 * static_cast<int32_t>(copies);
            options.restricted = {offsetof(host::LightDepthRangeJobData, depthRanges)};
            const host::RunReport report = host::runJob(library().entry(host::Job::LightDepthRange), data, options);
            ASSERT_EQ(report.failure(), nullptr) << report.failure()->message;
            for (size_t k = 0; k < 2 * copies; ++k) {
                SCOPED_TRACE(k < copies ? "view 0" : "view 1");
                EXPECT_PRED_FORMAT2(sameFloat, depthRanges[k].x, c.expected[k / copies].x);
                EXPECT_PRED_FORMAT2(sameFloat, depthRanges[k].y, c.expected[k / copies].y);
            }
        }
    }
}

// --- SLEEF's vector forms in the kernel's lanes ---------------------------------

// The light job's lanes take SLEEF's cosine and sine from its vector forms
// without FMA in their cinz_ form, four lanes with SSE2 and eight with AVX,
// for every argument with |x| < 6.2831855, and from the scalar
// Sleef_cosf_u35 / Sleef_sinf_u35 elsewhere. The scalar functions define the
// bits; these tests show that the vector forms of the SLEEF found at run time
// give exactly those bits over that whole range. They look up the same
// library the job runs against, by its soname.
class SleefLanes : public ::testing::Test {
protected:
    using Scalar = float (*)(float);
    using Vector4 = __m128 (*)(__m128);
    using Vector8 = __m256 (*)(__m256);

    struct Function {
        const char* name;
        Scalar scalar;
        Vector4 vector4;
        Vector8 vector8;
    };

    static constexpr uint32_t kLimitBits = 0x40C90FDBu;  // 6.2831855, excluded

    void SetUp() override {
        if (std::string(testing_support::libraryVariant()) != "default")
            GTEST_SKIP() << "a property of SLEEF, checked once in the default run";
        void* sleef = dlopen("libsleef.so.3", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(sleef, nullptr) << dlerror();
        auto find = [sleef](const char* name) {
            void* f = dlsym(sleef, name);
            EXPECT_NE(f, nullptr) << name;
            return f;
        };
        functions_[0] = {"cos", reinterpret_cast<Scalar>(find("Sleef_cosf_u35")),
                         reinterpret_cast<Vector4>(find("Sleef_cinz_cosf4_u35sse2")),
                         reinterpret_cast<Vector8>(find("Sleef_cinz_cosf8_u35avx"))};
        functions_[1] = {"sin", reinterpret_cast<Scalar>(find("Sleef_sinf_u35")),
                         reinterpret_cast<Vector4>(find("Sleef_cinz_sinf4_u35sse2")),
                         reinterpret_cast<Vector8>(find("Sleef_cinz_sinf8_u35avx"))};
        hasAvx_ = __builtin_cpu_supports("avx");
    }

    // Lane k of each vector form gets the float of bits `lanes[k]`; false
    // (with a failure naming the argument) where a lane's bits differ from
    // the scalar function's.
    static bool sameAsScalar(const Function& f, const uint32_t (&lanes)[8], bool avx) {
        alignas(32) float in[8], scalar[8], out4[8], out8[8];
        for (int k = 0; k < 8; ++k) {
            in[k] = fromBits(lanes[k]);
            scalar[k] = f.scalar(in[k]);
        }
        _mm_store_ps(out4, f.vector4(_mm_load_ps(in)));
        _mm_store_ps(out4 + 4, f.vector4(_mm_load_ps(in + 4)));
        if (avx)
            vector8(f.vector8, in, out8);
        for (int k = 0; k < 8; ++k) {
            const bool same4 = bits(out4[k]) == bits(scalar[k]);
            const bool same8 = !avx || bits(out8[k]) == bits(scalar[k]);
            if (!same4 || !same8) {
                ADD_FAILURE() << f.name << "(" << hex(in[k]) << "): scalar " << hex(scalar[k]) << ", four lanes "
                              << hex(out4[k]) << (avx ? ", eight lanes " + hex(out8[k]) : std::string());
                return false;
            }
        }
        return true;
    }

    __attribute__((target("avx"))) static void vector8(Vector8 f, const float* in, float* out) {
        _mm256_store_ps(out, f(_mm256_load_ps(in)));
    }

    // Every argument of both signs whose magnitude's bits are first, first +
    // step, ... below kLimitBits, eight to a call; lane k of a call takes its
    // argument from an eighth of the way further along, so that far-apart
    // arguments share a call.
    void checkRange(uint32_t step) {
        const uint32_t count = (kLimitBits + step - 1) / step;
        const uint32_t lanesApart = (count + 7) / 8;
        for (const Function& f : functions_) {
            for (uint32_t sign : {0u, 0x80000000u}) {
                for (uint32_t n = 0; n < lanesApart; ++n) {
                    uint32_t lanes[8];
                    for (uint32_t k = 0; k < 8; ++k) {
                        const uint64_t position = static_cast<uint64_t>(n) + static_cast<uint64_t>(k) * lanesApart;
                        const uint64_t magnitude = std::min<uint64_t>(position * step, kLimitBits - 1);
                        lanes[k] = sign | static_cast<uint32_t>(magnitude);
                    }
                    if (!sameAsScalar(f, lanes, hasAvx_))
                        return;
                }
            }
        }
    }

    Function functions_[2] = {};
    bool hasAvx_ = false;
};

// A sample across the range, in the suite: about 2 x 2 x 260000 arguments,
// and the last arguments below the limit one by one.
TEST_F(SleefLanes, VectorFormsGiveTheScalarBitsBelowOneTurnSampled) {
    checkRange(4099);
    for (const Function& f : functions_)
        for (uint32_t sign : {0u, 0x80000000u})
            for (uint32_t top = kLimitBits - 4096; top < kLimitBits; top += 8) {
                uint32_t lanes[8];
                for (uint32_t k = 0; k < 8; ++k)
                    lanes[k] = sign | (top + k);
                ASSERT_TRUE(sameAsScalar(f, lanes, hasAvx_));
            }
}

// Every argument of the range: about 2^31 per function. Too long for the
// suite (about a minute); run it for each new SLEEF with
//   renderjobs_depth_tests --gtest_also_run_disabled_tests --gtest_filter='SleefLanes.*'
TEST_F(SleefLanes, DISABLED_VectorFormsGiveTheScalarBitsBelowOneTurnExhaustive) {
    checkRange(1);
}

}  // namespace
