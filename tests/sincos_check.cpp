// SPDX-License-Identifier: MIT
// The library's sine and cosine against the installed SLEEF's scalar
// Sleef_sinf_u35 and Sleef_cosf_u35, bit for bit: every form (one float, four
// SSE2 lanes, eight AVX2 lanes where the processor has AVX2, sixteen AVX-512
// lanes where it has AVX-512 F and DQ), both functions,
// under the default MXCSR and under flush-to-zero with denormals-are-zero.
//
//   renderjobs_sincos_check            all 2^32 arguments (minutes, every core)
//   renderjobs_sincos_check --every N  every Nth lane group: a sample
//
// Either way, first the arguments a sample would almost never draw, in both
// modes: each special argument (zeros, infinities, NaNs, subnormals, the
// range edges, huge values) in every lane of every form, and vectors whose
// lanes need different reductions (one half small, the other long, and one
// lane unlike the rest), so that a lane that takes its range, or a mask that
// looks at only part of the vector, shows.
//
// Lane k of group g takes the argument whose top three bits are k (a sign and
// the top of the exponent) and whose low 29 bits are laneBits(k, g), a
// permutation of its own for each lane. Over all groups every lane covers its
// eighth of the arguments once, so all 2^32 are checked, while the lanes of a
// vector hold unrelated arguments (other signs, exponents and mantissas, so
// other ranges and other rows of the reduction table): a lane that took its
// neighbour's intermediate values would show.
// sleef.h includes the intrinsics: first, so that GCC's false reports on them stay silenced.
#include "math/x86_intrinsics.h"
#include <sleef.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "math/sincos.h"

namespace {

using renderjobs::Vec4;
using renderjobs::Vec8;

constexpr uint32_t kGroups = 1u << 29;  // 8 lanes a group: 2^32 arguments
constexpr uint32_t kChunk = 1u << 14;   // groups a worker takes at a time

// A multiplication by an odd number and an addition, modulo 2^29: a
// permutation of the low 29 bits, another for each lane.
constexpr uint32_t laneBits(uint32_t lane, uint32_t group) {
    const uint32_t multiplier = (0x9E3779B9u * (2 * lane + 1)) | 1u;
    const uint32_t offset = 0x7F4A7C15u * lane;
    return (group * multiplier + offset) & (kGroups - 1);
}
static_assert(laneBits(0, 1) != laneBits(4, 1) && laneBits(1, 7) != laneBits(5, 7));

enum Form { kScalar, kLanes4, kLanes8, kLanes16, kForms };
const char* const kFormNames[kForms] = {"one float", "4 SSE2 lanes", "8 AVX2 lanes", "16 AVX-512 lanes"};
enum Function { kSin, kCos, kFunctions };
const char* const kFunctionNames[kFunctions] = {"sin", "cos"};
struct Mode {
    const char* name;
    unsigned mxcsrBits;
};
const Mode kModes[] = {{"default MXCSR", 0}, {"FTZ+DAZ", _MM_FLUSH_ZERO_ON | 0x0040u}};

struct Counts {
    uint64_t checked[kFunctions][kForms] = {};
    uint64_t mismatches[kFunctions][kForms] = {};
};

class Check {
public:
    Check(uint32_t every, bool avx2, bool avx512) : every_(every), avx2_(avx2), avx512_(avx512) {}

    // Runs one MXCSR mode on every core; returns the counts.
    Counts run(const Mode& mode) {
        mode_ = &mode;
        next_.store(0);
        totals_ = Counts{};
        std::vector<std::thread> workers;
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([this] { work(); });
        for (std::thread& w : workers)
            w.join();
        return totals_;
    }

private:
    void work() {
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(saved | mode_->mxcsrBits);
        Counts counts;
        for (;;) {
            const uint64_t first = next_.fetch_add(uint64_t{kChunk} * every_);
            if (first >= kGroups)
                break;
            const uint64_t end = std::min<uint64_t>(first + uint64_t{kChunk} * every_, kGroups);
            for (uint64_t group = first; group < end; group += every_)
                checkGroup(static_cast<uint32_t>(group), counts);
        }
        _mm_setcsr(saved);
        std::lock_guard<std::mutex> lock(mutex_);
        for (int f = 0; f < kFunctions; ++f)
            for (int form = 0; form < kForms; ++form) {
                totals_.checked[f][form] += counts.checked[f][form];
                totals_.mismatches[f][form] += counts.mismatches[f][form];
            }
    }

