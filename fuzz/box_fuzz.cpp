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
    host::Matrix4x4 view = in.flag() ? fuzz::matrix(in) : host::Matrix4x4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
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

    const int32_t outputs = in.flag() ? 2 * n : in.inRange(0, 2 * n + 4);
    GuardedArray<host::Float2> depthRanges("depthRanges", fuzz::declaredLength(in, outputs));
    const host::Float2 stale{in.real(), in.real()};
    depthRanges.fill(in, [&](size_t) { return stale; });

    data.boxes = boxes.buffer();
    data.depthRanges = depthRanges.buffer();

    const fuzz::RangePlan plan = fuzz::drawRanges(in, workers, 2 * n, /*anyBase=*/true);
    host::RunOptions options;
    options.workers = workers;
    plan.apply(options);
    // A restricted window is the range being run, so the engine restricts only
    // arrays that hold every index it hands out.
    const bool outputRestricted = !in.rarely(4) && plan.within(0, depthRanges.size());
    if (outputRestricted)
        options.restricted.push_back(offsetof(host::BoxDepthRangeJobData, depthRanges));
    const bool itemsRestricted = in.rarely(8) && plan.within(0, boxes.size());
    if (itemsRestricted)
        options.restricted.push_back(offsetof(host::BoxDepthRangeJobData, boxes));

    boxes.arm();
    depthRanges.arm();
    const host::RunReport report = host::runJob(fuzz::entry(host::Job::BoxDepthRange), data, options);

    boxes.verifyUnchanged();
    auto written = [&](int32_t i) {
        return plan.covers(i) && (outputRestricted || depthRanges.window().contains(i));
    };
    depthRanges.verify(written);
    fuzz::verifyJobData(&data, sizeof data, report, options.restricted);
    fuzz::verifyFailures(report, {fuzz::kIndexOutOfRange}, {boxes.declared(), depthRanges.declared()});
    if (host::headSlot() != nullptr)
        fuzz::finding("the job frame chain is not empty after the run");

    // The other builds, and runs of one index per range, give the same bits.
    if (workers == 1)
        fuzz::verifyDepthReference(fuzz::pickDepthReference(in, itemsRestricted), host::Job::BoxDepthRange, data,
                                   &host::BoxDepthRangeJobData::depthRanges, depthRanges, plan, options, report, written);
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
