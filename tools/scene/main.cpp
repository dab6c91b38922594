// The scene command: runs all four jobs on a generated scene through the
// engine stand-in, once on one worker and once on several, and prints what
// they did, how fast, and whether both runs agree bit for bit.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "scene.h"

#if defined(_WIN32)
#define RENDERJOBS_LIBRARY_FILE "librenderjobs.dll"
#else
#define RENDERJOBS_LIBRARY_FILE "librenderjobs.so"
#endif

namespace {

const char kUsage[] =
    "usage: renderjobs_scene [options]\n"
    "  --library PATH     the library to load (default: " RENDERJOBS_LIBRARY_FILE " beside this program)\n"
    "  --instances N      instances with transforms (default 100000)\n"
    "  --boxes N          oriented boxes (default 20000)\n"
    "  --lights N         lights: point, spot and other (default 10000)\n"
    "  --frames N         frames to run (default 4)\n"
    "  --threads K        workers of the parallel run (default: all cores)\n"
    "  --moving F         share of instances moved each frame, 0 to 1 (default 0.1)\n"
    "  --seed S           seed of the scene generator (default 1)\n"
    "  --json             print one JSON object instead of text\n"
    "  --help             this text\n";

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "renderjobs_scene: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

long long number(const char* option, const char* text, long long lo, long long hi) {
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || value < lo || value > hi)
        usageError(std::string("bad value for ") + option + ": " + text);
    return value;
}

std::chrono::steady_clock::time_point gStart;

void progress(int done, int total) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - gStart).count();
    if (elapsed > 1.0)
        std::fprintf(stderr, "\rframe %d of %d (%.1f s)%s", done, total, elapsed, done == total ? "\n" : "");
}

}  // namespace

int main(int argc, char** argv) {
    scene::Settings settings;
    settings.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::string library;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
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
            if (end == text || *end != '\0' || !(settings.moving >= 0 && settings.moving <= 1))
                usageError(std::string("bad value for --moving: ") + text);
        } else if (option == "--json") {
            json = true;
        } else {
            usageError("unknown option " + option);
        }
    }
    if (library.empty()) {
        std::string self = argv[0];
        size_t slash = self.find_last_of("/\\");
        library = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" RENDERJOBS_LIBRARY_FILE;
    }

    host::Library loaded(library);
    loaded.start();
    gStart = std::chrono::steady_clock::now();
    scene::Result result = scene::run(loaded, settings, &progress);

    bool agree = true;
    for (const scene::JobStats& job : result.jobs)
        agree = agree && job.digest == job.singleDigest;
    const scene::Summary& s = result.summary;

    if (json) {
        std::printf("{\"instances\":%d,\"boxes\":%d,\"lights\":%d,\"frames\":%d,\"threads\":%d,\"seed\":%" PRIu64
                    ",\"moving\":%g,\"jobs\":[",
                    settings.instances, settings.boxes, settings.lights, settings.frames, settings.threads,
                    settings.seed, settings.moving);
        for (size_t j = 0; j < result.jobs.size(); ++j) {
            const scene::JobStats& job = result.jobs[j];
            double perIndex = job.timedIndices > 0 ? job.seconds * 1e9 / static_cast<double>(job.timedIndices) : 0;
            std::printf("%s{\"name\":\"%s\",\"indices\":%" PRId64 ",\"nsPerIndex\":%.3f,\"indicesPerSecond\":%.0f,"
                        "\"speedup\":%.3f,\"digest\":\"%016" PRIx64 "\",\"singleWorkerDigest\":\"%016" PRIx64 "\"}",
                        j == 0 ? "" : ",", job.name.c_str(), job.indices, perIndex,
                        job.seconds > 0 ? static_cast<double>(job.timedIndices) / job.seconds : 0,
                        job.seconds > 0 ? job.singleSeconds / job.seconds : 0, job.digest, job.singleDigest);
        }
        std::printf("],\"summary\":{\"moved\":%" PRId64 ",\"rebuilt\":%" PRId64 ",\"boxesInRange\":%" PRId64
                    ",\"lightsInRange\":%" PRId64 ",\"accepted\":%" PRId64 ",\"batches\":%" PRId64 "},",
                    s.moved, s.rebuilt, s.boxesInRange, s.lightsInRange, s.accepted, s.batches);
        std::printf("\"digestsAgree\":%s,\"failures\":[", agree ? "true" : "false");
        for (size_t k = 0; k < result.failures.size(); ++k) {
            const scene::Failure& f = result.failures[k];
            std::printf("%s{\"job\":\"%s\",\"exception\":\"%s\",\"message\":\"", k == 0 ? "" : ",", f.job.c_str(),
                        f.typeName.c_str());
            for (char c : f.message) {
                if (c == '"' || c == '\\')
                    std::printf("\\%c", c);
                else if (c == '\n')
                    std::printf("\\n");
                else
                    std::putchar(c);
            }
            std::printf("\"}");
        }
        std::printf("]}\n");
    } else {
        std::printf("scene: %d instances, %d boxes, %d lights, %d frames, %d workers, seed %" PRIu64
                    ", %.0f%% moving per frame\n\n",
                    settings.instances, settings.boxes, settings.lights, settings.frames, settings.threads,
                    settings.seed, settings.moving * 100);
        std::printf("%-20s %12s %10s %14s %9s  %-16s\n", "job", "indices", "ns/index", "indices/s", "speed-up",
                    "digest");
        for (const scene::JobStats& job : result.jobs) {
            double perIndex = job.timedIndices > 0 ? job.seconds * 1e9 / static_cast<double>(job.timedIndices) : 0;
            std::printf("%-20s %12" PRId64 " %10.1f %14.0f %8.2fx  %016" PRIx64 "%s\n", job.name.c_str(), job.indices,
                        perIndex, job.seconds > 0 ? static_cast<double>(job.timedIndices) / job.seconds : 0,
                        job.seconds > 0 ? job.singleSeconds / job.seconds : 0, job.digest,
                        job.digest == job.singleDigest ? "" : "  (one worker differs!)");
        }
        std::printf("\nover %d frames: %" PRId64 " instances moved, %" PRId64 " rebuilt; %" PRId64
                    " box and %" PRId64 " light intervals in range (both views); %" PRId64
                    " instances accepted in %" PRId64 " batches\n",
                    settings.frames, s.moved, s.rebuilt, s.boxesInRange, s.lightsInRange, s.accepted, s.batches);
        std::printf("speed-up: one worker's time over %d workers' time; the batch job runs on one worker.\n",
                    settings.threads);
        if (settings.frames > 1)
            std::printf("times are of frames 2 to %d: the first warms the caches.\n", settings.frames);
        std::printf("%s\n", agree ? "digests of the one-worker and the parallel run agree"
                                  : "DIGESTS DIFFER between the one-worker and the parallel run");
        for (const scene::Failure& f : result.failures)
            std::printf("job %s failed: %s: %s\n", f.job.c_str(), f.typeName.c_str(), f.message.c_str());
    }
    return result.failures.empty() && agree ? 0 : 1;
}