    void checkGroup(uint32_t group, Counts& counts) {
        alignas(32) float in[8];
        for (uint32_t k = 0; k < 8; ++k)
            in[k] = renderjobs::bitsFloat(k * kGroups + laneBits(k, group));
        checkFunction(
            kSin, in, Sleef_sinf_u35, renderjobs::sine, [](Vec4 x) { return renderjobs::sineLanes(x); }, sine8,
            sine16, counts);
        checkFunction(
            kCos, in, Sleef_cosf_u35, renderjobs::cosine, [](Vec4 x) { return renderjobs::cosineLanes(x); }, cosine8,
            cosine16, counts);
    }

    // The sixteen-lane form takes the group's eight arguments in lanes 0-7 and
    // again in reverse order in lanes 8-15.
    template <typename Reference, typename One, typename Four, typename Wide>
    void checkFunction(Function f, const float (&in)[8], Reference reference, One one, Four four, Wide eight,
                       Wide sixteen, Counts& counts) {
        alignas(32) float expected[8], got[kForms][16];
        for (int k = 0; k < 8; ++k) {
            expected[k] = reference(in[k]);
            got[kScalar][k] = one(in[k]);
        }
        renderjobs::storeLanes(got[kLanes4], four(renderjobs::loadLanes<renderjobs::Vec4>(in)));
        renderjobs::storeLanes(got[kLanes4] + 4, four(renderjobs::loadLanes<renderjobs::Vec4>(in + 4)));
        const int forms = avx512_ ? kForms : avx2_ ? kLanes16 : kLanes8;  // the wide forms last
        if (avx2_)
            eight(in, got[kLanes8]);
        if (avx512_)
            sixteen(in, got[kLanes16]);
        for (int form = 0; form < forms; ++form) {
            const int lanes = form == kLanes16 ? 16 : 8;
            counts.checked[f][form] += static_cast<uint64_t>(lanes);
            for (int lane = 0; lane < lanes; ++lane) {
                const int k = lane < 8 ? lane : 15 - lane;
                if (renderjobs::floatBits(got[form][lane]) != renderjobs::floatBits(expected[k]))
                    report(f, static_cast<Form>(form), in[k], expected[k], got[form][lane], counts);
            }
        }
    }

    __attribute__((target("avx2"))) static void sine8(const float* in, float* out) {
        renderjobs::storeLanes(out, renderjobs::sineLanes(Vec8{_mm256_loadu_ps(in)}));
    }
    __attribute__((target("avx2"))) static void cosine8(const float* in, float* out) {
        renderjobs::storeLanes(out, renderjobs::cosineLanes(Vec8{_mm256_loadu_ps(in)}));
    }
    // The group's arguments and the same reversed, side by side.
    __attribute__((target("avx2,avx512f,avx512dq"), always_inline)) static inline renderjobs::Vec16 twice(
        const float* in) {
        alignas(64) float both[16];
        for (int k = 0; k < 8; ++k)
            both[k] = both[15 - k] = in[k];
        return renderjobs::loadLanes<renderjobs::Vec16>(both);
    }
    __attribute__((target("avx2,avx512f,avx512dq"))) static void sine16(const float* in, float* out) {
        renderjobs::storeLanes(out, renderjobs::sineLanes(twice(in)));
    }
    __attribute__((target("avx2,avx512f,avx512dq"))) static void cosine16(const float* in, float* out) {
        renderjobs::storeLanes(out, renderjobs::cosineLanes(twice(in)));
    }

    void report(Function f, Form form, float in, float expected, float got, Counts& counts) {
        if (counts.mismatches[f][form]++ < 5) {
            std::lock_guard<std::mutex> lock(mutex_);
            std::printf("MISMATCH %s, %s, %s: input 0x%08" PRIX32 " (%.9g), expected 0x%08" PRIX32
                        ", got 0x%08" PRIX32 "\n",
                        kFunctionNames[f], kFormNames[form], mode_->name, renderjobs::floatBits(in),
                        static_cast<double>(in), renderjobs::floatBits(expected), renderjobs::floatBits(got));
        }
    }

