#include "transforms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine.h"

namespace host {

TransformArray::TransformArray(int32_t count) : transforms_(static_cast<size_t>(count)) {
    // Even user indices first, then odd ones in reverse: a permutation that is
    // neither the identity nor a plain reversal.
    std::vector<int32_t> order;
    for (int32_t u = 0; u < count; u += 2)
        order.push_back(u);
    for (int32_t u = count - 1 - (count % 2 == 0 ? 0 : 1); u >= 1; u -= 2)
        order.push_back(u);
    setSortedToUser(std::move(order));
}

void TransformArray::setSortedToUser(std::vector<int32_t> sortedToUser) {
    sortedToUser_ = std::move(sortedToUser);
    sortedAccess_.clear();
    for (int32_t u : sortedToUser_)
        sortedAccess_.push_back(TransformAccess{this, u, 0xFF, {0xA1, 0xB2, 0xC3}});
}

void TransformArray::invalidate(int32_t sortedPosition) {
    sortedAccess_[static_cast<size_t>(sortedPosition)].hierarchy = nullptr;
}

void TransformArray::resetQueries() {
    for (Transform& t : transforms_) {
        t.queries = {};
        t.lastReadOnly = 0xFF;
    }
}

template <typename T>
T TransformArray::answer(const TransformAccess& access, Query kind, const std::vector<T>& readings) {
    Transform& t = transform(access.index);
    int32_t n = t.queries[kind]++;
    t.lastReadOnly = access.readOnly;
    recordCall(static_cast<Call>(static_cast<int>(Call::GetPosition) + kind), access.index, n);
    return readings[std::min(static_cast<size_t>(n), readings.size() - 1)];
}

namespace {

TransformArray& owner(const TransformAccess* access) {
    if (access->hierarchy == nullptr) {
        std::fprintf(stderr, "engine stand-in: query on an invalid TransformAccess\n");
        std::abort();
    }
    return *static_cast<TransformArray*>(access->hierarchy);
}

}  // namespace

const int32_t* transformArraySortedToUserIndex(void* transformArray) {
    recordCall(Call::GetSortedToUserIndex, 0, 0);
    return static_cast<TransformArray*>(transformArray)->sortedToUserData();
}

const TransformAccess* transformArraySortedAccess(void* transformArray) {
    recordCall(Call::GetSortedTransformAccess, 0, 0);
    return static_cast<TransformArray*>(transformArray)->sortedAccessData();
}

void transformGetPosition(const TransformAccess* access, Float3* result) {
    TransformArray& array = owner(access);
    *result = array.answer(*access, kPositionQuery, array.transform(access->index).readings.positions);
}

void transformGetRotation(const TransformAccess* access, Quaternion* result) {
    TransformArray& array = owner(access);
    *result = array.answer(*access, kRotationQuery, array.transform(access->index).readings.rotations);
}

void transformGetLocalScale(const TransformAccess* access, Float3* result) {
    TransformArray& array = owner(access);
    *result = array.answer(*access, kScaleQuery, array.transform(access->index).readings.scales);
}

void transformGetLocalToWorldMatrix(const TransformAccess* access, Matrix4x4* result) {
    TransformArray& array = owner(access);
    *result = array.answer(*access, kLocalToWorldQuery, array.transform(access->index).readings.localToWorlds);
}

}  // namespace host
