// SPDX-License-Identifier: MIT
// Instance batch job at the edges of its blocks: the block writer against one
// candidate at a time over long runs, streamed and relocated outputs, and the
// candidate, instance and slot windows and version words that end or start
// at a block's first or last candidate, each against the job's steps walked
// one candidate at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "batch_model.h"
#include "batch_runs.h"
#include "buffers.h"
#include "engine.h"
#include "generators.h"
#include "jobs/batch/instance_batch_job.h"
#include "job_data/instance_batch.h"
#include "scheduler.h"
#include "support.h"

namespace {

using batch_model::Fate;
using batch_model::kCompletes;
using batch_model::recordOf;
using batch_model::StepWalk;
using batch_model::walkOneAtATime;
using batch_runs::BatchRun;
using batch_runs::expectCompleted;
using batch_runs::expectedPacked;
using batch_runs::expectMatrixAt;
using batch_runs::expectOutputs;
using batch_runs::expectPackedAt;
using batch_runs::expectScalarAt;
using batch_runs::expectUntouchedFrom;
using host::BatchRange;
using batch_runs::filledWith;
using batch_runs::kBaseFade;
using batch_runs::kBatch;
using batch_runs::kNaN;
using batch_runs::kSentinelByte;
using batch_runs::Outcome;
using batch_runs::run;
using batch_runs::truncate;
using batch_runs::words;
using host::BoundingSphere;
using host::Float2;
using host::Float3;
using host::HostArray;
using host::PackedInstanceData;
using testing_support::fromBits;

// Outputs of the mixed run of many candidates, the same in every build.
constexpr int32_t kPinnedBatches = 3;
constexpr uint64_t kPinnedDigest = 0xEEAA68A551CEF1F5ull;

// --- runs of many candidates ---------------------------------------------------

// Candidates (1500 unless told) over 1200 instances, in a shuffled order with
// repeats, that fail each test in turn or pass with every kind of fade: NaN
// centers, radii and maximum distances, fade starts of 0, 1 and 2, limits just
// around the distance.
BatchRun mixedRun(int32_t kCandidates = 1500) {
    constexpr int32_t kInstances = 1200;
    BatchRun batchRun(kInstances, kCandidates, kCandidates / kBatch + 2);
    host::SplitMix64 random{0xBA7C4};
    batchRun.parameters.cameraPosition = Float3{1.5f, -2.0f, 3.25f};
    batchRun.parameters.acceptMask = 0x8000000000000001ull;
    batchRun.parameters.groupMask = 0xF7FF7FF7u;
    batchRun.parameters.distanceCap = 70;
    for (int32_t k = 0; k < kInstances; ++k) {
        const auto i = static_cast<size_t>(k);
        const uint64_t maskDraw = random.next() % 8;
        batchRun.instanceMasks[i] = maskDraw == 0 ? 2 : maskDraw == 1 ? 0x8000000000000000ull : 1;
        batchRun.instanceGroups[i] = static_cast<int32_t>(random.next());
        BoundingSphere& sphere = batchRun.boundingSpheres[i];
        sphere.center = Float3{random.uniform(-60, 60), random.uniform(-60, 60), random.uniform(-60, 60)};
        sphere.radius = random.uniform(0, 5);
        Float2& limits = batchRun.distanceLimits[i];
        limits = Float2{random.uniform(0, 90), random.uniform(0, 1)};
        switch (random.next() % 12) {
        case 0: sphere.center.y = kNaN; break;
        case 1: sphere.radius = kNaN; break;
        case 2: limits.x = kNaN; break;
        case 3: limits.y = 1; break;
        case 4: limits.y = 2; break;
        case 5: limits.y = 0; break;
        default: break;
        }
        batchRun.fadeWeights[i] = random.uniform(0, 2);
    }
    batchRun.candidateIndices = HostArray<int32_t>(kCandidates);
    for (int32_t k = 0; k < kCandidates; ++k)
        batchRun.candidateIndices[static_cast<size_t>(k)] = static_cast<int32_t>(random.next() % kInstances);
    return batchRun;
}

template <typename T>
void expectSameBytes(const HostArray<T>& a, const HostArray<T>& b, const char* name) {
    ASSERT_EQ(a.length(), b.length()) << name;
    for (int32_t i = 0; i < a.length(); ++i) {
        const auto k = static_cast<size_t>(i);
        EXPECT_EQ(std::memcmp(&a[k], &b[k], sizeof(T)), 0) << name << " element " << i;
    }
}

template <typename Run>
void expectSameOutputs(const Run& a, const Run& b) {
    expectSameBytes(a.batchMatrices, b.batchMatrices, "batchMatrices");
    expectSameBytes(a.batchInstanceData, b.batchInstanceData, "batchInstanceData");
    expectSameBytes(a.batchScalars, b.batchScalars, "batchScalars");
    expectSameBytes(a.batches, b.batches, "batches");
    EXPECT_EQ(a.batchCount[0], b.batchCount[0]);
}

// The same candidates once as they normally run and once with every block sent
// one candidate at a time (the batches' version word off in bit 3, which the
// write check compares, so every batch write calls the engine): the outputs
// agree byte for byte, and with the digest pinned here, in every build.
TEST(InstanceBatchRuns, BlocksWriteWhatOneCandidateAtATimeWrites) {
    BatchRun blocks = mixedRun();
    expectCompleted(run(blocks));

    BatchRun single = mixedRun();
    single.batches.safety().word ^= 8;
    expectCompleted(run(single));
    expectSameOutputs(blocks, single);

    EXPECT_EQ(blocks.batchCount[0], kPinnedBatches);
    EXPECT_EQ(blocks.outputDigest(), kPinnedDigest) << std::hex << blocks.outputDigest();
}

// An output's elements moved to `offset` bytes past a 16-byte boundary for
// the length of one run: the job data names the moved copy, which is copied
// back to the array when the run is over.
class Relocated {
public:
    template <typename T>
    Relocated(HostArray<T>& array, host::JobBuffer& buffer, size_t offset)
        : home_(array.values().data()), bytes_(array.values().size() * sizeof(T)), storage_(bytes_ + 32) {
        at_ = storage_.data() + ((16 - reinterpret_cast<uintptr_t>(storage_.data()) % 16) % 16) + offset;
        std::memcpy(at_, home_, bytes_);
        buffer.elements = at_;
    }
    ~Relocated() { std::memcpy(home_, at_, bytes_); }
    Relocated(const Relocated&) = delete;
    Relocated& operator=(const Relocated&) = delete;

private:
    void* home_;
    size_t bytes_;
    std::vector<unsigned char> storage_;
    unsigned char* at_ = nullptr;
};

// The three slot arrays at offsets[0] (matrices), offsets[1] (packed blocks)
// and offsets[2] (scalars) bytes past a 16-byte boundary, for one run.
Outcome runWithOutputsAt(BatchRun& batchRun, const size_t (&offsets)[3]) {
    host::InstanceBatchJobData data = batchRun.data();
    const Relocated matrices(batchRun.batchMatrices, data.batchMatrices, offsets[0]);
    const Relocated packed(batchRun.batchInstanceData, data.batchInstanceData, offsets[1]);
    const Relocated scalars(batchRun.batchScalars, data.batchScalars, offsets[2]);
    return run(data);
}

// Runs long enough that their outputs would be streamed past the caches write
// what one candidate at a time writes, with each slot array at every offset
// from 0 to 15 bytes past a 16-byte boundary and the others aligned: streamed
// only where the matrices and packed blocks are both 16-byte aligned, plain
// stores elsewhere (a streamed store to an unaligned block faults). So does a
// run whose check fails late, up to the failing candidate.
TEST(InstanceBatchRuns, StreamedOutputsOfLongRuns) {
    // The shortest run that streams.
    constexpr int32_t kStreamed = renderjobs::kStreamingCandidates;
    BatchRun single = mixedRun(kStreamed);
    single.batches.safety().word ^= 8;
    expectCompleted(run(single));

    const char* const kArrays[] = {"batchMatrices", "batchInstanceData", "batchScalars"};
    for (int array = 0; array < 3; ++array) {
        for (size_t offset = 0; offset < 16; ++offset) {
#if defined(__SANITIZE_ADDRESS__)
            // The sanitized library's float accesses must be float-aligned.
            if (offset % alignof(float) != 0)
                continue;
#endif
            SCOPED_TRACE(std::string(kArrays[array]) + " " + std::to_string(offset) + " bytes off");
            size_t offsets[3] = {0, 0, 0};
            offsets[array] = offset;
            BatchRun blocks = mixedRun(kStreamed);
            expectCompleted(runWithOutputsAt(blocks, offsets));
            expectSameOutputs(blocks, single);
        }
    }

    // Candidate 15000 names an instance past every window: the run stops there
    // with the earlier outputs written, as one candidate at a time leaves them.
    constexpr int32_t kLong = 20000;
    BatchRun failing = mixedRun(kLong);
    failing.candidateIndices[15000] = 1200;
    const Outcome outcome = run(failing);
    ASSERT_TRUE(outcome.failure.has_value());
    BatchRun failingSingle = mixedRun(kLong);
    failingSingle.candidateIndices[15000] = 1200;
    failingSingle.batches.safety().word ^= 8;
    const Outcome singleOutcome = run(failingSingle);
    ASSERT_TRUE(singleOutcome.failure.has_value());
    EXPECT_EQ(outcome.failure->message, singleOutcome.failure->message);
    expectSameOutputs(failing, failingSingle);
}

// A read check that calls the engine for every accepted candidate: the engine
// sees the calls one candidate at a time would make, and nothing else.
TEST(InstanceBatchRuns, EngineCallsAsOneCandidateAtATime) {
    BatchRun batchRun(1100, -1, 6);
    std::vector<int32_t> accepted;
    for (int32_t k = 0; k < 1100; ++k) {
        if (k % 5 == 2)
            batchRun.instanceGroups[static_cast<size_t>(k)] = 1;
        else
            accepted.push_back(k);
    }
    batchRun.instanceScalars.safety().word ^= 1;  // bit 0 counts for reading
    const Outcome outcome = run(batchRun, true);
    expectCompleted(outcome);
    const host::CallRecord scalarsRead{host::Call::CheckRead, batchRun.instanceScalars.handleId(),
                                       batchRun.instanceScalars.version()};
    EXPECT_EQ(outcome.calls, std::vector<host::CallRecord>(accepted.size(), scalarsRead));
    expectOutputs(batchRun, accepted, {{0, 250}, {250, 500}, {500, 750}, {750, 880}});
}

// batchScalars laid over fadeWeights one element further on: the scalar of
// slot k becomes the weight of the instance that candidate k + 1 accepts, as it
// must when every candidate's reads follow the writes of the ones before it.
TEST(InstanceBatchRuns, OutputsOverlappingInputsSeeEarlierWrites) {
    constexpr int32_t kCount = 40;
    BatchRun batchRun(kCount + 1);
    host::InstanceBatchJobData data = batchRun.data();
    data.batchScalars.elements = &batchRun.fadeWeights[1];
    data.batchScalars.length = kCount;
    data.batchScalars.maxIndex = kCount - 1;
    data.candidateCount = kCount;
    expectCompleted(run(data));
    for (int32_t k = 0; k < kCount; ++k) {
        const float weight = k == 0 ? 1.0f : batchRun.instanceScalars[static_cast<size_t>(k - 1)];
        SCOPED_TRACE(k);
        expectMatrixAt(batchRun, k, k);
        expectPackedAt(batchRun, k, k, testing_support::bits(fromBits(kBaseFade) * weight));
        EXPECT_EQ(testing_support::bits(batchRun.fadeWeights[static_cast<size_t>(k + 1)]),
                  testing_support::bits(batchRun.instanceScalars[static_cast<size_t>(k)]));
    }
}

// The batches laid over the instance masks from instance 260 on: the first
// cut, after slot 249, writes BatchRange{0, 250} over the mask of instance 260,
// which then fails the accept mask, and the cut at the end writes over the mask
// of instance 261, already run. Candidate 260, in the same block of candidates
// as the first cut, must see the cut's write and be rejected, as one candidate
// at a time rejects it.
TEST(InstanceBatchRuns, BatchCutsOverlappingInputsSeeEarlierWrites) {
    constexpr int32_t kCount = 300;
    constexpr int32_t kOverwritten = 260;
    BatchRun batchRun(kCount);
    host::InstanceBatchJobData data = batchRun.data();
    data.batches.elements = &batchRun.instanceMasks[kOverwritten];
    data.batches.length = 2;
    data.batches.maxIndex = 1;
    expectCompleted(run(data));
    int32_t slot = 0;
    for (int32_t e = 0; e < kCount; ++e) {
        if (e == kOverwritten)
            continue;
        SCOPED_TRACE(e);
        expectMatrixAt(batchRun, slot, e);
        expectPackedAt(batchRun, slot, e, kBaseFade);
        expectScalarAt(batchRun, slot, e);
        ++slot;
    }
    expectUntouchedFrom(batchRun.batchMatrices, slot, "batchMatrices");
    BatchRange cuts[2];
    std::memcpy(cuts, &batchRun.instanceMasks[kOverwritten], sizeof cuts);
    EXPECT_EQ(cuts[0], (BatchRange{0, 250}));
    EXPECT_EQ(cuts[1], (BatchRange{250, kCount - 1}));
    EXPECT_EQ(batchRun.batchCount[0], 2);
}

// Every candidate fails its mask test: the arrays behind that test may be
// empty, and nothing but the count is written.
TEST(InstanceBatchRuns, EmptyArraysBehindAFailingMask) {
    BatchRun batchRun(700, 0, 0);
    for (auto& mask : batchRun.instanceMasks.values())
        mask = 2;
    truncate(batchRun.instanceGroups, 0);
    truncate(batchRun.boundingSpheres, 0);
    truncate(batchRun.distanceLimits, 0);
    truncate(batchRun.instanceMatrices, 0);
    truncate(batchRun.secondaryMatrices, 0);
    truncate(batchRun.fadeWeights, 0);
    truncate(batchRun.instanceParams, 0);
    truncate(batchRun.instanceVectors, 0);
    truncate(batchRun.instanceScalars, 0);
    expectCompleted(run(batchRun));
    expectOutputs(batchRun, {}, {});
}

// --- blocks of candidates at the edges of their checks ----------------------------

// The job tests and writes candidates together in blocks of this many, and
// goes one candidate at a time through a block any of whose checks would
// not pass silently. Runs of kEdgeRun candidates hold two whole blocks and a
// partial one.
constexpr int32_t kBlockCandidates = renderjobs::kBlockCandidates;
constexpr int32_t kEdgeRun = 2 * kBlockCandidates + 176;
// The first and last candidate of each block of such a run.
constexpr int32_t kBlockEnds[] = {
    0, kBlockCandidates - 1, kBlockCandidates, 2 * kBlockCandidates - 1, 2 * kBlockCandidates, kEdgeRun - 1};

void giveFates(BatchRun& s, const std::vector<Fate>& fates) {
    for (size_t i = 0; i < fates.size(); ++i) {
        switch (fates[i]) {
        case Fate::Accepted: break;
        case Fate::MaskFails: s.instanceMasks[i] = 2; break;
        case Fate::GroupFails: s.instanceGroups[i] = 1; break;
        case Fate::DistanceFails: s.boundingSpheres[i].center = Float3{0, 0, 60}; break;
        }
    }
}

// Every fate along a run, in no block-sized pattern.
Fate mixedFate(int32_t e) {
    if (e % 7 == 3)
        return Fate::DistanceFails;
    if (e % 11 == 5)
        return Fate::MaskFails;
    return e % 13 == 6 ? Fate::GroupFails : Fate::Accepted;
}

std::vector<Fate> mixedFates(int32_t instances) {
    std::vector<Fate> fates(static_cast<size_t>(instances));
    for (int32_t e = 0; e < instances; ++e)
        fates[static_cast<size_t>(e)] = mixedFate(e);
    return fates;
}

// The run of `fates`' instances, candidate i naming instance i, with room for
// every batch.
BatchRun fatedRun(const std::vector<Fate>& fates) {
    const auto instances = static_cast<int32_t>(fates.size());
    BatchRun batchRun(instances, -1, instances / kBatch + 2);
    giveFates(batchRun, fates);
    return batchRun;
}

// The candidate whose instance takes output slot `slot` (kCompletes when none
// does), candidate i naming instance i.
int32_t candidateOfSlot(const std::vector<Fate>& fates, int32_t slot) {
    int32_t taken = 0;
    for (size_t i = 0; i < fates.size(); ++i) {
        if (fates[i] == Fate::Accepted && taken++ == slot)
            return static_cast<int32_t>(i);
    }
    return kCompletes;
}

// The first element of an output that differs from what it must hold, for
// outputs too long to list.
template <typename T>
void expectElements(const HostArray<T>& got, const std::vector<T>& expected, const char* name) {
    ASSERT_EQ(static_cast<size_t>(got.length()), expected.size()) << name;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (std::memcmp(&got[i], &expected[i], sizeof(T)) != 0) {
            ADD_FAILURE() << name << " element " << i << " is " << testing::PrintToString(words(got[i]))
                          << ", expected " << testing::PrintToString(words(expected[i]));
            return;
        }
    }
}

