// A simulated transform hierarchy behind the engine's TransformAccess: a
// sorted order that differs from the user order, readings that may change from
// one query to the next, and invalid (null-hierarchy) entries on demand.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "records.h"

namespace host {

// Query n of a kind (counted from the last resetQueries) answers
// readings[min(n, size - 1)].
struct TransformReadings {
    std::vector<Float3> positions{Float3{0, 0, 0}};
    std::vector<Quaternion> rotations{Quaternion{0, 0, 0, 1}};
    std::vector<Float3> scales{Float3{1, 1, 1}};
    std::vector<Matrix4x4> localToWorlds{Matrix4x4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}};
};

enum Query : int { kPositionQuery, kRotationQuery, kScaleQuery, kLocalToWorldQuery, kQueryKinds };

class TransformArray {
public:
    // Sorted position s holds user index sortedToUser[s]; by default a fixed
    // shuffle, so that sorted and user order differ.
    explicit TransformArray(int32_t count);

    int32_t count() const { return static_cast<int32_t>(transforms_.size()); }
    TransformReadings& readings(int32_t user) { return transforms_[static_cast<size_t>(user)].readings; }
    void setSortedToUser(std::vector<int32_t> sortedToUser);
    const std::vector<int32_t>& sortedToUser() const { return sortedToUser_; }
    // Makes the entry at sorted position s invalid (null hierarchy).
    void invalidate(int32_t sortedPosition);

    std::array<int32_t, kQueryKinds> queries(int32_t user) const { return transforms_[static_cast<size_t>(user)].queries; }
    uint8_t lastReadOnlyFlag(int32_t user) const { return transforms_[static_cast<size_t>(user)].lastReadOnly; }
    void resetQueries();

    // The TransformJobArgs of a run over this array.
    TransformJobArgs args(int32_t readOnly) { return TransformJobArgs{this, readOnly, 0}; }

    // Engine side of the queries (called through the engine functions).
    template <typename T>
    T answer(const TransformAccess& access, Query kind, const std::vector<T>& readings);
    struct Transform {
        TransformReadings readings;
        std::array<int32_t, kQueryKinds> queries{};
        uint8_t lastReadOnly = 0xFF;
    };
    Transform& transform(int32_t user) { return transforms_[static_cast<size_t>(user)]; }
    const int32_t* sortedToUserData() const { return sortedToUser_.data(); }
    const TransformAccess* sortedAccessData() const { return sortedAccess_.data(); }

private:
    std::vector<Transform> transforms_;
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
