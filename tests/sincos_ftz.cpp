// SPDX-License-Identifier: MIT
// The sine and cosine with denormals flushed (x86-64's FTZ+DAZ, AArch64's
// FPCR.FZ), for every argument whose bits the two systems' flushing rules
// could make differ: each argument of the windows below, both functions, one
// float and four lanes, against digests x86-64 computed.
//
//   renderjobs_sincos_ftz            compare with the digests below
//   renderjobs_sincos_ftz --print    print the digests, to be pasted below
//   renderjobs_sincos_ftz --derive   every one of the 2^32 arguments through the
//                                    algorithm with each operation's exact result
//                                    looked at; fails unless the windows hold
//                                    every argument that reaches the band
//
// Where the systems differ. Both treat a denormal operand as zero, in every
// arithmetic operation and compare. Both flush a result that is tiny, x86-64
// after rounding (to 24 bits with an unbounded exponent), AArch64 before. So
// they differ exactly where an operation's exact result v has
// 2^-126 - 2^-151 <= |v| < 2^-126: x86-64 gives +-2^-126, AArch64 +-0. Below
// that band both give +-0, above it both the same rounded normal.
//
// Which operations can reach the band. A sum or difference of two normal (or
// zero) floats is a multiple of 2^-149, and so exact when it is below 2^-126:
// no multiple of 2^-149 lies in the band. Conversions and bit operations
// round nothing. That leaves the products:
// - x * (1/pi), for the quotient: |x| near pi 2^-126;
// - q * (a piece of pi): 0 for q = 0, else at least about 6e-11;
// - the polynomial's, in r: s = r*r never (the float just below 2^-63 squares
//   to 2^-126 - 2^-149 + 2^-174, below the band), c_k * s for its four
//   coefficients c_k, -1/6 r, and s (-1/6 r), which for |r| >= 2^-40 are all
//   above 2^-123;
// - the long reduction's (arguments from 39000 on): none, by exhaustion.
// Below 1 in magnitude the sine's r is x and the cosine's |r| is above 0.5;
// from 1 on |r| is above 2^-30 (|sin x| and |cos x| are at least 1.6e-9 there,
// and they are r (1 + O(r^2))). So only tiny arguments bring the polynomial
// near 2^-126, and below 2^-40 its coefficients pass unchanged through its
// sums: each of those products is c |x|^k (k = 1, 2 or 3) within two
// roundings, and reaches the band only within 2^-21 of (2^-126 / c)^(1/k), a
// few ulps. The windows take 4096 ulps either side of each of those seven
// points, both signs, and every denormal argument besides (the rule for
// operands, checked rather than trusted).
//
// --derive settles it by exhaustion (x86-64 under FTZ+DAZ, 10-25 minutes on
// two cores): it runs every argument through the algorithm's own text with
// each operation's exact result looked at, lists the arguments that reach the
// band, and fails unless the windows hold them all. It lists four:
// +-0x1.921fb6p-125 (x (1/pi), both functions) and +-0x1.80000ap-124 (-1/6 r,
// the sine), whose results are the same under AArch64's rule (the band value
// is absorbed by a sum with a far larger term: 0.5 in the quotient, r in the
// polynomial). Every other argument runs the same operations on the same
// values on both systems.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "math/sincos.h"

#if defined(RENDERJOBS_X86_64)
#include <xmmintrin.h>
#endif