void expectWalkOutputs(const BatchRun& s, const StepWalk& walk) {
    auto sentinels = [](const auto& array) {
        using T = std::decay_t<decltype(array[0])>;
        return std::vector<T>(static_cast<size_t>(array.length()), filledWith<T>(kSentinelByte));
    };
    auto matrices = sentinels(s.batchMatrices);
    auto packed = sentinels(s.batchInstanceData);
    auto scalars = sentinels(s.batchScalars);
    auto batches = sentinels(s.batches);
    auto count = sentinels(s.batchCount);
    auto packedOf = [&](int32_t e) {
        PackedInstanceData block;
        std::memcpy(&block, expectedPacked(s, e, kBaseFade).data(), sizeof block);
        return block;
    };
    size_t k = 0;
    for (; k < walk.slots.size(); ++k) {
        const auto e = static_cast<size_t>(walk.slots[k]);
        matrices[k] = s.instanceMatrices[e];
        packed[k] = packedOf(walk.slots[k]);
        scalars[k] = s.instanceScalars[e];
    }
    if (walk.partialMatrix)
        matrices[k] = s.instanceMatrices[static_cast<size_t>(walk.partialInstance)];
    if (walk.partialPacked)
        packed[k] = packedOf(walk.partialInstance);
    std::copy(walk.batches.begin(), walk.batches.end(), batches.begin());
    if (walk.countWritten)
        count[0] = static_cast<int32_t>(walk.batches.size());
    expectElements(s.batchMatrices, matrices, "batchMatrices");
    expectElements(s.batchInstanceData, packed, "batchInstanceData");
    expectElements(s.batchScalars, scalars, "batchScalars");
    expectElements(s.batches, batches, "batches");
    expectElements(s.batchCount, count, "batchCount");
}

