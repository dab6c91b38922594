// Fuzz target of the light depth range job: a drawn job record over guarded
// light and output arrays, point, spot and other lights with drawn cones, run on
// one to three workers with stolen or scripted ranges, then checked for writes
// outside the indices run and for malformed failures.
#include <cstring>

#include "fuzz_support.h"
#include "job_data/light_depth_range.h"

namespace {

using fuzz::GuardedArray;
using fuzz::Input;

int32_t drawLightType(Input& in) {
    switch (in.pick(8)) {
    case 0:
    case 1:
    case 2: return host::kSpotLight;
    case 3:
    case 4: return host::kPointLight;
    case 5: return 1;
    default: return in.anyInt();
    }
}

host::LightRecord drawLight(Input& in) {
    host::LightRecord light{};
    std::memset(&light, 0xEE, sizeof light);
    light.lightType = drawLightType(in);
    light.direction = fuzz::float3(in);
    light.position = fuzz::float3(in);
    light.range = in.real();
    light.coneAngle = in.flag() ? static_cast<float>(in.inRange(0, 180)) : in.real();
    return light;
}

void runOnce(Input& in) {
    const int workers = in.workers();
    host::LightDepthRangeJobData data{};
    data.views[0] = fuzz::matrix(in);
    data.views[1] = fuzz::matrix(in);
    data.nearDepth = in.real();
    data.unused = in.word();

    const int32_t n = in.count(96);
    GuardedArray<host::LightRecord> lights("lights", fuzz::declaredLength(in, n));
    fuzz::fillArray(in, lights, [&] { return drawLight(in); });

    const int32_t outputs = in.flag() ? 2 * n : in.inRange(0, 2 * n + 4);
    GuardedArray<host::Float2> depthRanges("depthRanges", fuzz::declaredLength(in, outputs));
    const host::Float2 stale{in.real(), in.real()};
    depthRanges.fill(in, [&](size_t) { return stale; });

    data.lights = lights.buffer();
    data.depthRanges = depthRanges.buffer();

    const fuzz::RangePlan plan = fuzz::drawRanges(in, workers, 2 * n, /*anyBase=*/true);
    host::RunOptions options;
    options.workers = workers;
    plan.apply(options);
    // A restricted window is the range being run, so the engine restricts only
    // arrays that hold every index it hands out.
    const bool outputRestricted = !in.rarely(4) && plan.within(0, depthRanges.size());
    if (outputRestricted)
        options.restricted.push_back(offsetof(host::LightDepthRangeJobData, depthRanges));
    const bool itemsRestricted = in.rarely(8) && plan.within(0, lights.size());
    if (itemsRestricted)
        options.restricted.push_back(offsetof(host::LightDepthRangeJobData, lights));

    lights.arm();
    depthRanges.arm();
    const host::RunReport report = host::runJob(fuzz::entry(host::Job::LightDepthRange), data, options);

    lights.verifyUnchanged();
    auto written = [&](int32_t i) {
        return plan.covers(i) && (outputRestricted || depthRanges.window().contains(i));
    };
    depthRanges.verify(written);
    fuzz::verifyJobData(&data, sizeof data, report, options.restricted);
    fuzz::verifyFailures(report, {fuzz::kIndexOutOfRange}, {lights.declared(), depthRanges.declared()});
    if (host::headSlot() != nullptr)
        fuzz::finding("the job frame chain is not empty after the run");

    // The other builds, and runs of one index per range, give the same bits.
    if (workers == 1)
        fuzz::verifyDepthReference(fuzz::pickDepthReference(in, itemsRestricted), host::Job::LightDepthRange, data,
                                   &host::LightDepthRangeJobData::depthRanges, depthRanges, plan, options, report, written);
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
