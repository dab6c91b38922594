// SPDX-License-Identifier: MIT
#include "frame/job_frame.h"

namespace renderjobs {

extern "C" AbortFunction unlinkFailingFrame(JobFrame** failing) {
    // The head is dereferenced untested, so a frame must be linked. Only that one is removed: if
    // entry B ran inside entry A, A's frame becomes the head again.
    JobFrame** head = gHostFunctions.frameChainAccessor();
    *failing = *head;
    *head = (*head)->next;
    return gHostFunctions.wrappedAbort;
}

#if !defined(_WIN32)
// Nothing to put back (see SavedState).
extern "C" [[noreturn]] void abortForwarder(const char* exceptionTypeName, const char* message) {
    JobFrame* failing;
    const AbortFunction abort = unlinkFailingFrame(&failing);
    abort(exceptionTypeName, message);
    __builtin_trap();
}
#endif

}  // namespace renderjobs
