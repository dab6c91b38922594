// SPDX-License-Identifier: MIT
// Fuzz target of the instance transform job: a drawn transform array (sorted
// order, null hierarchies, readings per query) and job record over nine guarded
// arrays, run on one to three workers in the work-stealing or the fixed mode,
// then checked for writes to elements of transforms that did not run or lie
// outside their windows, and for malformed failures.
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "job_data/instance_transform.h"
#include "transforms.h"

namespace {

using fuzz::GuardedArray;
using fuzz::Input;
using host::InstanceTransformJobData;

// The order in which the engine sorts the transforms: the stand-in's own
// shuffle, the user order, or a drawn permutation.
void drawSortedOrder(Input& in, host::TransformArray& transforms) {
    const int32_t t = transforms.count();
    std::vector<int32_t> order(static_cast<size_t>(t));
    for (int32_t u = 0; u < t; ++u)
        order[static_cast<size_t>(u)] = u;
    switch (in.pick(3)) {
    case 0: return;
    case 1: break;
    default:
        for (size_t k = order.size(); k > 1; --k)
            std::swap(order[k - 1], order[in.pick(k)]);
        break;
    }
    transforms.setSortedToUser(std::move(order));
}

int32_t drawMatrixMode(Input& in) {
    switch (in.pick(6)) {
    case 0:
    case 1: return 1;
    case 2: return 0;
    case 3: return 2;
    case 4: return -1;
    default: return in.anyInt();
    }
}

host::Quaternion drawRotation(Input& in) {
    return in.flag() ? host::Quaternion{0, 0, 0, 1} : host::Quaternion{in.real(), in.real(), in.real(), in.real()};
}

// One to three readings per query kind; a reading equal to the cached value
// now and then, so that some transforms do not move.
template <typename T, typename Draw>
std::vector<T> drawReadings(Input& in, const GuardedArray<T>& cache, int32_t u, Draw&& draw) {
    std::vector<T> readings(static_cast<size_t>(in.inRange(1, 3)));
    for (T& reading : readings)
        reading = in.flag() && u < cache.size() ? cache.at(static_cast<size_t>(u)) : draw();
    return readings;
}

float drawThreshold(Input& in) {
    switch (in.pick(4)) {
    case 0: return 0.0f;
    case 1: return 1e-4f;
    default: return in.real();
    }
}

int32_t drawReadOnly(Input& in) {
    switch (in.pick(6)) {
    case 0:
    case 1:
    case 2: return 1;
    case 3: return 0;
    case 4: return 2;
    default: return in.anyInt();
    }
}

using fuzz::Role;

// The job's nine arrays, drawn in their order here (mostly as many elements as
// transforms), and listed once, one row each, in forEach: the caches are read
// and written, the modes and local matrices only read, the outputs written.
struct TransformArrays {
    TransformArrays(Input& in, int32_t t, bool sameSizes)
        : cachedPositions(in, "cachedPositions", size(in, t, sameSizes),
                          fuzz::drawnWith([&in] { return fuzz::float3(in); })),
          cachedRotations(in, "cachedRotations", size(in, t, sameSizes),
                          fuzz::drawnWith([&in] { return drawRotation(in); })),
          cachedScales(in, "cachedScales", size(in, t, sameSizes),
                       fuzz::drawnWith([&in] { return fuzz::float3(in); })),
          dirtyFlags(in, "dirtyFlags", size(in, t, sameSizes),
                     fuzz::drawnWith([&in] { return in.flag() ? uint8_t{1} : in.byte(); })),
          matrixModes(in, "matrixModes", size(in, t, sameSizes),
                      fuzz::drawnWith([&in] { return drawMatrixMode(in); })),
          localMatrices(in, "localMatrices", size(in, t, sameSizes),
                        fuzz::drawnWith([&in] { return fuzz::matrix(in); })),
          worldMatrices(in, "worldMatrices", size(in, t, sameSizes),
                        fuzz::drawnWith([&in] { return fuzz::matrix(in); })),
          transformMatrices(in, "transformMatrices", size(in, t, sameSizes),
                            fuzz::drawnWith([&in] { return fuzz::matrix(in); })),
          boundingSpheres(in, "boundingSpheres", size(in, t, sameSizes), fuzz::drawnWith([&in] {
                              return host::BoundingSphere{fuzz::float3(in), in.real()};
                          })) {}

