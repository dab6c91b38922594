// SPDX-License-Identifier: MIT
// Everything the engine sees of the library: the four jobs in the host's order,
// the engine functions each binds (in request order), its static initialiser
// and its entry, plus the two library-wide exports.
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

void noStatics() {}

constexpr HostFunction kTransformBindings[] = {
    kBurstAbort,   kGetSortedToUserIndex, kGetSortedTransformAccess, kGetWorkStealingRange,
    kPatchBufferMinMaxRanges, kGetPosition, kGetRotation, kGetLocalScale, kGetLocalToWorldMatrix,
    kCheckRead,    kCheckWrite,
};
constexpr HostFunction kBoxBindings[] = {
    kBurstAbort, kGetWorkStealingRange, kPatchBufferMinMaxRanges, kCheckRead, kCheckWrite, kMatrixGetRotation,
};
constexpr HostFunction kBatchBindings[] = {kBurstAbort, kCheckRead, kCheckWrite};
constexpr HostFunction kLightBindings[] = {
    kBurstAbort, kGetWorkStealingRange, kPatchBufferMinMaxRanges, kCheckRead, kCheckWrite,
};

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
#define RENDERJOBS_JOB_EXPORTS(hash, job, bindings, statics, run)                                              \
    namespace renderjobs {                                                                                     \
    static void job##Bind(Resolver resolver) { bindHostFunctions(bindings, resolver); }                        \
    static void job##Statics() { statics(); }                                                                  \
    }                                                                                                          \
    RENDERJOBS_EXPORT(RENDERJOBS_EXTERNALS_PREFIX hash, void, job##ExternalsExport, (Resolver resolver)) {    \
        job##Bind(resolver);                                                                                   \
    }                                                                                                          \
    RENDERJOBS_EXPORT(RENDERJOBS_STATICS_PREFIX hash, void, job##StaticsExport, ()) { job##Statics(); }      \
    RENDERJOBS_ENTRY(hash, job##Entry, run)

RENDERJOBS_JOB_EXPORTS(RENDERJOBS_HASH_INSTANCE_TRANSFORM, instanceTransformJob, kTransformBindings,
                       initializeInstanceTransformStatics, runInstanceTransformJob)
RENDERJOBS_JOB_EXPORTS(RENDERJOBS_HASH_BOX_DEPTH_RANGE, boxDepthRangeJob, kBoxBindings, noStatics,
                       runBoxDepthRangeJob)
RENDERJOBS_JOB_EXPORTS(RENDERJOBS_HASH_INSTANCE_BATCH, instanceBatchJob, kBatchBindings, noStatics,
                       runInstanceBatchJob)
RENDERJOBS_JOB_EXPORTS(RENDERJOBS_HASH_LIGHT_DEPTH_RANGE, lightDepthRangeJob, kLightBindings, noStatics,
                       runLightDepthRangeJob)

// Host-binding exports in the host's job order, then the static initialisers.
RENDERJOBS_EXPORT(RENDERJOBS_EXPORT_INITIALIZE, void, burstInitialize, (Resolver resolver)) {
    detectLaneWidth();
    instanceTransformJobBind(resolver);
    boxDepthRangeJobBind(resolver);
    instanceBatchJobBind(resolver);
    lightDepthRangeJobBind(resolver);
    instanceTransformJobStatics();
    boxDepthRangeJobStatics();
    instanceBatchJobStatics();
    lightDepthRangeJobStatics();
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
