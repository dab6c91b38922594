// SPDX-License-Identifier: MIT
// The engine as the library sees it: the resolver, the engine functions,
// the per-thread frame chain, and the abort path, which records the failure and
// jumps back to the worker that called the entry. Engine functions get no user
// pointer, so they reach the current worker through thread-local state.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records.h"

namespace host {

// The functions the library resolves, by name, in the order of the public
// header's list (RENDERJOBS_ENGINE_FUNCTIONS).
struct EngineFunction {
    const char* name;
    void* function;
};
extern const std::array<EngineFunction, RENDERJOBS_ENGINE_FUNCTION_COUNT> kEngineFunctions;

void* resolve(const char* name);
// Every name asked of the resolver since the last clear, in order.
std::vector<std::string> resolvedNames();
void clearResolvedNames();
// The function the resolver hands out for a name (null for an unknown name).
void* engineFunction(const char* name);

// The calling thread's frame chain head slot and its accessor.
void*& headSlot();
void** frameChainAccessor();

struct Failure {
    std::string typeName;
    std::string message;
    void* headAtAbort = nullptr;        // the head slot when the failure reached the engine
    void* nextOfHeadAtAbort = nullptr;  // the `next` of the frame it pointed to, if any
    bool raisedByEngine = false;        // by an engine check function rather than the abort slot
};

enum class Call : uint8_t {
    GetWorkStealingRange,
    PatchBufferMinMaxRanges,
    GetSortedToUserIndex,
    GetSortedTransformAccess,
    GetPosition,
    GetRotation,
    GetLocalScale,
    GetLocalToWorldMatrix,
    CheckRead,
    CheckWrite,
    MatrixGetRotation,
};

// Every argument of an engine call, as the library passed it:
// - GetWorkStealingRange: a, b the range handed out (0, 0 when none is left),
//   c the job index asked for;
// - PatchBufferMinMaxRanges: a, b the start and count;
// - CheckRead, CheckWrite: a, b the handle id and version of the copy;
// - GetPosition .. GetLocalToWorldMatrix: a the TransformAccess index, b how
//   many queries of that kind the transform had answered before;
// - MatrixGetRotation: a the FNV-1a digest of the matrix's 64 bytes.
// c of a query that fills a value (the four TransformAccess queries and
// MatrixGetRotation) is 1 when that value was not zeroed before the call.
// Pointer arguments that name what the engine handed the entry (the split,
// patch data, job data and transform array) are not recorded: the stand-in
// fails the call when they are not the entry's own (kStandInMisuse).
struct CallRecord {
    Call call;
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    bool operator==(const CallRecord&) const = default;
};

// The failure an engine call raises when the library hands it a pointer other
// than the one the engine handed the entry.
inline constexpr char kStandInMisuse[] = "EngineStandIn.ArgumentMismatch";

// What one worker sees of the engine during one entry call.
struct WorkerState {
    int32_t jobIndex = 0;
    bool recordCalls = false;
    std::vector<CallRecord> calls;
    // Calls of the engine's matrix rotation function.
    int64_t matrixRotationCalls = 0;
    // Ranges to hand out in order instead of stealing (tests), or null.
    const std::vector<Range>* scriptedRanges = nullptr;
    size_t nextScripted = 0;
    // Where the library's last safety check pointed the engine.
    const void* lastCheckedHandle = nullptr;
    // What the engine handed the current entry call, which the library must
    // pass back to the engine's functions (set by callEntry).
    const void* entryJobData = nullptr;
    const void* entryArgs = nullptr;
    const void* entryPatchData = nullptr;
    const void* entryRanges = nullptr;
};

// The engine's patch data: the JobBuffer offsets, within the job data, whose
// windows PatchBufferMinMaxRanges narrows. A fixed array: the patch runs once
// per range, or once per element for transforms, and must stay cheap.
struct PatchData {
    static constexpr int kMaxBuffers = 16;
    uint32_t offsets[kMaxBuffers]{};
    int count = 0;

    PatchData() = default;
    explicit PatchData(const std::vector<size_t>& restrictedBuffers);
};

// The worker whose calls are being recorded on this thread, or null: tested on
// every engine call, so a run that records nothing pays one load.
extern thread_local constinit WorkerState* tRecordingWorker;

// For engine functions defined elsewhere in the stand-in.
inline void recordCall(Call call, int32_t a, int32_t b, int32_t c = 0) {
    if (WorkerState* worker = tRecordingWorker; worker != nullptr) [[unlikely]]
        worker->calls.push_back(CallRecord{call, a, b, c});
}
// The worker whose entry call runs on this thread, or null outside one.
WorkerState* currentWorker();
// 1 when the bytes a query is to fill are not all zero: the library zeroes
// them before the call.
int32_t notZeroed(const void* value, size_t size);
// Fails the call with kStandInMisuse unless `given` is what the engine handed
// the entry (`expected`); `what` names the function and argument.
void expectEntryArgument(const void* given, const void* expected, const char* what);
// Raises an engine failure of the stand-in's own on the calling worker. The
// caller must hold nothing with a destructor: the worker is reached by longjmp.
[[noreturn]] void raiseFromEngine(const char* typeName, const char* message);

// Calls a job entry on this thread as a worker of the engine would; returns the
// failure if the entry left through the engine's abort. The head slot is what it
// was before the call in either case.
std::optional<Failure> callEntry(JobEntry entry, void* jobData, void* argsPtr, void* patchData, void* ranges,
                                 WorkerState& worker);

// How the abort leaves the entry on Windows: by GCC's builtin longjmp, which
// unwinds nothing (the default), or by msvcrt's longjmp, which unwinds through
// the library's frames. Elsewhere the abort always uses siglongjmp.
void setAbortLeavesByUnwinding(bool unwind);

// The engine's rotation of a matrix, or a fixed answer for tests. Calls are
// counted per worker (WorkerState::matrixRotationCalls).
void setMatrixRotationOverride(std::optional<Quaternion> rotation);
Quaternion rotationOfMatrix(const Matrix4x4& m);

// The texts the engine's own check functions raise with.
inline constexpr char kEngineCheckException[] = "System.InvalidOperationException";
std::string engineCheckMessage(bool write, int32_t handleId);

}  // namespace host
