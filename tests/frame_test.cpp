// SPDX-License-Identifier: MIT
// Start-up states, the per-thread frame chain and the abort path, seen through
// the exports of a probe copy of the library.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "buffers.h"
#include "engine.h"
#include "failure_texts.h"
#include "job_data/depth_range.h"
#include "job_data/instance_batch.h"
#include "job_data/instance_transform.h"
#include "transforms.h"
#include "probe/probe.h"
#include "scheduler.h"
#include "support.h"

namespace {

using failure_texts::engineReturnedNull;
using failure_texts::indexOutOfRange;
using failure_texts::kArgumentNull;
using failure_texts::kEntryPointNotFound;
using failure_texts::kIndexOutOfRange;
using failure_texts::kInvalidOperation;
using failure_texts::kMissingArgument;
using failure_texts::kNoFrameChain;
using failure_texts::kNotSetUp;
using failure_texts::kNullReference;
using failure_texts::nullArgument;
using failure_texts::staticsNotRun;
using failure_texts::unbound;
using host::Job;
using testing_support::bits;
using testing_support::probeLibrary;

// A copy of the probe library under a new path, so that it loads in the state
// Loaded: every slot null, baseRotation zero. The file goes when the copy is
// unloaded (Windows cannot delete a loaded library).
class FreshCopy {
public:
    FreshCopy() {
        static std::atomic<int> copies{0};
        const std::filesystem::path original(RENDERJOBS_PROBE_LIBRARY_PATH);
        path_ = std::filesystem::temp_directory_path() / ("renderjobs_probe_" + std::to_string(getpid()) + "_" +
                                                          std::to_string(copies++) + original.extension().string());
        std::filesystem::copy_file(original, path_, std::filesystem::copy_options::overwrite_existing);
        library_ = std::make_unique<host::Library>(path_.string());
    }
    ~FreshCopy() {
        library_.reset();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    FreshCopy(const FreshCopy&) = delete;
    FreshCopy& operator=(const FreshCopy&) = delete;

    host::Library& operator*() const { return *library_; }
    host::Library* operator->() const { return library_.get(); }

private:
    std::filesystem::path path_;
    std::unique_ptr<host::Library> library_;
};

const probe::HostFunctionSlots& slots(const host::Library& library) {
    using Getter = const probe::HostFunctionSlots* (*)();
    return *reinterpret_cast<Getter>(library.symbol("probe.hostFunctions"))();
}

std::array<uint32_t, 4> baseRotationBits(const host::Library& library) {
    using Getter = const host::Quaternion* (*)();
    const host::Quaternion& q = *reinterpret_cast<Getter>(library.symbol("probe.baseRotation"))();
    return {bits(q.x), bits(q.y), bits(q.z), bits(q.w)};
}

TEST(StartUp, StaticsStoreBaseRotationAndOnlyTheTransformJobHasAny) {
    FreshCopy library;
    const std::array<uint32_t, 4> zero{0, 0, 0, 0};
    EXPECT_EQ(baseRotationBits(*library), zero);
    for (Job job : {Job::BoxDepthRange, Job::InstanceBatch, Job::LightDepthRange})
        library->initializeStatics(job);
    EXPECT_EQ(baseRotationBits(*library), zero);
    library->initializeStatics(Job::InstanceTransform);
    const std::array<uint32_t, 4> expected{0xBF3504F3u, 0u, 0u, 0x3F3504F3u};
    EXPECT_EQ(baseRotationBits(*library), expected);
}

// Hands out a distinct fake address per request, so that a slot shows which
// request wrote it last. The library only stores what it gets.
std::atomic<uintptr_t> gRequests{0};
void* countingResolver(const char*) { return reinterpret_cast<void*>(0x1000 + 0x10 * ++gRequests); }
void* fake(uintptr_t request) { return reinterpret_cast<void*>(0x1000 + 0x10 * request); }

TEST(StartUp, EachSlotHoldsTheLastRequestForItsName) {
    FreshCopy library;
    for (void* slot : slots(*library).engine)
        EXPECT_EQ(slot, nullptr);

    using BindingExport = void (*)(host::Resolver);
    auto bind = [&](Job job) {
        reinterpret_cast<BindingExport>(
            library->symbol(std::string("burst.initialize.externals.") + host::jobHash(job)))(&countingResolver);
    };
    gRequests = 0;
    bind(Job::InstanceBatch);  // names 1, 10, 11 as requests 1, 2, 3
    const auto& table = slots(*library);
    for (int n = 0; n < RENDERJOBS_ENGINE_FUNCTION_COUNT; ++n) {
        SCOPED_TRACE(n);
        void* expected = n == 0 ? fake(1) : n == 9 ? fake(2) : n == 10 ? fake(3) : nullptr;
        EXPECT_EQ(table.engine[n], expected);
    }

    gRequests = 0;
    using InitializeExport = void (*)(host::Resolver);
    reinterpret_cast<InitializeExport>(library->symbol("burst.initialize"))(&countingResolver);
    // Requests: transform 1-11, box 12-17, batch 18-20, light 21-25.
    const uintptr_t last[RENDERJOBS_ENGINE_FUNCTION_COUNT] = {21, 2, 3, 22, 23, 6, 7, 8, 9, 24, 25, 17};
    for (int n = 0; n < RENDERJOBS_ENGINE_FUNCTION_COUNT; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(table.engine[n], fake(last[n]));
    }
    EXPECT_EQ(table.frameChainAccessor, nullptr);
    EXPECT_EQ(table.wrappedAbort, nullptr);
}

TEST(StartUp, SetupExtraPutsTheForwarderInFrontOfTheBoundAbort) {
    FreshCopy library;
    library->initialize();
    const auto& table = slots(*library);
    void* engineAbort = host::engineFunction("burst_abort");
    EXPECT_EQ(table.engine[0], engineAbort);
    library->setupExtra();
    EXPECT_EQ(table.wrappedAbort, engineAbort);
    EXPECT_EQ(table.frameChainAccessor, reinterpret_cast<void*>(&host::frameChainAccessor));
    EXPECT_NE(table.engine[0], engineAbort);
    EXPECT_NE(table.engine[0], nullptr);
    for (int n = 1; n < RENDERJOBS_ENGINE_FUNCTION_COUNT; ++n)
        EXPECT_EQ(table.engine[n], host::kEngineFunctions[static_cast<size_t>(n)].function);
}

// A frame that some earlier entry left on this thread's chain.
struct OlderFrame {
    void* next = nullptr;
};

// --- misuse the library can see ------------------------------------------------

// A resolver that answers as the engine does, but null for one name.
std::string gRefusedName;
void* refusingResolver(const char* name) { return gRefusedName == name ? nullptr : host::resolve(name); }

void initializeRefusing(const host::Library& library, const std::string& name) {
    gRefusedName = name;
    using InitializeExport = void (*)(host::Resolver);
    reinterpret_cast<InitializeExport>(library.symbol(RENDERJOBS_EXPORT_INITIALIZE))(&refusingResolver);
}

// A resolver that answers as the engine does, but for one of the transform
// array's functions hands out one that answers null.
std::string gNullArrayName;
void* nullArray(void*) { return nullptr; }
void* nullArrayResolver(const char* name) {
    return gNullArrayName == name ? reinterpret_cast<void*>(&nullArray) : host::resolve(name);
}

void initializeWithNullArray(const host::Library& library, const std::string& name) {
    gNullArrayName = name;
    using InitializeExport = void (*)(host::Resolver);
    reinterpret_cast<InitializeExport>(library.symbol(RENDERJOBS_EXPORT_INITIALIZE))(&nullArrayResolver);
}

void** noFrameChain() { return nullptr; }

// How a case's engine started the library.
enum class StartUp {
    BindOnly,                      // burst.initialize, no burst.setup_extra
    Ready,                         // both
    SetUpTwice,                    // burst.setup_extra twice
    RefusingWorkStealing,          // the resolver answered null for GetWorkStealingRange
    RefusingCheckRead,             // ... for the read check
    RefusingMatrixRotation,        // ... for the matrix rotation
    DepthJobsOnly,                 // only the box and light jobs' bindings, then burst.setup_extra
    DepthJobsAndTransformStatics,  // ... and the transform job's static initialiser
    AllBoundNoStatics,             // every job's binding, no static initialiser, then burst.setup_extra
    NoFrameChain,                  // burst.initialize, burst.setup_extra with an accessor answering null
    NullSortedToUser,              // the engine's GetSortedToUserIndex answers null
    NullSortedTransforms,          // the engine's GetSortedTransformAccess answers null
    RefusingAbort,                 // the resolver answered null for burst_abort
    Nothing,                       // not even burst.initialize
    Refusing,                      // the resolver answered null for the case's one name
};

void startUp(const host::Library& library, StartUp how, const std::string& refused = {}) {
    switch (how) {
    case StartUp::BindOnly: library.initialize(); return;
    case StartUp::Ready: library.start(); return;
    case StartUp::SetUpTwice:
        library.start();
        library.setupExtra();
        return;
    case StartUp::RefusingWorkStealing: initializeRefusing(library, RENDERJOBS_GET_WORK_STEALING_RANGE); break;
    case StartUp::RefusingCheckRead: initializeRefusing(library, RENDERJOBS_CHECK_READ); break;
    case StartUp::RefusingMatrixRotation: initializeRefusing(library, RENDERJOBS_MATRIX_GET_ROTATION); break;
    case StartUp::DepthJobsOnly:
    case StartUp::DepthJobsAndTransformStatics:
        library.bindExternals(Job::BoxDepthRange);
        library.bindExternals(Job::LightDepthRange);
        if (how == StartUp::DepthJobsAndTransformStatics)
            library.initializeStatics(Job::InstanceTransform);
        break;
    case StartUp::AllBoundNoStatics:
        for (Job job : host::kJobs)
            library.bindExternals(job);
        break;
    case StartUp::NoFrameChain: {
        library.initialize();
        using SetupExtraExport = void (*)(host::FrameChainAccessor);
        reinterpret_cast<SetupExtraExport>(library.symbol(RENDERJOBS_EXPORT_SETUP_EXTRA))(&noFrameChain);
        return;
    }
    case StartUp::NullSortedToUser: initializeWithNullArray(library, RENDERJOBS_GET_SORTED_TO_USER_INDEX); break;
    case StartUp::NullSortedTransforms:
        initializeWithNullArray(library, RENDERJOBS_GET_SORTED_TRANSFORM_ACCESS);
        break;
    case StartUp::RefusingAbort: initializeRefusing(library, RENDERJOBS_BURST_ABORT); break;
    case StartUp::Nothing: return;
    case StartUp::Refusing: initializeRefusing(library, refused); break;
    }
    library.setupExtra();
}

// What a case's engine then ran, on one worker.
enum class JobRun {
    Boxes,                    // axis-aligned boxes, every check passing silently
    BoxesCheckedRead,         // the boxes' version word asks the engine's read check
    TurnedBoxes,              // the engine's rotation of every box's matrix
    BoxesWithoutJobData,      // a null job data pointer
    BoxesWithoutSplit,        // a null split
    LightsWithoutSplit,       // the light job, a null split
    Transforms,               // the transform job, work stealing
    TransformsFixed,          // its fixed-range mode
    TransformsEmpty,          // its fixed-range mode over no transforms
    TransformsWithoutSplit,   // work stealing with a null split
    TransformsWithoutRanges,  // its fixed-range mode with a zeroed split
    // Runs in which the job calls every engine function it binds: every
    // instance's local-to-world matrix used and rebuilt, boxes turned, and in
    // every job a read and a write whose version words ask the engine.
    TransformsCallingAll,
    TransformsFixedCallingAll,
    BoxesCallingAll,
    LightsCallingAll,
    BatchCallingAll,
    // One entry argument null (or zeroed), the rest as the engine hands them.
    TransformsWithoutJobData,
    TransformsFixedWithoutJobData,
    LightsWithoutJobData,
    BatchWithoutJobData,
    TransformsWithoutArgs,            // argsPtr null: no mode to read
    TransformsFixedWithoutSplit,      // the fixed-range mode with a null split
    TransformsStealingWithoutRanges,  // work stealing with a zeroed split: workerRanges is not read
    BatchWithoutSplitArgsOrPatch,     // the batch job reads none of the three
};

// A version word off in the bits that the read check (bit 0) and the write
// check (bit 1) compare: every access asks the engine, which allows it.
template <typename T>
void askTheEngine(host::HostArray<T>& array) {
    array.safety().word ^= 3;
}

std::optional<host::Failure> runJob(const host::Library& library, JobRun run) {
    host::WorkerState worker;
    switch (run) {
    case JobRun::Transforms:
    case JobRun::TransformsFixed:
    case JobRun::TransformsEmpty:
    case JobRun::TransformsWithoutSplit:
    case JobRun::TransformsWithoutRanges:
    case JobRun::TransformsCallingAll:
    case JobRun::TransformsFixedCallingAll:
    case JobRun::TransformsWithoutJobData:
    case JobRun::TransformsFixedWithoutJobData:
    case JobRun::TransformsWithoutArgs:
    case JobRun::TransformsFixedWithoutSplit:
    case JobRun::TransformsStealingWithoutRanges: {
        const int32_t count = run == JobRun::TransformsEmpty ? 0 : 2;
        host::TransformArray transforms(count);
        host::InstanceTransformArrays arrays(count);
        if (run == JobRun::TransformsCallingAll || run == JobRun::TransformsFixedCallingAll) {
            std::fill(arrays.matrixModes.values().begin(), arrays.matrixModes.values().end(),
                      RENDERJOBS_MATRIX_MODE_LOCAL_TO_WORLD);
            askTheEngine(arrays.cachedPositions);
            askTheEngine(arrays.transformMatrices);
        }
        host::InstanceTransformJobData data = arrays.jobData(0.0f);
        const bool fixed = run == JobRun::TransformsFixed || run == JobRun::TransformsEmpty ||
                           run == JobRun::TransformsWithoutRanges || run == JobRun::TransformsFixedCallingAll ||
                           run == JobRun::TransformsFixedWithoutJobData || run == JobRun::TransformsFixedWithoutSplit;
        host::TransformJobArgs args =
            transforms.args(fixed ? RENDERJOBS_TRANSFORM_FIXED_RANGES : RENDERJOBS_TRANSFORM_WORK_STEALING);
        if (run == JobRun::TransformsWithoutSplit || run == JobRun::TransformsFixedWithoutSplit)
            return host::callEntry(library.entry(Job::InstanceTransform), &data, &args, nullptr, nullptr, worker);
        if (run == JobRun::TransformsWithoutRanges || run == JobRun::TransformsStealingWithoutRanges) {
            host::ParallelSplit split{};
            return host::callEntry(library.entry(Job::InstanceTransform), &data, &args, nullptr, &split, worker);
        }
        const host::RunOptions options =
            host::instanceTransformRunOptions(count, args, 1, fixed ? host::Split::Fixed : host::Split::WorkStealing);
        if (run == JobRun::TransformsWithoutJobData || run == JobRun::TransformsFixedWithoutJobData)
            return host::runJob(library.entry(Job::InstanceTransform), nullptr, 0, options).workers[0].failure;
        if (run == JobRun::TransformsWithoutArgs) {
            host::RunOptions withoutArgs = options;
            withoutArgs.args = nullptr;
            return host::runJob(library.entry(Job::InstanceTransform), data, withoutArgs).workers[0].failure;
        }
        return host::runJob(library.entry(Job::InstanceTransform), data, options).workers[0].failure;
    }
    case JobRun::LightsWithoutSplit:
    case JobRun::LightsCallingAll:
    case JobRun::LightsWithoutJobData: {
        host::DepthRangeArrays<host::LightDepthRangeJob> lights(2);
        for (host::LightRecord& l : lights.items.values()) {
            l.lightType = host::kPointLight;
            l.range = 1;
        }
        if (run == JobRun::LightsCallingAll) {
            askTheEngine(lights.items);
            askTheEngine(lights.depthRanges);
        }
        const host::Matrix4x4 views[2] = {{}, {}};
        host::LightDepthRangeJobData data = lights.jobData(views, 0.0f);
        if (run == JobRun::LightsWithoutSplit)
            return host::callEntry(library.entry(Job::LightDepthRange), &data, nullptr, nullptr, nullptr, worker);
        host::RunOptions options;
        options.count = 4;
        options.restricted = {host::LightDepthRangeJob::kOutputOffset};
        const void* jobData = run == JobRun::LightsWithoutJobData ? nullptr : &data;
        return host::runJob(library.entry(Job::LightDepthRange), jobData, jobData != nullptr ? sizeof data : 0,
                            options)
            .workers[0]
            .failure;
    }
    case JobRun::BatchCallingAll:
    case JobRun::BatchWithoutJobData:
    case JobRun::BatchWithoutSplitArgsOrPatch: {
        // One instance at the origin, accepted into one batch.
        host::InstanceBatchArrays batch(host::InstanceBatchArrays::Sizes{1, 1, 1, 1});
        batch.acceptEveryInstance();
        if (run == JobRun::BatchCallingAll) {
            askTheEngine(batch.candidateIndices);
            askTheEngine(batch.batchCount);
        }
        host::InstanceBatchJobData data = batch.jobData(host::InstanceBatchArrays::kAcceptingAll);
        if (run == JobRun::BatchWithoutSplitArgsOrPatch)
            return host::callEntry(library.entry(Job::InstanceBatch), &data, nullptr, nullptr, nullptr, worker);
        const void* jobData = run == JobRun::BatchWithoutJobData ? nullptr : &data;
        return host::runJob(library.entry(Job::InstanceBatch), jobData, jobData != nullptr ? sizeof data : 0, {})
            .workers[0]
            .failure;
    }
    default: break;
    }
    host::DepthRangeArrays<host::BoxDepthRangeJob> boxes(2);
    for (host::BoxRecord& b : boxes.items.values())
        b.extents = {1, 1, 1};
    if (run == JobRun::BoxesCheckedRead)
        boxes.items.safety().word ^= 1;
    if (run == JobRun::BoxesCallingAll) {
        askTheEngine(boxes.items);
        askTheEngine(boxes.depthRanges);
    }
    const host::Matrix4x4 views[2] = {{}, {}};
    host::BoxDepthRangeJobData data = boxes.jobData(views, 0.0f);
    data.useOrientation = run == JobRun::TurnedBoxes || run == JobRun::BoxesCallingAll ? 1 : 0;
    host::RunOptions options;
    options.count = 4;
    options.restricted = {host::BoxDepthRangeJob::kOutputOffset};
    if (run == JobRun::BoxesWithoutSplit)
        return host::callEntry(library.entry(Job::BoxDepthRange), &data, nullptr, nullptr, nullptr, worker);
    const void* jobData = run == JobRun::BoxesWithoutJobData ? nullptr : &data;
    return host::runJob(library.entry(Job::BoxDepthRange), jobData, jobData != nullptr ? sizeof data : 0, options)
        .workers[0]
        .failure;
}

// Each misuse the library can see ends in the engine's abort with a message
// that names it, with the chain as the engine left it; a null function that is
// never called changes nothing.
TEST(Misuse, FailsThroughTheAbortWithAMessageThatNamesIt) {
    struct Case {
        std::string name;
        StartUp startUp;
        JobRun run;
        std::string type;  // empty: the run completes
        std::string message;
        std::string refused = {};  // the name StartUp::Refusing answers null for
    };
    const std::string kUnbound = kEntryPointNotFound;
    const std::string kNull = kArgumentNull;
    const std::string kInvalid = kInvalidOperation;
    const std::string kNoStatics = staticsNotRun("burst.initialize.statics." RENDERJOBS_HASH_INSTANCE_TRANSFORM);
    const Case kCases[] = {
        {"an entry before burst.setup_extra", StartUp::BindOnly, JobRun::Boxes, kInvalid, kNotSetUp},
        {"an accessor with no chain, a depth job", StartUp::NoFrameChain, JobRun::Boxes, kInvalid, kNoFrameChain},
        {"an accessor with no chain, the transform job", StartUp::NoFrameChain, JobRun::Transforms, kInvalid,
         kNoFrameChain},
        {"burst.setup_extra twice: the second is as the first", StartUp::SetUpTwice, JobRun::BoxesWithoutJobData,
         kNull, nullArgument("jobData")},
        {"a null job data pointer", StartUp::Ready, JobRun::BoxesWithoutJobData, kNull, nullArgument("jobData")},
        {"the fixed-range mode with a zeroed split", StartUp::Ready, JobRun::TransformsWithoutRanges, kNull,
         nullArgument("workerRanges")},
        {"the box job with a null split", StartUp::Ready, JobRun::BoxesWithoutSplit, kNull, nullArgument("ranges")},
        {"the light job with a null split", StartUp::Ready, JobRun::LightsWithoutSplit, kNull,
         nullArgument("ranges")},
        {"the transform job stealing with a null split", StartUp::Ready, JobRun::TransformsWithoutSplit, kNull,
         nullArgument("ranges")},
        {"no sorted-to-user map, work stealing", StartUp::NullSortedToUser, JobRun::Transforms, kNullReference,
         engineReturnedNull(RENDERJOBS_GET_SORTED_TO_USER_INDEX)},
        {"no sorted-to-user map, fixed ranges", StartUp::NullSortedToUser, JobRun::TransformsFixed, kNullReference,
         engineReturnedNull(RENDERJOBS_GET_SORTED_TO_USER_INDEX)},
        {"no sorted transforms, work stealing", StartUp::NullSortedTransforms, JobRun::Transforms, kNullReference,
         engineReturnedNull(RENDERJOBS_GET_SORTED_TRANSFORM_ACCESS)},
        {"no sorted transforms, fixed ranges", StartUp::NullSortedTransforms, JobRun::TransformsFixed, kNullReference,
         engineReturnedNull(RENDERJOBS_GET_SORTED_TRANSFORM_ACCESS)},
        {"null arrays for no transforms: nothing to run", StartUp::NullSortedTransforms, JobRun::TransformsEmpty, "",
         ""},
        {"the transform job without its statics, work stealing", StartUp::AllBoundNoStatics, JobRun::Transforms,
         kInvalid, kNoStatics},
        {"the transform job without its statics, fixed ranges", StartUp::AllBoundNoStatics, JobRun::TransformsFixed,
         kInvalid, kNoStatics},
        {"no statics, a depth job", StartUp::AllBoundNoStatics, JobRun::Boxes, "", ""},
        {"no work-stealing function", StartUp::RefusingWorkStealing, JobRun::Boxes, kUnbound,
         unbound(RENDERJOBS_GET_WORK_STEALING_RANGE)},
        {"no read check, a read that needs it", StartUp::RefusingCheckRead, JobRun::BoxesCheckedRead, kUnbound,
         unbound(RENDERJOBS_CHECK_READ)},
        {"no read check, no read that needs it", StartUp::RefusingCheckRead, JobRun::Boxes, "", ""},
        {"no matrix rotation, boxes turned", StartUp::RefusingMatrixRotation, JobRun::TurnedBoxes, kUnbound,
         unbound(RENDERJOBS_MATRIX_GET_ROTATION)},
        {"no matrix rotation, boxes unturned", StartUp::RefusingMatrixRotation, JobRun::Boxes, "", ""},
        {"only the depth jobs bound, the transform job run", StartUp::DepthJobsOnly, JobRun::Transforms, kInvalid,
         kNoStatics},
        {"only the depth jobs bound and the transform statics run, the transform job run",
         StartUp::DepthJobsAndTransformStatics, JobRun::Transforms, kUnbound,
         unbound(RENDERJOBS_GET_SORTED_TO_USER_INDEX)},
        {"only the depth jobs bound, a depth job run", StartUp::DepthJobsOnly, JobRun::Boxes, "", ""},
        // Each null entry argument on its own, for every job and mode.
        {"the transform job stealing without job data", StartUp::Ready, JobRun::TransformsWithoutJobData, kNull,
         nullArgument("jobData")},
        {"the transform job's fixed ranges without job data", StartUp::Ready, JobRun::TransformsFixedWithoutJobData,
         kNull, nullArgument("jobData")},
        {"the light job without job data", StartUp::Ready, JobRun::LightsWithoutJobData, kNull,
         nullArgument("jobData")},
        {"the batch job without job data", StartUp::Ready, JobRun::BatchWithoutJobData, kNull,
         nullArgument("jobData")},
        {"the transform job without arguments: the engine's empty message", StartUp::Ready,
         JobRun::TransformsWithoutArgs, kNull, kMissingArgument},
        {"the transform job's fixed ranges with a null split", StartUp::Ready, JobRun::TransformsFixedWithoutSplit,
         kNull, nullArgument("ranges")},
        {"the transform job stealing with a zeroed split: no worker ranges read", StartUp::Ready,
         JobRun::TransformsStealingWithoutRanges, "", ""},
        {"the batch job with null split, arguments and patch data: none read", StartUp::Ready,
         JobRun::BatchWithoutSplitArgsOrPatch, "", ""},
    };
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    // Each engine function answered null on its own, for each job that binds
    // it, in a run that calls every function the job binds (all but the
    // abort, whose absence traps: MisuseDeathTest).
    const char* const kTransformNames[] = {RENDERJOBS_INSTANCE_TRANSFORM_BINDINGS};
    const char* const kBoxNames[] = {RENDERJOBS_BOX_DEPTH_RANGE_BINDINGS};
    const char* const kBatchNames[] = {RENDERJOBS_INSTANCE_BATCH_BINDINGS};
    const char* const kLightNames[] = {RENDERJOBS_LIGHT_DEPTH_RANGE_BINDINGS};
    struct Bound {
        const char* run;
        JobRun jobRun;
        std::vector<const char*> names;
        const char* notCalled;  // the one bound name this run never calls, or null
    };
    const Bound kBound[] = {
        {"the transform job stealing",
         JobRun::TransformsCallingAll,
         {std::begin(kTransformNames), std::end(kTransformNames)},
         nullptr},
        {"the transform job's fixed ranges",
         JobRun::TransformsFixedCallingAll,
         {std::begin(kTransformNames), std::end(kTransformNames)},
         RENDERJOBS_GET_WORK_STEALING_RANGE},
        {"the box job", JobRun::BoxesCallingAll, {std::begin(kBoxNames), std::end(kBoxNames)}, nullptr},
        {"the batch job", JobRun::BatchCallingAll, {std::begin(kBatchNames), std::end(kBatchNames)}, nullptr},
        {"the light job", JobRun::LightsCallingAll, {std::begin(kLightNames), std::end(kLightNames)}, nullptr},
    };
    for (const Bound& b : kBound) {
        cases.push_back({std::string(b.run) + ", everything bound", StartUp::Ready, b.jobRun, "", ""});
        for (const char* name : b.names) {
            if (std::string(name) == RENDERJOBS_BURST_ABORT)
                continue;
            const bool called = b.notCalled == nullptr || std::string(name) != b.notCalled;
            cases.push_back({std::string(b.run) + ", no " + name, StartUp::Refusing, b.jobRun, called ? kUnbound : "",
                             called ? unbound(name) : "", name});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshCopy library;
        startUp(*library, c.startUp, c.refused);
        OlderFrame older;
        host::headSlot() = &older;
        const std::optional<host::Failure> failure = runJob(*library, c.run);
        EXPECT_EQ(host::headSlot(), &older);
        host::headSlot() = nullptr;
        if (c.type.empty()) {
            EXPECT_FALSE(failure) << failure->typeName << ": " << failure->message;
            continue;
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->typeName, c.type);
        EXPECT_EQ(failure->message, c.message);
        EXPECT_FALSE(failure->raisedByEngine);
        EXPECT_EQ(failure->headAtAbort, &older);  // the failing entry's frame is not on the chain
    }
}

#if !defined(_WIN32)
// With no abort bound nothing can be reported: the entry stops at once.
TEST(MisuseDeathTest, NoAbortBoundTrapsAtTheEntry) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (StartUp how : {StartUp::Nothing, StartUp::RefusingAbort}) {
        SCOPED_TRACE(static_cast<int>(how));
        EXPECT_DEATH(
            {
                FreshCopy library;
                startUp(*library, how);
                runJob(*library, JobRun::Boxes);
            },
            "");
    }
}
#endif

// --- the frame chain ---------------------------------------------------------

// Job data of the check probe over a 4-element int32 array.
struct CheckRun {
    host::HostArray<int32_t> values = host::HostArray<int32_t>(4);
    int32_t completed = 0;

