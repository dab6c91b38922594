// SPDX-License-Identifier: MIT
// Every failure the library raises. Each routine builds its message on its own
// stack and leaves through the abort slot; none returns. They live out of line
// so the per-index code keeps only a compare and a branch.
#pragma once

#include <cstdint>

#include "engine/records.h"
#include "frame/host_functions.h"

namespace renderjobs {

inline constexpr char kIndexOutOfRange[] = "System.IndexOutOfRangeException";
inline constexpr char kNullReference[] = "System.NullReferenceException";
inline constexpr char kArgumentNull[] = "System.ArgumentNullException";
inline constexpr char kInvalidOperation[] = "System.InvalidOperationException";
inline constexpr char kEntryPointNotFound[] = "System.EntryPointNotFoundException";
inline constexpr char kNotSetUp[] = "burst.setup_extra was not called before this job entry";
inline constexpr char kNoFrameChain[] =
    "The frame chain accessor returned null: there is no chain to link this job entry's frame into";
inline constexpr char kInvalidTransformAccess[] =
    "The TransformAccess is not valid and points to an invalid hierarchy";
inline constexpr char kRestrictedRangeExplanation[] =
    "ReadWriteBuffers are restricted to only read & write the element at the job index. "
    "You can use double buffering strategies to avoid race conditions due to reading & "
    "writing in parallel to the same elements from a job.";
static_assert(sizeof(kRestrictedRangeExplanation) - 1 == 217);

// Capacities in characters, a NUL behind them. With int32 pieces of at most
// eleven characters no message is ever cut.
inline constexpr int kIndexMessageCapacity = 59;
inline constexpr int kRestrictedLineCapacity = 110;
inline constexpr int kViewMessageCapacity = 40;
// The misuse messages: a parameter name, an engine function's name.
inline constexpr int kNullArgumentMessageCapacity = 80;
inline constexpr int kUnboundMessageCapacity = 240;
inline constexpr int kStaticsMessageCapacity = 100;

// Appends text and int32 pieces into a fixed buffer, dropping whatever no longer
// fits the capacity.
class MessageBuilder {
public:
    MessageBuilder(char* storage, int capacity) : text_(storage), capacity_(capacity) {}

    MessageBuilder& append(const char* piece);
    MessageBuilder& append(int32_t value);
    void extendCapacity(int extra) { capacity_ += extra; }
    // Stores the NUL and returns the text.
    const char* finish();

private:
    char* text_;
    int capacity_;
    int size_ = 0;
};

[[noreturn]] void failBounds(const JobBuffer& buffer, int32_t index);
[[noreturn]] void failViewIndex(int32_t view);
[[noreturn]] void failInvalidTransformAccess();
[[noreturn]] void failMissingArgument();
// "Value cannot be null. (Parameter '<parameter>')".
[[noreturn]] void failNullArgument(const char* parameter);
// A job entry before burst.setup_extra: no frame is linked, so the engine's own
// abort gets the failure. With no abort bound at all, traps.
[[noreturn]] void failNotSetUp();
// The accessor gave no head slot: no frame is linked, the engine's own abort
// gets the failure.
[[noreturn]] void failNoFrameChain();
// A job entry whose static initialiser `staticsExport` never ran, so that the
// job's statics are still zero.
[[noreturn]] void failStaticsNotRun(const char* staticsExport);
// An engine function answered null where the library needs an array.
[[noreturn]] void failEngineReturnedNull(HostFunction slot);

// Version mismatch: hand a 16-byte copy of the handle to the engine's check,
// which raises its own failure or returns to let the access go ahead.
void askEngineToRead(const AtomicSafetyHandle& safety);
void askEngineToWrite(const AtomicSafetyHandle& safety);

}  // namespace renderjobs
