// SPDX-License-Identifier: MIT
// Every failure a test expects, as the engine's abort receives it: the
// exception type names and each message built from its parameters. They are
// written out here rather than taken from the library, so that the tests check
// the library's texts; only the engine's own check message comes from the
// engine stand-in, which is what writes it.
#pragma once

#include <cstdint>
#include <string>

#include "engine.h"

namespace failure_texts {

inline constexpr char kIndexOutOfRange[] = "System.IndexOutOfRangeException";
inline constexpr char kNullReference[] = "System.NullReferenceException";
inline constexpr char kArgumentNull[] = "System.ArgumentNullException";
inline constexpr char kInvalidOperation[] = "System.InvalidOperationException";
inline constexpr char kEntryPointNotFound[] = "System.EntryPointNotFoundException";

// The explanation that follows every restricted-range line.
inline const std::string kRestrictedExplanation =
    "ReadWriteBuffers are restricted to only read & write the element at the job index. You can use double "
    "buffering strategies to avoid race conditions due to reading & writing in parallel to the same elements "
    "from a job.";

inline const std::string kInvalidTransformAccess =
    "The TransformAccess is not valid and points to an invalid hierarchy";
inline const std::string kNotSetUp = "burst.setup_extra was not called before this job entry";
inline const std::string kNoFrameChain =
    "The frame chain accessor returned null: there is no chain to link this job entry's frame into";
// A null argument the engine passes without naming it.
inline const std::string kMissingArgument = "";

// An index outside a buffer's whole length.
inline std::string indexOutOfRange(int32_t index, int32_t length) {
    return "Index " + std::to_string(index) + " is out of range of '" + std::to_string(length) + "' Length.";
}

// The first line of an index within the length but outside a narrowed window,
// newline included; restrictedRange is the whole message.
inline std::string restrictedRangeLine(int32_t index, int32_t minIndex, int32_t maxIndex) {
    return "Index " + std::to_string(index) + " is out of restricted IJobParallelFor range [" +
           std::to_string(minIndex) + "..." + std::to_string(maxIndex) + "] in ReadWriteBuffer.\n";
}

inline std::string restrictedRange(int32_t index, int32_t minIndex, int32_t maxIndex) {
    return restrictedRangeLine(index, minIndex, maxIndex) + kRestrictedExplanation;
}

// A view index of a depth job other than 0 or 1.
inline std::string viewOutOfRange(int32_t view) { return "Index " + std::to_string(view) + " is out of range of 2."; }

inline std::string nullArgument(const std::string& parameter) {
    return "Value cannot be null. (Parameter '" + parameter + "')";
}

// An engine function the resolver gave no address for.
inline std::string unbound(const std::string& function) {
    return "The engine function '" + function +
           "' is not bound: the resolver answered null for it, or no job that asks for it was bound.";
}

// An engine function that answered null where the library needs an array.
inline std::string engineReturnedNull(const std::string& function) {
    return "The engine function '" + function + "' returned null.";
}

// A job entry whose static initialiser `staticsExport` never ran.
inline std::string staticsNotRun(const std::string& staticsExport) {
    return staticsExport + " was not called before this job entry";
}

// The engine's own read or write check refusing the container `handleId`.
inline std::string engineCheck(bool write, int32_t handleId) { return host::engineCheckMessage(write, handleId); }

}  // namespace failure_texts
