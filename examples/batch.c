// SPDX-License-Identifier: MIT
/* The instance batch job: the instances a camera keeps, by mask, group and
   distance, packed with a fade factor into batches of 250. It runs once, on
   one worker thread, and every output is checked bit for bit against values
   worked out by hand.
     batch [LIBRARY]   (default: RENDERJOBS_LIBRARY, or the file an engine ships) */
#include <math.h>

#include "example_engine.h"

/* Six instances; the camera at the origin. */
enum { INSTANCES = 6, CANDIDATES = 6 };
static RenderjobsMatrix4x4 instanceMatrices[INSTANCES], secondaryMatrices[INSTANCES];
static RenderjobsFloat2 distanceLimits[INSTANCES], instanceParams[INSTANCES];
static RenderjobsFloat4 instanceVectors[INSTANCES];
static int32_t instanceGroups[INSTANCES];
static uint64_t instanceMasks[INSTANCES];
static float fadeWeights[INSTANCES], instanceScalars[INSTANCES];
static RenderjobsBoundingSphere batchSpheres[INSTANCES];
static int32_t candidates[CANDIDATES] = {4, 1, 0, 3, 2, 5};
static RenderjobsMatrix4x4 batchMatrices[CANDIDATES];
static RenderjobsPackedInstanceData batchInstanceData[CANDIDATES];
static float batchScalars[CANDIDATES];
static RenderjobsBatchRange batches[2];
static int32_t batchCount;
static RenderjobsInstanceBatchJobData batchJob;

static void setUp(void) {
    int i, k;
    for (i = 0; i < INSTANCES; ++i) {
        float* matrix = &instanceMatrices[i].c[0].x;
        float* secondary = &secondaryMatrices[i].c[0].x;
        for (k = 0; k < 16; ++k) {
            matrix[k] = (float)(100 * i + k);
            secondary[k] = (float)(16 * i + k);
        }
        instanceVectors[i].x = (float)i + 0.25f, instanceVectors[i].y = (float)i + 0.5f;
        instanceVectors[i].z = (float)i + 0.75f, instanceVectors[i].w = (float)i + 1.0f;
        instanceParams[i].x = (float)i + 10.0f, instanceParams[i].y = (float)i + 20.0f;
        instanceScalars[i] = (float)i + 0.125f;
        instanceMasks[i] = 1;                                 /* bit 0: seen by this camera */
        distanceLimits[i].x = 50, distanceLimits[i].y = 0.5f; /* fading from half the limit */
        fadeWeights[i] = 1;
        batchSpheres[i].radius = 2;
    }
    batchSpheres[0].center = exampleFloat3(0, 18, 24); /* distance sqrt((0 + 324) + 576) = 30 */
    instanceMasks[1] = 2;                              /* no bit in common with acceptMask */
    batchSpheres[2].center = exampleFloat3(0, 0, 20);
    instanceGroups[2] = 35; /* group 35 & 31 = 3, not in groupMask */
    batchSpheres[3].center = exampleFloat3(0, 0, 150);
    distanceLimits[3].x = 1000; /* capped to 100: limit 102, too far */
    batchSpheres[4].center = exampleFloat3(0, 0, 10);
    instanceGroups[4] = 33; /* group 1 */
    fadeWeights[4] = 0.5f;
    batchSpheres[5].center = exampleFloat3(0, 0, 40);
    distanceLimits[5].y = INFINITY; /* a fade start of +inf */

    batchJob.instanceMatrices = exampleBuffer(instanceMatrices, INSTANCES);
    batchJob.secondaryMatrices = exampleBuffer(secondaryMatrices, INSTANCES);
    batchJob.distanceLimits = exampleBuffer(distanceLimits, INSTANCES);
    batchJob.instanceParams = exampleBuffer(instanceParams, INSTANCES);
    batchJob.instanceVectors = exampleBuffer(instanceVectors, INSTANCES);
    batchJob.instanceGroups = exampleBuffer(instanceGroups, INSTANCES);
    batchJob.instanceMasks = exampleBuffer(instanceMasks, INSTANCES);
    batchJob.fadeWeights = exampleBuffer(fadeWeights, INSTANCES);
    batchJob.boundingSpheres = exampleBuffer(batchSpheres, INSTANCES);
    batchJob.instanceScalars = exampleBuffer(instanceScalars, INSTANCES);
    batchJob.acceptMask = 1;
    batchJob.groupMask = 3; /* groups 0 and 1 */
    batchJob.candidateIndices = exampleBuffer(candidates, CANDIDATES);
    batchJob.candidateCount = CANDIDATES;
    batchJob.distanceCap = 100;
    batchJob.batchMatrices = exampleBuffer(batchMatrices, CANDIDATES);
    batchJob.batchInstanceData = exampleBuffer(batchInstanceData, CANDIDATES);
    batchJob.batchScalars = exampleBuffer(batchScalars, CANDIDATES);
    batchJob.batches = exampleBuffer(batches, 2);
    batchJob.batchCount = exampleBuffer(&batchCount, 1);
}

