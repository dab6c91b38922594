// SPDX-License-Identifier: MIT
// The library's sine and cosine on any system against the bits x86-64 gives,
// which the exhaustive check proves equal to SLEEF's: a digest of the results
// over 2^26 arguments spread over all 2^32, for each function and form, under
// the default floating-point mode and with denormals flushed (x86-64's
// FTZ+DAZ, AArch64's FPCR.FZ), compared with digests x86-64 computed.
//
//   renderjobs_sincos_strided           compare with the digests below
//   renderjobs_sincos_strided --print   print the digests, to be pasted below
//
// Argument j of 2^26 is bijection(j): distinct arguments, every sign,
// exponent and range among them, and the four lanes of a vector unrelated.
// A NaN result counts as one value whatever its sign and payload, which the
// systems may compute differently.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "math/sincos.h"

#if defined(RENDERJOBS_X86_64)
#include <xmmintrin.h>
#endif

namespace {

using renderjobs::Vec4;

constexpr uint32_t kArguments = 1u << 26;
constexpr uint32_t kChunk = 1u << 16;  // arguments a worker takes at a time

enum Form { kOneFloat, kFourLanes, kForms };
const char* const kFormNames[kForms] = {"one float", "four lanes"};
enum Function { kSin, kCos, kFunctions };
const char* const kFunctionNames[kFunctions] = {"sin", "cos"};
enum Mode { kDefault, kFlush, kModes };
const char* const kModeNames[kModes] = {"default", "flush"};

// Computed on x86-64 (--print), whose results are SLEEF's for every argument.
// [mode][function][form]
constexpr uint64_t kExpected[kModes][kFunctions][kForms] = {
    {{0x7E3984333AF6A72Bull, 0x7E3984333AF6A72Bull}, {0x0E09DC2795E69CC7ull, 0x0E09DC2795E69CC7ull}},
    {{0x674E12901778956Cull, 0x674E12901778956Cull}, {0xC972F221238CAA2Bull, 0xC972F221238CAA2Bull}},
};

// A bijection of the 32-bit integers (odd multiplications and xor-shifts).
uint32_t argumentBits(uint32_t j) {
    uint32_t x = j * 0x9E3779B1u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    x *= 0x297A2D39u;
    x ^= x >> 15;
    return x;
}

// Flush-to-zero (with denormals as zero on x86-64) on this thread, or not.
void setMode(Mode mode) {
#if defined(RENDERJOBS_X86_64)
    const unsigned flush = _MM_FLUSH_ZERO_ON | 0x0040u;  // FTZ | DAZ
    const unsigned csr = _mm_getcsr();
    _mm_setcsr(mode == kFlush ? csr | flush : csr & ~flush);
#else
    uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    const uint64_t fz = uint64_t{1} << 24;
    fpcr = mode == kFlush ? fpcr | fz : fpcr & ~fz;
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

uint32_t resultBits(float x) {
    if (x != x)
        return 0x7FC00000u;
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// FNV-1a over the results of one chunk, in argument order.
uint64_t digestChunk(Function f, Form form, uint32_t first) {
    uint64_t digest = 0xCBF29CE484222325ull;
    const auto add = [&digest](float result) {
        const uint32_t b = resultBits(result);
        for (int k = 0; k < 4; ++k)
            digest = (digest ^ ((b >> (8 * k)) & 0xFFu)) * 0x100000001B3ull;
    };
    for (uint32_t j = first; j < first + kChunk; j += 4) {
        float in[4];
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t bits = argumentBits(j + k);
            std::memcpy(&in[k], &bits, sizeof bits);
        }
        if (form == kOneFloat) {
            for (float x : in)
                add(f == kSin ? renderjobs::sine(x) : renderjobs::cosine(x));
        } else {
            const Vec4 x = renderjobs::loadLanes<Vec4>(in);
            float out[4];
            renderjobs::storeLanes(out, f == kSin ? renderjobs::sineLanes(x) : renderjobs::cosineLanes(x));
            for (float y : out)
                add(y);
        }
    }
    return digest;
}

// The digest of all chunks, each chunk's digest folded in chunk order, the
// chunks shared among every core.
uint64_t digestAll(Function f, Form form, Mode mode) {
    const uint32_t chunks = kArguments / kChunk;
    std::vector<uint64_t> digests(chunks);
    std::atomic<uint32_t> next{0};
    std::vector<std::thread> workers;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            setMode(mode);
            for (uint32_t c = next++; c < chunks; c = next++)
                digests[c] = digestChunk(f, form, c * kChunk);
            setMode(kDefault);
        });
    for (std::thread& w : workers)
        w.join();
    uint64_t all = 0xCBF29CE484222325ull;
    for (uint64_t d : digests)
        all = (all ^ d) * 0x100000001B3ull;
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    const bool print = argc > 1 && std::strcmp(argv[1], "--print") == 0;
    int mismatches = 0;
    for (int mode = 0; mode < kModes; ++mode) {
        if (print)
            std::printf("    {");
        for (int f = 0; f < kFunctions; ++f) {
            if (print)
                std::printf("{");
            for (int form = 0; form < kForms; ++form) {
                const uint64_t digest =
                    digestAll(static_cast<Function>(f), static_cast<Form>(form), static_cast<Mode>(mode));
                if (print) {
                    std::printf("0x%016" PRIX64 "ull%s", digest, form + 1 < kForms ? ", " : "");
                    continue;
                }
                const bool same = digest == kExpected[mode][f][form];
                mismatches += same ? 0 : 1;
                std::printf("%-8s %s %-10s %u arguments: %s\n", kModeNames[mode], kFunctionNames[f], kFormNames[form],
                            kArguments, same ? "x86-64's bits" : "DIFFERENT from x86-64's");
            }
            if (print)
                std::printf("}%s", f + 1 < kFunctions ? ", " : "");
        }
        if (print)
            std::printf("},\n");
    }
    return mismatches == 0 ? 0 : 1;
}
