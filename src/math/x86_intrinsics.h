// SPDX-License-Identifier: MIT
// The x86 intrinsics, for whatever includes them (the wide lanes, and tools
// whose own headers include them, which must come after this one).
// GCC 12's AVX-512 intrinsics pass an undefined value where a masked form
// keeps lanes, which -Wuninitialized reports wherever they are inlined; the
// report belongs to the header's lines, so it is silenced for them alone.
// Clang makes no such report and knows no -Wmaybe-uninitialized.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
