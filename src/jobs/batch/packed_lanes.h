// SPDX-License-Identifier: MIT
// What the instance batch job's walk one candidate at a time and its blocks
// (block_read_ahead.h) compute alike: the formulas of the distance test and
// the fade factor, and the four columns of the packed instance block.
#pragma once

#include "engine/records.h"
#include "math/lanes.h"

namespace renderjobs::batch_lanes {

// The formulas of the distance test and the fade factor, each written once for
// one candidate (float) and for four side by side (Vec4): every lane makes the
// same operations in the same order.

// sqrt((dx * dx + dy * dy) + dz * dz) with d = camera - center.
template <typename Lanes>
inline Lanes distanceBetween(Lanes cameraX, Lanes cameraY, Lanes cameraZ, Lanes centerX, Lanes centerY,
                             Lanes centerZ) {
    const Lanes dx = cameraX - centerX;
    const Lanes dy = cameraY - centerY;
    const Lanes dz = cameraZ - centerZ;
    return sqrtLanes((dx * dx + dy * dy) + dz * dz);
}

// radius + min(maxDistance, cap): a NaN cap gives way to the instance's maximum
// distance and vice versa.
template <typename Lanes>
inline Lanes distanceLimit(Lanes radius, Lanes maxDistance, Lanes distanceCap) {
    return radius + minNaN(maxDistance, distanceCap);
}

// limitUnit((limit - distance) / (limit * (1 - fadeStart))) * weight: 1 up to
// the distance fadeStart * limit, falling to 0 at the limit, then scaled by the
// weight. A NaN ratio (a NaN distance or limit, or 0 / 0 at fadeStart 1 and the
// limit itself) counts as 1, so such an instance gets its plain weight.
template <typename Lanes>
inline Lanes fadeFactor(Lanes distance, Lanes limit, Lanes fadeStart, Lanes weight) {
    return limitUnit((limit - distance) / (limit * (lanesOf<Lanes>(1.0f) - fadeStart))) * weight;
}

// The packed block's columns, for the SSE2 build and, in the scalar twins,
// lane by lane: bit-exact copies of input floats, so a NaN keeps its payload.

#if defined(RENDERJOBS_SSE2)
// x and y of a column as one 8-byte load: (x, y, 0, 0).
inline __m128 loadXY(const float* xy) {
    double bits;
    __builtin_memcpy(&bits, xy, sizeof bits);
    return _mm_castpd_ps(_mm_set_sd(bits));
}
#endif

// (column.x, column.y, column.z, vector[K]) for K = 0, 1, 2: the column read
// as 8 + 4 bytes, its w not read.
template <int K>
inline Vec4 packedColumn(const Float4& column, Vec4 vector) {
    static_assert(K >= 0 && K <= 2);
#if defined(RENDERJOBS_SSE2)
    const __m128 xy = loadXY(&column.x);
    const __m128 z = _mm_load_ss(&column.z);
    if constexpr (K == 0)  // (z, v.x, 0, v.y): lanes 0 and 1
        return {_mm_shuffle_ps(xy, _mm_unpacklo_ps(z, vector.v), _MM_SHUFFLE(1, 0, 1, 0))};
    else if constexpr (K == 1)  // (z, v.x, 0, v.y): lanes 0 and 3
        return {_mm_shuffle_ps(xy, _mm_unpacklo_ps(z, vector.v), _MM_SHUFFLE(3, 0, 1, 0))};
    else  // (z, v.y, v.z, v.w): lanes 0 and 2
        return {_mm_shuffle_ps(xy, _mm_move_ss(vector.v, z), _MM_SHUFFLE(2, 0, 1, 0))};
#else
    return vec4(column.x, column.y, column.z, lane<K>(vector));
#endif
}

// (fade, params.x, params.y, vector.w).
inline Vec4 packedLastColumn(float fade, const Float2& params, Vec4 vector) {
#if defined(RENDERJOBS_SSE2)
    const __m128 p = loadXY(&params.x);                                        // (p.x, p.y, 0, 0)
    const __m128 front = _mm_unpacklo_ps(_mm_set_ss(fade), p);                 // (fade, p.x, 0, p.y)
    const __m128 back = _mm_shuffle_ps(p, vector.v, _MM_SHUFFLE(3, 3, 1, 1));  // (p.y, p.y, v.w, v.w)
    return {_mm_shuffle_ps(front, back, _MM_SHUFFLE(2, 0, 1, 0))};
#else
    return vec4(fade, params.x, params.y, lane<3>(vector));
#endif
}

}  // namespace renderjobs::batch_lanes
