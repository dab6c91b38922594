// SPDX-License-Identifier: MIT
// Everything the engine sees of the library, made from the public header's
// lists: each job's binding (its engine functions in request order), static
// initialiser and entry, plus the two library-wide exports.
#include "frame/cpu_features.h"
#include "frame/export.h"
#include "math/lane_width.h"
#include "frame/host_functions.h"
#include "frame/job_frame.h"
#include "frame/path_counts.h"
#include "jobs/batch/instance_batch_job.h"
#include "jobs/depth/box_depth_range_job.h"
#include "jobs/depth/light_depth_range_job.h"
#include "jobs/transform/instance_transform_job.h"

namespace renderjobs {
namespace {

// Each result is stored in its slot before the next name is asked for.
template <int Count>
void bindHostFunctions(const HostFunction (&names)[Count], Resolver resolver) {
    for (HostFunction name : names)
        gHostFunctions.engine[name] = resolver(kHostFunctionNames[name]);
}

// The jobs of the public header's list, for the tables below.
enum class Job {
#define RENDERJOBS_JOB_ID(id, name) id,
    RENDERJOBS_JOBS(RENDERJOBS_JOB_ID)
#undef RENDERJOBS_JOB_ID
};

// Each job's static initialiser: only the transform job has static data.
template <Job>
constexpr void (*kStatics)() = [] {};
template <>
constexpr void (*kStatics<Job::InstanceTransform>)() = initializeInstanceTransformStatics;

}  // namespace
}  // namespace renderjobs

using namespace renderjobs;

// The build's name in the file itself, for tools that say which library ran;
// there is no export for it. It is the build's widest lanes.
#define RENDERJOBS_STRING(x) #x
#define RENDERJOBS_LANES_NAME(lanes) "lanes " RENDERJOBS_STRING(lanes)
[[gnu::used]] static constexpr char kBuildTag[] = "renderjobs build: " RENDERJOBS_LANES_NAME(RENDERJOBS_MAX_LANES);

// The exports themselves are never called from inside the library (a local
// call to a quoted symbol name trips the assembler in some builds), so
// burst.initialize calls the same functions by their inner names.
// Per job of the public header's list: its slots in request order, its binding,
// its static initialiser and its entry (runInstanceTransformJob and so on).
#define RENDERJOBS_SLOT_NAMED(name) slotNamed(RENDERJOBS_##name),
#define RENDERJOBS_JOB_EXPORTS(id, name)                                                                 \
    namespace renderjobs {                                                                               \
    constexpr HostFunction k##id##Bindings[] = {RENDERJOBS_##name##_FUNCTIONS(RENDERJOBS_SLOT_NAMED)};   \
    static void bind##id(Resolver resolver) { bindHostFunctions(k##id##Bindings, resolver); }            \
    static void statics##id() { kStatics<Job::id>(); }                                                   \
    }                                                                                                    \
    RENDERJOBS_EXPORT(RENDERJOBS_EXTERNALS_PREFIX RENDERJOBS_HASH_##name, void, externals##id##Export,   \
                      (Resolver resolver)) {                                                             \
        bind##id(resolver);                                                                              \
    }                                                                                                    \
    RENDERJOBS_EXPORT(RENDERJOBS_STATICS_PREFIX RENDERJOBS_HASH_##name, void, statics##id##Export, ()) { \
        statics##id();                                                                                   \
    }                                                                                                    \
    RENDERJOBS_ENTRY(RENDERJOBS_HASH_##name, entry##id, run##id##Job)

RENDERJOBS_JOBS(RENDERJOBS_JOB_EXPORTS)

// Host-binding exports in the host's job order, then the static initialisers.
#define RENDERJOBS_BIND(id, name) bind##id(resolver);
#define RENDERJOBS_STATICS(id, name) statics##id();
RENDERJOBS_EXPORT(RENDERJOBS_EXPORT_INITIALIZE, void, burstInitialize, (Resolver resolver)) {
    detectLaneWidth();
    RENDERJOBS_JOBS(RENDERJOBS_BIND)
    RENDERJOBS_JOBS(RENDERJOBS_STATICS)
}

// A second call without a binding between finds the forwarder already in the
// abort slot: it keeps the engine's abort as the one wrapped, so that the
// forwarder never wraps itself (which would loop at the first failure).
RENDERJOBS_EXPORT(RENDERJOBS_EXPORT_SETUP_EXTRA, void, burstSetupExtra, (FrameChainAccessor frameChainAccessor)) {
    gHostFunctions.frameChainAccessor = frameChainAccessor;
    void* bound = gHostFunctions.engine[kBurstAbort];
    gHostFunctions.engine[kBurstAbort] = reinterpret_cast<void*>(&abortForwarder);
    if (bound != reinterpret_cast<void*>(&abortForwarder))
        gHostFunctions.wrappedAbort = reinterpret_cast<AbortFunction>(bound);
}

#if defined(RENDERJOBS_COUNT_PATHS)
// The test copies' one extra export: the path counters, for the tests to read
// and clear.
namespace renderjobs {
constinit uint64_t gPathCounts[kCountedPathCount] = {};
}
RENDERJOBS_EXPORT("renderjobs.pathCounts", uint64_t*, pathCountsExport, ()) { return gPathCounts; }
#endif
