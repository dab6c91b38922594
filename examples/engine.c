// SPDX-License-Identifier: MIT
/* A small engine in plain C that drives renderjobs through its public header:
   it loads the library, binds the twelve engine functions, runs the four jobs
   on hand-made records (the parallel ones on one worker thread, then on two)
   and checks their outputs, bit for bit, against values worked out by hand.
     engine [LIBRARY]   (default: RENDERJOBS_LIBRARY, set when building) */
#include <dlfcn.h>
#include <math.h>
#include <pthread.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include "renderjobs.h"

/* --- the engine functions ---------------------------------------------------------- */

static __thread void* frameChainHead; /* each thread's chain of job frames */
static __thread jmp_buf* workerExit;  /* where a failing job leaves to */

static void** frameChainAccessor(void) { return &frameChainHead; }

static void burstAbort(const char* exceptionTypeName, const char* message) {
    fprintf(stderr, "job failed: %s: %s\n", exceptionTypeName, message);
    longjmp(*workerExit, 1); /* never return to the library */
}

/* The engine's first 16 bytes of the split hold the next index to hand out and the total. */
struct Split {
    int32_t next, total, chunk, unused;
};

static uint8_t getWorkStealingRange(const RenderjobsParallelSplit* ranges, int32_t jobIndex, int32_t* begin,
                                    int32_t* end) {
    struct Split* split = (struct Split*)(void*)ranges->engineOwned;
    int32_t start = __atomic_fetch_add(&split->next, split->chunk, __ATOMIC_RELAXED);
    (void)jobIndex;
    if (start >= split->total)
        return 0;
    *begin = start;
    *end = start + split->chunk < split->total ? start + split->chunk : split->total;
    return 1;
}

/* The patch data lists the buffers a job restricts, by their offsets in its
   job data: the depth jobs' depthRanges, all nine of the transform job's. */
struct Restricted {
    size_t count;
    size_t offsets[9];
};

static void patchBufferMinMaxRanges(void* patchData, void* jobData, int32_t start, int32_t count) {
    const struct Restricted* restricted = (const struct Restricted*)patchData;
    size_t k;
    for (k = 0; k < restricted->count; ++k) {
        RenderjobsJobBuffer* buffer = (RenderjobsJobBuffer*)((char*)jobData + restricted->offsets[k]);
        buffer->minIndex = start;
        buffer->maxIndex = start + count - 1;
    }
}

/* Version words always match below, so the library never calls the checks. */
static void checkAccess(RenderjobsAtomicSafetyHandle* handleCopy) { (void)handleCopy; }

static void matrixGetRotation(const RenderjobsMatrix4x4* matrix, RenderjobsQuaternion* result) {
    (void)matrix;
    result->x = result->y = result->z = 0.0f;
    result->w = 1.0f;
}

/* The engine's transforms: an access's hierarchy is the table, its index the
   transform's row. A transform array is the walk order the engine chose. */
struct EngineTransform {
    RenderjobsFloat3 position;
    RenderjobsQuaternion rotation;
    RenderjobsFloat3 scale;
    RenderjobsMatrix4x4 localToWorld;
};

struct TransformArray {
    const int32_t* sortedToUser;               /* user index of each sorted position */
    const RenderjobsTransformAccess* sorted;   /* the access at each sorted position */
};

static const struct EngineTransform* transformOf(const RenderjobsTransformAccess* access) {
    return (const struct EngineTransform*)access->hierarchy + access->index;
}