    // For a reference run: every array laid out as `other`'s was when armed.
    TransformArrays(fuzz::ReferenceRun, const TransformArrays& other) { fuzz::copyForReference(*this, other); }

    // f(the member, its field in the job data, its role) for each array, in
    // the order of the job data (and of instanceTransformRestrictedBuffers).
    template <typename F>
    static void forEach(F&& f) {
        f(&TransformArrays::cachedPositions, &InstanceTransformJobData::cachedPositions, Role::Output);
        f(&TransformArrays::cachedRotations, &InstanceTransformJobData::cachedRotations, Role::Output);
        f(&TransformArrays::cachedScales, &InstanceTransformJobData::cachedScales, Role::Output);
        f(&TransformArrays::dirtyFlags, &InstanceTransformJobData::dirtyFlags, Role::Output);
        f(&TransformArrays::matrixModes, &InstanceTransformJobData::matrixModes, Role::Input);
        f(&TransformArrays::localMatrices, &InstanceTransformJobData::localMatrices, Role::Input);
        f(&TransformArrays::worldMatrices, &InstanceTransformJobData::worldMatrices, Role::Output);
        f(&TransformArrays::transformMatrices, &InstanceTransformJobData::transformMatrices, Role::Output);
        f(&TransformArrays::boundingSpheres, &InstanceTransformJobData::boundingSpheres, Role::Output);
    }

    std::vector<int32_t> sizes() const {
        std::vector<int32_t> all;
        forEach([&](auto member, auto, Role) { all.push_back((this->*member).size()); });
        return all;
    }
    // After a run: the inputs unchanged; an element u of the others changed
    // only if u ran and, where its buffer was not restricted to u, u lies in
    // its window.
    void verify(const std::vector<bool>& ran, const std::vector<bool>& restricted) {
        size_t b = 0;
        forEach([&](auto member, auto, Role role) {
            auto& array = this->*member;
            const bool narrowed = restricted[b++];
            array.verify([&](int32_t u) {
                return role == Role::Output && u < static_cast<int32_t>(ran.size()) && ran[static_cast<size_t>(u)] &&
                       (narrowed || array.window().contains(u));
            });
        });
    }
    // What two runs wrote, element by element.
    void verifySameOutputs(const char* what, TransformArrays& other) {
        fuzz::verifySameElements(what, cachedPositions, other.cachedPositions);
        fuzz::verifySameElements(what, cachedRotations, other.cachedRotations);
        fuzz::verifySameElements(what, cachedScales, other.cachedScales);
        fuzz::verifySameElements(what, worldMatrices, other.worldMatrices);
        fuzz::verifySameElements(what, transformMatrices, other.transformMatrices);
        fuzz::verifySameElements(what, boundingSpheres, other.boundingSpheres);
        if (dirtyFlags.elements() != other.dirtyFlags.elements())
            fuzz::finding("%s: dirty flags differ", what);
    }

