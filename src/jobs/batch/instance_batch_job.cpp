#include "jobs/batch/instance_batch_job.h"

#include "frame/wrappers.h"
#include "math/scalar.h"
#include "math/vec4.h"

namespace renderjobs {
namespace {

// sqrt((dx * dx + dy * dy) + dz * dz) with d = camera - center.
inline float distanceBetween(const Float3& camera, const Float3& center) {
    const float dx = camera.x - center.x;
    const float dy = camera.y - center.y;
    const float dz = camera.z - center.z;
    return sqrtScalar((dx * dx + dy * dy) + dz * dz);
}

// limitUnit((limit - distance) / (limit * (1 - fadeStart))) * weight: 1 up to
// the distance fadeStart * limit, falling to 0 at the limit, then scaled by the
// weight. A NaN ratio (a NaN distance or limit, or 0 / 0 at fadeStart 1 and the
// limit itself) counts as 1, so such an instance gets its plain weight.
inline float fadeFactor(float distance, float limit, float fadeStart, float weight) {
    const float ratio = (limit - distance) / (limit * (1.0f - fadeStart));
    return limitUnit(ratio) * weight;
}

inline void writeBatch(const InstanceBatchJobData& data, int32_t batchIndex, int32_t start, int32_t end) {
    writeElement<BatchRange>(data.batches, batchIndex) = BatchRange{start, end};
}

void runInstanceBatch(const InstanceBatchJobData& data) {
    const Float3 camera = data.cameraPosition;
    const uint64_t acceptMask = data.acceptMask;
    const uint32_t groupMask = data.groupMask;
    const float distanceCap = data.distanceCap;
    const int32_t candidateCount = data.candidateCount;

    // slot counts the accepted instances and never exceeds the candidate index
    // that produced it, so slot + 1 <= candidateCount and every running value
    // stays within int32. The batch test subtracts (slot - batchStart) rather
    // than comparing slot with batchStart + 250, which could overflow.
    int32_t slot = 0;
    int32_t batchStart = 0;
    int32_t batchTotal = 0;

    for (int32_t i = 0; i < candidateCount; ++i) {
        const int32_t e = readElement<int32_t>(data.candidateIndices, i);

        // Cheapest tests first: a candidate that fails one reads nothing else.
        if ((readElement<uint64_t>(data.instanceMasks, e) & acceptMask) == 0)
            continue;
        const uint32_t group = static_cast<uint32_t>(readElement<int32_t>(data.instanceGroups, e)) & 31u;
        if (((groupMask >> group) & 1u) == 0)
            continue;

        const BoundingSphere& sphere = readElement<BoundingSphere>(data.boundingSpheres, e);
        const Float3 center = sphere.center;
        const float radius = sphere.radius;
        const Float2 distanceLimit = readElement<Float2>(data.distanceLimits, e);
        const float maxDistance = distanceLimit.x;
        const float fadeStart = distanceLimit.y;

        // A NaN on either side compares false and keeps the candidate; a NaN
        // cap gives way to the instance's maximum distance and vice versa.
        const float distance = distanceBetween(camera, center);
        const float limit = radius + minNaN(maxDistance, distanceCap);
        if (distance > limit)
            continue;

        const Matrix4x4 matrix = readElement<Matrix4x4>(data.instanceMatrices, e);
        writeElement<Matrix4x4>(data.batchMatrices, slot) = matrix;

        const float weight = readElement<float>(data.fadeWeights, e);
        const Float2 params = readElement<Float2>(data.instanceParams, e);
        const Float4 vector = readElement<Float4>(data.instanceVectors, e);
        const Matrix4x4& secondary = readElement<Matrix4x4>(data.secondaryMatrices, e);
        const Float4& s0 = secondary.c[0];
        const Float4& s1 = secondary.c[1];
        const Float4& s2 = secondary.c[2];
        const PackedInstanceData packed{
            {s0.x, s0.y, s0.z}, vector.x,
            {s1.x, s1.y, s1.z}, vector.y,
            {s2.x, s2.y, s2.z}, vector.z,
            fadeFactor(distance, limit, fadeStart, weight), params.x, params.y, vector.w,
        };
        writeElement<PackedInstanceData>(data.batchInstanceData, slot) = packed;

        const float scalar = readElement<float>(data.instanceScalars, e);
        writeElement<float>(data.batchScalars, slot) = scalar;

        ++slot;
        if (slot - batchStart >= kBatchSize) {
            writeBatch(data, batchTotal, batchStart, slot);
            ++batchTotal;
            batchStart = slot;
        }
    }

    if (slot != batchStart) {
        writeBatch(data, batchTotal, batchStart, slot);
        ++batchTotal;
    }
    writeElement<int32_t>(data.batchCount, 0) = batchTotal;
}

}  // namespace

void runInstanceBatchJob(const EntryArguments& entry) {
    runSingle(entry, [&] { runInstanceBatch(*static_cast<const InstanceBatchJobData*>(entry.jobData)); });
}

}  // namespace renderjobs