// --- the instrumented algorithm (--derive) -------------------------------------------------
// The one-float text of math/sincos_lanes.inc over Probe, a float whose every
// product, sum and difference also computes its exact value (in double: exact
// for two floats' product, and for a sum wherever it is near 2^-126) and
// counts it when it lies in the band. Denormal operands count as zero, as the
// hardware takes them.
namespace renderjobs {

struct Probe {
    float v;
    Probe() = default;
    Probe(float f) : v(f) {}
};

struct ProbeCounts {
    unsigned band = 0;  // exact results in [2^-126 - 2^-151, 2^-126)
};
inline thread_local ProbeCounts probeCounts;
// Whether a result in the band becomes +-0 (AArch64's rule) rather than
// +-2^-126 (x86-64's, which the hardware computes here).
inline thread_local bool probeFlushesBand = false;

inline double operandValue(float a) {
    return (renderjobs::floatBits(a) & 0x7F800000u) == 0 ? std::copysign(0.0, a) : double(a);
}
inline Probe counted(double exact, float result) {
    const double m = std::fabs(exact);
    if (m >= 0x1p-126 - 0x1p-151 && m < 0x1p-126) {
        ++probeCounts.band;
        if (probeFlushesBand)
            return {std::copysign(0.0f, result)};
    }
    return {result};
}
inline Probe operator*(Probe a, Probe b) { return counted(operandValue(a.v) * operandValue(b.v), a.v * b.v); }
inline Probe operator+(Probe a, Probe b) { return counted(operandValue(a.v) + operandValue(b.v), a.v + b.v); }
inline Probe operator-(Probe a, Probe b) { return counted(operandValue(a.v) - operandValue(b.v), a.v - b.v); }
template <>
inline Probe lanesOf<Probe>(float x) {
    return {x};
}
inline Probe withSignOf(Probe a, Probe x) { return {withSignOf(a.v, x.v)}; }
inline Int1 truncateLanes(Probe x) { return truncateLanes(x.v); }
inline Int1 bitsOf(Probe x) { return bitsOf(x.v); }
inline Probe absLanes(Probe x) { return {absLanes(x.v)}; }
inline bool lessLanes(Probe a, Probe b) { return a.v < b.v; }
inline bool greaterLanes(Probe a, Probe b) { return a.v > b.v; }
inline bool equalLanes(Probe a, Probe b) { return a.v == b.v; }
inline Probe selectLanes(bool m, Probe a, Probe b) { return m ? a : b; }

namespace sincos {
inline void gatherRows(const uint32_t* table, Int1 row, Probe& t0, Probe& t1, Probe& t2, Probe& t3) {
    gatherRows(table, row, t0.v, t1.v, t2.v, t3.v);
}
namespace probed {
using Lanes = Probe;
using IntLanes = Int1;
using Mask = bool;
#define RENDERJOBS_LANES_TARGET
#include "math/sincos_lanes.inc"
#undef RENDERJOBS_LANES_TARGET
}  // namespace probed
}  // namespace sincos
}  // namespace renderjobs

