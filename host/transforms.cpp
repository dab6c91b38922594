// SPDX-License-Identifier: MIT
#include "transforms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine.h"

namespace host {

template <typename T>
void ReadingsOfKind<T>::set(int32_t user, const std::vector<T>& readings) {
    // With a count of 0, at() would clamp to index -1 and read the value before the slot.
    if (readings.empty()) {
        std::fprintf(stderr, "engine stand-in: a transform needs at least one reading of each kind\n");
        std::abort();
    }
    Slot& slot = slots_[static_cast<size_t>(user)];
    const auto count = static_cast<int32_t>(readings.size());
    if (count > slot.count) {
        slot.start = static_cast<int32_t>(values_.size());
        // Growing may reallocate, so references obtained from at() do not survive this call.
        values_.resize(values_.size() + readings.size());
    }
    slot.count = count;
    std::copy(readings.begin(), readings.end(), values_.begin() + slot.start);
}

TransformArray::TransformArray(int32_t count)
    : positions(count, TransformReadings{}.positions[0]),
      rotations(count, TransformReadings{}.rotations[0]),
      scales(count, TransformReadings{}.scales[0]),
      localToWorlds(count, TransformReadings{}.localToWorlds[0]),
      queries_(static_cast<size_t>(count)),
      lastReadOnly_(static_cast<size_t>(count), 0xFF) {
    // Even user indices first, then odd ones in reverse: a permutation that is
    // neither the identity nor a plain reversal.
    std::vector<int32_t> order;
    for (int32_t u = 0; u < count; u += 2)
        order.push_back(u);
    // Starts at the highest odd index: count 5 gives the order 0, 2, 4, 3, 1 and count 4 gives 0,
    // 2, 3, 1.
    for (int32_t u = count - 1 - (count % 2 == 0 ? 0 : 1); u >= 1; u -= 2)
        order.push_back(u);
    setSortedToUser(std::move(order));
}

// Rebuilds the access entries, which undoes earlier invalidate calls. Each entry stores this
// object's address, so the array must stay in place while they are used.
void TransformArray::setSortedToUser(std::vector<int32_t> sortedToUser) {
    sortedToUser_ = std::move(sortedToUser);
    sortedAccess_.clear();
    for (int32_t u : sortedToUser_)
        sortedAccess_.push_back(TransformAccess{this, u, 0xFF, {0xA1, 0xB2, 0xC3}});
}

// The query counters are left as they are: after two position queries, the next one answers
// reading 2 of the new script, or its last if it is shorter. Call resetQueries to begin at reading
// 0.
void TransformArray::setReadings(int32_t user, const TransformReadings& readings) {
    positions.set(user, readings.positions);
    rotations.set(user, readings.rotations);
    scales.set(user, readings.scales);
    localToWorlds.set(user, readings.localToWorlds);
}

void TransformArray::invalidate(int32_t sortedPosition) {
    sortedAccess_[static_cast<size_t>(sortedPosition)].hierarchy = nullptr;
}

void TransformArray::resetQueries() {
    std::fill(queries_.begin(), queries_.end(), std::array<int32_t, kQueryKinds>{});
    std::fill(lastReadOnly_.begin(), lastReadOnly_.end(), uint8_t{0xFF});
}

// The counter is read before it is incremented, so the first query after a reset is number 0.
// Counters are plain integers, so concurrent queries must concern different transforms.
template <typename T>
void TransformArray::answer(const TransformAccess& access, Query kind, ReadingsOfKind<T>& readings, T* result) {
    const auto user = static_cast<size_t>(access.index);
    const int32_t n = queries_[user][kind]++;
    lastReadOnly_[user] = access.readOnly;
    // Adding kind to GetPosition needs the four Call values to follow the order of Query. The
    // result buffer is inspected here because the assignment below overwrites its earlier
    // contents.
    recordCall(static_cast<Call>(static_cast<int>(Call::GetPosition) + kind), access.index, n,
               notZeroed(result, sizeof *result));
    *result = readings.at(access.index, n);
}

namespace {

// Turns the back pointer stored by setSortedToUser into the array; an entry cleared by invalidate
// ends the process here.
TransformArray& owner(const TransformAccess* access) {
    if (access->hierarchy == nullptr) {
        std::fprintf(stderr, "engine stand-in: query on an invalid TransformAccess\n");
        std::abort();
    }
    return *static_cast<TransformArray*>(access->hierarchy);
}

// The transform array asked about must be the one in the entry's arguments.
void expectEntryTransformArray(const void* transformArray, const char* what) {
    // The check applies only on a thread with a current worker whose entry was given arguments;
    // other calls pass unchecked.
    const WorkerState* worker = currentWorker();
    if (worker != nullptr && worker->entryArgs != nullptr)
        expectEntryArgument(transformArray, static_cast<const TransformJobArgs*>(worker->entryArgs)->transformArray,
                            what);
}

}  // namespace

const int32_t* transformArraySortedToUserIndex(void* transformArray) {
    expectEntryTransformArray(transformArray, "GetSortedToUserIndex: the transform array");
    recordCall(Call::GetSortedToUserIndex, 0, 0);
    return static_cast<TransformArray*>(transformArray)->sortedToUserData();
}

// The pointer leads into the array's own storage, so it is valid until the next setSortedToUser.
const TransformAccess* transformArraySortedAccess(void* transformArray) {
    expectEntryTransformArray(transformArray, "GetSortedTransformAccess: the transform array");
    recordCall(Call::GetSortedTransformAccess, 0, 0);
    return static_cast<TransformArray*>(transformArray)->sortedAccessData();
}

// The query kind and the readings passed to answer must match, as the kind selects the counter and
// the recorded call while the readings supply the value.
void transformGetPosition(const TransformAccess* access, Float3* result) {
    TransformArray& array = owner(access);
    array.answer(*access, kPositionQuery, array.positions, result);
}

void transformGetRotation(const TransformAccess* access, Quaternion* result) {
    TransformArray& array = owner(access);
    array.answer(*access, kRotationQuery, array.rotations, result);
}

void transformGetLocalScale(const TransformAccess* access, Float3* result) {
    TransformArray& array = owner(access);
    array.answer(*access, kScaleQuery, array.scales, result);
}

void transformGetLocalToWorldMatrix(const TransformAccess* access, Matrix4x4* result) {
    TransformArray& array = owner(access);
    array.answer(*access, kLocalToWorldQuery, array.localToWorlds, result);
}

}  // namespace host