static const int32_t* getSortedToUserIndex(void* transformArray) {
    return ((const struct TransformArray*)transformArray)->sortedToUser;
}
static const RenderjobsTransformAccess* getSortedTransformAccess(void* transformArray) {
    return ((const struct TransformArray*)transformArray)->sorted;
}
static void getPosition(const RenderjobsTransformAccess* access, RenderjobsFloat3* result) {
    *result = transformOf(access)->position;
}
static void getRotation(const RenderjobsTransformAccess* access, RenderjobsQuaternion* result) {
    *result = transformOf(access)->rotation;
}
static void getLocalScale(const RenderjobsTransformAccess* access, RenderjobsFloat3* result) {
    *result = transformOf(access)->scale;
}
static void getLocalToWorldMatrix(const RenderjobsTransformAccess* access, RenderjobsMatrix4x4* result) {
    *result = transformOf(access)->localToWorld;
}

static void* resolve(const char* name) {
    static const struct {
        const char* name;
        void* function;
    } functions[] = {
        {RENDERJOBS_BURST_ABORT, (void*)&burstAbort},
        {RENDERJOBS_GET_SORTED_TO_USER_INDEX, (void*)&getSortedToUserIndex},
        {RENDERJOBS_GET_SORTED_TRANSFORM_ACCESS, (void*)&getSortedTransformAccess},
        {RENDERJOBS_GET_WORK_STEALING_RANGE, (void*)&getWorkStealingRange},
        {RENDERJOBS_PATCH_BUFFER_MIN_MAX_RANGES, (void*)&patchBufferMinMaxRanges},
        {RENDERJOBS_GET_POSITION, (void*)&getPosition},
        {RENDERJOBS_GET_ROTATION, (void*)&getRotation},
        {RENDERJOBS_GET_LOCAL_SCALE, (void*)&getLocalScale},
        {RENDERJOBS_GET_LOCAL_TO_WORLD_MATRIX, (void*)&getLocalToWorldMatrix},
        {RENDERJOBS_CHECK_READ, (void*)&checkAccess},
        {RENDERJOBS_CHECK_WRITE, (void*)&checkAccess},
        {RENDERJOBS_MATRIX_GET_ROTATION, (void*)&matrixGetRotation},
    };
    size_t k;
    for (k = 0; k < sizeof functions / sizeof functions[0]; ++k)
        if (strcmp(name, functions[k].name) == 0)
            return functions[k].function;
    return NULL;
}

static void reportMissing(const char* jobHash, const char* name, void* context) {
    (void)context;
    fprintf(stderr, "job %s needs %s\n", jobHash, name);
}

/* --- running a job on K workers ------------------------------------------------------ */

static int32_t versionWord; /* 0: every access allowed without a call */

static RenderjobsJobBuffer buffer(void* elements, int32_t length) {
    RenderjobsJobBuffer b;
    memset(&b, 0, sizeof b);
    b.elements = elements;
    b.length = length;
    b.maxIndex = length - 1;
    b.safety.versionWord = &versionWord;
    return b;
}

struct Job {
    RenderjobsEntry entry;
    const void* data; /* the job data */
    size_t size;
    const struct Restricted* restricted; /* the patch data */
    void* args;                          /* argsPtr: the transform job's arguments */
    const int32_t* workerRanges;         /* the transform job's fixed ranges */
    int32_t count;                       /* indices handed out by work stealing, 3 at a time */
};

union JobData {
    RenderjobsBoxDepthRangeJobData box;
    RenderjobsLightDepthRangeJobData light;
    RenderjobsInstanceTransformJobData transform;
    RenderjobsInstanceBatchJobData batch;
};

struct Worker {
    pthread_t thread;
    const struct Job* job;
    union JobData jobData; /* each worker's own copy: the patch writes it */
    const RenderjobsParallelSplit* split;
    int32_t jobIndex;
    int failed;
};

static void* runWorker(void* argument) {
    struct Worker* w = (struct Worker*)argument;
    jmp_buf exit;
    workerExit = &exit;
    if (setjmp(exit) == 0)
        w->job->entry(&w->jobData, w->job->args, (void*)w->job->restricted, w->split, w->jobIndex);
    else
        w->failed = 1;
    return NULL;
}