// Runs `d` with the engine's calls recorded: it fails as the walk one candidate
// at a time fails (type, text, raised by the engine or not), makes the same
// engine calls in the same order and leaves the same outputs. `failsAt` is
// where the row means the walk to stop, so that a row cannot drift off its
// edge unnoticed.
void expectAsOneCandidateAtATime(BatchRun& s, const host::InstanceBatchJobData& d, const std::vector<Fate>& fates,
                                 int32_t failsAt) {
    const StepWalk walk = walkOneAtATime(d, fates);
    ASSERT_EQ(walk.failedAt, failsAt) << "the row's walk stops elsewhere";
    const Outcome outcome = run(d, true);
    if (walk.failure) {
        ASSERT_TRUE(outcome.failure) << "completed; expected " << walk.failure->message;
        EXPECT_EQ(outcome.failure->typeName, walk.failure->typeName);
        EXPECT_EQ(outcome.failure->message, walk.failure->message);
        EXPECT_EQ(outcome.failure->raisedByEngine, walk.failure->raisedByEngine);
    } else {
        expectCompleted(outcome);
    }
    EXPECT_EQ(outcome.calls, walk.calls);
    expectWalkOutputs(s, walk);
}

// The candidate window ending one short of, at and one past the last candidate
// of each block, and starting one before, at and one past the first: up to its
// end the run is what one candidate at a time makes of it, and it fails at the
// first candidate outside.
TEST(InstanceBatchBlockEdges, CandidateWindow) {
    const std::vector<Fate> fates = mixedFates(kEdgeRun);
    for (int32_t blockLast : {kBlockCandidates - 1, 2 * kBlockCandidates - 1, kEdgeRun - 1}) {
        for (int32_t offset : {-1, 0, 1}) {
            const int32_t maxIndex = blockLast + offset;
            SCOPED_TRACE("maxIndex " + std::to_string(maxIndex));
            BatchRun batchRun = fatedRun(fates);
            host::InstanceBatchJobData data = batchRun.data();
            data.candidateIndices.maxIndex = maxIndex;
            expectAsOneCandidateAtATime(batchRun, data, fates, maxIndex + 1 < kEdgeRun ? maxIndex + 1 : kCompletes);
        }
    }
    for (int32_t minIndex : {-1, 0, 1}) {
        SCOPED_TRACE("minIndex " + std::to_string(minIndex));
        BatchRun batchRun = fatedRun(fates);
        host::InstanceBatchJobData data = batchRun.data();
        data.candidateIndices.minIndex = minIndex;
        expectAsOneCandidateAtATime(batchRun, data, fates, minIndex > 0 ? 0 : kCompletes);
    }
}

