// SPDX-License-Identifier: MIT
#include "frame/cpu_features.h"

#include <cstdint>

#include "math/lane_width.h"

#if defined(RENDERJOBS_X86_64)
#include <cpuid.h>
#endif

namespace renderjobs {

constinit CpuFeatures gCpuFeatures{};

namespace {

#if defined(RENDERJOBS_X86_64)
uint64_t readXcr0() {
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
}

CpuFeatures detect() {
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return {};
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0)
        return {};
    const uint64_t xcr0 = readXcr0();
    const bool osSavesYmm = (xcr0 & 0x6) == 0x6;
    // Opmask, upper halves of ZMM0-15 and ZMM16-31, beside the XMM and YMM state.
    const bool osSavesZmm = (xcr0 & 0xE6) == 0xE6;
    if (!osSavesYmm || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return {};
    CpuFeatures features;
    features.avx2 = (ebx & bit_AVX2) != 0;
    features.avx512 = features.avx2 && osSavesZmm && (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512DQ) != 0;
    return features;
}
#else
// AArch64: NEON is the baseline and there is no wider path to choose.
CpuFeatures detect() { return {}; }
#endif

}  // namespace

void detectCpuFeatures() {
#if defined(RENDERJOBS_WIDE_LANES)
    constexpr bool wideAllowed = true;
#else
    constexpr bool wideAllowed = false;
#endif
    gCpuFeatures = wideAllowed ? detect() : CpuFeatures{};
#if defined(RENDERJOBS_NO_AVX512)
    gCpuFeatures.avx512 = false;
#endif
}

}  // namespace renderjobs
