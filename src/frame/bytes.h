// SPDX-License-Identifier: MIT
// Copies of bytes, taken from the compiler rather than the C library: the
// library includes only the C++ headers that need no C library (cstdint,
// cstddef, type_traits, limits, concepts), so that it builds wherever a
// compiler does, the MSVC environment with no SDK included. bitCast and
// copyBytes are these same builtins.
#pragma once

#include <cstddef>

namespace renderjobs {

template <typename To, typename From>
constexpr To bitCast(const From& from) {
    static_assert(sizeof(To) == sizeof(From));
    return __builtin_bit_cast(To, from);
}

inline void copyBytes(void* to, const void* from, size_t size) { __builtin_memcpy(to, from, size); }

}  // namespace renderjobs
