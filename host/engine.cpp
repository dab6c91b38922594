// SPDX-License-Identifier: MIT
#include "engine.h"

#include <algorithm>
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "buffers.h"
#include "generators.h"
#include "transforms.h"

namespace host {

namespace {

// Plays the engine for a job entry running on the calling thread. callEntry publishes the worker,
// a jump target and a failure record through the thread-locals below; the functions the resolver
// hands out then find that worker, log their arguments, check them and answer. A failing check and
// the abort function both end in leaveEntry, which fills the record and jumps back into callEntry.
// This slot holds the head of the thread's frame chain, which callEntry puts back after a failure.
thread_local void* tHeadSlot = nullptr;
thread_local WorkerState* tWorker = nullptr;
// Where a worker's entry call resumes after a failure. On Windows there is no
// sigsetjmp: GCC's builtin pair leaves without unwinding, msvcrt's setjmp and
// longjmp unwind through the library's unwind data; an engine may do either.
struct JumpTarget {
#if defined(_WIN32)
    // GCC's builtin setjmp requires a buffer of five words.
    void* builtin[5];
    jmp_buf unwinding;
    bool unwind;
#else
    sigjmp_buf buffer;
#endif
};

// Non-null only while callEntry runs an entry on this thread, so null means there is nowhere to
// jump to.
thread_local JumpTarget* tJump = nullptr;
std::atomic<bool> gLeaveByUnwinding{false};
thread_local Failure* tFailure = nullptr;

// Guards gResolvedNames.
std::mutex gResolvedMutex;
std::vector<std::string> gResolvedNames;

std::atomic<bool> gHasRotationOverride{false};
Quaternion gRotationOverride{};

// Common end of both failure paths. It works only below a live callEntry frame on the same thread;
// without one it prints the failure and aborts the process.
[[noreturn]] void leaveEntry(const char* typeName, const char* message, bool raisedByEngine) {
    if (tJump == nullptr) {
        std::fprintf(stderr, "engine stand-in: failure outside a job: %s: %s\n", typeName, message);
        std::abort();
    }
    // The strings are copied into callEntry's record before the jump, because the message may sit
    // in a stack frame that the jump abandons, as checkAccess's buffer does.
    tFailure->typeName = typeName;
    tFailure->message = message;
    // The head must be read here: callEntry overwrites the slot once the jump lands.
    tFailure->headAtAbort = tHeadSlot;
    // A job frame starts with its `next` pointer.
    tFailure->nextOfHeadAtAbort = tHeadSlot != nullptr ? *static_cast<void**>(tHeadSlot) : nullptr;
    tFailure->raisedByEngine = raisedByEngine;
#if defined(_WIN32)
    // Each buffer can only be left by the longjmp that matches the setjmp which filled it, so the
    // choice comes from the target and not from the global flag.
    if (tJump->unwind)
        longjmp(tJump->unwinding, 1);
    __builtin_longjmp(tJump->builtin, 1);
#else
    siglongjmp(tJump->buffer, 1);
#endif
}

void burstAbort(const char* exceptionTypeName, const char* message) { leaveEntry(exceptionTypeName, message, false); }

void checkAccess(SafetyHandle* copy, bool write) {
    // Recording and noting the handle come before the test, so a check that raises still leaves
    // its trace in the worker.
    recordCall(write ? Call::CheckWrite : Call::CheckRead, copy->handleId, copy->version);
    if (tWorker != nullptr)
        tWorker->lastCheckedHandle = copy;
    const auto* record = reinterpret_cast<const SafetyRecord*>(copy->versionWord);
    if ((write ? record->write : record->read) == Permission::Raise) {
        // On the stack, not in a std::string: leaving by longjmp skips destructors.
        char message[96];
        // The temporary string is destroyed at the end of this statement, before the jump. The
        // longest possible text, with an eleven-character id, has 49 characters and so fits the
        // buffer.
        std::snprintf(message, sizeof message, "%s", engineCheckMessage(write, copy->handleId).c_str());
        raiseFromEngine(kEngineCheckException, message);
    }
}

void checkRead(SafetyHandle* copy) { checkAccess(copy, false); }
void checkWrite(SafetyHandle* copy) { checkAccess(copy, true); }

// Claims the next range of at most `chunk` indices before `end` from `next`.
bool claimRange(int64_t& next, int64_t end, int32_t chunk, Range* range) {
    // Looking before adding keeps the cursor from growing with each poll after the range has run
    // out.
    if (std::atomic_ref<int64_t>(next).load(std::memory_order_relaxed) >= end)
        return false;
    // Racing workers can all pass the test above, so the cursor may go past the end and the
    // claimed start is tested again. With next 96, end 100 and chunk 8, one worker gets 96 to 100
    // and the cursor becomes 104; a racing worker then claims 104 and gets nothing. Relaxed order
    // is enough to make claims disjoint, but it publishes no other data.
    const int64_t start = std::atomic_ref<int64_t>(next).fetch_add(chunk, std::memory_order_relaxed);
    if (start >= end)
        return false;
    *range = Range{static_cast<int32_t>(start), static_cast<int32_t>(std::min<int64_t>(start + chunk, end))};
    return true;
}

// The worker's own share first, then the others' in job-index order after its
// own, so that workers contend for a cursor only when they steal.
bool stealRange(ParallelSplit* split, int32_t jobIndex, Range* range) {
    // Without shares, all workers draw from one cursor.
    if (split->shares == nullptr)
        return claimRange(split->cursor, split->total, split->chunk, range);
    const int32_t count = split->shareCount;
    // A job index outside the shares starts at share 0. With four shares and index 2 the visiting
    // order is 2, 3, 0, 1.
    const int32_t own = jobIndex >= 0 && jobIndex < count ? jobIndex : 0;
    for (int32_t k = 0; k < count; ++k) {
        WorkerShare& share = split->shares[(own + k) % count];
        if (claimRange(share.next, share.end, split->chunk, range))
            return true;
    }
    return false;
}

uint8_t getWorkStealingRange(ParallelSplit* split, int32_t jobIndex, int32_t* begin, int32_t* end) {
    if (tWorker != nullptr)
        expectEntryArgument(split, tWorker->entryRanges, "GetWorkStealingRange: the split");
    Range range{0, 0};
    bool found = false;
    // A script replaces stealing entirely: when it is used up the answer is "none left", and the
    // split is not consulted.
    if (tWorker != nullptr && tWorker->scriptedRanges != nullptr) {
        if (tWorker->nextScripted < tWorker->scriptedRanges->size()) {
            range = (*tWorker->scriptedRanges)[tWorker->nextScripted++];
            found = true;
        }
    } else {
        found = stealRange(split, jobIndex, &range);
    }
    recordCall(Call::GetWorkStealingRange, range.begin, range.end, jobIndex);
    // With nothing left, the caller's begin and end stay untouched and only the return value
    // tells.
    if (found) {
        *begin = range.begin;
        *end = range.end;
    }
    return found ? 1 : 0;
}

void patchBufferMinMaxRanges(void* patchData, void* jobData, int32_t start, int32_t count) {
    if (tWorker != nullptr) {
        expectEntryArgument(patchData, tWorker->entryPatchData, "PatchBufferMinMaxRanges: the patch data");
        expectEntryArgument(jobData, tWorker->entryJobData, "PatchBufferMinMaxRanges: the job data");
    }
    recordCall(Call::PatchBufferMinMaxRanges, start, count);
    const auto* patch = static_cast<const PatchData*>(patchData);
    if (patch == nullptr)
        return;
    // The window's upper bound is inclusive: start 64 and count 32 give 64 to 95, and count 0
    // gives a maximum one below the minimum. The sum is unsigned so that extreme arguments wrap
    // instead of overflowing a signed integer.
    for (int k = 0; k < patch->count; ++k) {
        auto* buffer = reinterpret_cast<JobBuffer*>(static_cast<char*>(jobData) + patch->offsets[k]);
        buffer->minIndex = start;
        buffer->maxIndex = static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(count) - 1u);
    }
}

void matrixGetRotation(const Matrix4x4* matrix, Quaternion* result) {
    Fnv1a digest;
    digest.add(matrix, sizeof *matrix);
    // This must come before the result is written, since notZeroed inspects the bytes the caller
    // left there. Only the digest's low 32 bits fit the record.
    recordCall(Call::MatrixGetRotation, static_cast<int32_t>(digest.value), 0, notZeroed(result, sizeof *result));
    if (tWorker != nullptr)
        ++tWorker->matrixRotationCalls;
    *result = gHasRotationOverride.load(std::memory_order_acquire) ? gRotationOverride : rotationOfMatrix(*matrix);
}

// The stand-in's function for each engine function, by its id in the list.
constexpr auto kBurstAbort = &burstAbort;
constexpr auto kGetSortedToUserIndex = &transformArraySortedToUserIndex;
constexpr auto kGetSortedTransformAccess = &transformArraySortedAccess;
constexpr auto kGetWorkStealingRange = &getWorkStealingRange;
constexpr auto kPatchBufferMinMaxRanges = &patchBufferMinMaxRanges;
constexpr auto kGetPosition = &transformGetPosition;
constexpr auto kGetRotation = &transformGetRotation;
constexpr auto kGetLocalScale = &transformGetLocalScale;
constexpr auto kGetLocalToWorldMatrix = &transformGetLocalToWorldMatrix;
constexpr auto kCheckRead = &checkRead;
constexpr auto kCheckWrite = &checkWrite;
constexpr auto kMatrixGetRotation = &matrixGetRotation;

}  // namespace

