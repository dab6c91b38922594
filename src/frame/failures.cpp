// SPDX-License-Identifier: MIT
#include "frame/failures.h"

#include "frame/host_functions.h"
#include "frame/job_buffer.h"

namespace renderjobs {

// Copying stops at the piece's NUL or at a full text, whichever comes first. The NUL is not
// copied, because later pieces continue at size_ and finish() ends the text.
MessageBuilder& MessageBuilder::append(const char* piece) {
    for (; *piece != '\0' && size_ < capacity_; ++piece)
        text_[size_++] = *piece;
    return *this;
}

MessageBuilder& MessageBuilder::append(int32_t value) {
    // Work on the magnitude as unsigned so that -2147483648 is written in full.
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        // Unsigned subtraction wraps, so it is defined for every value: -2147483648 becomes
        // 2147483648, which a negated int32_t could not hold.
        magnitude = 0u - magnitude;
        if (size_ < capacity_)
            text_[size_++] = '-';
    }
    // Ten digits hold any 32-bit magnitude; the sign has already gone straight into the text.
    char digits[10];
    int count = 0;
    // The body runs once even for 0, which is thus written as "0". Digits come lowest first: 120
    // is stored as 0, 2, 1, and the loop below copies them from the back.
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0u);
    while (count > 0 && size_ < capacity_)
        text_[size_++] = digits[--count];
    return *this;
}

// The NUL may land at index capacity_, so the storage must be one character larger than the
// capacity.
const char* MessageBuilder::finish() {
    text_[size_] = '\0';
    return text_;
}

namespace {

// Calls the abort slot; never returns. With no abort bound, nothing can be
// reported; and the engine's abort never returns. In either case stopping here
// is the only safe way out.
[[noreturn]] void callAbortSlot(const char* exceptionTypeName, const char* message) {
    // Once burst.setup_extra has run, this slot holds abortForwarder, which unlinks the head
    // frame, so the failing entry's frame must be linked by then.
    const auto abort = reinterpret_cast<AbortFunction>(gHostFunctions.engine[kBurstAbort]);
    if (abort != nullptr)
        abort(exceptionTypeName, message);
    __builtin_trap();
}

}  // namespace

[[gnu::cold, gnu::noinline]] void failBounds(const JobBuffer& buffer, int32_t index) {
    // The subtraction is done unsigned so that no length can overflow it. An empty buffer with the
    // window 0 to -1 counts as whole.
    bool wholeWindow =
        buffer.minIndex == 0 && buffer.maxIndex == static_cast<int32_t>(static_cast<uint32_t>(buffer.length) - 1u);
    // With length 16 and window 4 to 7, index 9 gets the restricted message, while index 16 gets
    // the Length message below. A negative index under a narrowed window is reported as restricted
    // too.
    if (index < buffer.length && !wholeWindow) {
        char text[kRestrictedLineCapacity + sizeof(kRestrictedRangeExplanation)];
        // The first line may fill only its own 110 characters, which keeps room for the
        // explanation. Raising the capacity by 217 afterwards gives 327 in an array of 328, the
        // last one for the NUL.
        MessageBuilder message(text, kRestrictedLineCapacity);
        message.append("Index ").append(index).append(" is out of restricted IJobParallelFor range [");
        message.append(buffer.minIndex).append("...").append(buffer.maxIndex);
        message.append("] in ReadWriteBuffer.\n");
        message.extendCapacity(sizeof(kRestrictedRangeExplanation) - 1);
        message.append(kRestrictedRangeExplanation);
        callAbortSlot(kIndexOutOfRange, message.finish());
    }
    char text[kIndexMessageCapacity + 1];
    MessageBuilder message(text, kIndexMessageCapacity);
    message.append("Index ").append(index).append(" is out of range of '").append(buffer.length).append("' Length.");
    callAbortSlot(kIndexOutOfRange, message.finish());
}

[[gnu::cold, gnu::noinline]] void failViewIndex(int32_t view) {
    char text[kViewMessageCapacity + 1];
    MessageBuilder message(text, kViewMessageCapacity);
    message.append("Index ").append(view).append(" is out of range of 2.");
    callAbortSlot(kIndexOutOfRange, message.finish());
}

[[gnu::cold, gnu::noinline]] void failInvalidTransformAccess() {
    callAbortSlot(kNullReference, kInvalidTransformAccess);
}

[[gnu::cold, gnu::noinline]] void failMissingArgument() { callAbortSlot(kArgumentNull, ""); }

[[gnu::cold, gnu::noinline]] void failNullArgument(const char* parameter) {
    char text[kNullArgumentMessageCapacity + 1];
    MessageBuilder message(text, kNullArgumentMessageCapacity);
    message.append("Value cannot be null. (Parameter '").append(parameter).append("')");
    callAbortSlot(kArgumentNull, message.finish());
}

[[gnu::cold, gnu::noinline]] void failUnbound(HostFunction slot) {
    char text[kUnboundMessageCapacity + 1];
    MessageBuilder message(text, kUnboundMessageCapacity);
    message.append("The engine function '").append(kHostFunctionNames[slot]);
    message.append("' is not bound: the resolver answered null for it, or no job that asks for it was bound.");
    callAbortSlot(kEntryPointNotFound, message.finish());
}

namespace {

// For failures found before the entry's frame is linked: straight to the
// engine's own abort, past the forwarder, which would unlink a frame that is
// not there.
[[noreturn]] void callEngineAbort(const char* exceptionTypeName, const char* message) {
    // Without setup this is the abort slot's own function; after it, the wrapped one.
    const AbortFunction abort = engineAbort();
    if (abort != nullptr)
        abort(exceptionTypeName, message);
    __builtin_trap();
}

}  // namespace

[[gnu::cold, gnu::noinline]] void failNotSetUp() { callEngineAbort(kInvalidOperation, kNotSetUp); }

[[gnu::cold, gnu::noinline]] void failNoFrameChain() { callEngineAbort(kInvalidOperation, kNoFrameChain); }

// Unlike the two failures above, this one takes the abort slot, so it belongs inside a running
// job, after runJobEntry has linked the frame.
[[gnu::cold, gnu::noinline]] void failStaticsNotRun(const char* staticsExport) {
    char text[kStaticsMessageCapacity + 1];
    MessageBuilder message(text, kStaticsMessageCapacity);
    message.append(staticsExport).append(" was not called before this job entry");
    callAbortSlot(kInvalidOperation, message.finish());
}

[[gnu::cold, gnu::noinline]] void failEngineReturnedNull(HostFunction slot) {
    char text[kUnboundMessageCapacity + 1];
    MessageBuilder message(text, kUnboundMessageCapacity);
    message.append("The engine function '").append(kHostFunctionNames[slot]).append("' returned null.");
    callAbortSlot(kNullReference, message.finish());
}

namespace {

void askEngine(HostFunction check, const AtomicSafetyHandle& safety) {
    // The check takes a non-const pointer, so whatever it writes stays in this copy and the job's
    // record is unchanged.
    AtomicSafetyHandle copy = safety;
    hostFunction<SafetyCheckFunction>(check)(&copy);
}

}  // namespace

[[gnu::cold, gnu::noinline]] void askEngineToRead(const AtomicSafetyHandle& safety) { askEngine(kCheckRead, safety); }

[[gnu::cold, gnu::noinline]] void askEngineToWrite(const AtomicSafetyHandle& safety) {
    askEngine(kCheckWrite, safety);
}

}  // namespace renderjobs
