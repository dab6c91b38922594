// SPDX-License-Identifier: MIT
// What only the Windows x86-64 build needs: the caller's XMM6-XMM15 back in
// place when a failure reaches the engine's abort, a library relocated away
// from its preferred base, and an engine that leaves the abort by an unwinding
// longjmp as well as by one that unwinds nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "buffers.h"
#include "engine.h"
#include "depth_runs.h"
#include "failure_texts.h"
#include "probe/probe.h"
#include "scheduler.h"
#include "support.h"

extern "C" {
// xmm_win64.S
void xmmPatternEntry(void* jobData, void* argsPtr, void* patchData, void* ranges, int32_t jobIndex);
void** clobberingAccessor();
void recordingAbort(const char* exceptionTypeName, const char* message);
extern unsigned char gXmmAtAbort[160];
extern void* gXmmTarget;
extern void* gAccessorTarget;
extern void* gAbortTarget;
}

namespace {

using failure_texts::indexOutOfRange;
using failure_texts::kIndexOutOfRange;
using testing_support::probeLibrary;

void* abortResolver(const char* name) {
    return std::strcmp(name, RENDERJOBS_BURST_ABORT) == 0 ? reinterpret_cast<void*>(&recordingAbort)
                                                          : host::resolve(name);
}

enum class Leave { WithoutUnwinding, ByUnwinding };
const char* leaveName(Leave leave) { return leave == Leave::ByUnwinding ? "unwinding longjmp" : "builtin longjmp"; }

// Sets the engine's way out of the abort for one test, and puts the probe
// library's ordinary binding back after it.
class AbortPath : public ::testing::TestWithParam<Leave> {
protected:
    void SetUp() override { host::setAbortLeavesByUnwinding(GetParam() == Leave::ByUnwinding); }
    void TearDown() override {
        host::setAbortLeavesByUnwinding(false);
        host::headSlot() = nullptr;
        probeLibrary().start();
    }

    // One operation of the check probe on a four-element array.
    std::optional<host::Failure> runCheck(host::JobEntry entry, int32_t index, probe::Operation operation) {
        probe::CheckData data{};
        const host::JobBuffer buffer = values_.buffer();
        std::memcpy(data.buffer, &buffer, sizeof buffer);
        data.index = index;
        data.operation = operation;
        data.completed = &completed_;
        host::WorkerState worker;
        return host::callEntry(entry, &data, nullptr, nullptr, nullptr, worker);
    }

    // A read at index 4: fails its bounds check.
    std::optional<host::Failure> runFailingCheck(host::JobEntry entry) { return runCheck(entry, 4, probe::kRead); }

    // What the engine's abort finds in XMM6-15 when the probe's check fails
    // inside an entry called with the entry pattern there, while the
    // frame-chain accessor overwrites them at every call; through the
    // forwarder, or with the plain abort.
    std::array<unsigned char, 160> xmmAtAbort(bool forwarder) {
        using Initialize = void (*)(host::Resolver);
        using SetupExtra = void (*)(host::FrameChainAccessor);
        const host::Library& probe = probeLibrary();
        const auto initialize = reinterpret_cast<Initialize>(probe.symbol(RENDERJOBS_EXPORT_INITIALIZE));
        const auto setupExtra = reinterpret_cast<SetupExtra>(probe.symbol(RENDERJOBS_EXPORT_SETUP_EXTRA));
        gXmmTarget = probe.symbol("probe.check");
        gAccessorTarget = reinterpret_cast<void*>(&host::frameChainAccessor);
        gAbortTarget = host::engineFunction(RENDERJOBS_BURST_ABORT);
        if (forwarder) {
            initialize(&abortResolver);
            setupExtra(&clobberingAccessor);
        } else {
            // The accessor stays bound; binding again puts the plain abort back.
            setupExtra(&clobberingAccessor);
            initialize(&abortResolver);
        }
        std::memset(gXmmAtAbort, 0, sizeof gXmmAtAbort);
        const std::optional<host::Failure> failure = runFailingCheck(&xmmPatternEntry);
        EXPECT_TRUE(failure.has_value());
        if (failure) {
            EXPECT_EQ(failure->message, indexOutOfRange(4, 4));
        }
        std::array<unsigned char, 160> seen;
        std::memcpy(seen.data(), gXmmAtAbort, seen.size());
        return seen;
    }