// The macro pastes each list id onto "k", so an id added to the public list needs a constant of
// that name above or this table does not compile.
const std::array<EngineFunction, RENDERJOBS_ENGINE_FUNCTION_COUNT> kEngineFunctions = {{
#define HOST_ENGINE_FUNCTION(id, name) {RENDERJOBS_##name, reinterpret_cast<void*>(k##id)},
    RENDERJOBS_ENGINE_FUNCTIONS(HOST_ENGINE_FUNCTION)
#undef HOST_ENGINE_FUNCTION
}};

// constinit guarantees static initialisation, so other files can read it without a
// lazy-initialisation check.
thread_local constinit WorkerState* tRecordingWorker = nullptr;

PatchData::PatchData(const std::vector<size_t>& restrictedBuffers) {
    // Sixteen offsets fit; a seventeenth would write past the fixed array, so the process stops
    // here.
    if (restrictedBuffers.size() > kMaxBuffers) {
        std::fprintf(stderr, "engine stand-in: more than %d restricted buffers\n", kMaxBuffers);
        std::abort();
    }
    for (size_t offset : restrictedBuffers)
        offsets[count++] = static_cast<uint32_t>(offset);
}

[[noreturn]] void raiseFromEngine(const char* typeName, const char* message) { leaveEntry(typeName, message, true); }

