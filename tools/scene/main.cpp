// SPDX-License-Identifier: MIT
// The scene command: runs all four jobs on a generated scene through the
// engine stand-in, once on one worker and once on several, and prints what
// they did, how fast, and whether both runs agree bit for bit.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "renderjobs_builds.h"
#include "scene.h"
#include "usage.h"

namespace {

// Exits with 2, which keeps a bad command line apart from the 1 that main returns for failed jobs
// or differing digests. Since it never returns, callers need no fallback value after it.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "renderjobs_scene: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

// Parses a whole decimal argument, with lo and hi both allowed. The end pointer rejects empty text
// and trailing characters, so "12k" is refused rather than read as 12. The callers choose bounds
// that fit the type they cast the result to.
long long number(const char* option, const char* text, long long lo, long long hi) {
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || value < lo || value > hi)
        usageError(std::string("bad value for ") + option + ": " + text);
    return value;
}

// Set once in main after the library is loaded and before the first run, so the elapsed time
// covers all repeats while the frame numbers start over with each.
std::chrono::steady_clock::time_point gStart;

// Stays silent for the first second, so short runs print nothing. The carriage return rewrites the
// same line until the last frame ends it, and the output goes to stderr to keep the report on
// stdout clean for --json.
void progress(int done, int total) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - gStart).count();
    if (elapsed > 1.0)
        std::fprintf(stderr, "\rframe %d of %d (%.1f s)%s", done, total, elapsed, done == total ? "\n" : "");
}

// The kernels that run: the widest lanes the build allows ("lanes 16", "lanes
// 8", "lanes 4" or "lanes 1", the scalar twins) that the processor (and the
// system) also has.
std::string codePathOf(const std::string& build) {
    const std::string prefix = "lanes ";
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test.
    if (build.rfind(prefix, 0) != 0)
        return "unknown";
    const int lanes = std::atoi(build.c_str() + prefix.size());
    if (lanes == 1)
        return "scalar";
#if defined(__x86_64__)
    // The tests run from wide to narrow, so a wide build falls through to what the processor
    // supports: "lanes 16" on a machine with AVX2 but no AVX-512 reports AVX2, while "lanes 4"
    // skips both checks whatever the processor has.
    if (lanes >= 16 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))
        return "AVX-512";
    if (lanes >= 8 && __builtin_cpu_supports("avx2"))
        return "AVX2";
    // SSE2 belongs to the x86-64 baseline, so it needs no processor check.
    return "SSE2";
#else
    return "NEON";
#endif
}

// The name of the build with the tag's lanes in the table of builds.
std::string nameOf(const std::string& build) {
    // Unlike codePathOf this looks at the tag alone, so the result is the same on every processor.
    // A tag without the prefix and a lane count missing from the table both end as "unknown".
    const std::string prefix = "lanes ";
    const renderjobs_builds::Build* found =
        build.rfind(prefix, 0) == 0 ? renderjobs_builds::withLanes(std::atoi(build.c_str() + prefix.size()))
                                    : nullptr;
    return found != nullptr ? found->name : "unknown";
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 4, 1, 3, 2 gives 2.5. An empty list gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Of the parallel run over one worker's: only for jobs that ran on several.
bool hasSpeedUp(const scene::JobStats& job) { return job.workers > 1 && job.seconds > 0; }

// `text` as the contents of a JSON string.
void printJsonText(const std::string& text) {
    for (char c : text) {
        if (c == '"' || c == '\\')
            std::printf("\\%c", c);
        else if (c == '\n')
            std::printf("\\n");
        else if (static_cast<unsigned char>(c) < 0x20)
            std::printf("\\u%04x", c);
        else
            std::putchar(c);
    }
}

}  // namespace

