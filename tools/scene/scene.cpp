// SPDX-License-Identifier: MIT
#include "scene.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "scheduler.h"

namespace scene {
namespace {

using host::BoxRecord;
using host::Float2;
using host::Float3;
using host::Float4;
using host::HostArray;
using host::LightRecord;
using host::Matrix4x4;
using host::Quaternion;

// Draws four components from a cube and scales them to unit length, so the rotations are not
// spread evenly: directions towards the cube's corners come up more often. Four values are drawn
// even when the fallback is returned.
Quaternion randomRotation(Random& random) {
    float x = random.uniform(-1, 1), y = random.uniform(-1, 1), z = random.uniform(-1, 1), w = random.uniform(-1, 1);
    float length = std::sqrt(x * x + y * y + z * z + w * w);
    // Lengths near zero would make the divisions below blow up, so they give the identity rotation
    // instead. The negated test also catches NaN, which a plain less-than would let through.
    if (!(length > 1e-3f))
        return Quaternion{0, 0, 0, 1};
    return Quaternion{x / length, y / length, z / length, w / length};
}

// The vector must not be zero: 0 / 0 would fill the result with NaN.
Float3 normalized(Float3 v) {
    float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return Float3{v.x / length, v.y / length, v.z / length};
}

// World-to-view matrix of an eye looking at a target, down its negative z axis.
Matrix4x4 lookAt(Float3 eye, Float3 target) {
    Float3 f = normalized(Float3{target.x - eye.x, target.y - eye.y, target.z - eye.z});
    // The target must not be straight above or below the eye, since f.x and f.z would then both be
    // 0 and there would be no right vector to normalize.
    Float3 r = normalized(Float3{-f.z, 0, f.x});  // forward x up(0, 1, 0)
    // Right x forward. Both are unit length and perpendicular, so the up vector needs no
    // normalizing.
    Float3 u{r.y * f.z - r.z * f.y, r.z * f.x - r.x * f.z, r.x * f.y - r.y * f.x};
    auto dot = [](Float3 a, Float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    // Each inner brace is a column, so right, up and negated forward form the rows of the
    // rotation. The last column moves the eye to the origin. With the eye at (0, 30, 600) and the
    // target at the origin, dot(f, eye) is about -600.75, so the target lands at z = -600.75.
    return Matrix4x4{{{r.x, u.x, -f.x, 0},
                      {r.y, u.y, -f.y, 0},
                      {r.z, u.z, -f.z, 0},
                      {-dot(r, eye), -dot(u, eye), dot(f, eye), 1}}};
}

// Everything the engine owns for one run of the scene.
struct World {
    // All random values come from one stream, so the order and number of draws define the scene.
    // Adding, removing or reordering a draw changes everything generated after it, including the
    // later movement, and so the digests for a given seed.
    explicit World(const Settings& s)
        : settings(s),
          random(s.seed),
          transforms(s.instances),
          instances(s.instances),
          boxes(s.boxes),
          lights(s.lights),
          // The matrices and spheres it reads are the transform job's outputs.
          batch(host::InstanceBatchArrays::Sizes{s.instances, s.instances, s.instances,
                                                 s.instances / host::kInstanceBatchSize + 1, false}) {
        for (int32_t u = 0; u < s.instances; ++u) {
            // Braced initializers are evaluated left to right, which fixes which draw goes to
            // which component. Function arguments in parentheses would give no such guarantee.
            Float3 position{random.uniform(-500, 500), random.uniform(0, 50), random.uniform(-500, 500)};
            Quaternion rotation = randomRotation(random);
            float scale = random.uniform(0.5f, 2.0f);
            transforms.positions.at(u) = position;
            transforms.rotations.at(u) = rotation;
            transforms.scales.at(u) = Float3{scale, scale, scale};
            // The scale is not part of this matrix; it is stored only in the scales array.
            transforms.localToWorlds.at(u) = host::rotationMatrix(rotation, position);
            instances.matrixModes[static_cast<size_t>(u)] =
                random.chance(0.5) ? RENDERJOBS_MATRIX_MODE_LOCAL_TO_WORLD : RENDERJOBS_MATRIX_MODE_ROTATION_POSITION;
            instances.dirtyFlags[static_cast<size_t>(u)] = random.chance(0.05) ? 1 : 0;
            float local = random.uniform(0.5f, 1.5f);
            instances.localMatrices[static_cast<size_t>(u)] =
                Matrix4x4{{{local, 0, 0, 0}, {0, local, 0, 0}, {0, 0, local, 0}, {0, random.uniform(0, 1), 0, 1}}};
            const auto i = static_cast<size_t>(u);
            batch.secondaryMatrices[i] = host::rotationMatrix(randomRotation(random), Float3{0, 0, 0});
            batch.distanceLimits[i] = Float2{random.uniform(50, 600), random.uniform(0.2f, 0.9f)};
            // The second component is the instance index as a float, exact up to 16777216.
            batch.instanceParams[i] = Float2{random.uniform(0, 1), static_cast<float>(u)};
            batch.instanceVectors[i] = Float4{random.uniform(0, 1), random.uniform(0, 1), random.uniform(0, 1), 1};
            batch.instanceGroups[i] = static_cast<int32_t>(random.next() % 64);
            batch.instanceMasks[i] = random.next();
            batch.fadeWeights[i] = random.uniform(0.5f, 1.0f);
            batch.instanceScalars[i] = random.uniform(-1, 1);
            // The candidate list starts as the identity: entry i names instance i.
            batch.candidateIndices[i] = u;
        }
        for (BoxRecord& box : boxes.items.values()) {
            box.center = Float3{random.uniform(-500, 500), random.uniform(0, 50), random.uniform(-500, 500)};
            box.extents = Float3{random.uniform(0.5f, 20), random.uniform(0.5f, 20), random.uniform(0.5f, 20)};
            box.orientation = host::rotationMatrix(randomRotation(random), box.center);
        }
        for (LightRecord& light : lights.items.values()) {
            uint64_t kind = random.next() % 10;
            // Of the ten values, 0 to 3 give a spot light (40%), 4 to 8 a point light (50%) and 9
            // the type 1 (10%).
            light.lightType = kind < 4 ? host::kSpotLight : kind < 9 ? host::kPointLight : 1;
            light.position = Float3{random.uniform(-500, 500), random.uniform(0, 50), random.uniform(-500, 500)};
            // The y component is drawn from -1 to 0, so lights point level or downwards.
            light.direction = normalized(Float3{random.uniform(-1, 1), random.uniform(-1, 0), random.uniform(-1, 1)});
            light.range = random.uniform(2, 60);
            light.coneAngle = random.uniform(10, 120);
        }
        views[0] = lookAt(Float3{0, 30, 600}, Float3{0, 0, 0});
        views[1] = lookAt(Float3{600, 80, 0}, Float3{0, 0, 0});
    }

    // Moves a share of the instances; returns how many.
    int64_t moveInstances() {
        transforms.resetQueries();
        int64_t moved = 0;
        for (int32_t u = 0; u < settings.instances; ++u) {
            // The stream carries on from the constructor and the previous frames, so two worlds
            // stay equal only if both have gone through the same number of frames.
            if (!random.chance(settings.moving))
                continue;
            // A reference, so the assignment below updates the stored position. Height stays as
            // generated; x and z each shift by at most 1.
            Float3& p = transforms.positions.at(u);
            p = Float3{p.x + random.uniform(-1, 1), p.y, p.z + random.uniform(-1, 1)};
            // Moving leaves the rotation alone, so only the translation column has to follow the
            // position. Without this the matrix and the position would disagree.
            transforms.localToWorlds.at(u).c[3] = Float4{p.x, p.y, p.z, 1};
            ++moved;
        }
        return moved;
    }

    host::InstanceTransformJobData transformData() const { return instances.jobData(1e-4f); }

    host::BoxDepthRangeJobData boxData() const {
        host::BoxDepthRangeJobData data = boxes.jobData(views, 0.3f);
        data.useOrientation = 1;
        return data;
    }

    host::LightDepthRangeJobData lightData() const { return lights.jobData(views, 0.3f); }

    host::InstanceBatchJobData batchData() const {
        host::InstanceBatchJobData data =
            batch.jobData({Float3{0, 30, 300}, 0x00FF00FF00FF00FFull, 0xFFFF0FFFu, std::nullopt, 450});
        // Points the batch job at the matrices and spheres the transform job writes, so that job
        // has to run earlier in the same frame.
        data.instanceMatrices = instances.worldMatrices.buffer();
        data.boundingSpheres = instances.boundingSpheres.buffer();
        return data;
    }

    Settings settings;
    Random random;
    host::TransformArray transforms;
    host::InstanceTransformArrays instances;
    host::DepthRangeArrays<host::BoxDepthRangeJob> boxes;
    host::DepthRangeArrays<host::LightDepthRangeJob> lights;
    Matrix4x4 views[2];
    host::InstanceBatchArrays batch;
};

// A range counts when its minimum does not exceed its maximum: (0.5, 3) and (2, 2) count, (3, 0.5)
// does not. A NaN in either place fails the comparison and is not counted.
int64_t countInRange(const HostArray<Float2>& ranges) {
    int64_t count = 0;
    for (const Float2& r : ranges.values())
        count += r.x <= r.y ? 1 : 0;
    return count;
}

struct Timed {
    double seconds;
    const host::Failure* failure;
};

// Drives one world with a fixed number of workers. It keeps references, so the library and the
// world must outlive it. Times and counts are added to the caller's objects, which lets several
// frames accumulate.
class Runner {
public:
    Runner(const host::Library& library, World& world, int workers)
        : library_(library), world_(world), workers_(workers) {}

    // One frame of all four jobs; false once a job failed.
    bool frame(Result& result, std::vector<double>& seconds, Summary& summary) {
        summary.moved += world_.moveInstances();

        // Copies, because the job overwrites both arrays and the count of rebuilt instances needs
        // the state before it. They are taken outside the timed span.
        std::vector<uint8_t> flagsBefore = world_.instances.dirtyFlags.values();
        std::vector<Matrix4x4> worldBefore = world_.instances.worldMatrices.values();
        const Settings& settings = world_.settings;
        host::TransformJobArgs args = world_.transforms.args(settings.fixedTransformRanges ? 0 : 1);
        host::InstanceTransformJobData transformData = world_.transformData();
        host::RunOptions transformOptions = host::instanceTransformRunOptions(
            settings.instances, args, workers_,
            settings.fixedTransformRanges ? host::Split::Fixed : host::Split::WorkStealing);
        transformOptions.chunk = settings.chunk;
        if (!timed(host::Job::InstanceTransform, transformData, transformOptions, result, seconds[0]))
            return false;
        // An instance counts as rebuilt if bit 0 of its flag was set before the job or if its
        // matrix changed. The flag covers rebuilds that yield the same matrix. Comparing bytes
        // means that 0 and -0 differ.
        for (size_t u = 0; u < flagsBefore.size(); ++u) {
            bool rebuilt = (flagsBefore[u] & 1) != 0 ||
                           std::memcmp(&worldBefore[u], &world_.instances.worldMatrices[u], sizeof(Matrix4x4)) != 0;
            summary.rebuilt += rebuilt ? 1 : 0;
        }

        host::RunOptions depthOptions;
        depthOptions.workers = workers_;
        depthOptions.chunk = settings.chunk;
        // One index per box and view: 20000 boxes in two views make 40000.
        depthOptions.count = 2 * world_.settings.boxes;
        depthOptions.restricted = {host::BoxDepthRangeJob::kOutputOffset};
        if (!timed(host::Job::BoxDepthRange, world_.boxData(), depthOptions, result, seconds[1]))
            return false;
        summary.boxesInRange += countInRange(world_.boxes.depthRanges);

        // Workers and chunk carry over from the box job; the count and the output offset belong to
        // one job and must be set again.
        depthOptions.count = 2 * world_.settings.lights;
        depthOptions.restricted = {host::LightDepthRangeJob::kOutputOffset};
        if (!timed(host::Job::LightDepthRange, world_.lightData(), depthOptions, result, seconds[2]))
            return false;
        summary.lightsInRange += countInRange(world_.lights.depthRanges);

        host::RunOptions batchOptions;  // a single run on one worker
        if (!timed(host::Job::InstanceBatch, world_.batchData(), batchOptions, result, seconds[3]))
            return false;
        int32_t batches = world_.batch.batchCount[0];
        summary.batches += batches;
        // The end of the last batch is taken as the total of accepted instances. The test for zero
        // batches keeps the index from becoming -1.
        summary.accepted += batches > 0 ? world_.batch.batches[static_cast<size_t>(batches - 1)].end : 0;
        return true;
    }

    // The order of the four digests matches the job order used for the timings and names. Each
    // hash depends on the order of its add calls, so reordering them changes the value.
    std::vector<uint64_t> digests() const {
        const auto& in = world_.instances;
        host::Fnv1a transform;
        transform.add(in.cachedPositions);
        transform.add(in.cachedRotations);
        transform.add(in.cachedScales);
        transform.add(in.dirtyFlags);
        transform.add(in.worldMatrices);
        transform.add(in.transformMatrices);
        transform.add(in.boundingSpheres);
        host::Fnv1a boxes;
        boxes.add(world_.boxes.depthRanges);
        host::Fnv1a lights;
        lights.add(world_.lights.depthRanges);
        return {transform.value, boxes.value, lights.value, world_.batch.outputDigest()};
    }

private:
    template <typename Data>
    bool timed(host::Job job, const Data& data, const host::RunOptions& options, Result& result, double& seconds) {
        auto start = std::chrono::steady_clock::now();
        host::RunReport report = host::runJob(library_.entry(job), data, options);
        // Added rather than assigned, so one slot sums over frames. A failed run's time is
        // included too.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Records the failure and makes frame() stop, so no later job runs on outputs that were
        // not completed.
        if (const host::Failure* failure = report.failure()) {
            result.failures.push_back(Failure{host::jobHash(job), failure->typeName, failure->message});
            return false;
        }
        return true;
    }

    const host::Library& library_;
    World& world_;
    int workers_;
};

}  // namespace

// After a failure the remaining frames are skipped and the digests describe the state reached so
// far, so a caller has to look at the failures before comparing. The list passed in is replaced,
// not extended.
std::vector<uint64_t> digests(const host::Library& library, const Settings& settings, int workers,
                              std::vector<Failure>* failures) {
    auto world = std::make_unique<World>(settings);
    Runner runner(library, *world, workers);
    Result result;
    std::vector<double> seconds(4, 0.0);
    for (int f = 0; f < settings.frames; ++f)
        if (!runner.frame(result, seconds, result.summary))
            break;
    if (failures != nullptr)
        *failures = result.failures;
    return runner.digests();
}

Result run(const host::Library& library, const Settings& settings, void (*progress)(int, int)) {
    Result result;
    const char* names[4] = {"instance transforms", "box depth ranges", "light depth ranges", "instance batches"};
    // Widening before the multiplication keeps the doubled counts from overflowing 32 bits.
    const int64_t indicesPerFrame[4] = {settings.instances, 2 * static_cast<int64_t>(settings.boxes),
                                        2 * static_cast<int64_t>(settings.lights), settings.instances};
    // The batch job is a single run on one worker.
    const int workers[4] = {settings.threads, settings.threads, settings.threads, 1};
    std::vector<double> single(4, 0.0), parallel(4, 0.0), warmUp(4, 0.0);
    Summary ignored;
    // With four frames the last three are timed; a lone frame is timed itself, so there is always
    // something to report.
    const int untimedFrames = settings.frames > 1 ? 1 : 0;

    // Both worlds are built from the same settings and start out identical, so their final digests
    // can be compared.
    auto singleWorld = std::make_unique<World>(settings);
    auto parallelWorld = std::make_unique<World>(settings);
    Runner singleRunner(library, *singleWorld, 1);
    Runner parallelRunner(library, *parallelWorld, settings.threads);
    for (int f = 0; f < settings.frames; ++f) {
        const bool timed = f >= untimedFrames;
        // The first failure ends the run with the job list still empty. Single-worker counts go to
        // a throwaway summary, as adding them would double the totals; the kept summary includes
        // the untimed frame.
        if (!singleRunner.frame(result, timed ? single : warmUp, ignored) ||
            !parallelRunner.frame(result, timed ? parallel : warmUp, result.summary))
            return result;
        if (progress != nullptr)
            progress(f + 1, settings.frames);
    }
    std::vector<uint64_t> singleDigests = singleRunner.digests();
    std::vector<uint64_t> parallelDigests = parallelRunner.digests();
    for (int j = 0; j < 4; ++j) {
        JobStats stats;
        stats.name = names[j];
        // For 100000 instances and four frames this is 400000 indices, 300000 of them timed.
        stats.indices = indicesPerFrame[j] * settings.frames;
        stats.timedIndices = indicesPerFrame[j] * (settings.frames - untimedFrames);
        stats.seconds = parallel[static_cast<size_t>(j)];
        stats.singleSeconds = single[static_cast<size_t>(j)];
        stats.workers = workers[j];
        stats.digest = parallelDigests[static_cast<size_t>(j)];
        stats.singleDigest = singleDigests[static_cast<size_t>(j)];
        result.jobs.push_back(stats);
    }
    return result;
}

// Searches the raw bytes without loading the library. A file that cannot be opened reads as empty
// and so gives "unknown".
std::string buildOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string tag = "renderjobs build: ";
    const size_t at = bytes.find(tag);
    if (at == std::string::npos)
        return "unknown";
    // The tag text runs up to the next zero byte, or to the end of the file if there is none. With
    // the tag at 100 and the zero at 126, the 18-character prefix leaves 8 characters from 118,
    // such as "lanes 16".
    const size_t end = bytes.find('\0', at);
    return bytes.substr(at + tag.size(), end == std::string::npos ? std::string::npos : end - at - tag.size());
}

}  // namespace scene