// A buffer of the job data, by name.
struct NamedBuffer {
    const char* name;
    host::JobBuffer host::InstanceBatchJobData::*buffer;
};

// The arrays read at an instance index, each with its own window.
const NamedBuffer kInstanceArrays[] = {
    {"instanceMasks", &host::InstanceBatchJobData::instanceMasks},
    {"instanceGroups", &host::InstanceBatchJobData::instanceGroups},
    {"boundingSpheres", &host::InstanceBatchJobData::boundingSpheres},
    {"distanceLimits", &host::InstanceBatchJobData::distanceLimits},
    {"instanceMatrices", &host::InstanceBatchJobData::instanceMatrices},
    {"fadeWeights", &host::InstanceBatchJobData::fadeWeights},
    {"instanceParams", &host::InstanceBatchJobData::instanceParams},
    {"instanceVectors", &host::InstanceBatchJobData::instanceVectors},
    {"secondaryMatrices", &host::InstanceBatchJobData::secondaryMatrices},
    {"instanceScalars", &host::InstanceBatchJobData::instanceScalars},
};

// Candidate i names instance i + 1, except the candidate at a block's first
// or last position, which names the lowest instance 0 or the highest
// kEdgeRun + 1, accepted. One array's window ends one short of it, at it or
// one past it: the run fails at that candidate exactly when the window leaves
// its instance out, after every earlier candidate's outputs.
TEST(InstanceBatchBlockEdges, InstanceWindowsAtABlocksFirstAndLastCandidate) {
    const int32_t instances = kEdgeRun + 2;
    std::vector<Fate> fates = mixedFates(instances);
    fates.front() = Fate::Accepted;
    fates.back() = Fate::Accepted;
    for (const NamedBuffer& array : kInstanceArrays) {
        for (int32_t position : kBlockEnds) {
            for (bool lowest : {true, false}) {
                for (int32_t offset : {-1, 0, 1}) {
                    const int32_t named = lowest ? 0 : instances - 1;
                    const int32_t edge = lowest ? named - offset : named + offset;
                    SCOPED_TRACE(std::string(array.name) + (lowest ? " window from " : " window up to ") +
                                 std::to_string(edge) + ", candidate " + std::to_string(position) + " naming " +
                                 std::to_string(named));
                    BatchRun batchRun = fatedRun(fates);
                    batchRun.candidateIndices = HostArray<int32_t>(kEdgeRun);
                    for (int32_t i = 0; i < kEdgeRun; ++i)
                        batchRun.candidateIndices[static_cast<size_t>(i)] = i == position ? named : i + 1;
                    host::InstanceBatchJobData data = batchRun.data();
                    (lowest ? (data.*array.buffer).minIndex : (data.*array.buffer).maxIndex) = edge;
                    expectAsOneCandidateAtATime(batchRun, data, fates, offset < 0 ? position : kCompletes);
                }
            }
        }
    }
}