int main(int argc, char** argv) {
    scene::Settings settings;
    // hardware_concurrency may return 0 when the number is not known, hence the floor of 1.
    settings.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::string library;
    bool json = false;
    int repeat = 1;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // Moves the loop's own i forward, so the value is not taken for an option on the next
        // pass. It must be called once per option that takes a value.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                usageError(option + " needs a value");
            return argv[++i];
        };
        if (option == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (option == "--library") {
            library = value();
        } else if (option == "--instances") {
            settings.instances = static_cast<int32_t>(number("--instances", value(), 0, 1 << 24));
        } else if (option == "--boxes") {
            settings.boxes = static_cast<int32_t>(number("--boxes", value(), 0, 1 << 24));
        } else if (option == "--lights") {
            settings.lights = static_cast<int32_t>(number("--lights", value(), 0, 1 << 24));
        } else if (option == "--frames") {
            settings.frames = static_cast<int>(number("--frames", value(), 1, 100000));
        } else if (option == "--threads") {
            settings.threads = static_cast<int>(number("--threads", value(), 1, 256));
        } else if (option == "--seed") {
            settings.seed = static_cast<uint64_t>(number("--seed", value(), 0, INT64_MAX));
        } else if (option == "--moving") {
            const char* text = value();
            char* end = nullptr;
            settings.moving = std::strtod(text, &end);
            // Written as a negated range test so that "nan", which strtod accepts, is refused too:
            // both comparisons are false for it.
            if (end == text || *end != '\0' || !(settings.moving >= 0 && settings.moving <= 1))
                usageError(std::string("bad value for --moving: ") + text);
        } else if (option == "--repeat") {
            repeat = static_cast<int>(number("--repeat", value(), 1, 1000));
        } else if (option == "--json") {
            json = true;
        } else {
            usageError("unknown option " + option);
        }
    }
    if (library.empty()) {
        // Without --library the default build is looked for beside the program: "out/scene" leads
        // to a file in "out". A program name without a slash means the current directory.
        std::string self = argv[0];
        size_t slash = self.find_last_of("/\\");
        library = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" +
                  renderjobs_builds::kDefault.fileName;
    }

    host::Library loaded(library);
    // Must come before the first scene::run, which runs the jobs through this library.
    loaded.start();
    const std::string build = scene::buildOf(library);
    const std::string codePath = codePathOf(build);
    const std::string buildName = nameOf(build);

    // The whole scene `repeat` times: the times are the medians, the outputs
    // (and so the digests) the same every time.
    gStart = std::chrono::steady_clock::now();
    std::vector<scene::Result> runs;
    // A run that fails ends the repeats: its times and digests are partial.
    for (int r = 0; r < repeat && (runs.empty() || runs.back().failures.empty()); ++r)
        runs.push_back(scene::run(loaded, settings, &progress));
    // A copy of the first run, which exists because repeat is at least 1. The loop below replaces
    // its times with medians; its digests, counts and summary stay those of the first run.
    scene::Result result = runs.front();
    bool agree = true;
    for (size_t j = 0; j < result.jobs.size(); ++j) {
        std::vector<double> seconds, singleSeconds;
        for (const scene::Result& run : runs) {
            // A run that failed may have stopped with fewer jobs, and indexing it with j could go
            // past its end. Its failures are still collected further down.
            if (run.jobs.size() != result.jobs.size())
                continue;
            seconds.push_back(run.jobs[j].seconds);
            singleSeconds.push_back(run.jobs[j].singleSeconds);
            // Both digests of each run are held against the first run's parallel digest. One flag
            // therefore covers two things: one worker against several, and one repeat against
            // another.
            agree = agree && run.jobs[j].digest == result.jobs[j].digest &&
                    run.jobs[j].singleDigest == result.jobs[j].digest;
        }
        result.jobs[j].seconds = median(seconds);
        result.jobs[j].singleSeconds = median(singleSeconds);
    }
    // Starts at 1 because result already holds the failures of run 0.
    for (size_t r = 1; r < runs.size(); ++r)
        result.failures.insert(result.failures.end(), runs[r].failures.begin(), runs[r].failures.end());
    const scene::Summary& s = result.summary;

    if (json) {
        std::printf("{\"schemaVersion\":2,\"library\":{\"path\":\"");
        printJsonText(library);
        std::printf("\",\"build\":\"%s\",\"codePath\":\"%s\"},", build.c_str(), codePath.c_str());
        std::printf("\"instances\":%d,\"boxes\":%d,\"lights\":%d,\"frames\":%d,\"threads\":%d,\"seed\":%" PRIu64
                    ",\"moving\":%g,\"repeat\":%d,\"jobs\":[",
                    settings.instances, settings.boxes, settings.lights, settings.frames, settings.threads,
                    settings.seed, settings.moving, repeat);
        for (size_t j = 0; j < result.jobs.size(); ++j) {
            const scene::JobStats& job = result.jobs[j];
            // Nanoseconds of the parallel run per timed index: 0.002 s over 1000000 indices is 2.
            // The divisor is timedIndices, not the indices total printed beside it, and zero is
            // guarded because a scene may have no instances, boxes or lights.
            double perIndex = job.timedIndices > 0 ? job.seconds * 1e9 / static_cast<double>(job.timedIndices) : 0;
            // Held as text and printed without quotes, so a job with no speed-up yields a JSON
            // null and the others a number.
            char speedUp[32] = "null";
            if (hasSpeedUp(job))
                std::snprintf(speedUp, sizeof speedUp, "%.3f", job.singleSeconds / job.seconds);
            // The digests go out as strings of 16 hex digits, since many JSON readers hold numbers
            // as doubles and would lose the low bits of a 64-bit value.
            std::printf("%s{\"name\":\"%s\",\"indices\":%" PRId64
                        ",\"nsPerIndex\":%.3f,\"indicesPerSecond\":%.0f,"
                        "\"speedup\":%s,\"digest\":\"%016" PRIx64 "\",\"singleWorkerDigest\":\"%016" PRIx64 "\"}",
                        j == 0 ? "" : ",", job.name.c_str(), job.indices, perIndex,
                        job.seconds > 0 ? static_cast<double>(job.timedIndices) / job.seconds : 0, speedUp,
                        job.digest, job.singleDigest);
        }
        std::printf("],\"summary\":{\"moved\":%" PRId64 ",\"rebuilt\":%" PRId64 ",\"boxesInRange\":%" PRId64
                    ",\"lightsInRange\":%" PRId64 ",\"accepted\":%" PRId64 ",\"batches\":%" PRId64 "},",
                    s.moved, s.rebuilt, s.boxesInRange, s.lightsInRange, s.accepted, s.batches);
        std::printf("\"digestsAgree\":%s,\"failures\":[", agree ? "true" : "false");
        for (size_t k = 0; k < result.failures.size(); ++k) {
            const scene::Failure& f = result.failures[k];
            std::printf("%s{\"job\":\"%s\",\"exception\":\"%s\",\"message\":\"", k == 0 ? "" : ",", f.job.c_str(),
                        f.typeName.c_str());
            printJsonText(f.message);
            std::printf("\"}");
        }
        std::printf("]}\n");
    } else {
        std::printf("library: %s (%s build: %s, %s kernels)\n", library.c_str(), buildName.c_str(), build.c_str(),
                    codePath.c_str());
        std::printf("scene: %d instances, %d boxes, %d lights, %d frames, %d workers, seed %" PRIu64
                    ", %.0f%% moving per frame%s\n\n",
                    settings.instances, settings.boxes, settings.lights, settings.frames, settings.threads,
                    settings.seed, settings.moving * 100,
                    repeat > 1 ? (", run " + std::to_string(repeat) + " times: median times").c_str() : "");
        // The column widths match those of the row format in the loop below; change them together.
        std::printf("%-20s %12s %10s %14s %9s  %-16s\n", "job", "indices", "ns/index", "indices/s", "speed-up",
                    "digest");
        for (const scene::JobStats& job : result.jobs) {
            double perIndex = job.timedIndices > 0 ? job.seconds * 1e9 / static_cast<double>(job.timedIndices) : 0;
            char speedUp[16] = "-";
            if (hasSpeedUp(job))
                std::snprintf(speedUp, sizeof speedUp, "%.2fx", job.singleSeconds / job.seconds);
            // The remark at the end of the row compares the first run's two digests only. A
            // difference that shows up in a later repeat leaves the rows unmarked and appears just
            // in the closing digest line.
            std::printf("%-20s %12" PRId64 " %10.1f %14.0f %9s  %016" PRIx64 "%s\n", job.name.c_str(), job.indices,
                        perIndex, job.seconds > 0 ? static_cast<double>(job.timedIndices) / job.seconds : 0, speedUp,
                        job.digest, job.digest == job.singleDigest ? "" : "  (one worker differs!)");
        }
        std::printf("\nover %d frames: %" PRId64 " instances moved, %" PRId64 " rebuilt; %" PRId64 " box and %" PRId64
                    " light intervals in range (both views); %" PRId64 " instances accepted in %" PRId64 " batches\n",
                    settings.frames, s.moved, s.rebuilt, s.boxesInRange, s.lightsInRange, s.accepted, s.batches);
        if (settings.threads > 1)
            std::printf("speed-up: one worker's time over %d workers' time; the batch job runs on one worker.\n",
                        settings.threads);
        if (settings.frames > 1)
            std::printf("times are of frames 2 to %d: the first warms the caches.\n", settings.frames);
        std::printf("%s\n", agree ? "digests of the one-worker and the parallel runs agree"
                                  : "DIGESTS DIFFER between the one-worker and the parallel runs");
        for (const scene::Failure& f : result.failures)
            std::printf("job %s failed: %s: %s\n", f.job.c_str(), f.typeName.c_str(), f.message.c_str());
    }
    // The conditional applies to the whole conjunction: 0 needs both an empty failure list and
    // matching digests. Scripts can rely on this in either output format.
    return result.failures.empty() && agree ? 0 : 1;
}
