// Engine records that the iteration wrappers read. Only the fields the library
// touches are named; the rest are the engine's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace renderjobs {

struct ParallelSplit {
    uint8_t engineOwned[16];
    // For job index k: begin at element 2k, end at element 2k + 1, range [begin, end).
    const int32_t* workerRanges;
};
static_assert(offsetof(ParallelSplit, workerRanges) == 16);

struct TransformJobArgs {
    void* transformArray;
    int32_t readOnly;  // 1: work stealing; anything else: one fixed range per job index
};
static_assert(offsetof(TransformJobArgs, transformArray) == 0);
static_assert(offsetof(TransformJobArgs, readOnly) == 8);

struct TransformAccess {
    void* hierarchy;  // null: not valid
    int32_t index;
    uint8_t readOnly;
    uint8_t engineOwned[3];
};
static_assert(sizeof(TransformAccess) == 16);
static_assert(offsetof(TransformAccess, hierarchy) == 0);
static_assert(offsetof(TransformAccess, index) == 8);
static_assert(offsetof(TransformAccess, readOnly) == 12);
static_assert(std::is_trivially_copyable_v<TransformAccess>);

}  // namespace renderjobs