// One slot output's window ending one short of, at and one past the last slot
// a block fills, and starting one before, at and one past slot 0: the run
// fails at the first slot outside, with the slot's earlier outputs written.
TEST(InstanceBatchBlockEdges, SlotWindowsAtABlocksLastSlot) {
    const std::vector<Fate> fates = mixedFates(kEdgeRun);
    const NamedBuffer kSlotArrays[] = {
        {"batchMatrices", &host::InstanceBatchJobData::batchMatrices},
        {"batchInstanceData", &host::InstanceBatchJobData::batchInstanceData},
        {"batchScalars", &host::InstanceBatchJobData::batchScalars},
    };
    for (const NamedBuffer& array : kSlotArrays) {
        for (int32_t blockEnd : {kBlockCandidates, 2 * kBlockCandidates, kEdgeRun}) {
            const auto lastSlot =
                static_cast<int32_t>(std::count(fates.begin(), fates.begin() + blockEnd, Fate::Accepted)) - 1;
            for (int32_t offset : {-1, 0, 1}) {
                SCOPED_TRACE(std::string(array.name) + " window up to " + std::to_string(lastSlot + offset) +
                             ", the block's last slot " + std::to_string(lastSlot));
                BatchRun batchRun = fatedRun(fates);
                host::InstanceBatchJobData data = batchRun.data();
                (data.*array.buffer).maxIndex = lastSlot + offset;
                expectAsOneCandidateAtATime(batchRun, data, fates, candidateOfSlot(fates, lastSlot + offset + 1));
            }
        }
        for (int32_t minIndex : {-1, 0, 1}) {
            SCOPED_TRACE(std::string(array.name) + " window from " + std::to_string(minIndex));
            BatchRun batchRun = fatedRun(fates);
            host::InstanceBatchJobData data = batchRun.data();
            (data.*array.buffer).minIndex = minIndex;
            expectAsOneCandidateAtATime(batchRun, data, fates, minIndex > 0 ? candidateOfSlot(fates, 0) : kCompletes);
        }
    }
}