WorkerState* currentWorker() { return tWorker; }

int32_t notZeroed(const void* value, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(value);
    for (size_t k = 0; k < size; ++k)
        if (bytes[k] != 0)
            return 1;
    return 0;
}

void expectEntryArgument(const void* given, const void* expected, const char* what) {
    // Compares addresses only, so null matches when the entry was handed null.
    if (given != expected)
        raiseFromEngine(kStandInMisuse, what);
}

std::string engineCheckMessage(bool write, int32_t handleId) {
    return std::string("The container ") + std::to_string(handleId) +
           (write ? " may not be written" : " may not be read") + " now.";
}

void* engineFunction(const char* name) {
    for (const EngineFunction& f : kEngineFunctions)
        if (std::strcmp(name, f.name) == 0)
            return f.function;
    return nullptr;
}

void* resolve(const char* name) {
    {
        std::lock_guard lock(gResolvedMutex);
        // Logged before the lookup, so unknown names and repeated requests appear too.
        gResolvedNames.emplace_back(name);
    }
    return engineFunction(name);
}

std::vector<std::string> resolvedNames() {
    std::lock_guard lock(gResolvedMutex);
    return gResolvedNames;
}

void clearResolvedNames() {
    std::lock_guard lock(gResolvedMutex);
    gResolvedNames.clear();
}

void*& headSlot() { return tHeadSlot; }
void** frameChainAccessor() { return &tHeadSlot; }