    host::HostArray<int32_t> values_{1, 2, 3, 4};
    int32_t completed_ = 0;
};

std::array<unsigned char, 160> pattern(unsigned char first) {
    std::array<unsigned char, 160> p;
    for (size_t k = 0; k < p.size(); ++k)
        p[k] = static_cast<unsigned char>(first + k / 16);
    return p;
}

TEST_P(AbortPath, ForwarderHandsTheAbortTheCallersXmm6To15) {
    EXPECT_EQ(xmmAtAbort(true), pattern(0x60)) << leaveName(GetParam());
    EXPECT_EQ(host::headSlot(), nullptr);
}

// The same run with the plain abort (no forwarder after the last binding):
// the abort sees what the job left there, so the test above can tell.
TEST_P(AbortPath, PlainAbortSeesTheOverwrittenRegisters) {
    const std::array<unsigned char, 160> seen = xmmAtAbort(false);
    EXPECT_NE(seen, pattern(0x60)) << leaveName(GetParam());
}

// After a failure left the entry either way, the thread runs entries again:
// the chain is as before, and a passing check completes.
TEST_P(AbortPath, WorkerRunsAgainAfterTheAbort) {
    const auto check = reinterpret_cast<host::JobEntry>(probeLibrary().symbol("probe.check"));
    for (int round = 0; round < 3; ++round) {
        const std::optional<host::Failure> failure = runFailingCheck(check);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->typeName, kIndexOutOfRange);
        EXPECT_EQ(failure->headAtAbort, nullptr);
        EXPECT_EQ(host::headSlot(), nullptr);
    }
    EXPECT_FALSE(runCheck(check, 3, probe::kWrite).has_value());
    EXPECT_EQ(completed_, 1);
}

std::string leaveTestName(const ::testing::TestParamInfo<Leave>& leave) {
    return leave.param == Leave::ByUnwinding ? "Unwinding" : "NotUnwinding";
}

INSTANTIATE_TEST_SUITE_P(BothWaysOut, AbortPath, ::testing::Values(Leave::WithoutUnwinding, Leave::ByUnwinding),
                         leaveTestName);

// --- A relocated library -------------------------------------------------------------

// The preferred load address in a PE32+ file's optional header.
uint64_t preferredBase(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char header[0x200];
    file.read(header, sizeof header);
    uint32_t peOffset;
    std::memcpy(&peOffset, header + 0x3C, sizeof peOffset);
    uint64_t base;
    std::memcpy(&base, header + peOffset + 4 + 20 + 24, sizeof base);
    return base;
}

// Spot and point lights, with half angles small, beyond a turn and in the
// long reduction, under two views.
std::vector<host::Float2> lightRanges(const host::Library& library) {
    std::vector<host::LightRecord> lights;
    const float coneAngles[] = {60.0f, 1000.0f, 9.0e6f, 33.0f};
    for (int k = 0; k < 16; ++k) {
        host::LightRecord light{};
        light.lightType = k % 3 == 0 ? host::kPointLight : host::kSpotLight;
        light.position = {0.5f * k, -1.0f + 0.25f * k, -10.0f - k};
        light.direction = {0.6f, -0.48f, 0.64f};
        light.range = 2.0f + 0.5f * k;
        light.coneAngle = coneAngles[k % 4];
        lights.push_back(light);
    }
    const host::DepthRangeArrays<host::LightDepthRangeJob> arrays(std::move(lights));
    const host::LightDepthRangeJobData data =
        arrays.jobData({depth_runs::identity(), depth_runs::shiftedIdentity()}, 0.0f);
    host::RunOptions options;
    options.count = arrays.depthRanges.length();
    options.restricted = {host::LightDepthRangeJob::kOutputOffset};
    const host::RunReport report = host::runJob(library.entry(host::Job::LightDepthRange), data, options);
    EXPECT_EQ(report.failure(), nullptr);
    return arrays.depthRanges.values();
}

// Another DLL takes the library's preferred base first, so the loader must
// apply the library's relocations (its tables of engine-function names among
// them): binding and a job must work as they do at the preferred base.
TEST(RelocatedLoad, LibraryAwayFromItsPreferredBaseRunsJobsAlike) {
    const std::string original = renderjobs_builds::kDefault.library;
    const uint64_t base = preferredBase(original);
    ASSERT_EQ(preferredBase(RENDERJOBS_OCCUPANT_PATH), base) << "the occupant must be linked at the library's base";
    HMODULE occupant = LoadLibraryA(RENDERJOBS_OCCUPANT_PATH);
    ASSERT_NE(occupant, nullptr);
    ASSERT_EQ(reinterpret_cast<uint64_t>(occupant), base);

    // A copy under a new name: a module already loaded would be reused.
    const std::filesystem::path copy = std::filesystem::temp_directory_path() /
                                       ("renderjobs_relocated_" + std::to_string(GetCurrentProcessId()) + ".dll");
    std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
    {
        host::Library relocated(copy.string());
        relocated.start();
        EXPECT_NE(reinterpret_cast<uint64_t>(relocated.handle()), base);
        host::clearResolvedNames();
        relocated.initialize();
        const std::vector<std::string> names = host::resolvedNames();
        EXPECT_EQ(names.size(), 25u);
        EXPECT_EQ(names.front(), RENDERJOBS_BURST_ABORT);
        relocated.setupExtra();

        const std::vector<host::Float2> got = lightRanges(relocated);
        const std::vector<host::Float2> expected = lightRanges(testing_support::library());
        ASSERT_EQ(got.size(), expected.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(testing_support::bits(got[k].x), testing_support::bits(expected[k].x)) << "element " << k;
            EXPECT_EQ(testing_support::bits(got[k].y), testing_support::bits(expected[k].y)) << "element " << k;
        }
    }
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    FreeLibrary(occupant);
}

}  // namespace