// Every buffer whose version word the blocks compare, and the batch count.
// The candidates before the one at `position` meet the fate `before`, except
// the `leading` ones right before it, which are accepted; all later ones are
// accepted. Where the buffer can be kept from the earlier candidates, `before`
// fails them at the test ahead of its first access, so that the buffer is
// first reached at firstReach(position).
struct VersionedBuffer {
    const char* name;
    host::JobBuffer host::InstanceBatchJobData::*buffer;
    bool written;
    Fate before;
    int32_t leading;
    int32_t (*firstReach)(int32_t position);
};

int32_t everyCandidate(int32_t) { return 0; }
int32_t atPosition(int32_t position) { return position; }
int32_t atFirstBatch(int32_t position) { return std::max(position, kBatch - 1); }
int32_t afterTheWalk(int32_t) { return kEdgeRun; }

const VersionedBuffer kVersionedBuffers[] = {
    {"candidateIndices", &host::InstanceBatchJobData::candidateIndices, false, Fate::MaskFails, 0, everyCandidate},
    {"instanceMasks", &host::InstanceBatchJobData::instanceMasks, false, Fate::MaskFails, 0, everyCandidate},
    {"instanceGroups", &host::InstanceBatchJobData::instanceGroups, false, Fate::MaskFails, 0, atPosition},
    {"boundingSpheres", &host::InstanceBatchJobData::boundingSpheres, false, Fate::GroupFails, 0, atPosition},
    {"distanceLimits", &host::InstanceBatchJobData::distanceLimits, false, Fate::GroupFails, 0, atPosition},
    {"instanceMatrices", &host::InstanceBatchJobData::instanceMatrices, false, Fate::DistanceFails, 0, atPosition},
    {"fadeWeights", &host::InstanceBatchJobData::fadeWeights, false, Fate::DistanceFails, 0, atPosition},
    {"instanceParams", &host::InstanceBatchJobData::instanceParams, false, Fate::DistanceFails, 0, atPosition},
    {"instanceVectors", &host::InstanceBatchJobData::instanceVectors, false, Fate::DistanceFails, 0, atPosition},
    {"secondaryMatrices", &host::InstanceBatchJobData::secondaryMatrices, false, Fate::DistanceFails, 0, atPosition},
    {"instanceScalars", &host::InstanceBatchJobData::instanceScalars, false, Fate::DistanceFails, 0, atPosition},
    {"batchMatrices", &host::InstanceBatchJobData::batchMatrices, true, Fate::DistanceFails, 0, atPosition},
    {"batchInstanceData", &host::InstanceBatchJobData::batchInstanceData, true, Fate::DistanceFails, 0, atPosition},
    {"batchScalars", &host::InstanceBatchJobData::batchScalars, true, Fate::DistanceFails, 0, atPosition},
    {"batches", &host::InstanceBatchJobData::batches, true, Fate::DistanceFails, kBatch - 1, atFirstBatch},
    {"batchCount", &host::InstanceBatchJobData::batchCount, true, Fate::DistanceFails, 0, afterTheWalk},
};

