// SPDX-License-Identifier: MIT
#include "frame/cpu_features.h"

#include <cstdint>

#include "math/lane_width.h"

#if defined(RENDERJOBS_LANES8)
#include <cpuid.h>
#endif

namespace renderjobs {

constinit int gLaneWidth = 4;

namespace {

#if defined(RENDERJOBS_LANES8)
uint64_t readXcr0() {
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
}

// The widest lanes the processor offers and its OS saves the registers of.
int processorLaneWidth() {
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return 4;
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0)
        return 4;
    const uint64_t xcr0 = readXcr0();
    const bool osSavesYmm = (xcr0 & 0x6) == 0x6;
    // Opmask, upper halves of ZMM0-15 and ZMM16-31, beside the XMM and YMM state.
    const bool osSavesZmm = (xcr0 & 0xE6) == 0xE6;
    if (!osSavesYmm || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0 || (ebx & bit_AVX2) == 0)
        return 4;
    if (osSavesZmm && (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512DQ) != 0)
        return 16;
    return 8;
}
#else
// Four lanes are the baseline: no processor to ask.
int processorLaneWidth() { return 4; }
#endif

}  // namespace

void detectLaneWidth() {
    // The scalar twins (RENDERJOBS_MAX_LANES 1) run four-lane groups too.
    constexpr int kBuildWidth = RENDERJOBS_MAX_LANES < 4 ? 4 : RENDERJOBS_MAX_LANES;
    const int processor = processorLaneWidth();
    gLaneWidth = processor < kBuildWidth ? processor : kBuildWidth;
}

}  // namespace renderjobs
