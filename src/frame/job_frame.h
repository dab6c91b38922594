// The per-thread chain of job frames. Every job entry links a frame placed in
// its own stack frame for the length of the call, so that a failure leaving
// through the abort slot can unlink it and hand the engine back the caller's
// preserved processor state.
#pragma once

#include <cstdint>

#include "frame/host_functions.h"

namespace renderjobs {

// The caller's processor state that a called function must preserve and that
// a job body may change. The System V x86-64 convention preserves no vector
// register, so there is nothing to keep here. A Windows x86-64 build keeps
// XMM6-XMM15 (ten 16-byte values), recorded on entry and put back by
// abortForwarder through a small assembly shim.
struct SavedState {};

struct JobFrame {
    JobFrame* next;  // head of the thread's chain when the entry began
    [[no_unique_address]] SavedState savedState;
};

inline void recordSavedState(SavedState&) {}
inline void restoreSavedState(const SavedState&) {}

// Puts the caller's state back, unlinks the failing entry's frame and hands
// both texts to the engine's abort function. Never returns.
[[noreturn]] void abortForwarder(const char* exceptionTypeName, const char* message);

struct EntryArguments {
    void* jobData;
    void* argsPtr;
    void* patchData;
    const ParallelSplit* ranges;
    int32_t jobIndex;
};

using JobEntry = void (*)(void* jobData, void* argsPtr, void* patchData, const ParallelSplit* ranges,
                          int32_t jobIndex);

// Push, run, pop: the whole of a job entry. The accessor is asked afresh for
// the head slot at push and at pop.
template <void (*Run)(const EntryArguments&)>
void runJobEntry(void* jobData, void* argsPtr, void* patchData, const ParallelSplit* ranges, int32_t jobIndex) {
    JobFrame frame;
    JobFrame** head = gHostFunctions.frameChainAccessor();
    frame.next = *head;
    *head = &frame;
    recordSavedState(frame.savedState);
    Run(EntryArguments{jobData, argsPtr, patchData, ranges, jobIndex});
    head = gHostFunctions.frameChainAccessor();
    *head = (*head)->next;
}

}  // namespace renderjobs
