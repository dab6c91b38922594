// SLEEF's single-precision cosine and sine, u35, for the lanes of the light
// job's kernel, with exactly the bits of the scalar Sleef_cosf_u35 and
// Sleef_sinf_u35, which define them.
//
// SLEEF's vector variants without FMA in their cinz_ form
// (Sleef_cinz_cosf4_u35sse2, Sleef_cinz_cosf8_u35avx and the sines) give the
// scalar bits for every argument with |x| < 6.2831855 (0x40C90FDB), and only
// there: beyond it they may differ at rounding ties of the reduction. So a
// lane inside that range takes the vector result, and a lane outside it (a
// NaN or an infinity included) the scalar function. The lanes that are not
// wanted, and the lanes outside the range, hand the vector call 0 instead, so
// that every lane of every call lies inside the range. The equivalence over
// the whole range, for the SLEEF the library runs against, is shown by
// tests/light_depth_job_test.cpp (sampled in the suite; exhaustively by its
// disabled test, see there).
//
// Under RENDERJOBS_SCALAR the twin calls the scalar functions for each wanted
// lane.
#pragma once

#include <sleef.h>

#include <bit>

#include "math/depth_lanes.h"

namespace renderjobs {

// |x| < 6.2831855: where the vector variants give the scalar bits.
inline constexpr float kSleefLaneLimit = std::bit_cast<float>(0x40C90FDBu);

#if !defined(RENDERJOBS_SCALAR)

// True where |x| < kSleefLaneLimit (false for a NaN).
inline Vec4 insideSleefLaneLimit(Vec4 x) {
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x.v);
    return {_mm_cmplt_ps(magnitude, _mm_set1_ps(kSleefLaneLimit))};
}

// f of each lane whose bit is set in `wanted`; the other lanes are 0.
template <auto Scalar, auto Vector>
inline Vec4 sleefLanes(Vec4 x, int wanted) {
    const Vec4 inside = insideSleefLaneLimit(x);
    const Vec4 vectorLanes = {_mm_and_ps(inside.v, laneMask4(wanted).v)};
    alignas(16) float result[4];
    _mm_store_ps(result, Vector(_mm_and_ps(vectorLanes.v, x.v)));
    const int scalarLanes = wanted & ~laneBits(inside);
    if (scalarLanes != 0) [[unlikely]] {
        alignas(16) float arguments[4];
        _mm_store_ps(arguments, x.v);
        for (int k = 0; k < 4; ++k)
            if ((scalarLanes >> k & 1) != 0)
                result[k] = Scalar(arguments[k]);
    }
    return {_mm_and_ps(_mm_load_ps(result), laneMask4(wanted).v)};
}

inline Vec4 cosLanes(Vec4 x, int wanted) {
    return sleefLanes<Sleef_cosf_u35, Sleef_cinz_cosf4_u35sse2>(x, wanted);
}
inline Vec4 sinLanes(Vec4 x, int wanted) {
    return sleefLanes<Sleef_sinf_u35, Sleef_cinz_sinf4_u35sse2>(x, wanted);
}

#else  // RENDERJOBS_SCALAR

inline Vec4 cosLanes(Vec4 x, int wanted) {
    Vec4 r;
    for (int k = 0; k < 4; ++k)
        r.f[k] = (wanted >> k & 1) != 0 ? Sleef_cosf_u35(x.f[k]) : 0.0f;
    return r;
}
inline Vec4 sinLanes(Vec4 x, int wanted) {
    Vec4 r;
    for (int k = 0; k < 4; ++k)
        r.f[k] = (wanted >> k & 1) != 0 ? Sleef_sinf_u35(x.f[k]) : 0.0f;
    return r;
}

#endif

#if defined(RENDERJOBS_WIDE_LANES)

// Declared by sleef.h only where the whole file is compiled for AVX.
extern "C" RENDERJOBS_AVX2 __m256 Sleef_cinz_cosf8_u35avx(__m256);
extern "C" RENDERJOBS_AVX2 __m256 Sleef_cinz_sinf8_u35avx(__m256);

RENDERJOBS_AVX2 inline Vec8 insideSleefLaneLimit(Vec8 x) {
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x.v);
    return {_mm256_cmp_ps(magnitude, _mm256_set1_ps(kSleefLaneLimit), _CMP_LT_OQ)};
}

template <auto Scalar, auto Vector>
RENDERJOBS_AVX2 inline Vec8 sleefLanes(Vec8 x, int wanted) {
    const Vec8 inside = insideSleefLaneLimit(x);
    const __m256 wantedLanes = laneMask8(wanted).v;
    alignas(32) float result[8];
    _mm256_store_ps(result, Vector(_mm256_and_ps(_mm256_and_ps(inside.v, wantedLanes), x.v)));
    const int scalarLanes = wanted & ~laneBits(inside);
    if (scalarLanes != 0) [[unlikely]] {
        alignas(32) float arguments[8];
        _mm256_store_ps(arguments, x.v);
        for (int k = 0; k < 8; ++k)
            if ((scalarLanes >> k & 1) != 0)
                result[k] = Scalar(arguments[k]);
    }
    return {_mm256_and_ps(_mm256_load_ps(result), wantedLanes)};
}

RENDERJOBS_AVX2 inline Vec8 cosLanes(Vec8 x, int wanted) {
    return sleefLanes<Sleef_cosf_u35, Sleef_cinz_cosf8_u35avx>(x, wanted);
}
RENDERJOBS_AVX2 inline Vec8 sinLanes(Vec8 x, int wanted) {
    return sleefLanes<Sleef_sinf_u35, Sleef_cinz_sinf8_u35avx>(x, wanted);
}

#endif  // RENDERJOBS_WIDE_LANES

}  // namespace renderjobs
