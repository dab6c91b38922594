// SPDX-License-Identifier: MIT
/* The instance transform job: for each instance whose transform moved, or
   that is flagged, its transform matrix, world matrix and bounding sphere.
   The engine answers the job's queries from its own table of transforms (the
   hierarchy of each access), below. It runs on one worker thread
   taking ranges by work stealing, then on two worker threads with fixed
   ranges (job index k runs its own pair of the split's workerRanges), and
   every output is checked bit for bit against values worked out by hand.
     transform [LIBRARY]   (default: RENDERJOBS_LIBRARY, or the file an engine ships) */
#include "example_engine.h"

/* --- the engine's transforms and the job's queries of them ---------------------------- */

/* An access's hierarchy is the engine's table of transforms, its index the
   row. A transform array is the walk order the engine chose. */
typedef struct EngineTransform {
    RenderjobsFloat3 position;
    RenderjobsQuaternion rotation;
    RenderjobsFloat3 scale;
    RenderjobsMatrix4x4 localToWorld;
} EngineTransform;

typedef struct TransformArray {
    const int32_t* sortedToUser;             /* user index of each sorted position */
    const RenderjobsTransformAccess* sorted; /* the access at each sorted position */
} TransformArray;

static const EngineTransform* transformOf(const RenderjobsTransformAccess* access) {
    return (const EngineTransform*)access->hierarchy + access->index;
}
static const int32_t* getSortedToUserIndex(void* transformArray) {
    return ((const TransformArray*)transformArray)->sortedToUser;
}
static const RenderjobsTransformAccess* getSortedTransformAccess(void* transformArray) {
    return ((const TransformArray*)transformArray)->sorted;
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

/* The transform queries by name, then the engine functions every job shares. */
static void* resolve(const char* name) {
    static const struct {
        const char* name;
        void* function;
    } functions[] = {
        {RENDERJOBS_GET_SORTED_TO_USER_INDEX, (void*)&getSortedToUserIndex},
        {RENDERJOBS_GET_SORTED_TRANSFORM_ACCESS, (void*)&getSortedTransformAccess},
        {RENDERJOBS_GET_POSITION, (void*)&getPosition},
        {RENDERJOBS_GET_ROTATION, (void*)&getRotation},
        {RENDERJOBS_GET_LOCAL_SCALE, (void*)&getLocalScale},
        {RENDERJOBS_GET_LOCAL_TO_WORLD_MATRIX, (void*)&getLocalToWorldMatrix},
    };
    size_t k;
    for (k = 0; k < sizeof functions / sizeof functions[0]; ++k)
        if (strcmp(name, functions[k].name) == 0)
            return functions[k].function;
    return exampleResolve(name);
}

/* --- the job's data -------------------------------------------------------------------- */

/* Three instances, one per transform, arrays indexed by the user index; the
   engine walks them in the order 2, 0, 1. */
static EngineTransform transforms[3];
static const int32_t sortedToUser[3] = {2, 0, 1};
static RenderjobsTransformAccess sortedAccess[3];
static const TransformArray transformArray = {sortedToUser, sortedAccess};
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
static const ExampleRestricted transformRestricted = {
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

static void setUp(void) {
    static const RenderjobsQuaternion identity = {0, 0, 0, 1};
    int u;
    for (u = 0; u < 3; ++u) {
        transforms[u].rotation = identity;
        transforms[u].scale = exampleFloat3(1, 1, 1);
        sortedAccess[u].hierarchy = transforms;
        sortedAccess[u].index = sortedToUser[u];
    }
    /* 0: at (1, 2, 3), its local matrix scales by 2. */
    transforms[0].position = exampleFloat3(1, 2, 3);
    localMatrices[0] = exampleTranslation(0, 0, 0);
    localMatrices[0].c[0].x = localMatrices[0].c[1].y = localMatrices[0].c[2].z = 2;
    /* 1: at (4, 5, 6), by its local-to-world matrix; local matrix the identity. */
    transforms[1].position = exampleFloat3(4, 5, 6);
    transforms[1].localToWorld = exampleTranslation(4, 5, 6);
    localMatrices[1] = exampleTranslation(0, 0, 0);
    /* 2: at (7, 8, 9). */
    transforms[2].position = exampleFloat3(7, 8, 9);
    localMatrices[2] = exampleTranslation(0, 0, 0);

    transformArgs.transformArray = (void*)&transformArray;
    transformJob.cachedPositions = exampleBuffer(cachedPositions, 3);
    transformJob.cachedRotations = exampleBuffer(cachedRotations, 3);
    transformJob.cachedScales = exampleBuffer(cachedScales, 3);
    transformJob.dirtyFlags = exampleBuffer(dirtyFlags, 3);
    transformJob.matrixModes = exampleBuffer(matrixModes, 3);
    transformJob.localMatrices = exampleBuffer(localMatrices, 3);
    transformJob.worldMatrices = exampleBuffer(worldMatrices, 3);
    transformJob.transformMatrices = exampleBuffer(transformMatrices, 3);
    transformJob.boundingSpheres = exampleBuffer(transformSpheres, 3);
    transformJob.changeThreshold = 0.0001f; /* squared: a tolerance of 0.01 */
}

/* The caches and flags as each run finds them; the outputs hold 0xFF bytes. */
static void reset(void) {
    static const RenderjobsQuaternion identity = {0, 0, 0, 1};
    /* 0: new, caches all zero: every test moves (squared distances 14, 1, 3). */
    memset(cachedPositions, 0, sizeof cachedPositions);
    memset(cachedRotations, 0, sizeof cachedRotations);
    memset(cachedScales, 0, sizeof cachedScales);
    dirtyFlags[0] = 0, matrixModes[0] = RENDERJOBS_MATRIX_MODE_ROTATION_POSITION;
    /* 1: the caches hold its transform, nothing moves, but it is flagged. */
    cachedPositions[1] = transforms[1].position, cachedRotations[1] = identity,
    cachedScales[1] = exampleFloat3(1, 1, 1);
    dirtyFlags[1] = 1, matrixModes[1] = RENDERJOBS_MATRIX_MODE_LOCAL_TO_WORLD;
    /* 2: drifted 0.005 from its cached position (squared 0.000025, not above
       the threshold) and bit 0 of its flag clear: nothing is rebuilt. */
    cachedPositions[2] = exampleFloat3(7, 8, 9.005f), cachedRotations[2] = identity,
    cachedScales[2] = exampleFloat3(1, 1, 1);
    dirtyFlags[2] = 2, matrixModes[2] = RENDERJOBS_MATRIX_MODE_ROTATION_POSITION;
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
static int check(void) {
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

int main(int argc, char** argv) {
    ExampleEntries entries;
    ExampleJob job;
    int workers, bad = 0;

    if (exampleStart(argc, argv, resolve, RENDERJOBS_JOB_INSTANCE_TRANSFORM, &entries) != 0)
        return 2;
    setUp();
    memset(&job, 0, sizeof job);
    job.entry = entries.transform;
    job.data = &transformJob, job.size = sizeof transformJob;
    job.restricted = &transformRestricted, job.args = &transformArgs;
    job.workerRanges = workerRanges, job.count = 3;

    for (workers = 1; workers <= 2; ++workers) {
        reset();
        /* One worker steals ranges; two run the fixed ranges. */
        transformArgs.readOnly =
            workers == 1 ? RENDERJOBS_TRANSFORM_WORK_STEALING : RENDERJOBS_TRANSFORM_FIXED_RANGES;
        if (exampleRunJob(&job, workers))
            return 1;
        printf("the transform job on %d worker thread%s, %s:\n", workers, workers == 1 ? "" : "s",
               workers == 1 ? "work stealing" : "fixed ranges");
        bad |= check();
    }
    return exampleVerdict(bad);
}