static int runJob(const struct Job* job, int workers) {
    RenderjobsParallelSplit split;
    struct Split* s = (struct Split*)(void*)split.engineOwned;
    struct Worker w[2];
    int k, failed = 0;
    s->next = 0, s->total = job->count, s->chunk = 3, s->unused = 0;
    split.workerRanges = job->workerRanges;
    for (k = 0; k < workers; ++k) {
        w[k].job = job, w[k].split = &split, w[k].jobIndex = k, w[k].failed = 0;
        memcpy(&w[k].jobData, job->data, job->size);
        pthread_create(&w[k].thread, NULL, runWorker, &w[k]);
    }
    for (k = 0; k < workers; ++k) {
        pthread_join(w[k].thread, NULL);
        failed |= w[k].failed;
    }
    return failed;
}

/* --- checking ------------------------------------------------------------------------- */

static uint32_t bitsOf(float x) {
    uint32_t bits;
    memcpy(&bits, &x, sizeof bits);
    return bits;
}

/* Each float of got against expected, bit for bit (so +0 is not -0). */
static int checkFloats(const char* what, const float* got, const float* expected, int count) {
    int k, bad = 0;
    for (k = 0; k < count; ++k)
        bad |= bitsOf(got[k]) != bitsOf(expected[k]);
    printf("  %s:", what);
    for (k = 0; k < count; ++k)
        printf(" %.9g", got[k]);
    printf("%s\n", bad ? "  EXPECTED OTHER" : "");
    return bad;
}

static int checkMatrix(const char* what, const RenderjobsMatrix4x4* got, const RenderjobsMatrix4x4* expected) {
    return checkFloats(what, &got->c[0].x, &expected->c[0].x, 16);
}

static int checkInt(const char* what, int32_t got, int32_t expected) {
    printf("  %s: %d%s\n", what, (int)got, got == expected ? "" : "  EXPECTED OTHER");
    return got != expected;
}

static int checkThat(const char* what, int holds) {
    printf("  %s: %s\n", what, holds ? "yes" : "NO");
    return !holds;
}

/* --- the depth jobs ------------------------------------------------------------------- */

static RenderjobsMatrix4x4 translation(float x, float y, float z) {
    RenderjobsMatrix4x4 m;
    memset(&m, 0, sizeof m);
    m.c[0].x = m.c[1].y = m.c[2].z = m.c[3].w = 1.0f;
    m.c[3].x = x, m.c[3].y = y, m.c[3].z = z;
    return m;
}

static RenderjobsBoxRecord boxes[2];
static RenderjobsLightRecord lights[2];
static RenderjobsFloat2 boxRanges[4], lightRanges[4];
static RenderjobsBoxDepthRangeJobData boxJob;
static RenderjobsLightDepthRangeJobData lightJob;
static const struct Restricted boxRestricted = {1, {offsetof(RenderjobsBoxDepthRangeJobData, depthRanges)}};
static const struct Restricted lightRestricted = {1, {offsetof(RenderjobsLightDepthRangeJobData, depthRanges)}};

static void setUpDepthJobs(void) {
    /* A box at depth 10 with half sizes (1, 2, 3), and a thin one at depth 2. */
    boxes[0].center.z = -10, boxes[0].extents.x = 1, boxes[0].extents.y = 2, boxes[0].extents.z = 3;
    boxes[1].center.z = -2, boxes[1].extents.z = 1;
    boxJob.views[0] = translation(0, 0, 0), boxJob.views[1] = translation(0, 0, 5);
    boxJob.boxes = buffer(boxes, 2);
    boxJob.depthRanges = buffer(boxRanges, 4);
    boxJob.nearDepth = 0.5f; /* near ends are raised to it */

    /* A point light and a spot light of half angle 30 degrees facing away, both
       at depth 10 with range 4. */
    lights[0].lightType = RENDERJOBS_POINT_LIGHT;
    lights[1].lightType = RENDERJOBS_SPOT_LIGHT;
    lights[0].position.z = lights[1].position.z = -10;
    lights[0].range = lights[1].range = 4;
    lights[1].direction.z = -1;
    lights[1].coneAngle = 60;
    lightJob.views[0] = translation(0, 0, 0), lightJob.views[1] = translation(0, 0, 5);
    lightJob.lights = buffer(lights, 2);
    lightJob.depthRanges = buffer(lightRanges, 4);
}

