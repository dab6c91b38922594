// SPDX-License-Identifier: MIT
// Extra entries for tests: bodies that record what the wrappers and checks hand
// them, built into a copy of the library that only tests load.
#include "probe.h"

#include "frame/export.h"
#include "frame/host_functions.h"
#include "frame/job_buffer.h"
#include "frame/transform_queries.h"
#include "frame/wrappers.h"
#include "jobs/transform/instance_transform_job.h"

using namespace renderjobs;

namespace {

// Slots are handed out in arrival order, so events from parallel workers need not be sorted by
// index. The slot number is not compared with any capacity: the events array must have room for
// every call, counted on from the caller's starting eventCount.
void record(const probe::WrapperData& data, int32_t index, const TransformAccess* access) {
    JobBuffer window;
    // Copied afresh on each call, so the event holds the bounds that stand in the job data at that
    // moment.
    __builtin_memcpy(&window, data.window, sizeof window);
    // Several workers may record at once: each takes a slot of its own.
    probe::Event& event = data.events[__atomic_fetch_add(data.eventCount, 1, __ATOMIC_RELAXED)];
    event = probe::Event{index, window.minIndex, window.maxIndex, 0, {}};
    // Without an access the 16 bytes stay zero from the initializer above.
    if (access != nullptr)
        __builtin_memcpy(event.access, access, sizeof event.access);
}

void runWorkStealingProbe(const EntryArguments& entry) {
    const auto& data = *static_cast<const probe::WrapperData*>(entry.jobData);
    runWorkStealing(entry, [&](int32_t i) { record(data, i, nullptr); });
}

void runTransformProbe(const EntryArguments& entry) {
    const auto& data = *static_cast<const probe::WrapperData*>(entry.jobData);
    runTransforms(entry, [&](int32_t u, const TransformAccess& access) {
        // The query comes before the record, so an element's event also shows that its query
        // returned.
        if (data.queryPosition != 0)
            queryPosition(access);
        record(data, u, &access);
    });
}

void runSingleProbe(const EntryArguments& entry) {
    const auto& data = *static_cast<const probe::WrapperData*>(entry.jobData);
    // This body receives no index, so the entry's own jobIndex is recorded.
    runSingle(entry, [&] { record(data, entry.jobIndex, nullptr); });
}

// The store to completed follows the switch: if an operation does not return, completed keeps the
// value the caller gave it.
void runCheckProbe(const EntryArguments& entry) {
    const auto& data = *static_cast<const probe::CheckData*>(entry.jobData);
    const auto& buffer = *reinterpret_cast<const JobBuffer*>(data.buffer);
    switch (data.operation) {
    case probe::kRead: (void)readElement<int32_t>(buffer, data.index); break;
    case probe::kWrite: writeElement<int32_t>(buffer, data.index) = 1; break;
    case probe::kTransformAccess: failInvalidTransformAccess();
    }
    *data.completed = 1;
}

}  // namespace

RENDERJOBS_ENTRY("probe.workStealing", probeWorkStealing, runWorkStealingProbe)

RENDERJOBS_ENTRY("probe.transforms", probeTransforms, runTransformProbe)

RENDERJOBS_ENTRY("probe.single", probeSingle, runSingleProbe)

RENDERJOBS_ENTRY("probe.check", probeCheck, runCheckProbe)

RENDERJOBS_EXPORT("probe.baseRotation", const Quaternion*, probeBaseRotation, ()) { return &gBaseRotation; }

// Hands out the address of the live table, not a copy. Tests see it as probe::HostFunctionSlots,
// so the two layouts must agree.
RENDERJOBS_EXPORT("probe.hostFunctions", const HostFunctionTable*, probeHostFunctions, ()) { return &gHostFunctions; }
