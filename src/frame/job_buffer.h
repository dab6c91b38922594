// SPDX-License-Identifier: MIT
// Engine-owned arrays as the job data describes them, and the checks that run
// before every element access: bounds check of the index against the index
// window, then the read or write check of the safety record, then the access.
// The passing path is inline; every failure leaves through an out-of-line
// routine of frame/failures.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/failures.h"
#include "engine/records.h"

namespace renderjobs {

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
