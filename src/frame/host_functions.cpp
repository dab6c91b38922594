// SPDX-License-Identifier: MIT
#include "frame/host_functions.h"

#include "frame/job_frame.h"

namespace renderjobs {

constinit HostFunctionTable gHostFunctions{};

AbortFunction engineAbort() {
    void* slot = gHostFunctions.engine[kBurstAbort];
    // The forwarder in the slot means the engine's function sits in wrappedAbort; returning the
    // forwarder would unlink a frame never linked.
    if (slot == reinterpret_cast<void*>(&abortForwarder))
        return gHostFunctions.wrappedAbort;
    return reinterpret_cast<AbortFunction>(slot);
}

}  // namespace renderjobs
