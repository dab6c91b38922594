// SPDX-License-Identifier: MIT
// Fuzz target of the box depth range job: a drawn job record over guarded
// box and output arrays, run on one to three workers with stolen or scripted
// ranges, then checked for writes outside the indices run and for malformed
// failures.
#include <cstring>
#include <optional>

#include "fuzz_support.h"
#include "job_data/box_depth_range.h"

namespace {

using fuzz::GuardedArray;
using fuzz::Input;

host::BoxRecord drawBox(Input& in, bool oriented) {
    host::BoxRecord box{};
    box.center = fuzz::float3(in);
    box.extents = fuzz::float3(in);
    box.orientation = oriented ? fuzz::matrix(in) : host::Matrix4x4{};
    std::memset(box.unused, 0xEE, sizeof box.unused);
    return box;
}

// Only row 2 of a view enters a depth; the rest is drawn now and then, so that
// a job that reads it would still be exercised.
host::Matrix4x4 drawView(Input& in) {
    host::Matrix4x4 view =
        in.flag() ? fuzz::matrix(in) : host::Matrix4x4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    if (in.flag()) {
        view.c[0].z = in.real();
        view.c[1].z = in.real();
        view.c[2].z = in.real();
        view.c[3].z = in.real();
    }
    return view;
}

void runOnce(Input& in) {
    const int workers = in.workers();
    host::BoxDepthRangeJobData data{};
    data.views[0] = drawView(in);
    data.views[1] = drawView(in);
    data.useOrientation = in.flag() ? 0 : (in.flag() ? 1 : in.byte());
    for (uint8_t& b : data.unused0)
        b = in.byte();
    data.nearDepth = in.real();
    data.unused1 = in.word();

    // The engine's rotation: worked out from each box's matrix, or one drawn
    // answer for every call.
    std::optional<host::Quaternion> rotation;
    if (data.useOrientation != 0 && in.flag())
        rotation = host::Quaternion{in.real(), in.real(), in.real(), in.real()};
    host::setMatrixRotationOverride(rotation);

    const int32_t n = in.count(96);
    GuardedArray<host::BoxRecord> boxes("boxes", fuzz::declaredLength(in, n));
    const bool oriented = data.useOrientation != 0;
    fuzz::fillArray(in, boxes, [&] { return drawBox(in, oriented); });

    fuzz::runDepthJob(in, host::Job::BoxDepthRange, workers, data, &host::BoxDepthRangeJobData::boxes, boxes, n);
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