    probe::CheckData data(int32_t index, probe::Operation operation) {
        probe::CheckData d{};
        host::JobBuffer b = values.buffer();
        std::memcpy(d.buffer, &b, sizeof b);
        d.index = index;
        d.operation = operation;
        d.completed = &completed;
        return d;
    }

    std::optional<host::Failure> run(const host::Library& library, int32_t index, probe::Operation operation) {
        probe::CheckData d = data(index, operation);
        host::WorkerState worker;
        auto entry = reinterpret_cast<host::JobEntry>(library.symbol("probe.check"));
        return host::callEntry(entry, &d, nullptr, nullptr, nullptr, worker);
    }
};

class FrameChain : public ::testing::Test {
protected:
    void SetUp() override { host::headSlot() = nullptr; }
    void TearDown() override {
        host::headSlot() = nullptr;
        probeLibrary().start();
    }
};

TEST_F(FrameChain, CompletedEntryLeavesTheChainAsItFoundIt) {
    CheckRun run;
    EXPECT_FALSE(run.run(probeLibrary(), 1, probe::kWrite));
    EXPECT_EQ(host::headSlot(), nullptr);

    OlderFrame older;
    host::headSlot() = &older;
    EXPECT_FALSE(run.run(probeLibrary(), 2, probe::kRead));
    EXPECT_EQ(host::headSlot(), &older);
    EXPECT_EQ(older.next, nullptr);
    EXPECT_EQ(run.completed, 1);
}

TEST_F(FrameChain, FailureReachesTheEngineWithTheFailingFrameUnlinked) {
    OlderFrame older;
    host::headSlot() = &older;
    CheckRun run;
    auto failure = run.run(probeLibrary(), 4, probe::kRead);
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->raisedByEngine);
    EXPECT_EQ(failure->typeName, kIndexOutOfRange);
    EXPECT_EQ(failure->message, indexOutOfRange(4, 4));
    EXPECT_EQ(failure->headAtAbort, &older);
    EXPECT_EQ(run.completed, 0);
}

TEST_F(FrameChain, BindingAfterSetupTakesTheForwarderOutOfTheFailurePath) {
    OlderFrame older;
    host::headSlot() = &older;
    probeLibrary().bindExternals(Job::InstanceBatch);
    CheckRun run;
    auto failure = run.run(probeLibrary(), 4, probe::kRead);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, indexOutOfRange(4, 4));
    // The plain engine abort got the call: the failing frame is still linked.
    EXPECT_NE(failure->headAtAbort, &older);
    EXPECT_EQ(failure->nextOfHeadAtAbort, &older);

    probeLibrary().setupExtra();
    failure = run.run(probeLibrary(), 4, probe::kRead);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->headAtAbort, &older);
}

TEST_F(FrameChain, EngineRaisedCheckLeavesTheFrameForTheEngine) {
    OlderFrame older;
    host::headSlot() = &older;
    CheckRun run;
    run.values.safety().word ^= 1;  // the read check must ask the engine
    run.values.safety().read = host::Permission::Raise;
    auto failure = run.run(probeLibrary(), 0, probe::kRead);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->raisedByEngine);
    EXPECT_EQ(failure->typeName, host::kEngineCheckException);
    EXPECT_EQ(failure->nextOfHeadAtAbort, &older);
    EXPECT_EQ(host::headSlot(), &older);  // put back by the stand-in
}

}  // namespace