    const uint32_t every_;
    const bool avx2_;
    const bool avx512_;
    const Mode* mode_ = nullptr;
    std::atomic<uint64_t> next_{0};
    std::mutex mutex_;
    Counts totals_;
};

// --- the arguments a sample misses ------------------------------------------------

// Each with the rule or edge it decides.
constexpr uint32_t kSpecialBits[] = {
    0x00000000u, 0x80000000u,                                         // +0; -0, whose sine keeps the sign bit
    0x7F800000u, 0xFF800000u,                                         // the infinities
    0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFBFFFFFu, 0x7FC0DEADu,  // NaNs: quiet, signalling, either sign
    0x00000001u, 0x80000001u, 0x007FFFFFu, 0x807FFFFFu, 0x00400000u,  // subnormals
    0x00800000u, 0x80800000u,                                         // the least normals
    0x42F9FFFFu, 0x42FA0000u, 0xC2FA0000u,  // below 125, 125 and -125: the second reduction from there
    0x471857FFu, 0x47185800u, 0xC7185800u,  // below 39000, 39000 and -39000: the long reduction from there
    0x6C7FFFFFu, 0x6C800000u, 0x6C800001u,  // around 2^90, where the long reduction scales the argument
    0x7F7FFFFFu, 0xFF7FFFFFu, 0x7149F2CAu,  // the largest floats, 1e30
    0x3F800000u, 0x40490FDBu, 0x3FC90FDBu,  // 1, pi and pi/2 rounded
};

// Arguments of each reduction, and special ones, to fill the other lanes.
enum ArgumentClass { kSmall, kMedium, kLong, kSpecial, kClasses };
const char* const kClassNames[kClasses] = {"below 125", "125 to 39000", "from 39000", "special"};
constexpr uint32_t kClassBits[kClasses][8] = {
    {0x3F000000u, 0xBFA00000u, 0x40400000u, 0x42C80000u, 0xC2F90000u, 0x3A83126Fu, 0x40F80000u, 0xC2280000u},
    {0x42FA0000u, 0xC47A2000u, 0x47185700u, 0x4640E6B7u, 0xC3484000u, 0x459C4000u, 0xC6EA6000u, 0x44424000u},
    {0x47185800u, 0xC9742400u, 0x7F61B1E6u, 0x7149F2CAu, 0xCA895440u, 0x501502F9u, 0xEC800000u, 0x4CEB79A3u},
    {0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x00000001u, 0xFFC00000u, 0x807FFFFFu},
};

void sineIn1(const float* in, float* out) { out[0] = renderjobs::sine(in[0]); }
void cosineIn1(const float* in, float* out) { out[0] = renderjobs::cosine(in[0]); }
void sineIn4(const float* in, float* out) {
    renderjobs::storeLanes(out, renderjobs::sineLanes(renderjobs::loadLanes<Vec4>(in)));
}
void cosineIn4(const float* in, float* out) {
    renderjobs::storeLanes(out, renderjobs::cosineLanes(renderjobs::loadLanes<Vec4>(in)));
}
__attribute__((target("avx2"))) void sineIn8(const float* in, float* out) {
    renderjobs::storeLanes(out, renderjobs::sineLanes(renderjobs::loadLanes<Vec8>(in)));
}
__attribute__((target("avx2"))) void cosineIn8(const float* in, float* out) {
    renderjobs::storeLanes(out, renderjobs::cosineLanes(renderjobs::loadLanes<Vec8>(in)));
}
__attribute__((target("avx2,avx512f,avx512dq"))) void sineIn16(const float* in, float* out) {
    renderjobs::storeLanes(out, renderjobs::sineLanes(renderjobs::loadLanes<renderjobs::Vec16>(in)));
}
__attribute__((target("avx2,avx512f,avx512dq"))) void cosineIn16(const float* in, float* out) {
    renderjobs::storeLanes(out, renderjobs::cosineLanes(renderjobs::loadLanes<renderjobs::Vec16>(in)));
}

struct Width {
    Form form;
    int lanes;
    void (*sine)(const float*, float*);
    void (*cosine)(const float*, float*);
};

// Every form the processor has, each given whole vectors of its width, its
// lanes compared with SLEEF's scalar functions bit for bit.
class SpecialCheck {
public:
    SpecialCheck(bool avx2, bool avx512) {
        widths_.push_back({kScalar, 1, sineIn1, cosineIn1});
        widths_.push_back({kLanes4, 4, sineIn4, cosineIn4});
        if (avx2)
            widths_.push_back({kLanes8, 8, sineIn8, cosineIn8});
        if (avx512)
            widths_.push_back({kLanes16, 16, sineIn16, cosineIn16});
    }

