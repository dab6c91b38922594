// SPDX-License-Identifier: MIT
// Engine-owned arrays for tests, benchmarks and the scene: exactly sized
// storage (so AddressSanitizer sees any stray access), a safety record with a
// version word, and JobBuffer descriptions over them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "records.h"

namespace host {

enum class Permission : uint8_t { Allow, Raise };

// The word must stay first: the handle's versionWord points at it, and the
// engine's check functions find the record through that pointer.
struct SafetyRecord {
    int32_t word;
    Permission read = Permission::Allow;
    Permission write = Permission::Allow;
};

int32_t nextHandleId();

template <typename T>
class HostArray {
public:
    HostArray() : HostArray(0) {}
    explicit HostArray(size_t count, const T& fill = T{}) : values_(count, fill) {}
    HostArray(std::initializer_list<T> values) : values_(values) {}

    // The whole array as its window.
    JobBuffer buffer() const { return buffer(0, length() - 1); }
    JobBuffer buffer(int32_t minIndex, int32_t maxIndex) const {
        JobBuffer b{};
        b.elements = const_cast<T*>(values_.data());
        b.length = length();
        b.minIndex = minIndex;
        b.maxIndex = maxIndex;
        b.safety = SafetyHandle{&safety_->word, version_, handleId_};
        return b;
    }

    int32_t length() const { return static_cast<int32_t>(values_.size()); }
    T& operator[](size_t i) { return values_[i]; }
    const T& operator[](size_t i) const { return values_[i]; }
    std::vector<T>& values() { return values_; }
    const std::vector<T>& values() const { return values_; }
    SafetyRecord& safety() { return *safety_; }
    int32_t version() const { return version_; }
    int32_t handleId() const { return handleId_; }

private:
    std::vector<T> values_;
    int32_t handleId_ = nextHandleId();
    // Bits 0-2 clear, like a fresh container.
    int32_t version_ = static_cast<int32_t>(static_cast<uint32_t>(handleId_) << 4);
    std::unique_ptr<SafetyRecord> safety_ = std::make_unique<SafetyRecord>(SafetyRecord{version_});
};

}  // namespace host