std::optional<Failure> callEntry(JobEntry entry, void* jobData, void* argsPtr, void* patchData, void* ranges,
                                 WorkerState& worker) {
    // The setjmp calls below must stay in this function, because a jump may only land in a frame
    // that is still active. Only the worker's entry pointers are set here; its recorded calls,
    // rotation count and script position carry on from earlier calls.
    void* volatile const headBefore = tHeadSlot;  // read back after a longjmp
    Failure failure;
    JumpTarget jump;
    worker.entryJobData = jobData;
    worker.entryArgs = argsPtr;
    worker.entryPatchData = patchData;
    worker.entryRanges = ranges;
    tWorker = &worker;
    tRecordingWorker = worker.recordCalls ? &worker : nullptr;
    tJump = &jump;
    tFailure = &failure;
    bool failed = false;
#if defined(_WIN32)
    // Read once per call, so a change made while the entry runs takes effect at the next call.
    jump.unwind = gLeaveByUnwinding.load(std::memory_order_relaxed);
    if (jump.unwind) {
        if (setjmp(jump.unwinding) == 0)
            entry(jobData, argsPtr, patchData, ranges, worker.jobIndex);
        else
            failed = true;
    } else if (__builtin_setjmp(jump.builtin) == 0) {
        entry(jobData, argsPtr, patchData, ranges, worker.jobIndex);
    } else {
        failed = true;
    }
#else
    // The zero leaves the signal mask unsaved, so the jump does not restore it.
    if (sigsetjmp(jump.buffer, 0) == 0)
        entry(jobData, argsPtr, patchData, ranges, worker.jobIndex);
    else
        failed = true;
#endif
    // Reset to null and not to earlier values, so an entry must not itself use callEntry on this
    // thread. The jump target and failure record are locals of this frame and must not stay
    // reachable after it returns.
    tWorker = nullptr;
    tRecordingWorker = nullptr;
    tJump = nullptr;
    tFailure = nullptr;
    if (!failed)
        return std::nullopt;
    // A failure raised by an engine check leaves the entry's frame linked; the
    // engine puts the chain back as it was before the call.
    tHeadSlot = headBefore;
    return failure;
}

void setAbortLeavesByUnwinding(bool unwind) { gLeaveByUnwinding.store(unwind, std::memory_order_relaxed); }

void setMatrixRotationOverride(std::optional<Quaternion> rotation) {
    // Written before the flag's release store, which pairs with the acquire load in
    // matrixGetRotation: a thread that sees the flag from this store also sees this value. An
    // empty argument only clears the flag.
    if (rotation)
        gRotationOverride = *rotation;
    gHasRotationOverride.store(rotation.has_value(), std::memory_order_release);
}

// The rotation part of a matrix: columns normalised to drop scale, then the
// largest-diagonal method, in double.
Quaternion rotationOfMatrix(const Matrix4x4& m) {
    double c[3][3];
    for (int j = 0; j < 3; ++j) {
        double x = m.c[j].x, y = m.c[j].y, z = m.c[j].z;
        double length = std::sqrt(x * x + y * y + z * z);
        // A zero-length column stays zero instead of dividing by zero.
        double inverse = length > 0.0 ? 1.0 / length : 0.0;
        c[j][0] = x * inverse;
        c[j][1] = y * inverse;
        c[j][2] = z * inverse;
    }
    // r(i, j): row i of column j.
    auto r = [&](int i, int j) { return c[j][i]; };
    double trace = r(0, 0) + r(1, 1) + r(2, 2);
    double x, y, z, w;
    // In each branch s is four times the magnitude of the component found from the diagonal, and
    // the others are divided by it. For a rotation, s is then at least 2, which keeps the division
    // accurate. A quarter turn about z has trace 1, so s is about 2.83 and both w and z come out
    // near 0.707.
    if (trace > 0.0) {
        double s = std::sqrt(trace + 1.0) * 2.0;
        w = 0.25 * s;
        x = (r(2, 1) - r(1, 2)) / s;
        y = (r(0, 2) - r(2, 0)) / s;
        z = (r(1, 0) - r(0, 1)) / s;
    } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
        double s = std::sqrt(1.0 + r(0, 0) - r(1, 1) - r(2, 2)) * 2.0;
        w = (r(2, 1) - r(1, 2)) / s;
        x = 0.25 * s;
        y = (r(0, 1) + r(1, 0)) / s;
        z = (r(0, 2) + r(2, 0)) / s;
    } else if (r(1, 1) > r(2, 2)) {
        double s = std::sqrt(1.0 + r(1, 1) - r(0, 0) - r(2, 2)) * 2.0;
        w = (r(0, 2) - r(2, 0)) / s;
        x = (r(0, 1) + r(1, 0)) / s;
        y = 0.25 * s;
        z = (r(1, 2) + r(2, 1)) / s;
    } else {
        // Ties end up here as well: an all-zero matrix gives s = 2 and the result (0, 0, 0.5, 0).
        double s = std::sqrt(1.0 + r(2, 2) - r(0, 0) - r(1, 1)) * 2.0;
        w = (r(1, 0) - r(0, 1)) / s;
        x = (r(0, 2) + r(2, 0)) / s;
        y = (r(1, 2) + r(2, 1)) / s;
        z = 0.25 * s;
    }
    return Quaternion{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w)};
}

}  // namespace host
