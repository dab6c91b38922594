// SPDX-License-Identifier: MIT
// A simulated transform hierarchy behind the engine's TransformAccess: a
// sorted order that differs from the user order, readings that may change from
// one query to the next, and invalid (null-hierarchy) entries on demand.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "records.h"

namespace host {

// A script of readings for one transform: query n of a kind (counted from the
// last resetQueries) answers readings[min(n, size - 1)].
struct TransformReadings {
    std::vector<Float3> positions{Float3{0, 0, 0}};
    std::vector<Quaternion> rotations{Quaternion{0, 0, 0, 1}};
    std::vector<Float3> scales{Float3{1, 1, 1}};
    std::vector<Matrix4x4> localToWorlds{Matrix4x4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}};
};

enum Query : int { kPositionQuery, kRotationQuery, kScaleQuery, kLocalToWorldQuery, kQueryKinds };

// The readings of one kind for every transform, flat: a transform's readings
// lie side by side in `values`, so that a query costs two look-ups and no
// pointer chase, as an engine's would.
template <typename T>
class ReadingsOfKind {
public:
    ReadingsOfKind(int32_t count, const T& initial)
        : values_(static_cast<size_t>(count), initial), slots_(static_cast<size_t>(count)) {
        for (int32_t u = 0; u < count; ++u)
            slots_[static_cast<size_t>(u)] = Slot{u, 1};
    }

    // Reading n of transform `user`, n counted from 0.
    T& at(int32_t user, int32_t n = 0) {
        const Slot slot = slots_[static_cast<size_t>(user)];
        return values_[static_cast<size_t>(slot.start + (n < slot.count ? n : slot.count - 1))];
    }
    // Replaces the transform's readings: in place when they fit, else at the end.
    void set(int32_t user, const std::vector<T>& readings);

private:
    struct Slot {
        int32_t start;
        int32_t count;
    };
    std::vector<T> values_;
    std::vector<Slot> slots_;
};

class TransformArray {
public:
    // Sorted position s holds user index sortedToUser[s]; by default a fixed
    // shuffle, so that sorted and user order differ.
    explicit TransformArray(int32_t count);

    int32_t count() const { return static_cast<int32_t>(queries_.size()); }
    void setReadings(int32_t user, const TransformReadings& readings);
    ReadingsOfKind<Float3> positions;
    ReadingsOfKind<Quaternion> rotations;
    ReadingsOfKind<Float3> scales;
    ReadingsOfKind<Matrix4x4> localToWorlds;

    void setSortedToUser(std::vector<int32_t> sortedToUser);
    const std::vector<int32_t>& sortedToUser() const { return sortedToUser_; }
    // Makes the entry at sorted position s invalid (null hierarchy).
    void invalidate(int32_t sortedPosition);

    std::array<int32_t, kQueryKinds> queries(int32_t user) const { return queries_[static_cast<size_t>(user)]; }
    uint8_t lastReadOnlyFlag(int32_t user) const { return lastReadOnly_[static_cast<size_t>(user)]; }
    void resetQueries();

    // The TransformJobArgs of a run over this array.
    TransformJobArgs args(int32_t readOnly) { return TransformJobArgs{this, readOnly, 0}; }

    // Engine side of a query: counts it and writes the reading it is due.
    template <typename T>
    void answer(const TransformAccess& access, Query kind, ReadingsOfKind<T>& readings, T* result);
    const int32_t* sortedToUserData() const { return sortedToUser_.data(); }
    const TransformAccess* sortedAccessData() const { return sortedAccess_.data(); }

private:
    std::vector<std::array<int32_t, kQueryKinds>> queries_;
    std::vector<uint8_t> lastReadOnly_;
    std::vector<int32_t> sortedToUser_;
    std::vector<TransformAccess> sortedAccess_;
};

// The engine functions behind the names the library binds.
const int32_t* transformArraySortedToUserIndex(void* transformArray);
const TransformAccess* transformArraySortedAccess(void* transformArray);
void transformGetPosition(const TransformAccess* access, Float3* result);
void transformGetRotation(const TransformAccess* access, Quaternion* result);
void transformGetLocalScale(const TransformAccess* access, Float3* result);
void transformGetLocalToWorldMatrix(const TransformAccess* access, Matrix4x4* result);

}  // namespace host
