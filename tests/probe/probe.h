// SPDX-License-Identifier: MIT
// Records shared by the probe entries (built into a test-only copy of the
// library) and the tests that drive them.
#pragma once

#include <cstdint>

#include "renderjobs.h"

namespace probe {

// What a probe body saw at one index.
struct Event {
    int32_t index;
    int32_t minIndex;  // the probe window at that moment
    int32_t maxIndex;
    int32_t unused;
    uint8_t access[16];  // the TransformAccess copy (transform probe only)
};

// Job data of the three wrapper probes.
struct WrapperData {
    uint8_t window[48];  // a JobBuffer the engine may restrict
    Event* events;
    int32_t* eventCount;
    int32_t queryPosition;  // transform probe: query the position at every element
    int32_t unused;
};

enum Operation : int32_t { kRead, kWrite, kTransformAccess };

// Job data of the check probe: one operation on one buffer.
struct CheckData {
    uint8_t buffer[48];  // a JobBuffer of int32
    int32_t index;
    int32_t operation;
    int32_t* completed;  // set to 1 once the operation passed
};

}  // namespace probe

namespace probe {

// The library's table of bound functions, as "probe.hostFunctions" shows it.
struct HostFunctionSlots {
    void* engine[RENDERJOBS_ENGINE_FUNCTION_COUNT];
    void* frameChainAccessor;
    void* wrappedAbort;
};

}  // namespace probe
