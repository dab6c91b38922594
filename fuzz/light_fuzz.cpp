// SPDX-License-Identifier: MIT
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

    fuzz::runDepthJob(in, host::Job::LightDepthRange, workers, data, &host::LightDepthRangeJobData::lights, lights,
                      n);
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
