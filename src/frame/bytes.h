// SPDX-License-Identifier: MIT
// A value's bytes as another type, from the compiler rather than <bit>: the
// library includes only the C++ headers that need no C library (cstdint,
// cstddef, initializer_list, type_traits, limits, concepts), so that it builds
// wherever a compiler does, the MSVC environment with no SDK included. Byte
// copies are __builtin_memcpy for the same reason. std::bit_cast and
// std::memcpy are these same builtins.
#pragma once

namespace renderjobs {

template <typename To, typename From>
constexpr To bitCast(const From& from) {
    static_assert(sizeof(To) == sizeof(From));
    return __builtin_bit_cast(To, from);
}

}  // namespace renderjobs