// One buffer's version word matching, off only in bits its check ignores (no
// engine call), or off in a bit its check compares (bit 0 for reading, 1 for
// writing, each ignored by the other check) with the engine allowing the
// access or raising; or its version holding a bit its check's mask clears (bit
// 1 or 2 for reading, 0 or 2 for writing), which never matches whatever the
// word, or one the mask keeps: first reached at a block's first or last
// candidate, the engine sees every call one candidate at a time makes from
// there on, or the run ends in the engine's failure at that candidate.
TEST(InstanceBatchBlockEdges, VersionWordsAtABlocksFirstAndLastCandidate) {
    struct WordState {
        const char* name;
        uint32_t versionBits[2];  // set in the version and the word, for a buffer read, written
        uint32_t wordFlips[2];    // then flipped in the word
        bool asks;
        host::Permission engine;
    };
    const WordState kWordStates[] = {
        {"matching", {0, 0}, {0, 0}, false, host::Permission::Allow},
        {"off only in bits its check ignores", {0, 0}, {2 | 4, 1 | 4}, false, host::Permission::Allow},
        {"off in a compared bit, the engine allowing", {0, 0}, {1, 2}, true, host::Permission::Allow},
        {"off in a compared bit, the engine raising", {0, 0}, {1, 2}, true, host::Permission::Raise},
        {"equal, the version holding the bit only the other check compares, the engine allowing",
         {2, 1},
         {0, 0},
         true,
         host::Permission::Allow},
        {"equal, the version holding the bit only the other check compares, the engine raising",
         {2, 1},
         {0, 0},
         true,
         host::Permission::Raise},
        {"equal, the version holding bit 2, which neither compares", {4, 4}, {0, 0}, true, host::Permission::Allow},
        {"equal, the version holding the bit its check compares", {1, 2}, {0, 0}, false, host::Permission::Allow},
        {"the version holding bit 3, the word without it", {8, 8}, {8, 8}, true, host::Permission::Allow},
    };
    for (const VersionedBuffer& versioned : kVersionedBuffers) {
        for (int32_t position : kBlockEnds) {
            std::vector<Fate> fates(static_cast<size_t>(kEdgeRun), Fate::Accepted);
            for (int32_t i = 0; i < position - versioned.leading; ++i)
                fates[static_cast<size_t>(i)] = versioned.before;
            for (const WordState& state : kWordStates) {
                SCOPED_TRACE(std::string(versioned.name) + " first reached at candidate " + std::to_string(position) +
                             ", its word " + state.name);
                BatchRun batchRun = fatedRun(fates);
                host::InstanceBatchJobData data = batchRun.data();
                host::SafetyHandle& handle = (data.*versioned.buffer).safety;
                host::SafetyRecord& record = recordOf(data.*versioned.buffer);
                const int kind = versioned.written ? 1 : 0;
                handle.version =
                    static_cast<int32_t>(static_cast<uint32_t>(handle.version) | state.versionBits[kind]);
                record.word = static_cast<int32_t>(static_cast<uint32_t>(handle.version) ^ state.wordFlips[kind]);
                (versioned.written ? record.write : record.read) = state.engine;
                const bool raises = state.asks && state.engine == host::Permission::Raise;
                const int32_t failsAt = raises ? versioned.firstReach(position) : kCompletes;
                expectAsOneCandidateAtATime(batchRun, data, fates, failsAt);
            }
        }
    }
}

}  // namespace