/* Worked by hand. Candidates 4, 1, 0, 3, 2, 5: 1 fails the mask, 3 the
   distance, 2 the group, so 4, 0 and 5 take the slots 0, 1 and 2, one batch
   (0, 3). Their limits are 2 + min(50, 100) = 52, and 52 (1 - 0.5) = 26.
     slot 0, instance 4: distance 10, (52 - 10) / 26 = 1.6153846, limited to 1,
       times its weight 0.5: fade 0.5
     slot 1, instance 0: distance 30, (52 - 30) / 26 = 11 / 13: fade 0.84615386
     slot 2, instance 5: distance 40, 12 / (52 (1 - inf)) = 12 / -inf = -0,
       which the limits keep: fade -0 */
static int check(void) {
    static const int32_t instanceOf[3] = {4, 0, 5};
    const float fades[3] = {0.5f, 0.84615386f, -0.0f};
    /* Slot 1 whole: instance 0's secondary columns 0-2 (floats 0-2, 4-6, 8-10)
       with its vector (0.25, 0.5, 0.75, 1) in the w lanes, then the fade and
       its params (10, 20). */
    const float packed1[16] = {0, 1, 2, 0.25f, 4, 5, 6, 0.5f, 8, 9, 10, 0.75f, 0.84615386f, 10, 20, 1};
    char what[64];
    int slot, bad = 0;
    for (slot = 0; slot < 3; ++slot) {
        int e = instanceOf[slot];
        snprintf(what, sizeof what, "slot %d: fade", slot);
        bad |= checkFloats(what, &batchInstanceData[slot].fadeFactor, &fades[slot], 1);
        snprintf(what, sizeof what, "slot %d: instance %d's matrix and scalar", slot, e);
        bad |= checkThat(what, memcmp(&batchMatrices[slot], &instanceMatrices[e], 64) == 0 &&
                                   exampleBits(batchScalars[slot]) == exampleBits(instanceScalars[e]));
    }
    bad |= checkFloats("slot 1: packed", &batchInstanceData[1].secondaryColumn0.x, packed1, 16);
    bad |= checkInt("batch 0 start", batches[0].start, 0);
    bad |= checkInt("batch 0 end", batches[0].end, 3);
    bad |= checkInt("batch count", batchCount, 1);
    return bad;
}

int main(int argc, char** argv) {
    ExampleEntries entries;
    ExampleJob job;

    if (exampleStart(argc, argv, exampleResolve, RENDERJOBS_JOB_INSTANCE_BATCH, &entries) != 0)
        return 2;
    setUp();
    /* The outputs hold 0xFF bytes, so that a slot left unwritten shows. */
    memset(batchMatrices, 0xFF, sizeof batchMatrices);
    memset(batchInstanceData, 0xFF, sizeof batchInstanceData);
    memset(batchScalars, 0xFF, sizeof batchScalars);
    memset(batches, 0xFF, sizeof batches);
    batchCount = -1;

    /* The batch job runs on one worker; it takes no split, patch or arguments. */
    memset(&job, 0, sizeof job);
    job.entry = entries.batch;
    job.data = &batchJob, job.size = sizeof batchJob;
    if (exampleRunJob(&job, 1))
        return 1;
    printf("the batch job on 1 worker thread:\n");
    return exampleVerdict(check());
}