namespace {

using renderjobs::Vec4;

// Where a product c |x|^power of the sine or cosine meets 2^-126.
struct Window {
    const char* product;
    double c;
    int power;
};
// The coefficients as the algorithm's floats: 1/pi, the polynomial's c0 .. c3.
const Window kWindows[] = {
    {"x (1/pi)", 0.318309873342514038086, 1},
    {"2.6083160e-06 s", 2.6083159809786593541503e-06, 2},
    {"-1.9810691e-04 s", 0.0001981069071916863322258, 2},
    {"8.3330786e-03 s", 0.00833307858556509017944336, 2},
    {"-1.6666660e-01 s", 0.166666597127914428710938, 2},
    {"-1.6666660e-01 r", 0.166666597127914428710938, 1},
    {"s (-1.6666660e-01 r)", 0.166666597127914428710938, 3},
};
constexpr uint32_t kUlpsAround = 4096;
constexpr uint32_t kSmallestNormal = 0x00800000u;

enum Form { kOneFloat, kFourLanes, kForms };
const char* const kFormNames[kForms] = {"one float", "four lanes"};
enum Function { kSin, kCos, kFunctions };
const char* const kFunctionNames[kFunctions] = {"sin", "cos"};

// Computed on x86-64 (--print) under FTZ+DAZ. [function][form]
constexpr uint64_t kExpected[kFunctions][kForms] = {
    {0x742C874329737BB1ull, 0x742C874329737BB1ull},
    {0xB765D8D80A3DB355ull, 0xB765D8D80A3DB355ull},
};

uint32_t floatBits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

float bitsFloat(uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// The bits of the positive float nearest (2^-126 / c)^(1/power).
uint32_t windowCentre(const Window& w) {
    return floatBits(static_cast<float>(std::pow(std::ldexp(1.0, -126) / w.c, 1.0 / w.power)));
}

// Whether |x| lies in a window or is denormal (or zero).
bool inWindows(uint32_t bits) {
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude < kSmallestNormal)
        return true;
    for (const Window& w : kWindows) {
        const uint32_t centre = windowCentre(w);
        if (magnitude >= centre - kUlpsAround && magnitude <= centre + kUlpsAround)
            return true;
    }
    return false;
}

// Every argument of the windows and every denormal, both signs, ascending by
// bits (no argument twice where windows overlap).
std::vector<uint32_t> windowArguments() {
    std::vector<uint32_t> magnitudes;
    for (uint32_t b = 0; b < kSmallestNormal; ++b)
        magnitudes.push_back(b);
    for (const Window& w : kWindows) {
        const uint32_t centre = windowCentre(w);
        for (uint32_t b = centre - kUlpsAround; b <= centre + kUlpsAround; ++b)
            magnitudes.push_back(b);
    }
    std::sort(magnitudes.begin(), magnitudes.end());
    magnitudes.erase(std::unique(magnitudes.begin(), magnitudes.end()), magnitudes.end());
    std::vector<uint32_t> all;
    for (uint32_t sign : {0u, 0x80000000u})
        for (uint32_t b : magnitudes)
            all.push_back(sign | b);
    return all;
}

// Flush-to-zero (with denormals as zero on x86-64) on this thread, or not.
void setFlush(bool flush) {
#if defined(RENDERJOBS_X86_64)
    const unsigned bits = _MM_FLUSH_ZERO_ON | 0x0040u;  // FTZ | DAZ
    const unsigned csr = _mm_getcsr();
    _mm_setcsr(flush ? csr | bits : csr & ~bits);
#else
    uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    const uint64_t fz = uint64_t{1} << 24;
    fpcr = flush ? fpcr | fz : fpcr & ~fz;
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

uint32_t resultBits(float x) { return x != x ? 0x7FC00000u : floatBits(x); }

// Results in argument order. In four lanes, lane k of vector i takes argument
// i + k n/4, so each vector mixes windows and signs.
std::vector<uint32_t> results(const std::vector<uint32_t>& arguments, Function f, Form form) {
    const size_t n = arguments.size();
    std::vector<uint32_t> out(n);
    const size_t quarter = (n + 3) / 4;
    std::atomic<size_t> next{0};
    constexpr size_t kChunk = 1 << 14;
    std::vector<std::thread> workers;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            setFlush(true);
            for (size_t first = next.fetch_add(kChunk); first < quarter; first = next.fetch_add(kChunk))
                for (size_t i = first; i < std::min(first + kChunk, quarter); ++i) {
                    size_t index[4];
                    float in[4];
                    for (size_t k = 0; k < 4; ++k) {
                        index[k] = std::min(i + k * quarter, n - 1);
                        in[k] = bitsFloat(arguments[index[k]]);
                    }
                    float y[4];
                    if (form == kOneFloat) {
                        for (int k = 0; k < 4; ++k)
                            y[k] = f == kSin ? renderjobs::sine(in[k]) : renderjobs::cosine(in[k]);
                    } else {
                        const Vec4 x = renderjobs::loadLanes<Vec4>(in);
                        renderjobs::storeLanes(y, f == kSin ? renderjobs::sineLanes(x) : renderjobs::cosineLanes(x));
                    }
                    for (size_t k = 0; k < 4; ++k)
                        out[index[k]] = resultBits(y[k]);
                }
            setFlush(false);
        });
    for (std::thread& w : workers)
        w.join();
    return out;
}

// FNV-1a over the results' bytes.
uint64_t digest(const std::vector<uint32_t>& bits) {
    uint64_t d = 0xCBF29CE484222325ull;
    for (uint32_t b : bits)
        for (int k = 0; k < 4; ++k)
            d = (d ^ ((b >> (8 * k)) & 0xFFu)) * 0x100000001B3ull;
    return d;
}

int compare(bool print) {
    const std::vector<uint32_t> arguments = windowArguments();
    int mismatches = 0;
    for (int f = 0; f < kFunctions; ++f) {
        if (print)
            std::printf("    {");
        for (int form = 0; form < kForms; ++form) {
            const uint64_t d = digest(results(arguments, static_cast<Function>(f), static_cast<Form>(form)));
            if (print) {
                std::printf("0x%016" PRIX64 "ull%s", d, form + 1 < kForms ? ", " : "},\n");
                continue;
            }
            const bool same = d == kExpected[f][form];
            mismatches += same ? 0 : 1;
            std::printf("flush %s %-10s %zu arguments: %s\n", kFunctionNames[f], kFormNames[form], arguments.size(),
                        same ? "x86-64's bits" : "DIFFERENT from x86-64's");
        }
    }
    return mismatches == 0 ? 0 : 1;
}

