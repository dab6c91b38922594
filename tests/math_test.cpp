// SPDX-License-Identifier: MIT
// The float rules every job shares: the NaN-aware minimum and maximum, the
// [0, 1] limit, exact float32 arithmetic without contraction, and the matrix
// and quaternion operations against their scalar model. Scalar and four-lane
// forms must agree bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "float_model.h"
#include "jobs/depth/depth_groups.h"
#include "math/lanes.h"
#include "math/rotation.h"
#include "math/scalar.h"
#include "support.h"

namespace {

using testing_support::bits;
using testing_support::Bits;
using testing_support::hexBits;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct PairCase {
    const char* name;
    float x, y;
    float min, max;  // expected results; NaN compares by NaN-ness
};

const PairCase kPairCases[] = {
    {"ordered", 1.0f, 2.0f, 1.0f, 2.0f},
    {"reversed", 2.0f, 1.0f, 1.0f, 2.0f},
    {"NaN second is ignored", 3.0f, kNaN, 3.0f, 3.0f},
    {"NaN first yields the second", kNaN, 3.0f, 3.0f, 3.0f},
    {"both NaN", kNaN, kNaN, kNaN, kNaN},
    {"-0 then +0 takes the second", -0.0f, 0.0f, 0.0f, 0.0f},
    {"+0 then -0 takes the second", 0.0f, -0.0f, -0.0f, -0.0f},
    {"equal values", 5.0f, 5.0f, 5.0f, 5.0f},
    {"infinities", -kInf, kInf, -kInf, kInf},
    {"NaN against infinity", kNaN, -kInf, -kInf, -kInf},
};

void expectSame(float got, float expected) { EXPECT_PRED_FORMAT2(testing_support::sameFloat, got, expected); }

TEST(NaNAwareMinMax, ScalarAndLaneFormsFollowTheSameRules) {
    for (const PairCase& c : kPairCases) {
        SCOPED_TRACE(c.name);
        expectSame(renderjobs::minNaN(c.x, c.y), c.min);
        expectSame(renderjobs::maxNaN(c.x, c.y), c.max);
        // Every lane carries its own pair.
        renderjobs::Vec4 x = renderjobs::vec4(c.x, 1.0f, c.x, -1.0f);
        renderjobs::Vec4 y = renderjobs::vec4(c.y, kNaN, c.y, -0.0f);
        expectSame(renderjobs::lane<0>(renderjobs::minNaN(x, y)), c.min);
        expectSame(renderjobs::lane<2>(renderjobs::maxNaN(x, y)), c.max);
        expectSame(renderjobs::lane<1>(renderjobs::minNaN(x, y)), 1.0f);
        expectSame(renderjobs::lane<3>(renderjobs::maxNaN(x, y)), -0.0f);
    }
}

#if defined(RENDERJOBS_LANES8)
// Every case at once, case k in lane k of the first sixteen lanes.
constexpr int kWide = 16;
static_assert(std::size(kPairCases) <= kWide);

__attribute__((target("avx2"))) void minMaxIn8(const float* x, const float* y, float* low, float* high) {
    for (int k = 0; k < kWide; k += 8) {
        const auto a = renderjobs::loadLanes<renderjobs::Vec8>(x + k),
                   b = renderjobs::loadLanes<renderjobs::Vec8>(y + k);
        renderjobs::storeLanes(low + k, renderjobs::minNaN(a, b));
        renderjobs::storeLanes(high + k, renderjobs::maxNaN(a, b));
    }
}

__attribute__((target("avx2,avx512f,avx512dq"))) void minMaxIn16(const float* x, const float* y, float* low,
                                                                 float* high) {
    const auto a = renderjobs::loadLanes<renderjobs::Vec16>(x), b = renderjobs::loadLanes<renderjobs::Vec16>(y);
    renderjobs::storeLanes(low, renderjobs::minNaN(a, b));
    renderjobs::storeLanes(high, renderjobs::maxNaN(a, b));
}

TEST(NaNAwareMinMax, EightAndSixteenLanesFollowTheSameRules) {
    __builtin_cpu_init();
    float x[kWide], y[kWide];
    for (int k = 0; k < kWide; ++k) {
        const PairCase& c = kPairCases[static_cast<size_t>(k) % std::size(kPairCases)];
        x[k] = c.x;
        y[k] = c.y;
    }
    struct Width {
        const char* name;
        bool available;
        void (*run)(const float*, const float*, float*, float*);
    };
    const Width kWidths[] = {
        {"eight lanes", __builtin_cpu_supports("avx2") != 0, minMaxIn8},
        {"sixteen lanes", __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0,
         minMaxIn16},
    };
    for (const Width& w : kWidths) {
        if (!w.available)
            continue;
        float low[kWide], high[kWide];
        w.run(x, y, low, high);
        for (int k = 0; k < kWide; ++k) {
            const PairCase& c = kPairCases[static_cast<size_t>(k) % std::size(kPairCases)];
            SCOPED_TRACE(std::string(w.name) + ", lane " + std::to_string(k) + ": " + c.name);
            expectSame(low[k], c.min);
            expectSame(high[k], c.max);
        }
    }
}
#endif

// The rules where the four-lane bodies differ most (SSE2, NEON, the scalar
// twins) and the wider ones could too: zeros' signs, NaN operands and their
// payloads, and integer conversion of NaN and out-of-range values. Each row
// is one operation on one pair of operands; every row is run in every lane of
// every width (one lane, four, and eight and sixteen where the processor has
// them), beside other rows in the other lanes, and compared as bits: these
// operations only move bits or decide, so even a NaN's payload is exact. Two
// NaNs of their own payloads show which operand an operation took.
enum class LaneOp { Min, Max, Limit, Abs, Negate, WithSign, Truncate, Less, Greater, Equal, Select, Count };
constexpr int kLaneOps = static_cast<int>(LaneOp::Count);
const char* const kLaneOpNames[kLaneOps] = {"minNaN",
                                            "maxNaN",
                                            "limitUnit",
                                            "absLanes",
                                            "negateLanes",
                                            "withSignOf",
                                            "truncateLanes",
                                            "lessLanes",
                                            "greaterLanes",
                                            "equalLanes",
                                            "selectLanes(lessLanes(x, y), x, y)"};

struct LaneRow {
    LaneOp op;
    uint32_t x, y;      // operand bits (y unused by the one-operand operations)
    uint32_t expected;  // result bits; 1 or 0 for a compare; the int's bits for truncateLanes
};

constexpr uint32_t kPlusZero = 0x00000000u, kMinusZero = 0x80000000u, kOne = 0x3F800000u, kMinusOne = 0xBF800000u;
constexpr uint32_t kTwo = 0x40000000u, kPlusInf = 0x7F800000u, kMinusInf = 0xFF800000u;
constexpr uint32_t kNaNA = 0x7FC00001u, kNaNB = 0xFFC00002u, kSignallingNaN = 0x7F800001u;
constexpr uint32_t kIntMin = 0x80000000u;

const LaneRow kLaneRows[] = {
    {LaneOp::Min, kMinusZero, kPlusZero, kPlusZero},
    {LaneOp::Min, kPlusZero, kMinusZero, kMinusZero},
    {LaneOp::Min, kOne, kNaNA, kOne},
    {LaneOp::Min, kNaNA, kOne, kOne},
    {LaneOp::Min, kNaNA, kNaNB, kNaNA},  // a NaN second operand is ignored, even beside a NaN
    {LaneOp::Min, kNaNA, kMinusZero, kMinusZero},
    {LaneOp::Min, kMinusInf, kNaNB, kMinusInf},
    {LaneOp::Min, kTwo, kOne, kOne},
    {LaneOp::Max, kMinusZero, kPlusZero, kPlusZero},
    {LaneOp::Max, kPlusZero, kMinusZero, kMinusZero},
    {LaneOp::Max, kOne, kNaNA, kOne},
    {LaneOp::Max, kNaNA, kOne, kOne},
    {LaneOp::Max, kNaNB, kNaNA, kNaNB},
    {LaneOp::Max, kNaNA, kPlusZero, kPlusZero},
    {LaneOp::Max, kPlusInf, kNaNB, kPlusInf},
    {LaneOp::Max, kOne, kTwo, kTwo},
    {LaneOp::Limit, kNaNA, 0, kOne},
    {LaneOp::Limit, kNaNB, 0, kOne},
    {LaneOp::Limit, kMinusZero, 0, kMinusZero},
    {LaneOp::Limit, kPlusZero, 0, kPlusZero},
    {LaneOp::Limit, kTwo, 0, kOne},
    {LaneOp::Limit, kMinusInf, 0, kPlusZero},
    {LaneOp::Limit, 0x80000001u, 0, kPlusZero},  // the least negative subnormal
    {LaneOp::Limit, 0x3F000000u, 0, 0x3F000000u},
    {LaneOp::Abs, kMinusZero, 0, kPlusZero},
    {LaneOp::Abs, kNaNB, 0, 0x7FC00002u},
    {LaneOp::Abs, 0xFF800001u, 0, kSignallingNaN},
    {LaneOp::Abs, kMinusInf, 0, kPlusInf},
    {LaneOp::Abs, 0xBFC00000u, 0, 0x3FC00000u},
    {LaneOp::Negate, kPlusZero, 0, kMinusZero},
    {LaneOp::Negate, kMinusZero, 0, kPlusZero},
    {LaneOp::Negate, kNaNA, 0, 0xFFC00001u},
    {LaneOp::Negate, kSignallingNaN, 0, 0xFF800001u},
    {LaneOp::Negate, kPlusInf, 0, kMinusInf},
    {LaneOp::WithSign, kOne, kMinusZero, kMinusOne},
    {LaneOp::WithSign, kOne, kPlusZero, kOne},
    {LaneOp::WithSign, kMinusOne, kNaNB, kOne},
    {LaneOp::WithSign, kNaNA, kMinusOne, 0xFFC00001u},
    {LaneOp::WithSign, kMinusZero, kMinusInf, kPlusZero},
    {LaneOp::WithSign, kMinusZero, kNaNA, kMinusZero},
    {LaneOp::Truncate, kNaNA, 0, kIntMin},
    {LaneOp::Truncate, kNaNB, 0, kIntMin},
    {LaneOp::Truncate, kPlusInf, 0, kIntMin},
    {LaneOp::Truncate, kMinusInf, 0, kIntMin},
    {LaneOp::Truncate, 0x4F000000u, 0, kIntMin},      // 2^31
    {LaneOp::Truncate, 0x4EFFFFFFu, 0, 0x7FFFFF80u},  // the largest float below 2^31
    {LaneOp::Truncate, 0xCF000000u, 0, kIntMin},      // -2^31: in range
    {LaneOp::Truncate, 0xCF000001u, 0, kIntMin},      // below -2^31
    {LaneOp::Truncate, 0x7F7FFFFFu, 0, kIntMin},
    {LaneOp::Truncate, kMinusZero, 0, 0},
    {LaneOp::Truncate, 0xBF7FFFFFu, 0, 0},            // -0.99999994
    {LaneOp::Truncate, 0xBFC00000u, 0, 0xFFFFFFFFu},  // -1.5
    {LaneOp::Truncate, 0x3FFFFFFFu, 0, 1},            // 1.9999999
    {LaneOp::Truncate, 0x00000001u, 0, 0},
    {LaneOp::Less, kMinusZero, kPlusZero, 0},
    {LaneOp::Less, kPlusZero, kMinusZero, 0},
    {LaneOp::Less, kNaNA, kOne, 0},
    {LaneOp::Less, kOne, kNaNA, 0},
    {LaneOp::Less, kMinusInf, kPlusInf, 1},
    {LaneOp::Less, kOne, kTwo, 1},
    {LaneOp::Greater, kNaNA, kNaNA, 0},
    {LaneOp::Greater, kPlusInf, kNaNB, 0},
    {LaneOp::Greater, kPlusZero, kMinusZero, 0},
    {LaneOp::Greater, kTwo, kOne, 1},
    {LaneOp::Equal, kMinusZero, kPlusZero, 1},
    {LaneOp::Equal, kNaNA, kNaNA, 0},
    {LaneOp::Equal, kPlusInf, kPlusInf, 1},
    {LaneOp::Equal, kOne, 0x3F800001u, 0},
    {LaneOp::Select, kMinusZero, kPlusZero, kPlusZero},
    {LaneOp::Select, kNaNA, kNaNB, kNaNB},
    {LaneOp::Select, kOne, kNaNB, kNaNB},
    {LaneOp::Select, kMinusInf, kMinusZero, kMinusInf},
};

constexpr int kOpLanes = 16;

// One width's results: the operations' lanes as floats (truncateLanes' ints
// as their bits), and each group's compare masks as laneBits.
struct LaneOpLanes {
    float lanes[kLaneOps][kOpLanes];
    int masks[kLaneOps][kOpLanes];  // at the group's first lane
};

// Loads and stores of every width under one name, each with its width's target.
inline void loadOp(const float* f, float& v) { v = *f; }
inline void storeOp(float* f, float v) { *f = v; }
inline void loadOp(const float* f, renderjobs::Vec4& v) { v = renderjobs::loadLanes<renderjobs::Vec4>(f); }
inline void storeOp(float* f, renderjobs::Vec4 v) { renderjobs::storeLanes(f, v); }
#if defined(RENDERJOBS_LANES8)
RENDERJOBS_LANES8_INLINE inline void loadOp(const float* f, renderjobs::Vec8& v) {
    v = renderjobs::loadLanes<renderjobs::Vec8>(f);
}
RENDERJOBS_LANES8_INLINE inline void storeOp(float* f, renderjobs::Vec8 v) { renderjobs::storeLanes(f, v); }
RENDERJOBS_LANES16_INLINE inline void loadOp(const float* f, renderjobs::Vec16& v) {
    v = renderjobs::loadLanes<renderjobs::Vec16>(f);
}
RENDERJOBS_LANES16_INLINE inline void storeOp(float* f, renderjobs::Vec16 v) { renderjobs::storeLanes(f, v); }
#endif

// Every operation on lanes x[k], y[k], k < 16, in groups of Width. A macro,
// not a template: the wide operations inline only into a function of their own
// target, and a template's instances have none.
#define LANE_OPS_FUNCTION(name, target, Lanes, Width, intLanes)                                                     \
    target void name(const float* x, const float* y, LaneOpLanes& out) {                                            \
        for (int g = 0; g < kOpLanes; g += (Width)) {                                                               \
            Lanes a, b;                                                                                             \
            loadOp(x + g, a);                                                                                       \
            loadOp(y + g, b);                                                                                       \
            storeOp(out.lanes[static_cast<int>(LaneOp::Min)] + g, renderjobs::minNaN(a, b));                        \
            storeOp(out.lanes[static_cast<int>(LaneOp::Max)] + g, renderjobs::maxNaN(a, b));                        \
            storeOp(out.lanes[static_cast<int>(LaneOp::Limit)] + g, renderjobs::limitUnit(a));                      \
            storeOp(out.lanes[static_cast<int>(LaneOp::Abs)] + g, renderjobs::absLanes(a));                         \
            storeOp(out.lanes[static_cast<int>(LaneOp::Negate)] + g, renderjobs::negateLanes(a));                   \
            intLanes(storeOp(out.lanes[static_cast<int>(LaneOp::WithSign)] + g, renderjobs::withSignOf(a, b));      \
                     storeOp(out.lanes[static_cast<int>(LaneOp::Truncate)] + g,                                     \
                             renderjobs::floatsOf(renderjobs::truncateLanes(a)));)                                  \
                out.masks[static_cast<int>(LaneOp::Less)][g] = renderjobs::laneBits(renderjobs::lessLanes(a, b));   \
            out.masks[static_cast<int>(LaneOp::Greater)][g] = renderjobs::laneBits(renderjobs::greaterLanes(a, b)); \
            out.masks[static_cast<int>(LaneOp::Equal)][g] = renderjobs::laneBits(renderjobs::equalLanes(a, b));     \
            storeOp(out.lanes[static_cast<int>(LaneOp::Select)] + g,                                                \
                    renderjobs::selectLanes(renderjobs::lessLanes(a, b), a, b));                                    \
        }                                                                                                           \
    }
#define LANE_OPS_WITH_INTS(...) __VA_ARGS__
#define LANE_OPS_WITHOUT_INTS(...)

LANE_OPS_FUNCTION(laneOpsIn1, , float, 1, LANE_OPS_WITH_INTS)
#if defined(RENDERJOBS_SSE2) || defined(RENDERJOBS_NEON)
LANE_OPS_FUNCTION(laneOpsIn4, , renderjobs::Vec4, 4, LANE_OPS_WITH_INTS)
#else
// The scalar twins of four lanes have no int lanes: no withSignOf or truncateLanes.
LANE_OPS_FUNCTION(laneOpsIn4, , renderjobs::Vec4, 4, LANE_OPS_WITHOUT_INTS)
#endif
#if defined(RENDERJOBS_LANES8)
LANE_OPS_FUNCTION(laneOpsIn8, __attribute__((target("avx2"))), renderjobs::Vec8, 8, LANE_OPS_WITH_INTS)
LANE_OPS_FUNCTION(laneOpsIn16, __attribute__((target("avx2,avx512f,avx512dq"))), renderjobs::Vec16, 16,
                  LANE_OPS_WITH_INTS)
#endif
#undef LANE_OPS_FUNCTION
#undef LANE_OPS_WITH_INTS
#undef LANE_OPS_WITHOUT_INTS

TEST(LaneRules, ZerosNaNsAndConversionsInEveryLaneOfEveryWidth) {
#if defined(RENDERJOBS_LANES8)
    __builtin_cpu_init();
#endif
    struct Width {
        const char* name;
        int lanes;
        bool available;
        bool intLanes;  // has withSignOf and truncateLanes
        void (*apply)(const float*, const float*, LaneOpLanes&);
    };
    const Width kWidths[] = {
        {"one lane", 1, true, true, laneOpsIn1},
#if defined(RENDERJOBS_SSE2) || defined(RENDERJOBS_NEON)
        {"four lanes", 4, true, true, laneOpsIn4},
#else
        {"four lanes", 4, true, false, laneOpsIn4},
#endif
#if defined(RENDERJOBS_LANES8)
        {"eight lanes", 8, __builtin_cpu_supports("avx2") != 0, true, laneOpsIn8},
        {"sixteen lanes", 16, __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0, true,
         laneOpsIn16},
#endif
    };
    constexpr size_t kRows = std::size(kLaneRows);
    for (const Width& w : kWidths) {
        if (!w.available)
            continue;
        // Arrangement r puts row (k + r) mod n in lane k: every row in every lane.
        for (size_t r = 0; r < kRows; ++r) {
            float x[kOpLanes], y[kOpLanes];
            for (size_t k = 0; k < kOpLanes; ++k) {
                const LaneRow& row = kLaneRows[(k + r) % kRows];
                x[k] = testing_support::fromBits(row.x);
                y[k] = testing_support::fromBits(row.y);
            }
            LaneOpLanes out;
            w.apply(x, y, out);
            for (int k = 0; k < kOpLanes; ++k) {
                const LaneRow& row = kLaneRows[(static_cast<size_t>(k) + r) % kRows];
                const int op = static_cast<int>(row.op);
                if (!w.intLanes && (row.op == LaneOp::WithSign || row.op == LaneOp::Truncate))
                    continue;
                const bool isMask = row.op == LaneOp::Less || row.op == LaneOp::Greater || row.op == LaneOp::Equal;
                const uint32_t got = isMask
                                         ? static_cast<uint32_t>(out.masks[op][k - k % w.lanes] >> (k % w.lanes)) & 1u
                                         : bits(out.lanes[op][k]);
                EXPECT_EQ(Bits{got}, Bits{row.expected}) << w.name << ", lane " << k << ": " << kLaneOpNames[op]
                                                         << "(" << hexBits(x[k]) << ", " << hexBits(y[k]) << ")";
            }
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// gatherColumns: lane k of column c is float c of the row p[k], at every
// width, for four columns and for eight. Row k holds 100k + c and the rows are
// handed over out of order, so a lane that takes its neighbour's row, a column
// taken from the wrong place in a row, or a half or quarter that loads the
// wrong rows all show; every column is checked, used by today's callers or
// not.
constexpr int kGatherRows = 16;
using Columns = float[8][kGatherRows];

template <typename Lanes, int Width>
[[gnu::always_inline]] inline void gatherInGroups(const float* const* rows, Columns& out, int columns) {
    for (int g = 0; g < kGatherRows; g += Width) {
        const float* group[Width];
        for (int k = 0; k < Width; ++k)
            group[k] = rows[g + k];
        Lanes c[8];
        if (columns == 4)
            renderjobs::gatherColumns(group, c[0], c[1], c[2], c[3]);
        else
            renderjobs::gatherColumns(group, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
        for (int column = 0; column < columns; ++column) {
            if constexpr (Width == 1)
                out[column][g] = c[column];
            else
                renderjobs::storeLanes(out[column] + g, c[column]);
        }
    }
}

void gatherIn1(const float* const* rows, Columns& out, int columns) { gatherInGroups<float, 1>(rows, out, columns); }
void gatherIn4(const float* const* rows, Columns& out, int columns) {
    gatherInGroups<renderjobs::Vec4, 4>(rows, out, columns);
}
#if defined(RENDERJOBS_LANES8)
__attribute__((target("avx2"))) void gatherIn8(const float* const* rows, Columns& out, int columns) {
    gatherInGroups<renderjobs::Vec8, 8>(rows, out, columns);
}
#endif
#if defined(RENDERJOBS_LANES16)
__attribute__((target("avx2,avx512f,avx512dq"))) void gatherIn16(const float* const* rows, Columns& out,
                                                                 int columns) {
    gatherInGroups<renderjobs::Vec16, 16>(rows, out, columns);
}
#endif

TEST(LaneGathers, EveryWidthPutsColumnCOfRowKInLaneK) {
#if defined(RENDERJOBS_LANES8)
    __builtin_cpu_init();
#endif
    float table[kGatherRows][8];
    const float* rows[kGatherRows];
    for (int k = 0; k < kGatherRows; ++k) {
        for (int column = 0; column < 8; ++column)
            table[k][column] = static_cast<float>(100 * k + column);
        rows[k] = table[(7 * k + 3) % kGatherRows];
    }
    struct Width {
        const char* name;
        bool available;
        void (*gather)(const float* const*, Columns&, int);
    };
    const Width kWidths[] = {
        {"one lane", true, gatherIn1},
        {"four lanes", true, gatherIn4},
#if defined(RENDERJOBS_LANES8)
        {"eight lanes", __builtin_cpu_supports("avx2") != 0, gatherIn8},
#endif
#if defined(RENDERJOBS_LANES16)
        {"sixteen lanes", __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0,
         gatherIn16},
#endif
    };
    for (const Width& w : kWidths) {
        if (!w.available)
            continue;
        for (int columns : {4, 8}) {
            Columns got;
            w.gather(rows, got, columns);
            for (int column = 0; column < columns; ++column)
                for (int k = 0; k < kGatherRows; ++k)
                    EXPECT_EQ(bits(got[column][k]), bits(rows[k][column]))
                        << w.name << ", " << columns << " columns, column " << column << ", lane " << k;
        }
    }
}

TEST(UnitLimit, LimitsToOneFirstThenToZero) {
    struct Case {
        float x, expected;
    };
    const Case cases[] = {
        {0.25f, 0.25f}, {1.0f, 1.0f},  {1.5f, 1.0f}, {kInf, 1.0f},   {kNaN, 1.0f},
        {-0.5f, 0.0f},  {-kInf, 0.0f}, {0.0f, 0.0f}, {-0.0f, -0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        expectSame(renderjobs::limitUnit(c.x), c.expected);
        // The four-lane form, the argument in lane 2 among others.
        const renderjobs::Vec4 lanes = renderjobs::limitUnit(renderjobs::vec4(2.0f, -1.0f, c.x, 0.5f));
        expectSame(renderjobs::lane<2>(lanes), c.expected);
        expectSame(renderjobs::lane<0>(lanes), 1.0f);
        expectSame(renderjobs::lane<1>(lanes), 0.0f);
    }
}

TEST(FloatArithmetic, ProductsAndSumsAreNotContracted) {
    // x * x - (1 + 2^-11) is 2^-24 when fused into one multiply-add and 0 when
    // the product is rounded first.
    volatile float loaded = 1.0f + std::ldexp(1.0f, -12);
    float x = loaded;
    float fused = x * x - (1.0f + std::ldexp(1.0f, -11));
    EXPECT_EQ(bits(fused), bits(0.0f));
    renderjobs::Vec4 v = renderjobs::lanesOf<renderjobs::Vec4>(x);
    renderjobs::Vec4 r = v * v - renderjobs::lanesOf<renderjobs::Vec4>(1.0f + std::ldexp(1.0f, -11));
    EXPECT_EQ(bits(renderjobs::lane<3>(r)), bits(0.0f));
}

TEST(Float3Storage, LoadsAndStoresExactlyTwelveBytes) {
    // Guards on both sides: a 16-byte access would read or clobber them.
    struct Guarded {
        float before;
        renderjobs::Float3 value;
        float after;
    } g{kNaN, {1.0f, -2.0f, 3.5f}, 7.0f};
    renderjobs::Vec4 v = renderjobs::load(g.value);
    EXPECT_EQ(bits(renderjobs::lane<3>(v)), 0u);
    renderjobs::store(g.value, v * renderjobs::lanesOf<renderjobs::Vec4>(2.0f));
    EXPECT_EQ(bits(g.value.z), bits(7.0f));
    EXPECT_EQ(bits(g.after), bits(7.0f));
    EXPECT_TRUE(std::isnan(g.before));
}

using float_model::expectSameBits;
using float_model::Generator;
using float_model::hamilton;
using float_model::multiply;
using float_model::rotation;
using host::Matrix4x4;
using host::Quaternion;

// The transform job multiplies by a fixed base rotation with two zero
// components, so each lane of its quaternion product adds only two non-zero
// terms and the grouping of the four cannot show in its outputs. Here both
// operands are general, in the SSE2 forms and (renderjobs_math_scalar_tests)
// in their scalar twins.
TEST(RotationOperations, MatchTheScalarFormulasBitForBit) {
    Generator g(0x2545F491u);
    for (int n = 0; n < 2000; ++n) {
        SCOPED_TRACE("draw " + std::to_string(n));
        // Magnitudes from 2^-8 to 2^8, so that sums lose different bits in
        // different groupings.
        auto spread = [&g] {
            return Quaternion{std::ldexp(g.value(1), static_cast<int>(g.next() % 17) - 8),
                              std::ldexp(g.value(1), static_cast<int>(g.next() % 17) - 8),
                              std::ldexp(g.value(1), static_cast<int>(g.next() % 17) - 8),
                              std::ldexp(g.value(1), static_cast<int>(g.next() % 17) - 8)};
        };
        const Quaternion f = spread();
        const Quaternion h = spread();
        const auto libraryF = std::bit_cast<renderjobs::Quaternion>(f);
        const auto libraryH = std::bit_cast<renderjobs::Quaternion>(h);
        renderjobs::Quaternion product;
        renderjobs::store(product,
                          renderjobs::hamiltonProduct(renderjobs::load(libraryF), renderjobs::load(libraryH)));
        expectSameBits(std::bit_cast<Quaternion>(product), hamilton(f, h), "f (x) g");

        renderjobs::Matrix4x4 r;
        renderjobs::store(r, renderjobs::rotationMatrix(renderjobs::load(libraryF)));
        expectSameBits(std::bit_cast<Matrix4x4>(r), rotation(f), "R(f)");

        const Matrix4x4 a = g.matrix(100);
        const Matrix4x4 b = g.matrix(1);
        renderjobs::Matrix4x4 ab;
        renderjobs::store(ab, renderjobs::multiply(renderjobs::load(std::bit_cast<renderjobs::Matrix4x4>(a)),
                                                   renderjobs::load(std::bit_cast<renderjobs::Matrix4x4>(b))));
        expectSameBits(std::bit_cast<Matrix4x4>(ab), multiply(a, b), "A x B");
        if (::testing::Test::HasFailure())
            return;
    }
}

// The depth jobs fold the depths of several lanes at once, neighbours first
// (foldInLaneOrder). That must give the bits of the fold in lane order for
// every tuple of depths and every start: -0, +0, 1, -1 and NaN in every order
// decide each rule (the later of equal values, zero signs included, and NaN
// skipped), which random depths almost never do.
// Wider than eight lanes, every tuple is too many: each 8-tuple fills the
// first eight lanes and, permuted, the rest, so that the halves differ.
// The starts are read at run time, as the jobs' running ends are: Clang 14
// folds a compare and select against a constant -0 as if -0 and +0 were one
// value (maxNaN(-0.0f, y) gives -0 for y = +0), so a start the compiler can
// see would test its constant folding instead of the fold.
template <int Lanes, typename Fold>
void foldEveryTuple(Fold fold) {
    static const float kValues[] = {-0.0f, 0.0f, 1.0f, -1.0f, kNaN};
    static volatile const float kStarts[] = {std::numeric_limits<float>::max(), 0.0f, -0.0f};
    constexpr int kTuple = Lanes < 8 ? Lanes : 8;
    int tuple[kTuple] = {};
    for (;;) {
        float depths[Lanes];
        for (int k = 0; k < Lanes; ++k)
            depths[k] = kValues[tuple[k < kTuple ? k : (5 * k + 3) % kTuple]];
        for (float start : kStarts) {
            float nearEnd = start, farEnd = -start;
            for (float d : depths) {
                nearEnd = renderjobs::minNaN(nearEnd, d);
                farEnd = renderjobs::maxNaN(farEnd, d);
            }
            float gotNear = start, gotFar = -start;
            fold(depths, gotNear, gotFar);
            if (bits(gotNear) != bits(nearEnd) || bits(gotFar) != bits(farEnd)) {
                std::string text;
                for (float d : depths)
                    text += hexBits(d) + " ";
                FAIL() << "depths " << text << "from " << hexBits(start) << ": near " << hexBits(gotNear)
                       << " expected " << hexBits(nearEnd) << ", far " << hexBits(gotFar) << " expected "
                       << hexBits(farEnd);
            }
        }
        int k = 0;
        while (k < kTuple && ++tuple[k] == 5)
            tuple[k++] = 0;
        if (k == kTuple)
            return;
    }
}

TEST(LaneFold, FourLanesFoldLikeTheirLaneOrder) {
    foldEveryTuple<4>([](const float* depths, float& nearEnd, float& farEnd) {
        renderjobs::foldInLaneOrder(renderjobs::loadLanes<renderjobs::Vec4>(depths), nearEnd, farEnd);
    });
}

#if defined(RENDERJOBS_LANES8)
__attribute__((target("avx2"))) void foldEightLanes(const float* depths, float& nearEnd, float& farEnd) {
    renderjobs::foldInLaneOrder(renderjobs::loadLanes<renderjobs::Vec8>(depths), nearEnd, farEnd);
}

TEST(LaneFold, EightLanesFoldLikeTheirLaneOrder) {
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2 here";
    foldEveryTuple<8>(foldEightLanes);
}
#endif

#if defined(RENDERJOBS_LANES16)
__attribute__((target("avx2,avx512f,avx512dq"))) void foldSixteenLanes(const float* depths, float& nearEnd,
                                                                       float& farEnd) {
    renderjobs::foldInLaneOrder(renderjobs::loadLanes<renderjobs::Vec16>(depths), nearEnd, farEnd);
}

TEST(LaneFold, SixteenLanesFoldLikeTheirLaneOrder) {
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq"))
        GTEST_SKIP() << "no AVX-512 here";
    foldEveryTuple<16>(foldSixteenLanes);
}
#endif

}  // namespace

// The depth jobs prefetch as many items ahead as the least of three counts; a
// count too large prefetches past the range and changes no result, so only
// this shows it.
TEST(LeastOf, EachPositionCanHoldTheLeast) {
    struct Case {
        int64_t a, b, c, least;
    };
    const Case cases[] = {{1, 2, 3, 1}, {2, 1, 3, 1}, {3, 2, 1, 1}, {2, 2, 2, 2}, {-1, 0, -2, -2}};
    for (const Case& c : cases)
        EXPECT_EQ(renderjobs::leastOf<int64_t>({c.a, c.b, c.c}), c.least) << c.a << " " << c.b << " " << c.c;
}
