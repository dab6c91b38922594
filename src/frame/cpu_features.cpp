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

bool hasAvx2() {
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    const bool osSavesYmm = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0 && (readXcr0() & 0x6) == 0x6;
    if (!osSavesYmm || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    return (ebx & bit_AVX2) != 0;
}
#else
// AArch64: NEON is the baseline and there is no wider path to choose.
bool hasAvx2() { return false; }
#endif

}  // namespace

void detectCpuFeatures() {
#if defined(RENDERJOBS_WIDE_LANES)
    constexpr bool wideAllowed = true;
#else
    constexpr bool wideAllowed = false;
#endif
    gCpuFeatures = CpuFeatures{wideAllowed && hasAvx2()};
}

}  // namespace renderjobs
