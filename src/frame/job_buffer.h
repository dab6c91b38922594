// Engine-owned arrays as the job data describes them, and the checks that run
// before every element access: bounds check of the index against the index
// window, then the read or write check of the safety record, then the access.
// The passing path is inline; every failure leaves through an out-of-line
// routine of frame/failures.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame/failures.h"

namespace renderjobs {

struct AtomicSafetyHandle {
    int32_t* versionWord;  // the engine's version word, changed by the engine
    int32_t version;
    int32_t handleId;
};
static_assert(sizeof(AtomicSafetyHandle) == 16);
static_assert(offsetof(AtomicSafetyHandle, versionWord) == 0);
static_assert(offsetof(AtomicSafetyHandle, version) == 8);
static_assert(offsetof(AtomicSafetyHandle, handleId) == 12);

struct JobBuffer {
    void* elements;
    int32_t length;    // only enters failure messages
    int32_t minIndex;  // [minIndex, maxIndex]: what the current run may access
    int32_t maxIndex;
    uint8_t engineOwned0[4];
    AtomicSafetyHandle safety;
    uint8_t engineOwned1[8];
};
static_assert(sizeof(JobBuffer) == 48);
static_assert(offsetof(JobBuffer, elements) == 0);
static_assert(offsetof(JobBuffer, length) == 8);
static_assert(offsetof(JobBuffer, minIndex) == 12);
static_assert(offsetof(JobBuffer, maxIndex) == 16);
static_assert(offsetof(JobBuffer, safety) == 24);
static_assert(std::is_trivially_copyable_v<JobBuffer>);

// Bits 1 and 2 of the version word do not matter for reading, bits 0 and 2 not
// for writing.
inline constexpr uint32_t kReadVersionMask = 0xFFFFFFF9u;
inline constexpr uint32_t kWriteVersionMask = 0xFFFFFFFAu;

inline void checkBounds(const JobBuffer& buffer, int32_t index) {
    if (index < buffer.minIndex || index > buffer.maxIndex) [[unlikely]]
        failBounds(buffer, index);
}

// The word is the engine's and may change between checks: load it afresh,
// with a plain load, every time.
inline bool versionMatches(const AtomicSafetyHandle& safety, uint32_t mask) {
    uint32_t word = static_cast<uint32_t>(*static_cast<const volatile int32_t*>(safety.versionWord));
    return (word & mask) == static_cast<uint32_t>(safety.version);
}

inline void checkRead(const JobBuffer& buffer) {
    if (!versionMatches(buffer.safety, kReadVersionMask)) [[unlikely]]
        askEngineToRead(buffer.safety);
}

inline void checkWrite(const JobBuffer& buffer) {
    if (!versionMatches(buffer.safety, kWriteVersionMask)) [[unlikely]]
        askEngineToWrite(buffer.safety);
}

template <typename T>
inline T* elementAddress(const JobBuffer& buffer, int32_t index) {
    return reinterpret_cast<T*>(static_cast<char*>(buffer.elements) +
                                static_cast<ptrdiff_t>(index) * static_cast<ptrdiff_t>(sizeof(T)));
}

// Bounds check, read check, then a reference to element `index` for reading.
template <typename T>
inline const T& readElement(const JobBuffer& buffer, int32_t index) {
    checkBounds(buffer, index);
    checkRead(buffer);
    return *elementAddress<const T>(buffer, index);
}

// Bounds check, write check, then a reference to element `index` for writing.
template <typename T>
inline T& writeElement(const JobBuffer& buffer, int32_t index) {
    checkBounds(buffer, index);
    checkWrite(buffer);
    return *elementAddress<T>(buffer, index);
}

}  // namespace renderjobs