static int checkDepthJobs(void) {
    /* Under view 0 (identity) depth is -z; view 1 moves z by +5, so 5 less. */
    static const float boxExpected[4][2] = {{7, 13}, {1, 3}, {2, 8}, {0.5f, -2}};
    static const float lightExpected[4][2] = {{6, 14}, {10, 14}, {1, 9}, {5, 9}};
    char what[32];
    int k, bad = 0;
    for (k = 0; k < 4; ++k) {
        snprintf(what, sizeof what, "box %d", k);
        bad |= checkFloats(what, &boxRanges[k].x, boxExpected[k], 2);
    }
    for (k = 0; k < 4; ++k) {
        snprintf(what, sizeof what, "light %d", k);
        bad |= checkFloats(what, &lightRanges[k].x, lightExpected[k], 2);
    }
    return bad;
}

/* --- the transform job -------------------------------------------------------------- */

/* Three instances, one per transform, arrays indexed by the user index; the
   engine walks them in the order 2, 0, 1. */
static struct EngineTransform transforms[3];
static const int32_t sortedToUser[3] = {2, 0, 1};
static RenderjobsTransformAccess sortedAccess[3];
static const struct TransformArray transformArray = {sortedToUser, sortedAccess};
static RenderjobsTransformJobArgs transformArgs;
/* Under fixed ranges, job index 0 runs sorted positions [0, 2), job index 1 [2, 3). */
static const int32_t workerRanges[4] = {0, 2, 2, 3};

static RenderjobsFloat3 cachedPositions[3], cachedScales[3];
static RenderjobsQuaternion cachedRotations[3];
static uint8_t dirtyFlags[3];
static int32_t matrixModes[3];
static RenderjobsMatrix4x4 localMatrices[3], worldMatrices[3], transformMatrices[3];
static RenderjobsBoundingSphere transformSpheres[3];
static RenderjobsInstanceTransformJobData transformJob;
static const struct Restricted transformRestricted = {
    9,
    {offsetof(RenderjobsInstanceTransformJobData, cachedPositions),
     offsetof(RenderjobsInstanceTransformJobData, cachedRotations),
     offsetof(RenderjobsInstanceTransformJobData, cachedScales),
     offsetof(RenderjobsInstanceTransformJobData, dirtyFlags),
     offsetof(RenderjobsInstanceTransformJobData, matrixModes),
     offsetof(RenderjobsInstanceTransformJobData, localMatrices),
     offsetof(RenderjobsInstanceTransformJobData, worldMatrices),
     offsetof(RenderjobsInstanceTransformJobData, transformMatrices),
     offsetof(RenderjobsInstanceTransformJobData, boundingSpheres)}};

static RenderjobsFloat3 float3(float x, float y, float z) {
    RenderjobsFloat3 f;
    f.x = x, f.y = y, f.z = z;
    return f;
}

