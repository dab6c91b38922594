// The engine finds the library's functions by their dotted names, some of which
// start with a digit: the assembler name is quoted, the C++ name is ours.
#pragma once

#define RENDERJOBS_EXPORT(symbol, result, name, parameters)                                         \
    extern "C" [[gnu::visibility("default")]] result name parameters __asm__("\"" symbol "\""); \
    extern "C" result name parameters
