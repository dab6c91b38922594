// SPDX-License-Identifier: MIT
// A deterministic scene for all four jobs: instances with moving transforms,
// oriented boxes, lights, two views and a camera, generated from a seed with
// the scene's own small generator (std distributions are not bit-stable across
// standard libraries).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "generators.h"
#include "job_data/depth_range.h"
#include "job_data/instance_batch.h"
#include "job_data/instance_transform.h"
#include "library.h"
#include "transforms.h"

namespace scene {

struct Settings {
    int32_t instances = 100000;
    int32_t boxes = 20000;
    int32_t lights = 10000;
    uint64_t seed = 1;
    int frames = 4;
    int threads = 2;
    double moving = 0.1;                // share of instances moved each frame
    int32_t chunk = 64;                 // work-stealing range size
    bool fixedTransformRanges = false;  // transform job in the fixed mode instead of work stealing
};

using Random = host::SplitMix64;

struct JobStats {
    std::string name;
    int64_t indices = 0;  // over all frames
    // The times are of the timed frames: all but the first when there are
    // several, since the first also pays for cold caches and first touches.
    int64_t timedIndices = 0;
    double seconds = 0;        // K workers, timed frames
    double singleSeconds = 0;  // one worker, timed frames
    int workers = 1;           // of the parallel run: the batch job always runs on one
    uint64_t digest = 0;       // of the outputs after the last frame, K workers
    uint64_t singleDigest = 0;
};

struct Summary {
    int64_t moved = 0;
    int64_t rebuilt = 0;
    int64_t boxesInRange = 0;
    int64_t lightsInRange = 0;
    int64_t accepted = 0;
    int64_t batches = 0;
};

struct Failure {
    std::string job;
    std::string typeName;
    std::string message;
};

struct Result {
    std::vector<JobStats> jobs;
    Summary summary;
    std::vector<Failure> failures;
};

// Output digests of the four jobs (transforms, boxes, lights, batches) after
// all frames of the scene on `workers` workers.
std::vector<uint64_t> digests(const host::Library& library, const Settings& settings, int workers,
                              std::vector<Failure>* failures = nullptr);

// Which build of the kernels a library file holds, from the tag each build
// carries, its widest lanes ("renderjobs build: lanes 16", "lanes 8", "lanes 4"
// or "lanes 1", the scalar twins); "unknown"
// for a file without one.
std::string buildOf(const std::string& path);

// Runs the scene twice from the same seed, on one worker and on
// settings.threads workers; `progress` is called after every frame.
Result run(const host::Library& library, const Settings& settings, void (*progress)(int done, int total));

}  // namespace scene