static void setUpTransformJob(void) {
    static const RenderjobsQuaternion identity = {0, 0, 0, 1};
    int u;
    for (u = 0; u < 3; ++u) {
        transforms[u].rotation = identity;
        transforms[u].scale = float3(1, 1, 1);
        sortedAccess[u].hierarchy = transforms;
        sortedAccess[u].index = sortedToUser[u];
    }
    /* 0: at (1, 2, 3), its local matrix scales by 2. */
    transforms[0].position = float3(1, 2, 3);
    localMatrices[0] = translation(0, 0, 0);
    localMatrices[0].c[0].x = localMatrices[0].c[1].y = localMatrices[0].c[2].z = 2;
    /* 1: at (4, 5, 6), by its local-to-world matrix; local matrix the identity. */
    transforms[1].position = float3(4, 5, 6);
    transforms[1].localToWorld = translation(4, 5, 6);
    localMatrices[1] = translation(0, 0, 0);
    /* 2: at (7, 8, 9). */
    transforms[2].position = float3(7, 8, 9);
    localMatrices[2] = translation(0, 0, 0);

    transformArgs.transformArray = (void*)&transformArray;
    transformJob.cachedPositions = buffer(cachedPositions, 3);
    transformJob.cachedRotations = buffer(cachedRotations, 3);
    transformJob.cachedScales = buffer(cachedScales, 3);
    transformJob.dirtyFlags = buffer(dirtyFlags, 3);
    transformJob.matrixModes = buffer(matrixModes, 3);
    transformJob.localMatrices = buffer(localMatrices, 3);
    transformJob.worldMatrices = buffer(worldMatrices, 3);
    transformJob.transformMatrices = buffer(transformMatrices, 3);
    transformJob.boundingSpheres = buffer(transformSpheres, 3);
    transformJob.changeThreshold = 0.0001f; /* squared: a tolerance of 0.01 */
}

/* The caches and flags as each run finds them; the outputs hold 0xFF bytes. */
static void resetTransformJob(void) {
    static const RenderjobsQuaternion identity = {0, 0, 0, 1};
    /* 0: new, caches all zero: every test moves (squared distances 14, 1, 3). */
    memset(cachedPositions, 0, sizeof cachedPositions);
    memset(cachedRotations, 0, sizeof cachedRotations);
    memset(cachedScales, 0, sizeof cachedScales);
    dirtyFlags[0] = 0, matrixModes[0] = 0;
    /* 1: the caches hold its transform, nothing moves, but it is flagged. */
    cachedPositions[1] = transforms[1].position, cachedRotations[1] = identity, cachedScales[1] = float3(1, 1, 1);
    dirtyFlags[1] = 1, matrixModes[1] = 1;
    /* 2: drifted 0.005 from its cached position (squared 0.000025, not above
       the threshold) and bit 0 of its flag clear: nothing is rebuilt. */
    cachedPositions[2] = float3(7, 8, 9.005f), cachedRotations[2] = identity, cachedScales[2] = float3(1, 1, 1);
    dirtyFlags[2] = 2, matrixModes[2] = 0;
    memset(worldMatrices, 0xFF, sizeof worldMatrices);
    memset(transformMatrices, 0xFF, sizeof transformMatrices);
    memset(transformSpheres, 0xFF, sizeof transformSpheres);
}

