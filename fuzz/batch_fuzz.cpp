// SPDX-License-Identifier: MIT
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
        candidates.fill(in, [&](size_t i) {
            return static_cast<int32_t>(i % static_cast<size_t>(instances > 0 ? instances : 1));
        });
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

using fuzz::Role;
using Data = host::InstanceBatchJobData;

// The job's sixteen arrays: drawn in their order here (each per-instance array
// mostly the instance count long, the candidate list, then the five outputs,
// mostly as long as every candidate could need), and listed once, one row
// each, in forEach.
struct BatchArrays {
    BatchArrays(Input& in, int32_t instances, int32_t candidateTotal, bool sameSizes)
        : instanceMatrices(in, "instanceMatrices", size(in, instances, sameSizes),
                           fuzz::drawnWith([&in] { return fuzz::matrix(in); })),
          secondaryMatrices(in, "secondaryMatrices", size(in, instances, sameSizes),
                            fuzz::drawnWith([&in] { return fuzz::matrix(in); })),
          distanceLimits(in, "distanceLimits", size(in, instances, sameSizes),
                         fuzz::drawnWith([&in] { return fuzz::float2(in); })),
          instanceParams(in, "instanceParams", size(in, instances, sameSizes),
                         fuzz::drawnWith([&in] { return fuzz::float2(in); })),
          instanceVectors(in, "instanceVectors", size(in, instances, sameSizes),
                          fuzz::drawnWith([&in] { return fuzz::float4(in); })),
          instanceGroups(in, "instanceGroups", size(in, instances, sameSizes),
                         fuzz::drawnWith([&in] { return in.flag() ? in.anyInt() : in.inRange(0, 40); })),
          instanceMasks(in, "instanceMasks", size(in, instances, sameSizes),
                        fuzz::drawnWith([&in] { return in.flag() ? in.wide() : ~uint64_t{0}; })),
          fadeWeights(in, "fadeWeights", size(in, instances, sameSizes),
                      fuzz::drawnWith([&in] { return in.real(); })),
          boundingSpheres(in, "boundingSpheres", size(in, instances, sameSizes), fuzz::drawnWith([&in] {
                              return host::BoundingSphere{fuzz::float3(in), in.real()};
                          })),
          instanceScalars(in, "instanceScalars", size(in, instances, sameSizes),
                          fuzz::drawnWith([&in] { return in.real(); })),
          candidateIndices(
              in, "candidateIndices", fuzz::declaredLength(in, candidateTotal),
              [instances](Input& draw, GuardedArray<int32_t>& c) { fillCandidates(draw, c, instances); }),
          batchMatrices(in, "batchMatrices", outputSize(in, candidateTotal),
                        [](Input& draw, auto& a) { a.fill(draw, [](size_t) { return host::Matrix4x4{}; }); }),
          batchInstanceData(
              in, "batchInstanceData", outputSize(in, candidateTotal),
              [](Input& draw, auto& a) { a.fill(draw, [](size_t) { return host::PackedInstanceData{}; }); }),
          batchScalars(in, "batchScalars", outputSize(in, candidateTotal),
                       [](Input& draw, auto& a) { a.fill(draw, [](size_t) { return -1.0f; }); }),
          batches(in, "batches",
                  outputSize(in, (candidateTotal + host::kInstanceBatchSize - 1) / host::kInstanceBatchSize),
                  [](Input& draw, auto& a) { a.fill(draw, [](size_t) {
                                                 return host::BatchRange{-7, -7};
                                             }); }),
          batchCount(in, "batchCount", outputSize(in, 1),
                     [](Input& draw, auto& a) { a.fill(draw, [](size_t) { return -7; }); }) {}

    // For a reference run: every array laid out as `other`'s was when armed.
    BatchArrays(fuzz::ReferenceRun, const BatchArrays& other) { fuzz::copyForReference(*this, other); }

    // f(the member, its field in the job data, its role) for each array.
    template <typename F>
    static void forEach(F&& f) {
        f(&BatchArrays::instanceMatrices, &Data::instanceMatrices, Role::Input);
        f(&BatchArrays::secondaryMatrices, &Data::secondaryMatrices, Role::Input);
        f(&BatchArrays::distanceLimits, &Data::distanceLimits, Role::Input);
        f(&BatchArrays::instanceParams, &Data::instanceParams, Role::Input);
        f(&BatchArrays::instanceVectors, &Data::instanceVectors, Role::Input);
        f(&BatchArrays::instanceGroups, &Data::instanceGroups, Role::Input);
        f(&BatchArrays::instanceMasks, &Data::instanceMasks, Role::Input);
        f(&BatchArrays::fadeWeights, &Data::fadeWeights, Role::Input);
        f(&BatchArrays::boundingSpheres, &Data::boundingSpheres, Role::Input);
        f(&BatchArrays::instanceScalars, &Data::instanceScalars, Role::Input);
        f(&BatchArrays::candidateIndices, &Data::candidateIndices, Role::Input);
        f(&BatchArrays::batchMatrices, &Data::batchMatrices, Role::Output);
        f(&BatchArrays::batchInstanceData, &Data::batchInstanceData, Role::Output);
        f(&BatchArrays::batchScalars, &Data::batchScalars, Role::Output);
        f(&BatchArrays::batches, &Data::batches, Role::Output);
        f(&BatchArrays::batchCount, &Data::batchCount, Role::Output);
    }