    // Mismatches under the calling thread's mode.
    uint64_t run(const Mode& mode) {
        mode_ = &mode;
        checked_ = mismatches_ = 0;
        for (const Width& w : widths_) {
            float in[16];
            // Each special argument in every lane, the other lanes of one
            // class, and in all lanes at once.
            for (uint32_t special : kSpecialBits) {
                for (int c = 0; c < kClasses; ++c)
                    for (int lane = 0; lane < w.lanes; ++lane) {
                        fill(in, w.lanes, c, c);
                        in[lane] = renderjobs::bitsFloat(special);
                        check(w, in, kClassNames[c]);
                    }
                for (int lane = 0; lane < w.lanes; ++lane)
                    in[lane] = renderjobs::bitsFloat(special);
                check(w, in, "the same argument in every lane");
            }
            if (w.lanes == 1)
                continue;
            // Lanes of two classes: the lower half and the upper half, and
            // one lane among the others.
            for (int a = 0; a < kClasses; ++a)
                for (int b = 0; b < kClasses; ++b) {
                    if (a == b)
                        continue;
                    fill(in, w.lanes, a, b);
                    check(w, in,
                          (std::string("lower half ") + kClassNames[a] + ", upper half " + kClassNames[b]).c_str());
                    for (int lane = 0; lane < w.lanes; ++lane) {
                        fill(in, w.lanes, a, a);
                        in[lane] = renderjobs::bitsFloat(kClassBits[b][(lane + 3) % 8]);
                        check(w, in,
                              (std::string("one lane ") + kClassNames[b] + " among " + kClassNames[a]).c_str());
                    }
                }
        }
        std::printf("%-14s special arguments and mixed lanes: %" PRIu64 " lanes checked, %" PRIu64 " mismatches\n",
                    mode.name, checked_, mismatches_);
        return mismatches_;
    }

private:
    // Lanes below half of `lanes` from class `lower`, the rest from `upper`,
    // the class's arguments in turn.
    static void fill(float* in, int lanes, int lower, int upper) {
        for (int lane = 0; lane < lanes; ++lane)
            in[lane] = renderjobs::bitsFloat(kClassBits[lane < lanes / 2 ? lower : upper][lane % 8]);
    }

    void check(const Width& w, const float* in, const char* what) {
        for (int f = 0; f < kFunctions; ++f) {
            alignas(64) float got[16];
            (f == kSin ? w.sine : w.cosine)(in, got);
            for (int lane = 0; lane < w.lanes; ++lane) {
                const float expected = f == kSin ? Sleef_sinf_u35(in[lane]) : Sleef_cosf_u35(in[lane]);
                ++checked_;
                if (renderjobs::floatBits(got[lane]) == renderjobs::floatBits(expected))
                    continue;
                if (mismatches_++ < 20)
                    std::printf("MISMATCH %s, %s, %s, lane %d (%s): input 0x%08" PRIX32
                                " (%.9g), expected 0x%08" PRIX32 ", got 0x%08" PRIX32 "\n",
                                kFunctionNames[f], kFormNames[w.form], mode_->name, lane, what,
                                renderjobs::floatBits(in[lane]), static_cast<double>(in[lane]),
                                renderjobs::floatBits(expected), renderjobs::floatBits(got[lane]));
            }
        }
    }

    std::vector<Width> widths_;
    const Mode* mode_ = nullptr;
    uint64_t checked_ = 0;
    uint64_t mismatches_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    uint32_t every = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--every") == 0 && i + 1 < argc) {
            every = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: %s [--every N]\n", argv[0]);
            return 2;
        }
    }
    if (every == 0) {
        std::fprintf(stderr, "--every takes a positive count\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows in CI logs as it comes
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    std::printf("sine and cosine against SLEEF %d.%d's scalar functions: %s, %u thread(s)%s\n", SLEEF_VERSION_MAJOR,
                SLEEF_VERSION_MINOR,
                every == 1 ? "all 2^32 arguments" : ("every " + std::to_string(every) + "th lane group").c_str(),
                std::max(1u, std::thread::hardware_concurrency()),
                avx512 ? ""
                : avx2 ? "; no AVX-512 here, the 16-lane form is not checked"
                       : "; no AVX2 here, the 8- and 16-lane forms are not checked");

    uint64_t mismatches = 0;
    SpecialCheck special(avx2, avx512);
    for (const Mode& mode : kModes) {
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(saved | mode.mxcsrBits);
        mismatches += special.run(mode);
        _mm_setcsr(saved);
    }

    Check check(every, avx2, avx512);
    for (const Mode& mode : kModes) {
        const auto start = std::chrono::steady_clock::now();
        const Counts counts = check.run(mode);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (int f = 0; f < kFunctions; ++f)
            for (int form = 0; form < kForms; ++form) {
                if (counts.checked[f][form] == 0)
                    continue;
                std::printf("%-14s %s %-16s %11" PRIu64 " checked %" PRIu64 " mismatches\n", mode.name,
                            kFunctionNames[f], kFormNames[form], counts.checked[f][form], counts.mismatches[f][form]);
                mismatches += counts.mismatches[f][form];
            }
        std::printf("%-14s %.1f s\n", mode.name, seconds);
    }
    if (mismatches == 0)
        std::printf("sine and cosine: every form gives SLEEF's bits\n");
    else
        std::printf("sine and cosine: %" PRIu64 " mismatches\n", mismatches);
    return mismatches == 0 ? 0 : 1;
}