/* Worked by hand. b = (-h, 0, 0, h) with h = 0.70710677, and 2h * h =
   0.99999996577 rounds to m = 0.99999994 = 1 - 2^-24.

   Instance 0, any mode but 1: r3 = (0, 0, 0, 1), so a = r3 (x) b = b. Its
   doubled components are x2 = -2h, y2 = z2 = 0, hence
     R(a).c0 = (1, 0, 0)
     R(a).c1 = -x2 (-y, x, -w) + (0, 1, 0) = (0, -m, -m) + (0, 1, 0) = (0, 2^-24, -m)
     R(a).c2 = x2 (z, -w, -x) + (0, 0, 1) = (0, m, -m) + (0, 0, 1)  = (0, m, 2^-24)
   and U adds the cached position, just refreshed to (1, 2, 3). The transform
   matrix exchanges U's columns 1 and 2: its diagonal is (1, m, -m), the
   identity rotation with its third column negated. O = U x diag(2, 2, 2, 1)
   doubles the first three columns exactly: 2 * m = 1.9999999, 2 * 2^-24 = 2^-23.
   The sphere:
     lo = (1, 2, 3, 1) + (((-1, 0, 0, 0) - (0, 2^-24, -m, 0)) - (0, m, 2^-24, 0))
        = (1, 2, 3, 1) + (-1, -1, 1 - 2^-23, 0) = (0, 1, 4, 1)
       (3 + (1 - 2^-23) lies halfway between two floats and rounds to even: 4)
     hi = (1, 2, 3, 1) + (((1, 0, 0, 0) + (0, 2^-24, -m, 0)) + (0, m, 2^-24, 0))
        = (1, 2, 3, 1) + (1, 1, -(1 - 2^-23), 0) = (2, 3, 2, 1)   (2 + 2^-23 rounds to 2)
   so d = (2, 2, -2, 0), radius = 0.5 sqrt((4 + 4) + (4 + 0)) = 0.5 sqrt 12 =
   1.7320508 and center = 0.5 ((2, 3, 2) + (0, 1, 4)) = (1, 2, 3).

   Instance 1, mode 1: U = L x B with L the translation by (4, 5, 6); B's
   columns are those of R(b) = R(a) above, so U has them with (4, 5, 6, 1). The
   local matrix is the identity, so O = U. With half of O's columns,
     lo = (4, 5, 6, 1) + (-0.5, -0.5, 0.5 - 2^-24, 0) = (3.5, 4.5, 6.5, 1)
     hi = (4, 5, 6, 1) + (0.5, 0.5, -0.5 + 2^-24, 0) = (4.5, 5.5, 5.5, 1)
   after rounding, so d = (1, 1, -1, 0), radius = 0.5 sqrt 3 = 0.8660254 and
   center (4, 5, 6).

   Instance 2 is left as it was: outputs untouched, flag 2, cache (7, 8, 9.005). */
static int checkTransformJob(void) {
    const float m = 0.99999994f, e = 5.9604645e-8f; /* 1 - 2^-24 and 2^-24 */
    const RenderjobsMatrix4x4 transform0 = {{{1, 0, 0, 0}, {0, m, e, 0}, {0, e, -m, 0}, {1, 2, 3, 1}}};
    const RenderjobsMatrix4x4 world0 = {{{2, 0, 0, 0}, {0, 2 * e, -2 * m, 0}, {0, 2 * m, 2 * e, 0}, {1, 2, 3, 1}}};
    const RenderjobsBoundingSphere sphere0 = {{1, 2, 3}, 1.7320508f};
    const RenderjobsMatrix4x4 transform1 = {{{1, 0, 0, 0}, {0, m, e, 0}, {0, e, -m, 0}, {4, 5, 6, 1}}};
    const RenderjobsMatrix4x4 world1 = {{{1, 0, 0, 0}, {0, e, -m, 0}, {0, m, e, 0}, {4, 5, 6, 1}}};
    const RenderjobsBoundingSphere sphere1 = {{4, 5, 6}, 0.8660254f};
    const float refreshed0[] = {1, 2, 3, 0, 0, 0, 1, 1, 1, 1}; /* position, rotation, scale */
    const float kept2[] = {7, 8, 9.005f};
    RenderjobsMatrix4x4 untouched;
    float cache0[10];
    int bad = 0;
    memset(&untouched, 0xFF, sizeof untouched);

    bad |= checkMatrix("transform matrix 0", &transformMatrices[0], &transform0);
    bad |= checkMatrix("world matrix 0", &worldMatrices[0], &world0);
    bad |= checkFloats("bounding sphere 0", &transformSpheres[0].center.x, &sphere0.center.x, 4);
    memcpy(cache0, &cachedPositions[0], 12), memcpy(cache0 + 3, &cachedRotations[0], 16);
    memcpy(cache0 + 7, &cachedScales[0], 12);
    bad |= checkFloats("caches 0", cache0, refreshed0, 10);
    bad |= checkMatrix("transform matrix 1", &transformMatrices[1], &transform1);
    bad |= checkMatrix("world matrix 1", &worldMatrices[1], &world1);
    bad |= checkFloats("bounding sphere 1", &transformSpheres[1].center.x, &sphere1.center.x, 4);
    bad |= checkInt("flag 0", dirtyFlags[0], 0);
    bad |= checkInt("flag 1", dirtyFlags[1], 0);
    bad |= checkInt("flag 2", dirtyFlags[2], 2);
    bad |= checkThat("outputs 2 untouched", memcmp(&transformMatrices[2], &untouched, 64) == 0 &&
                                                 memcmp(&worldMatrices[2], &untouched, 64) == 0 &&
                                                 memcmp(&transformSpheres[2], &untouched, 16) == 0);
    bad |= checkFloats("cached position 2", &cachedPositions[2].x, kept2, 3);
    return bad;
}

