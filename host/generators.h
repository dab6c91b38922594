// SPDX-License-Identifier: MIT
// Reproducible numbers and digests for tests, benchmarks, the scene command
// and fuzzers: the same on every platform and standard library, unlike
// <random> and std::hash.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "buffers.h"
#include "records.h"

namespace host {

// splitmix64.
class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, 1), from 24 random bits.
    float unit() { return static_cast<float>(next() >> 40) * 0x1.0p-24f; }
    // In [lo, hi) (rounding may reach hi).
    float uniform(float lo, float hi) { return lo + (hi - lo) * unit(); }
    // True with probability p, from 53 random bits.
    bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }

private:
    uint64_t state_;
};

// FNV-1a over bytes, 64 bits.
struct Fnv1a {
    uint64_t value = 0xCBF29CE484222325ull;

    void add(const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i)
            value = (value ^ bytes[i]) * 0x100000001B3ull;
    }
    template <typename T>
    void add(const HostArray<T>& array) {
        add(array.values().data(), array.values().size() * sizeof(T));
    }
};

// (x, y, z, w) divided by its length.
inline Quaternion unitQuaternion(float x, float y, float z, float w) {
    const float n = std::sqrt(x * x + y * y + z * z + w * w);
    return Quaternion{x / n, y / n, z / n, w / n};
}

// The column-major matrix of the rotation by the unit quaternion q, then the
// translation t.
inline Matrix4x4 rotationMatrix(const Quaternion& q, const Float3& t = {0, 0, 0}) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    return Matrix4x4{{{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0},
                      {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0},
                      {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0},
                      {t.x, t.y, t.z, 1}}};
}

// The rotation by the quaternion along (x, y, z, w), made a unit one.
inline Matrix4x4 rotationMatrix(float x, float y, float z, float w) {
    return rotationMatrix(unitQuaternion(x, y, z, w));
}

}  // namespace host
