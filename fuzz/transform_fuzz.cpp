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

void runOnce(Input& in) {
    const int workers = in.workers();
    const int32_t t = in.count(48);
    host::TransformArray transforms(t);
    drawSortedOrder(in, transforms);
    if (t > 0 && in.rarely(4))
        for (int32_t k = in.inRange(1, 3); k > 0; --k)
            transforms.invalidate(static_cast<int32_t>(in.pick(static_cast<size_t>(t))));

    const bool sameSizes = in.flag();
    auto arraySize = [&] { return fuzz::declaredLength(in, sameSizes || !in.rarely(4) ? t : in.inRange(0, t + 2)); };
    GuardedArray<host::Float3> cachedPositions("cachedPositions", arraySize());
    fuzz::fillArray(in, cachedPositions, [&] { return fuzz::float3(in); });
    GuardedArray<host::Quaternion> cachedRotations("cachedRotations", arraySize());
    fuzz::fillArray(in, cachedRotations, [&] { return drawRotation(in); });
    GuardedArray<host::Float3> cachedScales("cachedScales", arraySize());
    fuzz::fillArray(in, cachedScales, [&] { return fuzz::float3(in); });
    GuardedArray<uint8_t> dirtyFlags("dirtyFlags", arraySize());
    fuzz::fillArray(in, dirtyFlags, [&] { return in.flag() ? uint8_t{1} : in.byte(); });
    GuardedArray<int32_t> matrixModes("matrixModes", arraySize());
    fuzz::fillArray(in, matrixModes, [&] { return drawMatrixMode(in); });
    GuardedArray<host::Matrix4x4> localMatrices("localMatrices", arraySize());
    fuzz::fillArray(in, localMatrices, [&] { return fuzz::matrix(in); });
    GuardedArray<host::Matrix4x4> worldMatrices("worldMatrices", arraySize());
    fuzz::fillArray(in, worldMatrices, [&] { return fuzz::matrix(in); });
    GuardedArray<host::Matrix4x4> transformMatrices("transformMatrices", arraySize());
    fuzz::fillArray(in, transformMatrices, [&] { return fuzz::matrix(in); });
    GuardedArray<host::BoundingSphere> boundingSpheres("boundingSpheres", arraySize());
    fuzz::fillArray(in, boundingSpheres, [&] { return host::BoundingSphere{fuzz::float3(in), in.real()}; });

    for (int32_t u = 0; u < t; ++u) {
        host::TransformReadings readings;
        readings.positions = drawReadings(in, cachedPositions, u, [&] { return fuzz::float3(in); });
        readings.rotations = drawReadings(in, cachedRotations, u, [&] { return drawRotation(in); });
        readings.scales = drawReadings(in, cachedScales, u, [&] { return fuzz::float3(in); });
        readings.localToWorlds.assign(static_cast<size_t>(in.inRange(1, 2)), host::Matrix4x4{});
        for (host::Matrix4x4& m : readings.localToWorlds)
            m = fuzz::matrix(in);
        transforms.setReadings(u, readings);
    }

    InstanceTransformJobData data{};
    data.cachedPositions = cachedPositions.buffer();
    data.cachedRotations = cachedRotations.buffer();
    data.cachedScales = cachedScales.buffer();
    data.dirtyFlags = dirtyFlags.buffer();
    data.matrixModes = matrixModes.buffer();
    data.localMatrices = localMatrices.buffer();
    data.worldMatrices = worldMatrices.buffer();
    data.transformMatrices = transformMatrices.buffer();
    data.boundingSpheres = boundingSpheres.buffer();
    data.changeThreshold = drawThreshold(in);
    data.unused = in.word();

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
    std::vector<bool> restricted(9);
    const int32_t sizes[9] = {cachedPositions.size(), cachedRotations.size(), cachedScales.size(),
                              dirtyFlags.size(),      matrixModes.size(),     localMatrices.size(),
                              worldMatrices.size(),   transformMatrices.size(), boundingSpheres.size()};
    const std::vector<size_t> offsets = host::instanceTransformRestrictedBuffers();
    for (size_t b = 0; b < 9; ++b) {
        restricted[b] = sizes[b] >= t && !in.rarely(6);
        if (restricted[b])
            options.restricted.push_back(offsets[b]);
    }

    auto armAll = [](auto&... arrays) { (arrays.arm(), ...); };
    armAll(cachedPositions, cachedRotations, cachedScales, dirtyFlags, matrixModes, localMatrices, worldMatrices,
           transformMatrices, boundingSpheres);
    const host::RunReport report = host::runJob(fuzz::entry(host::Job::InstanceTransform), data, options);

    // The user indices whose sorted positions ran.
    std::vector<bool> ran(static_cast<size_t>(t));
    for (int32_t s = 0; s < t; ++s)
        if (plan.covers(s) && !argsMissing)
            ran[static_cast<size_t>(transforms.sortedToUser()[static_cast<size_t>(s)])] = true;
    auto writable = [&](auto& array, size_t b) {
        array.verify([&](int32_t u) {
            return u < t && ran[static_cast<size_t>(u)] && (restricted[b] || array.window().contains(u));
        });
    };
    writable(cachedPositions, 0);
    writable(cachedRotations, 1);
    writable(cachedScales, 2);
    writable(dirtyFlags, 3);
    matrixModes.verifyUnchanged();
    localMatrices.verifyUnchanged();
    writable(worldMatrices, 6);
    writable(transformMatrices, 7);
    writable(boundingSpheres, 8);

    fuzz::verifyJobData(&data, sizeof data, report, options.restricted);
    fuzz::verifyFailures(report, {fuzz::kIndexOutOfRange, fuzz::kNullReference, fuzz::kArgumentNull},
                         {cachedPositions.declared(), cachedRotations.declared(), cachedScales.declared(),
                          dirtyFlags.declared(), matrixModes.declared(), localMatrices.declared(),
                          worldMatrices.declared(), transformMatrices.declared(), boundingSpheres.declared()});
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
    GuardedArray positions2(fuzz::kReferenceRun, cachedPositions);
    GuardedArray rotations2(fuzz::kReferenceRun, cachedRotations);
    GuardedArray scales2(fuzz::kReferenceRun, cachedScales);
    GuardedArray flags2(fuzz::kReferenceRun, dirtyFlags);
    GuardedArray world2(fuzz::kReferenceRun, worldMatrices);
    GuardedArray transform2(fuzz::kReferenceRun, transformMatrices);
    GuardedArray spheres2(fuzz::kReferenceRun, boundingSpheres);

    InstanceTransformJobData again = data;
    again.cachedPositions = positions2.buffer();
    again.cachedRotations = rotations2.buffer();
    again.cachedScales = scales2.buffer();
    again.dirtyFlags = flags2.buffer();
    again.worldMatrices = world2.buffer();
    again.transformMatrices = transform2.buffer();
    again.boundingSpheres = spheres2.buffer();
    transforms.resetQueries();
    armAll(positions2, rotations2, scales2, flags2, matrixModes, localMatrices, world2, transform2, spheres2);
    const host::RunReport expected =
        host::runJob(fuzz::entry(host::Job::InstanceTransform, build), again, options);
    writable(positions2, 0);
    writable(rotations2, 1);
    writable(scales2, 2);
    writable(flags2, 3);
    matrixModes.verifyUnchanged();
    localMatrices.verifyUnchanged();
    writable(world2, 6);
    writable(transform2, 7);
    writable(spheres2, 8);

    const std::string against = std::string("transform outputs against ") + fuzz::buildName(build);
    const char* what = against.c_str();
    fuzz::verifySameRun(what, report, expected);
    fuzz::verifySameElements(what, cachedPositions, positions2);
    fuzz::verifySameElements(what, cachedRotations, rotations2);
    fuzz::verifySameElements(what, cachedScales, scales2);
    fuzz::verifySameElements(what, worldMatrices, world2);
    fuzz::verifySameElements(what, transformMatrices, transform2);
    fuzz::verifySameElements(what, boundingSpheres, spheres2);
    if (dirtyFlags.elements() != flags2.elements())
        fuzz::finding("%s: dirty flags differ", what);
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
