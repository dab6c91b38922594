// SPDX-License-Identifier: MIT
// The one process-wide table of engine functions, bound by name. A slot belongs
// to a name, not to a job: every host-binding export that resolves a name writes
// its slot again, and every job calls the function through that slot.
#pragma once

#include <cstdint>

#include "engine/records.h"
#include "renderjobs.h"

namespace renderjobs {

struct JobFrame;

// One slot per engine function of the public header's list, in its order.
enum HostFunction : int {
#define RENDERJOBS_SLOT(id, name) k##id,
    RENDERJOBS_ENGINE_FUNCTIONS(RENDERJOBS_SLOT)
#undef RENDERJOBS_SLOT
        kHostFunctionCount,
};

// The names the resolver is asked for, by slot.
inline constexpr const char* kHostFunctionNames[kHostFunctionCount] = {
#define RENDERJOBS_SLOT_NAME(id, name) RENDERJOBS_##name,
    RENDERJOBS_ENGINE_FUNCTIONS(RENDERJOBS_SLOT_NAME)
#undef RENDERJOBS_SLOT_NAME
};

// The slot of a name the resolver is asked for. A name outside the list does
// not build: the search reads past the end of the names, which no constant
// evaluation allows.
consteval HostFunction slotNamed(const char* name) {
    int slot = 0;
    for (;; ++slot) {
        const char* a = kHostFunctionNames[slot];
        const char* b = name;
        while (*a != 0 && *a == *b)
            ++a, ++b;
        if (*a == *b)
            return static_cast<HostFunction>(slot);
    }
}

using Resolver = void* (*)(const char* name);
using AbortFunction = void (*)(const char* exceptionTypeName, const char* message);
using FrameChainAccessor = JobFrame** (*)();
using SafetyCheckFunction = void (*)(AtomicSafetyHandle* handleCopy);
// Nonzero low byte: a new range [*begin, *end) was written.
using GetWorkStealingRangeFunction = uint8_t (*)(const ParallelSplit* ranges, int32_t jobIndex, int32_t* begin,
                                                 int32_t* end);
using PatchFunction = void (*)(void* patchData, void* jobData, int32_t start, int32_t count);
using GetSortedToUserIndexFunction = const int32_t* (*)(void* transformArray);
using GetSortedTransformAccessFunction = const TransformAccess* (*)(void* transformArray);
using GetFloat3Function = void (*)(const TransformAccess* access, Float3* result);
using GetQuaternionFunction = void (*)(const TransformAccess* access, Quaternion* result);
using GetMatrixFunction = void (*)(const TransformAccess* access, Matrix4x4* result);
using MatrixGetRotationFunction = void (*)(const Matrix4x4* matrix, Quaternion* result);

struct HostFunctionTable {
    void* engine[kHostFunctionCount];  // slot kBurstAbort is the abort slot
    FrameChainAccessor frameChainAccessor;
    AbortFunction wrappedAbort;
};

// Zero-initialised storage: every slot null at load, no constructor runs.
extern constinit HostFunctionTable gHostFunctions;

// Fails through the abort slot, naming the engine function whose slot is null:
// the resolver answered null for its name, or the engine never bound a job
// that asks for it.
[[noreturn]] void failUnbound(HostFunction slot);

// The engine function in a slot other than the abort slot. A null slot fails
// when the library would call the function, and only then: one test of a value
// already loaded, beside an indirect call into the engine.
template <typename Function>
inline Function hostFunction(HostFunction slot) {
    void* function = gHostFunctions.engine[slot];
    if (function == nullptr) [[unlikely]]
        failUnbound(slot);
    return reinterpret_cast<Function>(function);
}

// The engine's own abort function: the one the forwarder wraps once
// burst.setup_extra has run, else the abort slot's. Null while none is bound.
AbortFunction engineAbort();

}  // namespace renderjobs