    // After a run: every input unchanged, every output changed only inside
    // its window.
    void verify() {
        forEach([this](auto member, auto, Role role) {
            auto& array = this->*member;
            array.verify([&array, role](int32_t i) { return role == Role::Output && array.window().contains(i); });
        });
    }
    // The outputs of two runs, element by element.
    void verifySameOutputs(const char* what, BatchArrays& other) {
        fuzz::verifySameElements(what, batchMatrices, other.batchMatrices);
        fuzz::verifySameElements(what, batchInstanceData, other.batchInstanceData);
        fuzz::verifySameElements(what, batchScalars, other.batchScalars);
        if (batches.elements() != other.batches.elements() || batchCount.elements() != other.batchCount.elements())
            fuzz::finding("%s: batches or batch count differ", what);
    }

    GuardedArray<host::Matrix4x4> instanceMatrices;
    GuardedArray<host::Matrix4x4> secondaryMatrices;
    GuardedArray<host::Float2> distanceLimits;
    GuardedArray<host::Float2> instanceParams;
    GuardedArray<host::Float4> instanceVectors;
    GuardedArray<int32_t> instanceGroups;
    GuardedArray<uint64_t> instanceMasks;
    GuardedArray<float> fadeWeights;
    GuardedArray<host::BoundingSphere> boundingSpheres;
    GuardedArray<float> instanceScalars;
    GuardedArray<int32_t> candidateIndices;
    GuardedArray<host::Matrix4x4> batchMatrices;
    GuardedArray<host::PackedInstanceData> batchInstanceData;
    GuardedArray<float> batchScalars;
    GuardedArray<host::BatchRange> batches;
    GuardedArray<int32_t> batchCount;

private:
    static int32_t size(Input& in, int32_t instances, bool sameSizes) {
        return fuzz::declaredLength(in, instanceArraySize(in, instances, sameSizes));
    }
    static int32_t outputSize(Input& in, int32_t wanted) {
        return fuzz::declaredLength(in, in.rarely(4) ? in.inRange(0, wanted + 2) : wanted);
    }
};

// Where the input runs out, FuzzedDataProvider answers zeros; the draws are
// arranged so that zeros give candidates that pass every test, so that short
// inputs reach the payload and long candidate lists reach the batch cuts.
void runOnce(Input& in) {
    // The shape first, at the end of the input where it stays put while the
    // fuzzer grows the rest.
    const int32_t instances = in.count(300);
    const int32_t candidateTotal = in.count(520);
    const bool sameSizes = in.flag();
    BatchArrays arrays(in, instances, candidateTotal, sameSizes);

    Data record{};
    std::memset(&record, 0x5C, sizeof record);  // the bytes the job does not read keep a pattern
    record.cameraPosition = fuzz::float3(in);
    record.acceptMask = in.flag() ? in.wide() : ~uint64_t{0};
    record.groupMask = in.flag() ? in.word() : ~uint32_t{0};
    record.candidateCount = drawCandidateCount(in, candidateTotal);
    record.distanceCap = in.real();
    Data data = fuzz::describe(arrays, record);

    // One worker: the engine runs this job once, whatever it hands the entry.
    host::RunOptions options;
    options.workers = 1;
    options.count = in.anyInt();

    fuzz::armAll(arrays);
    const host::RunReport report = host::runJob(fuzz::entry(host::Job::InstanceBatch), data, options);
    arrays.verify();
    fuzz::verifyJobData(&data, sizeof data, report, {});
    fuzz::verifyFailures(report, {fuzz::kIndexOutOfRange}, fuzz::declaredLengths(arrays));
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
    static constexpr Reference kAny[] = {{fuzz::Build::Default, true},
                                         {fuzz::Build::Sse2, false},
                                         {fuzz::Build::Scalar, false},
                                         {fuzz::Build::Sse2, true},
                                         {fuzz::Build::Scalar, true}};
    static constexpr Reference kBuilds[] = {{fuzz::Build::Sse2, false}, {fuzz::Build::Scalar, false}};
    const Reference reference = arrays.candidateIndices.safety().record.read == host::Permission::Allow
                                    ? kAny[in.reference(std::size(kAny))]
                                    : kBuilds[in.reference(std::size(kBuilds))];
    BatchArrays again(fuzz::kReferenceRun, arrays);
    if (reference.asked)
        again.candidateIndices.safety().record.word ^= 0x100;
    const Data againData = fuzz::describe(again, data);
    fuzz::armAll(again);
    const host::RunReport expected =
        host::runJob(fuzz::entry(host::Job::InstanceBatch, reference.build), againData, options);
    again.verify();

    const std::string against = std::string("batch outputs against ") + fuzz::buildName(reference.build) +
                                (reference.asked ? ", candidate reads asking the engine" : "");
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
