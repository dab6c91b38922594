// Fuzz target of the instance batch job: a drawn job record over eleven
// guarded input arrays, a candidate list with drawn indices and count, and five
// guarded outputs, run once on one worker, then checked for writes outside the
// output windows and for malformed failures.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "job_data/instance_batch.h"

namespace {

using fuzz::GuardedArray;
using fuzz::Input;

// The size of one per-instance array: mostly the instance count, so that most
// candidates reach the payload; now and then shorter or longer.
int32_t instanceArraySize(Input& in, int32_t instances, bool sameSizes) {
    return sameSizes || !in.rarely(4) ? instances : in.inRange(0, instances + 2);
}

int32_t drawCandidateCount(Input& in, int32_t candidates) {
    switch (in.pick(12)) {
    case 5: return 0;
    case 6: return -in.inRange(1, 3);
    case 7: return INT32_MIN;
    case 8: return INT32_MAX;
    case 9: return candidates + in.inRange(1, 3);
    case 10: return candidates - in.inRange(1, 3);
    case 11: return in.anyInt();
    default: return candidates;
    }
}

// Candidate e for slot i: drawn one by one, one index for all, every instance
// in turn, or a walk from a drawn start that may leave the arrays.
void fillCandidates(Input& in, GuardedArray<int32_t>& candidates, int32_t instances) {
    switch (in.pick(4)) {
    case 0: candidates.fill(in, [&](size_t) { return in.index(instances); }); break;
    case 1: {
        const int32_t e = in.index(instances);
        candidates.fill(in, [&](size_t) { return e; });
        break;
    }
    case 2:
        candidates.fill(in, [&](size_t i) { return static_cast<int32_t>(i % static_cast<size_t>(instances > 0 ? instances : 1)); });
        break;
    default: {
        const int32_t start = in.index(instances);
        candidates.fill(in, [&](size_t i) {
            return static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(i));
        });
        break;
    }
    }
}

int32_t outputSize(Input& in, int32_t wanted) { return in.rarely(4) ? in.inRange(0, wanted + 2) : wanted; }

