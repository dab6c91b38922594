// Plain storage types shared by the engine's arrays and the jobs. They are bytes
// in engine memory: no alignment beyond float's, no padding, no constructors.
#pragma once

#include <cstddef>
#include <type_traits>

namespace renderjobs {

struct Float2 {
    float x, y;
};

struct Float3 {
    float x, y, z;
};

struct Float4 {
    float x, y, z, w;
};

// (x, y, z, w) with w last.
struct Quaternion {
    float x, y, z, w;
};

// Column-major: column j at byte 16 * j, each column x, y, z, w.
struct Matrix4x4 {
    Float4 c[4];
};

struct BoundingSphere {
    Float3 center;
    float radius;
};

static_assert(sizeof(Float2) == 8 && alignof(Float2) == 4);
static_assert(sizeof(Float3) == 12 && alignof(Float3) == 4);
static_assert(sizeof(Float4) == 16 && alignof(Float4) == 4);
static_assert(sizeof(Quaternion) == 16 && offsetof(Quaternion, w) == 12);
static_assert(sizeof(Matrix4x4) == 64 && alignof(Matrix4x4) == 4);
static_assert(sizeof(BoundingSphere) == 16);
static_assert(offsetof(BoundingSphere, center) == 0 && offsetof(BoundingSphere, radius) == 12);
static_assert(std::is_trivially_copyable_v<Matrix4x4> && std::is_trivially_copyable_v<BoundingSphere>);

}  // namespace renderjobs
