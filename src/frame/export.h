// SPDX-License-Identifier: MIT
// The engine finds the library's functions by their dotted names, some of which
// start with a digit. GCC takes the assembler name verbatim, so it is quoted
// for the assembler; clang quotes it itself. The C++ name is ours.
#pragma once

#include "frame/job_frame.h"

#if defined(__clang__)
#define RENDERJOBS_ASM_NAME(symbol) __asm__(symbol)
#else
#define RENDERJOBS_ASM_NAME(symbol) __asm__("\"" symbol "\"")
#endif

// On Windows the module definition file (frame/exports.def) decides what is
// exported; visibility does not exist there.
#if defined(_WIN32)
#define RENDERJOBS_VISIBLE
#else
#define RENDERJOBS_VISIBLE [[gnu::visibility("default")]]
#endif

#define RENDERJOBS_EXPORT(symbol, result, name, parameters)                           \
    extern "C" RENDERJOBS_VISIBLE result name parameters RENDERJOBS_ASM_NAME(symbol); \
    extern "C" result name parameters

// A job entry exported as `symbol`: push a frame, run, pop. On Windows the
// export itself is an assembly shim (frame/entry_win64.inc) that records
// XMM6-15 in a frame on its own stack and calls `name` with that frame.
#if defined(_WIN32)
#define RENDERJOBS_ENTRY(symbol, name, run)                                                                        \
    extern "C" void name(void* jobData, void* argsPtr, void* patchData, const ::renderjobs::ParallelSplit* ranges, \
                         int32_t jobIndex, ::renderjobs::JobFrame* frame) {                                        \
        ::renderjobs::runJobEntry<run>(*frame, {jobData, argsPtr, patchData, ranges, jobIndex});                   \
    }
#else
#define RENDERJOBS_ENTRY(symbol, name, run)                                                                      \
    RENDERJOBS_EXPORT(symbol, void, name,                                                                        \
                      (void* jobData, void* argsPtr, void* patchData, const ::renderjobs::ParallelSplit* ranges, \
                       int32_t jobIndex)) {                                                                      \
        ::renderjobs::JobFrame frame;                                                                            \
        ::renderjobs::runJobEntry<run>(frame, {jobData, argsPtr, patchData, ranges, jobIndex});                  \
    }
#endif
