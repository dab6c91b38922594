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
        checkFunction(kSin, in, Sleef_sinf_u35, renderjobs::sine, [](Vec4 x) { return renderjobs::sineLanes(x); },
                      sine8, sine16, counts);
        checkFunction(kCos, in, Sleef_cosf_u35, renderjobs::cosine,
                      [](Vec4 x) { return renderjobs::cosineLanes(x); }, cosine8, cosine16, counts);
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
                        kFunctionNames[f], kFormNames[form], mode_->name, renderjobs::floatBits(in), static_cast<double>(in),
                        renderjobs::floatBits(expected), renderjobs::floatBits(got));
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
                SLEEF_VERSION_MINOR, every == 1 ? "all 2^32 arguments" : ("every " + std::to_string(every) +
                                                                         "th lane group").c_str(),
                std::max(1u, std::thread::hardware_concurrency()),
                avx512 ? ""
                : avx2 ? "; no AVX-512 here, the 16-lane form is not checked"
                       : "; no AVX2 here, the 8- and 16-lane forms are not checked");

    Check check(every, avx2, avx512);
    uint64_t mismatches = 0;
    for (const Mode& mode : kModes) {
        const auto start = std::chrono::steady_clock::now();
        const Counts counts = check.run(mode);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (int f = 0; f < kFunctions; ++f)
            for (int form = 0; form < kForms; ++form) {
                if (counts.checked[f][form] == 0)
                    continue;
                std::printf("%-14s %s %-16s %11" PRIu64 " checked %" PRIu64 " mismatches\n", mode.name,
                            kFunctionNames[f], kFormNames[form], counts.checked[f][form],
                            counts.mismatches[f][form]);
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