    GuardedArray<host::Float3> cachedPositions;
    GuardedArray<host::Quaternion> cachedRotations;
    GuardedArray<host::Float3> cachedScales;
    GuardedArray<uint8_t> dirtyFlags;
    GuardedArray<int32_t> matrixModes;
    GuardedArray<host::Matrix4x4> localMatrices;
    GuardedArray<host::Matrix4x4> worldMatrices;
    GuardedArray<host::Matrix4x4> transformMatrices;
    GuardedArray<host::BoundingSphere> boundingSpheres;

private:
    static int32_t size(Input& in, int32_t t, bool sameSizes) {
        return fuzz::declaredLength(in, sameSizes || !in.rarely(4) ? t : in.inRange(0, t + 2));
    }
};

void runOnce(Input& in) {
    const int workers = in.workers();
    const int32_t t = in.count(48);
    host::TransformArray transforms(t);
    drawSortedOrder(in, transforms);
    if (t > 0 && in.rarely(4))
        for (int32_t k = in.inRange(1, 3); k > 0; --k)
            transforms.invalidate(static_cast<int32_t>(in.pick(static_cast<size_t>(t))));

    const bool sameSizes = in.flag();
    TransformArrays arrays(in, t, sameSizes);

    for (int32_t u = 0; u < t; ++u) {
        host::TransformReadings readings;
        readings.positions = drawReadings(in, arrays.cachedPositions, u, [&] { return fuzz::float3(in); });
        readings.rotations = drawReadings(in, arrays.cachedRotations, u, [&] { return drawRotation(in); });
        readings.scales = drawReadings(in, arrays.cachedScales, u, [&] { return fuzz::float3(in); });
        readings.localToWorlds.assign(static_cast<size_t>(in.inRange(1, 2)), host::Matrix4x4{});
        for (host::Matrix4x4& m : readings.localToWorlds)
            m = fuzz::matrix(in);
        transforms.setReadings(u, readings);
    }

    InstanceTransformJobData record{};
    record.changeThreshold = drawThreshold(in);
    record.unused = in.word();
    const InstanceTransformJobData data = fuzz::describe(arrays, record);

    const int32_t readOnly = drawReadOnly(in);
    const host::TransformJobArgs args = transforms.args(readOnly);
    const bool argsMissing = in.rarely(32);
    const fuzz::RangePlan plan =
        readOnly == 1 ? fuzz::drawRanges(in, workers, t, /*anyBase=*/false) : fuzz::drawFixedRanges(in, workers, t);
    host::RunOptions options;
    options.workers = workers;
    options.args = argsMissing ? nullptr : const_cast<host::TransformJobArgs*>(&args);
    plan.apply(options);

    // The engine narrows a buffer to the user index being run, which must then
    // lie inside the array: only arrays that hold every transform are restricted.
    const std::vector<int32_t> sizes = arrays.sizes();
    const std::vector<size_t> offsets = host::instanceTransformRestrictedBuffers();
    std::vector<bool> restricted(sizes.size());
    for (size_t b = 0; b < sizes.size(); ++b) {
        restricted[b] = sizes[b] >= t && !in.rarely(6);
        if (restricted[b])
            options.restricted.push_back(offsets[b]);
    }

    fuzz::armAll(arrays);
    const host::RunReport report = host::runJob(fuzz::entry(host::Job::InstanceTransform), data, options);

    // The user indices whose sorted positions ran.
    std::vector<bool> ran(static_cast<size_t>(t));
    for (int32_t s = 0; s < t; ++s)
        if (plan.covers(s) && !argsMissing)
            ran[static_cast<size_t>(transforms.sortedToUser()[static_cast<size_t>(s)])] = true;
    arrays.verify(ran, restricted);

    fuzz::verifyJobData(&data, sizeof data, report, options.restricted);
    fuzz::verifyFailures(report, {fuzz::kIndexOutOfRange, fuzz::kNullReference, fuzz::kArgumentNull},
                         fuzz::declaredLengths(arrays));
    if (argsMissing)
        for (const host::WorkerReport& worker : report.workers)
            if (!worker.failure || worker.failure->typeName != fuzz::kArgumentNull)
                fuzz::finding("worker %d: a run without its arguments did not fail as a missing argument",
                              worker.jobIndex);
    if (host::headSlot() != nullptr)
        fuzz::finding("the job frame chain is not empty after the run");

    // The same one-worker run in the SSE2 or the scalar build, from the same
    // caches, flags and outputs and with the readings answered afresh, gives
    // the same bits and the same failure.
    if (workers != 1)
        return;
    const fuzz::Build build = in.reference(2) == 0 ? fuzz::Build::Sse2 : fuzz::Build::Scalar;
    TransformArrays again(fuzz::kReferenceRun, arrays);
    const InstanceTransformJobData againData = fuzz::describe(again, data);
    transforms.resetQueries();
    fuzz::armAll(again);
    const host::RunReport expected =
        host::runJob(fuzz::entry(host::Job::InstanceTransform, build), againData, options);
    again.verify(ran, restricted);

    const std::string against = std::string("transform outputs against ") + fuzz::buildName(build);
    const char* what = against.c_str();
    fuzz::verifySameRun(what, report, expected);
    arrays.verifySameOutputs(what, again);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    runOnce(in);
    return 0;
}
