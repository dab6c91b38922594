#include "frame/job_frame.h"

namespace renderjobs {

[[noreturn]] void abortForwarder(const char* exceptionTypeName, const char* message) {
    JobFrame** head = gHostFunctions.frameChainAccessor();
    JobFrame* failing = *head;
    restoreSavedState(failing->savedState);
    *head = failing->next;
    gHostFunctions.wrappedAbort(exceptionTypeName, message);
    __builtin_trap();
}

}  // namespace renderjobs