/* --- the batch job ------------------------------------------------------------------ */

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

static void setUpBatchJob(void) {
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
    batchSpheres[0].center = float3(0, 18, 24); /* distance sqrt((0 + 324) + 576) = 30 */
    instanceMasks[1] = 2;                       /* no bit in common with acceptMask */
    batchSpheres[2].center = float3(0, 0, 20);
    instanceGroups[2] = 35;                     /* group 35 & 31 = 3, not in groupMask */
    batchSpheres[3].center = float3(0, 0, 150);
    distanceLimits[3].x = 1000;                 /* capped to 100: limit 102, too far */
    batchSpheres[4].center = float3(0, 0, 10);
    instanceGroups[4] = 33;                     /* group 1 */
    fadeWeights[4] = 0.5f;
    batchSpheres[5].center = float3(0, 0, 40);
    distanceLimits[5].y = INFINITY;             /* a fade start of +inf */

    batchJob.instanceMatrices = buffer(instanceMatrices, INSTANCES);
    batchJob.secondaryMatrices = buffer(secondaryMatrices, INSTANCES);
    batchJob.distanceLimits = buffer(distanceLimits, INSTANCES);
    batchJob.instanceParams = buffer(instanceParams, INSTANCES);
    batchJob.instanceVectors = buffer(instanceVectors, INSTANCES);
    batchJob.instanceGroups = buffer(instanceGroups, INSTANCES);
    batchJob.instanceMasks = buffer(instanceMasks, INSTANCES);
    batchJob.fadeWeights = buffer(fadeWeights, INSTANCES);
    batchJob.boundingSpheres = buffer(batchSpheres, INSTANCES);
    batchJob.instanceScalars = buffer(instanceScalars, INSTANCES);
    batchJob.acceptMask = 1;
    batchJob.groupMask = 3; /* groups 0 and 1 */
    batchJob.candidateIndices = buffer(candidates, CANDIDATES);
    batchJob.candidateCount = CANDIDATES;
    batchJob.distanceCap = 100;
    batchJob.batchMatrices = buffer(batchMatrices, CANDIDATES);
    batchJob.batchInstanceData = buffer(batchInstanceData, CANDIDATES);
    batchJob.batchScalars = buffer(batchScalars, CANDIDATES);
    batchJob.batches = buffer(batches, 2);
    batchJob.batchCount = buffer(&batchCount, 1);
}

/* Worked by hand. Candidates 4, 1, 0, 3, 2, 5: 1 fails the mask, 3 the
   distance, 2 the group, so 4, 0 and 5 take the slots 0, 1 and 2, one batch
   (0, 3). Their limits are 2 + min(50, 100) = 52, and 52 (1 - 0.5) = 26.
     slot 0, instance 4: distance 10, (52 - 10) / 26 = 1.6153846, limited to 1,
       times its weight 0.5: fade 0.5
     slot 1, instance 0: distance 30, (52 - 30) / 26 = 11 / 13: fade 0.84615386
     slot 2, instance 5: distance 40, 12 / (52 (1 - inf)) = 12 / -inf = -0,
       which the limits keep: fade -0 */