// Every argument through the instrumented algorithm under flush-to-zero: lists
// each one that passes an exact result through the band, and the smallest
// |sin x| and |cos x| from 1 on (which bound |r| there). Fails unless the
// windows hold every listed argument, or if the instrumented results are not
// the library's.
int derive() {
    struct Hit {
        uint32_t bits;
        int function;
    };
    std::vector<Hit> hits;
    float smallest[kFunctions] = {1.0f, 1.0f};
    uint32_t smallestAt[kFunctions] = {0, 0};
    uint64_t unlike = 0;
    std::mutex mutex;
    std::atomic<uint64_t> next{0};
    constexpr uint64_t kChunk = 1 << 20;
    std::vector<std::thread> workers;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            setFlush(true);
            std::vector<Hit> found;
            float least[kFunctions] = {1.0f, 1.0f};
            uint32_t leastAt[kFunctions] = {0, 0};
            uint64_t differing = 0;
            for (uint64_t first = next.fetch_add(kChunk); first < (uint64_t{1} << 32); first = next.fetch_add(kChunk))
                for (uint64_t i = first; i < first + kChunk; ++i) {
                    const uint32_t bits = static_cast<uint32_t>(i);
                    const float x = bitsFloat(bits);
                    for (int f = 0; f < kFunctions; ++f) {
                        renderjobs::probeCounts = {};
                        const renderjobs::Probe y =
                            f == kSin ? renderjobs::sincos::probed::sine(x) : renderjobs::sincos::probed::cosine(x);
                        const float library = f == kSin ? renderjobs::sine(x) : renderjobs::cosine(x);
                        differing += resultBits(y.v) != resultBits(library) ? 1 : 0;
                        if (renderjobs::probeCounts.band > 0)
                            found.push_back({bits, f});
                        if ((bits & 0x7FFFFFFFu) >= 0x3F800000u && std::fabs(library) < least[f]) {
                            least[f] = std::fabs(library);
                            leastAt[f] = bits;
                        }
                    }
                }
            setFlush(false);
            std::lock_guard<std::mutex> lock(mutex);
            hits.insert(hits.end(), found.begin(), found.end());
            unlike += differing;
            for (int f = 0; f < kFunctions; ++f)
                if (least[f] < smallest[f] || (least[f] == smallest[f] && leastAt[f] < smallestAt[f])) {
                    smallest[f] = least[f];
                    smallestAt[f] = leastAt[f];
                }
        });
    for (std::thread& w : workers)
        w.join();
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        return a.function != b.function ? a.function < b.function : a.bits < b.bits;
    });
    // Each listed argument again with AArch64's rule for the band.
    int outside = 0, changed = 0;
    setFlush(true);
    for (const Hit& h : hits) {
        const float x = bitsFloat(h.bits);
        const float x86 = h.function == kSin ? renderjobs::sine(x) : renderjobs::cosine(x);
        renderjobs::probeFlushesBand = true;
        const float aarch64 =
            (h.function == kSin ? renderjobs::sincos::probed::sine(x) : renderjobs::sincos::probed::cosine(x)).v;
        renderjobs::probeFlushesBand = false;
        const bool held = inWindows(h.bits), same = resultBits(x86) == resultBits(aarch64);
        outside += held ? 0 : 1;
        changed += same ? 0 : 1;
        std::printf("%s(%a) [%08X] reaches the band%s; %a with AArch64's rule, %a with x86-64's\n",
                    kFunctionNames[h.function], x, h.bits, held ? "" : " OUTSIDE THE WINDOWS", aarch64, x86);
    }
    setFlush(false);
    for (int f = 0; f < kFunctions; ++f)
        std::printf("smallest |%s x| for |x| >= 1: %a at x = %a\n", kFunctionNames[f], smallest[f],
                    bitsFloat(smallestAt[f]));
    std::printf(
        "%zu argument and function pairs reach the band, %d outside the windows, %d with a result "
        "AArch64's rule changes; instrumented results unlike the library's: %" PRIu64 "\n",
        hits.size(), outside, changed, unlike);
    return outside == 0 && unlike == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--derive") == 0)
        return derive();
    const bool print = argc > 1 && std::strcmp(argv[1], "--print") == 0;
    return compare(print);
}