// Where the input runs out, FuzzedDataProvider answers zeros; the draws are
// arranged so that zeros give candidates that pass every test, so that short
// inputs reach the payload and long candidate lists reach the batch cuts.
void runOnce(Input& in) {
    host::InstanceBatchJobData data{};
    std::memset(&data, 0x5C, sizeof data);  // the bytes the job does not read keep a pattern

    // The shape first, at the end of the input where it stays put while the
    // fuzzer grows the rest.
    const int32_t instances = in.count(300);
    const int32_t candidateTotal = in.count(520);
    const bool sameSizes = in.flag();
    auto arraySize = [&] { return fuzz::declaredLength(in, instanceArraySize(in, instances, sameSizes)); };

    GuardedArray<host::Matrix4x4> instanceMatrices("instanceMatrices", arraySize());
    fuzz::fillArray(in, instanceMatrices, [&] { return fuzz::matrix(in); });
    GuardedArray<host::Matrix4x4> secondaryMatrices("secondaryMatrices", arraySize());
    fuzz::fillArray(in, secondaryMatrices, [&] { return fuzz::matrix(in); });
    GuardedArray<host::Float2> distanceLimits("distanceLimits", arraySize());
    fuzz::fillArray(in, distanceLimits, [&] { return fuzz::float2(in); });
    GuardedArray<host::Float2> instanceParams("instanceParams", arraySize());
    fuzz::fillArray(in, instanceParams, [&] { return fuzz::float2(in); });
    GuardedArray<host::Float4> instanceVectors("instanceVectors", arraySize());
    fuzz::fillArray(in, instanceVectors, [&] { return fuzz::float4(in); });
    GuardedArray<int32_t> instanceGroups("instanceGroups", arraySize());
    fuzz::fillArray(in, instanceGroups, [&] { return in.flag() ? in.anyInt() : in.inRange(0, 40); });
    GuardedArray<uint64_t> instanceMasks("instanceMasks", arraySize());
    fuzz::fillArray(in, instanceMasks, [&] { return in.flag() ? in.wide() : ~uint64_t{0}; });
    GuardedArray<float> fadeWeights("fadeWeights", arraySize());
    fuzz::fillArray(in, fadeWeights, [&] { return in.real(); });
    GuardedArray<host::BoundingSphere> boundingSpheres("boundingSpheres", arraySize());
    fuzz::fillArray(in, boundingSpheres, [&] { return host::BoundingSphere{fuzz::float3(in), in.real()}; });
    GuardedArray<float> instanceScalars("instanceScalars", arraySize());
    fuzz::fillArray(in, instanceScalars, [&] { return in.real(); });

    GuardedArray<int32_t> candidateIndices("candidateIndices", fuzz::declaredLength(in, candidateTotal));
    fillCandidates(in, candidateIndices, instances);

    data.cameraPosition = fuzz::float3(in);
    data.acceptMask = in.flag() ? in.wide() : ~uint64_t{0};
    data.groupMask = in.flag() ? in.word() : ~uint32_t{0};
    data.candidateCount = drawCandidateCount(in, candidateTotal);
    data.distanceCap = in.real();

    const int32_t slots = candidateTotal;
    GuardedArray<host::Matrix4x4> batchMatrices("batchMatrices", fuzz::declaredLength(in, outputSize(in, slots)));
    GuardedArray<host::PackedInstanceData> batchInstanceData(
        "batchInstanceData", fuzz::declaredLength(in, outputSize(in, slots)));
    GuardedArray<float> batchScalars("batchScalars", fuzz::declaredLength(in, outputSize(in, slots)));
    const int32_t batchTotal = (slots + host::kInstanceBatchSize - 1) / host::kInstanceBatchSize;
    GuardedArray<host::BatchRange> batches("batches", fuzz::declaredLength(in, outputSize(in, batchTotal)));
    GuardedArray<int32_t> batchCount("batchCount", fuzz::declaredLength(in, outputSize(in, 1)));
    batchMatrices.fill(in, [](size_t) { return host::Matrix4x4{}; });
    batchInstanceData.fill(in, [](size_t) { return host::PackedInstanceData{}; });
    batchScalars.fill(in, [](size_t) { return -1.0f; });
    batches.fill(in, [](size_t) { return host::BatchRange{-7, -7}; });
    batchCount.fill(in, [](size_t) { return -7; });

    data.instanceMatrices = instanceMatrices.buffer();
    data.secondaryMatrices = secondaryMatrices.buffer();
    data.distanceLimits = distanceLimits.buffer();
    data.instanceParams = instanceParams.buffer();
    data.instanceVectors = instanceVectors.buffer();
    data.instanceGroups = instanceGroups.buffer();
    data.instanceMasks = instanceMasks.buffer();
    data.fadeWeights = fadeWeights.buffer();
    data.boundingSpheres = boundingSpheres.buffer();
    data.instanceScalars = instanceScalars.buffer();
    data.candidateIndices = candidateIndices.buffer();
    data.batchMatrices = batchMatrices.buffer();
    data.batchInstanceData = batchInstanceData.buffer();
    data.batchScalars = batchScalars.buffer();
    data.batches = batches.buffer();
    data.batchCount = batchCount.buffer();

    // One worker: the engine runs this job once, whatever it hands the entry.
    host::RunOptions options;
    options.workers = 1;
    options.count = in.anyInt();

    auto armAll = [](auto&... arrays) { (arrays.arm(), ...); };
    armAll(instanceMatrices, secondaryMatrices, distanceLimits, instanceParams, instanceVectors, instanceGroups,
           instanceMasks, fadeWeights, boundingSpheres, instanceScalars, candidateIndices, batchMatrices,
           batchInstanceData, batchScalars, batches, batchCount);
    const host::RunReport report = host::runJob(fuzz::entry(host::Job::InstanceBatch), data, options);

    auto unchanged = [](auto&... arrays) { (arrays.verifyUnchanged(), ...); };
    unchanged(instanceMatrices, secondaryMatrices, distanceLimits, instanceParams, instanceVectors, instanceGroups,
              instanceMasks, fadeWeights, boundingSpheres, instanceScalars, candidateIndices);
    auto insideWindow = [](auto&... arrays) {
        (arrays.verify([&arrays](int32_t i) { return arrays.window().contains(i); }), ...);
    };
    insideWindow(batchMatrices, batchInstanceData, batchScalars, batches, batchCount);

    fuzz::verifyJobData(&data, sizeof data, report, {});
    fuzz::verifyFailures(report, {fuzz::kIndexOutOfRange},
                         {instanceMatrices.declared(), secondaryMatrices.declared(), distanceLimits.declared(),
                          instanceParams.declared(), instanceVectors.declared(), instanceGroups.declared(),
                          instanceMasks.declared(), fadeWeights.declared(), boundingSpheres.declared(),
                          instanceScalars.declared(), candidateIndices.declared(), batchMatrices.declared(),
                          batchInstanceData.declared(), batchScalars.declared(), batches.declared(),
                          batchCount.declared()});
    if (host::headSlot() != nullptr)
        fuzz::finding("the job frame chain is not empty after the run");

    // A reference run that must give the same outputs and failure: another
    // build, or the candidate list's version word off in a bit that counts
    // with the engine allowing the reads (a read check that calls the engine,
    // which lets the read go ahead, changes nothing, whatever path the job
    // takes when every version matches), or both.
    struct Reference {
        fuzz::Build build;
        bool asked;
    };
    static constexpr Reference kAny[] = {{fuzz::Build::Default, true}, {fuzz::Build::Sse2, false},
                                         {fuzz::Build::Scalar, false}, {fuzz::Build::Sse2, true},
                                         {fuzz::Build::Scalar, true}};
    static constexpr Reference kBuilds[] = {{fuzz::Build::Sse2, false}, {fuzz::Build::Scalar, false}};
    const Reference reference = candidateIndices.safety().record.read == host::Permission::Allow
                                    ? kAny[in.reference(std::size(kAny))]
                                    : kBuilds[in.reference(std::size(kBuilds))];
    GuardedArray candidates2(fuzz::kReferenceRun, candidateIndices);
    if (reference.asked)
        candidates2.safety().record.word ^= 0x100;
    GuardedArray matrices2(fuzz::kReferenceRun, batchMatrices);
    GuardedArray instanceData2(fuzz::kReferenceRun, batchInstanceData);
    GuardedArray scalars2(fuzz::kReferenceRun, batchScalars);
    GuardedArray batches2(fuzz::kReferenceRun, batches);
    GuardedArray count2(fuzz::kReferenceRun, batchCount);

    host::InstanceBatchJobData again = data;
    again.candidateIndices = candidates2.buffer();
    again.batchMatrices = matrices2.buffer();
    again.batchInstanceData = instanceData2.buffer();
    again.batchScalars = scalars2.buffer();
    again.batches = batches2.buffer();
    again.batchCount = count2.buffer();
    armAll(instanceMatrices, secondaryMatrices, distanceLimits, instanceParams, instanceVectors, instanceGroups,
           instanceMasks, fadeWeights, boundingSpheres, instanceScalars, candidates2, matrices2, instanceData2,
           scalars2, batches2, count2);
    const host::RunReport expected = host::runJob(fuzz::entry(host::Job::InstanceBatch, reference.build), again,
                                                   options);
    unchanged(instanceMatrices, secondaryMatrices, distanceLimits, instanceParams, instanceVectors, instanceGroups,
              instanceMasks, fadeWeights, boundingSpheres, instanceScalars, candidates2);
    insideWindow(matrices2, instanceData2, scalars2, batches2, count2);

    const std::string against = std::string("batch outputs against ") + fuzz::buildName(reference.build) +
                                (reference.asked ? ", candidate reads asking the engine" : "");
    const char* what = against.c_str();
    fuzz::verifySameRun(what, report, expected);
    fuzz::verifySameElements(what, batchMatrices, matrices2);
    fuzz::verifySameElements(what, batchInstanceData, instanceData2);
    fuzz::verifySameElements(what, batchScalars, scalars2);
    if (batches.elements() != batches2.elements() || count2.elements() != batchCount.elements())
        fuzz::finding("%s: batches or batch count differ", what);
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