static int checkBatchJob(void) {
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
                                   bitsOf(batchScalars[slot]) == bitsOf(instanceScalars[e]));
    }
    bad |= checkFloats("slot 1: packed", &batchInstanceData[1].secondaryColumn0.x, packed1, 16);
    bad |= checkInt("batch 0 start", batches[0].start, 0);
    bad |= checkInt("batch 0 end", batches[0].end, 3);
    bad |= checkInt("batch count", batchCount, 1);
    return bad;
}

/* --- the engine ----------------------------------------------------------------------- */

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : RENDERJOBS_LIBRARY;
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    RenderjobsInitialize initialize;
    RenderjobsSetupExtra setupExtra;
    struct Job box, light, transform, batch;
    int workers, bad = 0;

    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 2;
    }
    initialize = (RenderjobsInitialize)dlsym(library, RENDERJOBS_EXPORT_INITIALIZE);
    setupExtra = (RenderjobsSetupExtra)dlsym(library, RENDERJOBS_EXPORT_SETUP_EXTRA);
    memset(&box, 0, sizeof box), memset(&light, 0, sizeof light);
    memset(&transform, 0, sizeof transform), memset(&batch, 0, sizeof batch);
    box.entry = (RenderjobsEntry)dlsym(library, RENDERJOBS_HASH_BOX_DEPTH_RANGE);
    light.entry = (RenderjobsEntry)dlsym(library, RENDERJOBS_HASH_LIGHT_DEPTH_RANGE);
    transform.entry = (RenderjobsEntry)dlsym(library, RENDERJOBS_HASH_INSTANCE_TRANSFORM);
    batch.entry = (RenderjobsEntry)dlsym(library, RENDERJOBS_HASH_INSTANCE_BATCH);
    if (!initialize || !setupExtra || !box.entry || !light.entry || !transform.entry || !batch.entry) {
        fprintf(stderr, "%s lacks an export\n", path);
        return 2;
    }
    if (renderjobs_check_resolver(resolve, RENDERJOBS_ALL_JOBS, reportMissing, NULL) != 0)
        return 2;
    initialize(resolve);
    setupExtra(frameChainAccessor); /* required before any entry runs */

    setUpDepthJobs();
    setUpTransformJob();
    setUpBatchJob();
    box.data = &boxJob, box.size = sizeof boxJob, box.restricted = &boxRestricted, box.count = 4;
    light.data = &lightJob, light.size = sizeof lightJob, light.restricted = &lightRestricted, light.count = 4;
    transform.data = &transformJob, transform.size = sizeof transformJob;
    transform.restricted = &transformRestricted, transform.args = &transformArgs;
    transform.workerRanges = workerRanges, transform.count = 3;
    batch.data = &batchJob, batch.size = sizeof batchJob;

    for (workers = 1; workers <= 2; ++workers) {
        memset(boxRanges, 0, sizeof boxRanges);
        memset(lightRanges, 0, sizeof lightRanges);
        resetTransformJob();
        /* One worker steals ranges; two run the fixed ranges. */
        transformArgs.readOnly =
            workers == 1 ? RENDERJOBS_TRANSFORM_WORK_STEALING : RENDERJOBS_TRANSFORM_FIXED_RANGES;
        memset(batchMatrices, 0xFF, sizeof batchMatrices);
        memset(batchInstanceData, 0xFF, sizeof batchInstanceData);
        memset(batchScalars, 0xFF, sizeof batchScalars);
        memset(batches, 0xFF, sizeof batches);
        batchCount = -1;
        if (runJob(&box, workers) || runJob(&light, workers) || runJob(&transform, workers) ||
            runJob(&batch, 1)) /* the batch job runs on one worker */
            return 1;
        printf("%d worker%s:\n", workers, workers == 1 ? "" : "s");
        bad |= checkDepthJobs();
        bad |= checkTransformJob();
        bad |= checkBatchJob();
    }
    printf(bad ? "outputs differ from the worked ones\n" : "every output as worked out by hand\n");
    return bad;
}
