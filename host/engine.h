// The engine as the library sees it: the resolver, the twelve engine functions,
// the per-thread frame chain, and the abort path, which records the failure and
// jumps back to the worker that called the entry. Engine functions get no user
// pointer, so they reach the current worker through thread-local state.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records.h"

namespace host {

// The twelve names the library resolves, numbered as in its binding lists.
extern const char* const kEngineFunctionNames[12];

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
    void* headAtAbort = nullptr;  // the head slot when the failure reached the engine
    void* nextOfHeadAtAbort = nullptr;  // the `next` of the frame it pointed to, if any
    bool raisedByEngine = false;  // by an engine check function rather than the abort slot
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

// a and b: begin and end of a range handed out (0, 0 when none is left), start
// and count of a patch, handle id and version of a safety check, the
// TransformAccess index of a query.
struct CallRecord {
    Call call;
    int32_t a = 0;
    int32_t b = 0;
    bool operator==(const CallRecord&) const = default;
};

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
inline void recordCall(Call call, int32_t a, int32_t b) {
    if (WorkerState* worker = tRecordingWorker; worker != nullptr) [[unlikely]]
        worker->calls.push_back(CallRecord{call, a, b});
}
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
