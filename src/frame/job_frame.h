// SPDX-License-Identifier: MIT
// The per-thread chain of job frames. Every job entry links a frame placed in
// its own stack frame for the length of the call, so that a failure leaving
// through the abort slot can unlink it and hand the engine back the caller's
// preserved processor state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/failures.h"
#include "frame/host_functions.h"

namespace renderjobs {

// The caller's processor state that a called function must preserve and that
// a job body may change. The System V x86-64 convention preserves no vector
// register, so there is nothing to keep. The Windows x86-64 convention
// preserves XMM6-XMM15: the entries (frame/entry_win64.S) record them here
// before any compiled code runs, and abortForwarder puts them back.
#if defined(_WIN32)
struct SavedState {
    alignas(16) unsigned char xmm[10][16];  // XMM6 .. XMM15
};

struct JobFrame {
    JobFrame* next;  // head of the thread's chain when the entry began
    SavedState savedState;
};
#else
struct SavedState {};

struct JobFrame {
    JobFrame* next;  // head of the thread's chain when the entry began
    [[no_unique_address]] SavedState savedState;
};
#endif

#if defined(_WIN32)
// The layout frame/entry_win64.S writes and reads.
static_assert(offsetof(JobFrame, savedState) == 16 && sizeof(JobFrame) == 176);
#endif

// Puts the caller's state back, unlinks the failing entry's frame and hands
// both texts to the engine's abort function. Never returns. On Windows it is
// written in assembly around unlinkFailingFrame.
extern "C" [[noreturn]] void abortForwarder(const char* exceptionTypeName, const char* message);

// Unlinks the head frame of the calling thread's chain, the failing entry's,
// stores it in *failing and returns the engine's abort function.
extern "C" AbortFunction unlinkFailingFrame(JobFrame** failing);

struct EntryArguments {
    void* jobData;
    void* argsPtr;
    void* patchData;
    const ParallelSplit* ranges;
    int32_t jobIndex;
};

using JobEntry = void (*)(void* jobData, void* argsPtr, void* patchData, const ParallelSplit* ranges,
                          int32_t jobIndex);

// Push, run, pop: the whole of a job entry, in a frame the entry placed in its
// own stack frame. The accessor is asked afresh for the head slot at push and
// at pop.
//
// What the engine got wrong and the library can see fails first, once per
// entry: with no abort bound at all nothing can be reported and the entry
// traps; before burst.setup_extra the engine's abort hears of it, with no
// frame linked, and so does an accessor that answers no head slot; a null job
// data pointer fails through the abort slot like any failure of the job. Never inlined into the export, whose quoted
// name the assembler cannot take with a `.cold` part split off for those failures.
template <void (*Run)(const EntryArguments&)>
[[gnu::noinline]] void runJobEntry(JobFrame& frame, const EntryArguments& arguments) {
    if (engineAbort() == nullptr) [[unlikely]]
        __builtin_trap();
    if (gHostFunctions.frameChainAccessor == nullptr) [[unlikely]]
        failNotSetUp();
    JobFrame** head = gHostFunctions.frameChainAccessor();
    if (head == nullptr) [[unlikely]]
        failNoFrameChain();
    frame.next = *head;
    *head = &frame;
    if (arguments.jobData == nullptr) [[unlikely]]
        failNullArgument("jobData");
    Run(arguments);
    head = gHostFunctions.frameChainAccessor();
    *head = (*head)->next;
}

}  // namespace renderjobs
