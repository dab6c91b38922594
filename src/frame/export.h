// The engine finds the library's functions by their dotted names, some of which
// start with a digit. GCC takes the assembler name verbatim, so it is quoted
// for the assembler; clang quotes it itself. The C++ name is ours.
#pragma once

#if defined(__clang__)
#define RENDERJOBS_ASM_NAME(symbol) __asm__(symbol)
#else
#define RENDERJOBS_ASM_NAME(symbol) __asm__("\"" symbol "\"")
#endif

#define RENDERJOBS_EXPORT(symbol, result, name, parameters)                                           \
    extern "C" [[gnu::visibility("default")]] result name parameters RENDERJOBS_ASM_NAME(symbol); \
    extern "C" result name parameters
