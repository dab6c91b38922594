// SPDX-License-Identifier: MIT
/*
 * renderjobs.h: what an engine needs to drive the renderjobs library. Valid C
 * (C99 and later) and C++.
 *
 * The library is one shared library (librenderjobs.so, librenderjobs.dll) with
 * RENDERJOBS_EXPORT_COUNT exports and no imports. The engine loads it, looks
 * the exports up by the names below, binds its own functions into it by name
 * through a resolver, calls burst.setup_extra once, then calls the job entries
 * from its worker threads with pointers to job data records laid out as below.
 * docs/integrating.md states the whole contract: binding, the failures and
 * misuse the library reports, and what it leaves to the engine.
 */
#ifndef RENDERJOBS_H
#define RENDERJOBS_H

#include <stddef.h>
#include <stdint.h>

#define RENDERJOBS_VERSION_MAJOR 1
#define RENDERJOBS_VERSION_MINOR 0
#define RENDERJOBS_VERSION_PATCH 0
#define RENDERJOBS_VERSION_STRING "1.0.0"

#ifdef __cplusplus
extern "C" {
#define RENDERJOBS_LAYOUT_CHECK(name, condition) static_assert(condition, #name)
#else
/* C99 has no static assertion: an array of negative size fails the build. */
#define RENDERJOBS_LAYOUT_CHECK(name, condition) typedef char renderjobs_layout_##name[(condition) ? 1 : -1]
#endif

/* --- Exports ------------------------------------------------------------------ */

/* The four jobs, by hash. Each has three exports: the entry (the hash itself),
   the host binding (RENDERJOBS_EXTERNALS_PREFIX + hash) and the static
   initialiser (RENDERJOBS_STATICS_PREFIX + hash). burst.initialize calls the
   bindings and initialisers of all four, in the order of RENDERJOBS_JOBS
   (below), which is this one. */
#define RENDERJOBS_HASH_INSTANCE_TRANSFORM "670478f3fb3f285eeace534fbe61a03e"
#define RENDERJOBS_HASH_BOX_DEPTH_RANGE "fbc079948c97a98cd097eb9cc996cc4a"
#define RENDERJOBS_HASH_INSTANCE_BATCH "aa309157da5950aa53ed6075709e6e40"
#define RENDERJOBS_HASH_LIGHT_DEPTH_RANGE "2230a143748f5ecbc3a89a75bf0ad747"

#define RENDERJOBS_EXPORT_INITIALIZE "burst.initialize"
#define RENDERJOBS_EXPORT_SETUP_EXTRA "burst.setup_extra"
#define RENDERJOBS_EXTERNALS_PREFIX "burst.initialize.externals."
#define RENDERJOBS_STATICS_PREFIX "burst.initialize.statics."

/* The engine's function of that name, or NULL. */
typedef void* (*RenderjobsResolver)(const char* name);
/* The address of the calling thread's frame-chain head: a slot holding a
   pointer to the newest job frame, or NULL. Each job frame begins with a
   pointer to the frame that was the head before it. */
typedef void** (*RenderjobsFrameChainAccessor)(void);
/* Must not return (the library traps if it does). */
typedef void (*RenderjobsAbort)(const char* exceptionTypeName, const char* message);

struct RenderjobsParallelSplit;
typedef void (*RenderjobsInitialize)(RenderjobsResolver resolver);           /* burst.initialize */
typedef void (*RenderjobsSetupExtra)(RenderjobsFrameChainAccessor accessor); /* burst.setup_extra */
typedef void (*RenderjobsBindExternals)(RenderjobsResolver resolver);        /* externals exports */
typedef void (*RenderjobsInitializeStatics)(void);                           /* statics exports */
typedef void (*RenderjobsEntry)(void* jobData, void* argsPtr, void* patchData,
                                const struct RenderjobsParallelSplit* ranges, int32_t jobIndex);

/* --- Records ------------------------------------------------------------------ */

typedef struct RenderjobsFloat2 {
    float x, y;
} RenderjobsFloat2;

typedef struct RenderjobsFloat3 {
    float x, y, z;
} RenderjobsFloat3;

typedef struct RenderjobsFloat4 {
    float x, y, z, w;
} RenderjobsFloat4;

typedef struct RenderjobsQuaternion {
    float x, y, z, w;
} RenderjobsQuaternion;

/* Column-major: column j at byte 16 j. The image of the point (x, y, z, 1) is
   ((x c0 + y c1) + z c2) + c3. Column k of a product A x B is
   ((A.c0 B.ck.x + A.c1 B.ck.y) + A.c2 B.ck.z) + A.c3 B.ck.w, every term formed
   even where a factor is 0 (0 inf is NaN). Everywhere below: float32, each
   product and sum rounded on its own in the grouping written, no fused
   multiply-add. */
typedef struct RenderjobsMatrix4x4 {
    RenderjobsFloat4 c[4];
} RenderjobsMatrix4x4;

typedef struct RenderjobsBoundingSphere {
    RenderjobsFloat3 center;
    float radius;
} RenderjobsBoundingSphere;

/* A safety record. The library reads *versionWord before every element access;
   when (word & mask) == version, with the mask below for the access, the
   access is allowed without a call, otherwise the library calls the engine's
   check function with a copy of the handle. */
typedef struct RenderjobsAtomicSafetyHandle {
    int32_t* versionWord; /* never NULL: the engine's contract, not tested */
    int32_t version;
    int32_t handleId;
} RenderjobsAtomicSafetyHandle;

#define RENDERJOBS_READ_VERSION_MASK 0xFFFFFFF9u
#define RENDERJOBS_WRITE_VERSION_MASK 0xFFFFFFFAu

/* An engine-owned array. Indices outside [minIndex, maxIndex] fail; the window
   is trusted: it must lie within the array. length only enters messages. */
typedef struct RenderjobsJobBuffer {
    void* elements; /* never NULL while the window admits an index: the engine's contract, not tested */
    int32_t length;
    int32_t minIndex;
    int32_t maxIndex;
    int32_t unused0;
    RenderjobsAtomicSafetyHandle safety;
    uint64_t unused1;
} RenderjobsJobBuffer;

/* The engine's split of a parallel run. The library hands the pointer to
   GetWorkStealingRange and reads one field itself: workerRanges, in the
   transform job's fixed ranges only. It holds one [begin, end) pair per job
   index: job index k runs the sorted positions workerRanges[2k] (begin) to
   workerRanges[2k + 1] - 1 (end excluded; nothing when end <= begin). A NULL
   split or workerRanges there fails; the pairs are used unchecked. The first
   16 bytes are the engine's. */
typedef struct RenderjobsParallelSplit {
    uint8_t engineOwned[16];
    const int32_t* workerRanges;
} RenderjobsParallelSplit;

/* How the transform job's workers get their ranges of sorted positions
   (RenderjobsTransformJobArgs.readOnly). Work stealing: each worker asks
   GetWorkStealingRange until it answers 0. Fixed ranges: job index k runs its
   pair of workerRanges once; any readOnly other than 1 means fixed ranges. */
#define RENDERJOBS_TRANSFORM_WORK_STEALING 1
#define RENDERJOBS_TRANSFORM_FIXED_RANGES 0

/* The transform job's arguments (its entry's argsPtr; NULL fails). The entry
   asks for both of transformArray's lists once, before looking at readOnly. */
typedef struct RenderjobsTransformJobArgs {
    void* transformArray; /* handed to GetSortedToUserIndex and GetSortedTransformAccess */
    int32_t readOnly;     /* RENDERJOBS_TRANSFORM_WORK_STEALING, or RENDERJOBS_TRANSFORM_FIXED_RANGES (any other) */
    int32_t unused;
} RenderjobsTransformJobArgs;

/* The queries get a copy of the engine's access, with readOnly set to 1 under
   work stealing and 0 under fixed ranges (the engine's own byte is not used). */
typedef struct RenderjobsTransformAccess {
    void* hierarchy; /* NULL: not a valid access */
    int32_t index;
    uint8_t readOnly;
    uint8_t unused[3];
} RenderjobsTransformAccess;

/* Light types with a volume; any other value gets the empty interval. */
#define RENDERJOBS_SPOT_LIGHT 0
#define RENDERJOBS_POINT_LIGHT 2
/* The empty interval: (largest float, lowest float), bits 0x7F7FFFFF, 0xFF7FFFFF. */
#define RENDERJOBS_EMPTY_NEAR 3.40282347e+38f
#define RENDERJOBS_EMPTY_FAR (-3.40282347e+38f)
/* Instances per batch of the batch job. */
#define RENDERJOBS_BATCH_SIZE 250

typedef struct RenderjobsBoxRecord {
    RenderjobsFloat3 center;
    RenderjobsFloat3 extents; /* half sizes */
    RenderjobsMatrix4x4 orientation;
    uint8_t unused[48];
} RenderjobsBoxRecord;

/* Index i in [0, 2N): box i mod N under view i / N; depthRanges[i] gets its
   (near, far), near raised to nearDepth. Depth is the negated view-space z. */
typedef struct RenderjobsBoxDepthRangeJobData {
    RenderjobsMatrix4x4 views[2];
    RenderjobsJobBuffer boxes; /* RenderjobsBoxRecord, N */
    uint8_t useOrientation;    /* nonzero: the engine's rotation of each orientation */
    uint8_t unused0[7];
    RenderjobsJobBuffer depthRanges; /* RenderjobsFloat2, 2N, restricted per range */
    float nearDepth;
    uint32_t unused1;
} RenderjobsBoxDepthRangeJobData;

typedef struct RenderjobsLightRecord {
    int32_t lightType;
    uint8_t unused0[64];
    RenderjobsFloat3 direction;
    uint8_t unused1[4];
    RenderjobsFloat3 position;
    uint8_t unused2[4];
    float range;
    float coneAngle; /* full apex angle in degrees */
    uint8_t unused3[20];
} RenderjobsLightRecord;

/* Index i in [0, 2N): light i mod N under view i / N, as for boxes. */
typedef struct RenderjobsLightDepthRangeJobData {
    RenderjobsMatrix4x4 views[2];
    RenderjobsJobBuffer lights;      /* RenderjobsLightRecord, N */
    RenderjobsJobBuffer depthRanges; /* RenderjobsFloat2, 2N, restricted per range */
    float nearDepth;
    uint32_t unused;
} RenderjobsLightDepthRangeJobData;

/* The instance transform job's matrixModes[u]: its base matrix from the
   engine's local-to-world matrix, or from the rotation and the cached
   position; any value other than RENDERJOBS_MATRIX_MODE_LOCAL_TO_WORLD means
   the latter. */
#define RENDERJOBS_MATRIX_MODE_LOCAL_TO_WORLD 1
#define RENDERJOBS_MATRIX_MODE_ROTATION_POSITION 0

/* The instance transform job. For each sorted position s of its ranges the
   entry takes the user index u = GetSortedToUserIndex(array)[s] and the access
   at s, has PatchBufferMinMaxRanges(patchData, jobData, u, 1) narrow the
   windows (every buffer below is restricted to the element being run) and runs
   these steps for u, every buffer indexed by u. Each query's result is zeroed
   before the call; the readings are used as the engine gives them (its space
   and units), quaternions (x, y, z, w) are never normalised here.
   1. Change tests, position, rotation, then scale: p = GetPosition,
      d = cachedPositions[u] - p, squared distance (d.x^2 + d.y^2) + d.z^2; it
      has moved when that is > changeThreshold (strictly: a NaN on either side
      is no move). A moved cache is rewritten with a second query's reading.
      GetRotation against cachedRotations[u] takes (d.x^2 + d.y^2) +
      (d.z^2 + d.w^2); GetLocalScale against cachedScales[u] as the position.
   2. When none moved, dirtyFlags[u] is read: bit 0 clear ends u here, with
      nothing written. Otherwise the outputs are rebuilt:
   3. Base matrix U. matrixModes[u] == RENDERJOBS_MATRIX_MODE_LOCAL_TO_WORLD:
      U = L x B with L = GetLocalToWorldMatrix and B = (R(b).c0, 0),
      (R(b).c1, 0), (R(b).c2, 0), (0, 0, 0, 1). Any other mode: a = r3 (x) b
      with r3 = GetRotation (a fresh query), U = (R(a).c0, 0), (R(a).c1, 0),
      (R(a).c2, 0), (P, 1) with P = cachedPositions[u] after step 1. The scale
      enters no output.
   4. transformMatrices[u] = (U.c0, U.c2, U.c1, U.c3): columns 1 and 2 exchanged.
   5. worldMatrices[u] = O = U x localMatrices[u].
   6. boundingSpheres[u], around the image of the unit cube centred at 0, all
      four components: lo = O.c3 + ((-0.5 O.c0 - 0.5 O.c1) - 0.5 O.c2),
      hi = O.c3 + ((0.5 O.c0 + 0.5 O.c1) + 0.5 O.c2), d = hi - lo; center =
      0.5 (hi + lo) (x, y, z), then radius = 0.5 sqrt((d.x^2 + d.y^2) + (d.z^2 + d.w^2)).
   7. dirtyFlags[u] = 0, the whole byte, last: a failure before it leaves it set.
   b, the library's one constant, is -90 degrees about X: (-0.70710677, 0, 0,
   0.70710677), bits 0xBF3504F3, 0, 0, 0x3F3504F3. The rotation matrix of
   q = (x, y, z, w), with x2 = x + x, y2 = y + y, z2 = z + z, lane by lane:
     R(q).c0 = (y2 (-y, x, -w) - z2 (z, -w, -x)) + (1, 0, 0)
     R(q).c1 = (z2 (-w, -z, y) - x2 (-y, x, -w)) + (0, 1, 0)
     R(q).c2 = (x2 (z, -w, -x) - y2 (-w, -z, y)) + (0, 0, 1)
   and a = f (x) g, the Hamilton product (a vector turned by g, then by f):
     a.x = ((f.y g.z + f.x g.w) + f.w g.x) - f.z g.y
     a.y = ((f.z g.x + f.y g.w) + f.w g.y) - f.x g.z
     a.z = ((f.x g.y + f.z g.w) + f.w g.z) - f.y g.x
     a.w = (-(f.y g.y + f.x g.x) + f.w g.w) - f.z g.z
   R(b) = (1, 0, 0), (0, 5.9604645e-8, -0.99999994), (0, 0.99999994,
   5.9604645e-8). So, for a unit rotation, the transform matrix is within
   rounding the transform's own matrix with its third column negated (an
   identity rotation gives the diagonal 1, 0.99999994, -0.99999994), and the
   world matrix that own matrix x (-90 degrees about X) x the local matrix. */
typedef struct RenderjobsInstanceTransformJobData {
    RenderjobsJobBuffer cachedPositions; /* RenderjobsFloat3, read and written; P of the base matrix */
    RenderjobsJobBuffer cachedRotations; /* RenderjobsQuaternion, read and written */
    RenderjobsJobBuffer cachedScales;    /* RenderjobsFloat3, read and written */
    RenderjobsJobBuffer dirtyFlags;      /* uint8_t, read and written: bit 0 forces a rebuild */
    RenderjobsJobBuffer matrixModes;     /* int32_t, read: RENDERJOBS_MATRIX_MODE_*, any other as ROTATION_POSITION */
    RenderjobsJobBuffer localMatrices;   /* RenderjobsMatrix4x4, read */
    RenderjobsJobBuffer worldMatrices;   /* RenderjobsMatrix4x4, written */
    RenderjobsJobBuffer transformMatrices; /* RenderjobsMatrix4x4, written */
    RenderjobsJobBuffer boundingSpheres;   /* RenderjobsBoundingSphere, written */
    float changeThreshold;                 /* squared, for all three tests: 0.0001 for 0.01 units */
    uint32_t unused;
} RenderjobsInstanceTransformJobData;

/* The instance batch job: one run on one worker; argsPtr, patch data, ranges
   and job index are not used and no window is patched. For i = 0 to
   candidateCount - 1, e = candidateIndices[i], cheapest test first; a skipped
   candidate reads nothing further (its index need not lie in the windows it
   does not reach) and writes nothing:
   1. mask: skipped when instanceMasks[e] & acceptMask is 0;
   2. group: skipped when bit (instanceGroups[e] & 31) of groupMask is clear;
   3. distance, with the sphere boundingSpheres[e] and (maxDistance, fadeStart)
      = distanceLimits[e]: d = cameraPosition - center,
        distance = sqrt((d.x d.x + d.y d.y) + d.z d.z)
        limit = radius + min(maxDistance, distanceCap)
      min(x, y) is x when y is NaN or x < y, else y (a NaN gives way to the
      other side). Skipped when distance > limit: a NaN on either side keeps it.
   4. accepted into the next slot, 0, 1, ...: batchMatrices[slot] =
      instanceMatrices[e]; batchInstanceData[slot] as laid out below, its fade
        fade = limited((limit - distance) / (limit * (1 - fadeStart))) * fadeWeights[e]
      where limited() takes the ratio first to at most 1 (a NaN becomes 1),
      then to at least 0 (a -0 stays -0); batchScalars[slot] =
      instanceScalars[e]. Each 250th slot closes a batch in batches.
   After the walk the last, partial batch (if any) is closed, then batchCount[0]
   = the number of batches, also when nothing was accepted. The fade is 1 up to
   the distance fadeStart * limit and falls linearly to 0 at the limit, times
   the weight. Matrices, vectors, params and scalars are copied bit for bit. */
typedef struct RenderjobsInstanceBatchJobData {
    RenderjobsJobBuffer instanceMatrices;  /* RenderjobsMatrix4x4, read: copied to batchMatrices */
    RenderjobsJobBuffer secondaryMatrices; /* RenderjobsMatrix4x4, read: x, y, z of columns 0-2 only */
    uint8_t unused0[48];
    RenderjobsJobBuffer distanceLimits;  /* RenderjobsFloat2, read: maximum distance, fade start */
    RenderjobsJobBuffer instanceParams;  /* RenderjobsFloat2, read */
    RenderjobsJobBuffer instanceVectors; /* RenderjobsFloat4, read */
    RenderjobsJobBuffer instanceGroups;  /* int32_t, read: group 0-31 in the low five bits */
    RenderjobsJobBuffer instanceMasks;   /* uint64_t, read */
    RenderjobsJobBuffer fadeWeights;     /* float, read: factor of the fade */
    RenderjobsJobBuffer boundingSpheres; /* RenderjobsBoundingSphere, read */
    RenderjobsJobBuffer instanceScalars; /* float, read: the engine's own value, carried to batchScalars */
    RenderjobsFloat3 cameraPosition;     /* in the units of the spheres and limits */
    uint8_t unused1[4];
    uint64_t acceptMask; /* a mask sharing a set bit with it passes */
    uint32_t groupMask;  /* bit g set: group g passes */
    uint8_t unused2[4];
    RenderjobsJobBuffer candidateIndices;  /* int32_t, read: instance indices, in output order */
    int32_t candidateCount;                /* bounds the walk, not the length of candidateIndices */
    float distanceCap;                     /* upper bound on every maximum distance */
    RenderjobsJobBuffer batchMatrices;     /* RenderjobsMatrix4x4, written: one per slot */
    RenderjobsJobBuffer batchInstanceData; /* RenderjobsPackedInstanceData, written: one per slot */
    RenderjobsJobBuffer batchScalars;      /* float, written: one per slot */
    RenderjobsJobBuffer batches;           /* RenderjobsBatchRange, written: one per batch */
    RenderjobsJobBuffer batchCount;        /* int32_t, written: element 0, the number of batches */
} RenderjobsInstanceBatchJobData;

/* One slot of batchInstanceData, laid out like a matrix: with s =
   secondaryMatrices[e], v = instanceVectors[e] and p = instanceParams[e],
   columns (s.c0.xyz, v.x), (s.c1.xyz, v.y), (s.c2.xyz, v.z), (fade, p.x, p.y, v.w). */
typedef struct RenderjobsPackedInstanceData {
    RenderjobsFloat3 secondaryColumn0;
    float vectorX;
    RenderjobsFloat3 secondaryColumn1;
    float vectorY;
    RenderjobsFloat3 secondaryColumn2;
    float vectorZ;
    float fadeFactor;
    float paramX;
    float paramY;
    float vectorW;
} RenderjobsPackedInstanceData;

/* Output slots start to end - 1. Batches follow one another (each one's end
   is the next one's start); all but the last hold RENDERJOBS_BATCH_SIZE. */
typedef struct RenderjobsBatchRange {
    int32_t start;
    int32_t end;
} RenderjobsBatchRange;

#define RENDERJOBS_CHECK_FIELD(type, field, offset) \
    RENDERJOBS_LAYOUT_CHECK(type##_##field, offsetof(type, field) == (offset))
#define RENDERJOBS_CHECK_SIZE(type, size) RENDERJOBS_LAYOUT_CHECK(type##_size, sizeof(type) == (size))

RENDERJOBS_CHECK_SIZE(RenderjobsFloat3, 12);
RENDERJOBS_CHECK_SIZE(RenderjobsMatrix4x4, 64);
RENDERJOBS_CHECK_FIELD(RenderjobsBoundingSphere, radius, 12);
RENDERJOBS_CHECK_SIZE(RenderjobsBoundingSphere, 16);
RENDERJOBS_CHECK_FIELD(RenderjobsAtomicSafetyHandle, version, 8);
RENDERJOBS_CHECK_FIELD(RenderjobsAtomicSafetyHandle, handleId, 12);
RENDERJOBS_CHECK_SIZE(RenderjobsAtomicSafetyHandle, 16);
RENDERJOBS_CHECK_FIELD(RenderjobsJobBuffer, length, 8);
RENDERJOBS_CHECK_FIELD(RenderjobsJobBuffer, minIndex, 12);
RENDERJOBS_CHECK_FIELD(RenderjobsJobBuffer, maxIndex, 16);
RENDERJOBS_CHECK_FIELD(RenderjobsJobBuffer, safety, 24);
RENDERJOBS_CHECK_SIZE(RenderjobsJobBuffer, 48);
RENDERJOBS_CHECK_FIELD(RenderjobsParallelSplit, workerRanges, 16);
RENDERJOBS_CHECK_FIELD(RenderjobsTransformJobArgs, readOnly, 8);
RENDERJOBS_CHECK_SIZE(RenderjobsTransformJobArgs, 16);
RENDERJOBS_CHECK_FIELD(RenderjobsTransformAccess, index, 8);
RENDERJOBS_CHECK_FIELD(RenderjobsTransformAccess, readOnly, 12);
RENDERJOBS_CHECK_SIZE(RenderjobsTransformAccess, 16);
RENDERJOBS_CHECK_FIELD(RenderjobsBoxRecord, extents, 12);
RENDERJOBS_CHECK_FIELD(RenderjobsBoxRecord, orientation, 24);
RENDERJOBS_CHECK_FIELD(RenderjobsBoxRecord, unused, 88);
RENDERJOBS_CHECK_SIZE(RenderjobsBoxRecord, 136);
RENDERJOBS_CHECK_FIELD(RenderjobsBoxDepthRangeJobData, boxes, 128);
RENDERJOBS_CHECK_FIELD(RenderjobsBoxDepthRangeJobData, useOrientation, 176);
RENDERJOBS_CHECK_FIELD(RenderjobsBoxDepthRangeJobData, depthRanges, 184);
RENDERJOBS_CHECK_FIELD(RenderjobsBoxDepthRangeJobData, nearDepth, 232);
RENDERJOBS_CHECK_SIZE(RenderjobsBoxDepthRangeJobData, 240);
RENDERJOBS_CHECK_FIELD(RenderjobsLightRecord, direction, 68);
RENDERJOBS_CHECK_FIELD(RenderjobsLightRecord, position, 84);
RENDERJOBS_CHECK_FIELD(RenderjobsLightRecord, range, 100);
RENDERJOBS_CHECK_FIELD(RenderjobsLightRecord, coneAngle, 104);
RENDERJOBS_CHECK_SIZE(RenderjobsLightRecord, 128);
RENDERJOBS_CHECK_FIELD(RenderjobsLightDepthRangeJobData, lights, 128);
RENDERJOBS_CHECK_FIELD(RenderjobsLightDepthRangeJobData, depthRanges, 176);
RENDERJOBS_CHECK_FIELD(RenderjobsLightDepthRangeJobData, nearDepth, 224);
RENDERJOBS_CHECK_SIZE(RenderjobsLightDepthRangeJobData, 232);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceTransformJobData, cachedRotations, 48);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceTransformJobData, cachedScales, 96);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceTransformJobData, dirtyFlags, 144);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceTransformJobData, matrixModes, 192);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceTransformJobData, localMatrices, 240);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceTransformJobData, worldMatrices, 288);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceTransformJobData, transformMatrices, 336);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceTransformJobData, boundingSpheres, 384);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceTransformJobData, changeThreshold, 432);
RENDERJOBS_CHECK_SIZE(RenderjobsInstanceTransformJobData, 440);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, secondaryMatrices, 48);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, distanceLimits, 144);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, instanceParams, 192);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, instanceVectors, 240);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, instanceGroups, 288);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, instanceMasks, 336);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, fadeWeights, 384);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, boundingSpheres, 432);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, instanceScalars, 480);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, cameraPosition, 528);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, acceptMask, 544);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, groupMask, 552);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, candidateIndices, 560);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, candidateCount, 608);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, distanceCap, 612);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, batchMatrices, 616);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, batchInstanceData, 664);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, batchScalars, 712);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, batches, 760);
RENDERJOBS_CHECK_FIELD(RenderjobsInstanceBatchJobData, batchCount, 808);
RENDERJOBS_CHECK_SIZE(RenderjobsInstanceBatchJobData, 856);
RENDERJOBS_CHECK_FIELD(RenderjobsPackedInstanceData, fadeFactor, 48);
RENDERJOBS_CHECK_FIELD(RenderjobsPackedInstanceData, vectorW, 60);
RENDERJOBS_CHECK_SIZE(RenderjobsPackedInstanceData, 64);
RENDERJOBS_CHECK_SIZE(RenderjobsBatchRange, 8);

/* --- Engine functions ------------------------------------------------------------- */

/* The names the resolver is asked for, and the signature of each. */
#define RENDERJOBS_BURST_ABORT "burst_abort" /* RenderjobsAbort */
#define RENDERJOBS_GET_SORTED_TO_USER_INDEX "UnityEngine.Jobs.TransformAccessArray::GetSortedToUserIndex"
#define RENDERJOBS_GET_SORTED_TRANSFORM_ACCESS "UnityEngine.Jobs.TransformAccessArray::GetSortedTransformAccess"
#define RENDERJOBS_GET_WORK_STEALING_RANGE "Unity.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange"
#define RENDERJOBS_PATCH_BUFFER_MIN_MAX_RANGES "Unity.Jobs.LowLevel.Unsafe.JobsUtility::PatchBufferMinMaxRanges"
#define RENDERJOBS_GET_POSITION "UnityEngine.Jobs.TransformAccess::GetPosition"
#define RENDERJOBS_GET_ROTATION "UnityEngine.Jobs.TransformAccess::GetRotation"
#define RENDERJOBS_GET_LOCAL_SCALE "UnityEngine.Jobs.TransformAccess::GetLocalScale"
#define RENDERJOBS_GET_LOCAL_TO_WORLD_MATRIX "UnityEngine.Jobs.TransformAccess::GetLocalToWorldMatrix"
#define RENDERJOBS_CHECK_READ \
    "Unity.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckReadAndThrowNoEarlyOut_Injected"
#define RENDERJOBS_CHECK_WRITE \
    "Unity.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckWriteAndThrowNoEarlyOut_Injected"
#define RENDERJOBS_MATRIX_GET_ROTATION "UnityEngine.Matrix4x4::GetRotation_Injected"

/* The user index of each sorted transform. */
typedef const int32_t* (*RenderjobsGetSortedToUserIndex)(void* transformArray);
/* The sorted transforms' accesses. */
typedef const RenderjobsTransformAccess* (*RenderjobsGetSortedTransformAccess)(void* transformArray);
/* Nonzero low byte: a new range [*begin, *end) was written for this job index. */
typedef uint8_t (*RenderjobsGetWorkStealingRange)(const RenderjobsParallelSplit* ranges, int32_t jobIndex,
                                                  int32_t* begin, int32_t* end);
/* Narrows, in jobData, the windows of the buffers the job restricts to
   [start, start + count - 1]. It writes the job data: give each worker its own copy. */
typedef void (*RenderjobsPatchBufferMinMaxRanges)(void* patchData, void* jobData, int32_t start, int32_t count);
typedef void (*RenderjobsGetFloat3)(const RenderjobsTransformAccess* access, RenderjobsFloat3* result);
typedef void (*RenderjobsGetQuaternion)(const RenderjobsTransformAccess* access, RenderjobsQuaternion* result);
typedef void (*RenderjobsGetMatrix)(const RenderjobsTransformAccess* access, RenderjobsMatrix4x4* result);
/* Called with a copy of the handle when the version word does not match; may
   raise (leave through the engine's own abort path, not returning). */
typedef void (*RenderjobsSafetyCheck)(RenderjobsAtomicSafetyHandle* handleCopy);
typedef void (*RenderjobsMatrixGetRotation)(const RenderjobsMatrix4x4* matrix, RenderjobsQuaternion* result);

/* --- The surface as lists -------------------------------------------------------- */

/* The jobs and the engine functions, each listed once here, for code to be
   made from: the library's tables and exports, the bind-time check below and
   an engine's own tables. A list macro calls the macro it is given once per
   element, in the list's order.

   RENDERJOBS_ENGINE_FUNCTIONS(X): X(Id, NAME) for each engine function, in
   the order of the library's slots; its name is RENDERJOBS_##NAME above. */
#define RENDERJOBS_ENGINE_FUNCTIONS(X)                       \
    X(BurstAbort, BURST_ABORT)                               \
    X(GetSortedToUserIndex, GET_SORTED_TO_USER_INDEX)        \
    X(GetSortedTransformAccess, GET_SORTED_TRANSFORM_ACCESS) \
    X(GetWorkStealingRange, GET_WORK_STEALING_RANGE)         \
    X(PatchBufferMinMaxRanges, PATCH_BUFFER_MIN_MAX_RANGES)  \
    X(GetPosition, GET_POSITION)                             \
    X(GetRotation, GET_ROTATION)                             \
    X(GetLocalScale, GET_LOCAL_SCALE)                        \
    X(GetLocalToWorldMatrix, GET_LOCAL_TO_WORLD_MATRIX)      \
    X(CheckRead, CHECK_READ)                                 \
    X(CheckWrite, CHECK_WRITE)                               \
    X(MatrixGetRotation, MATRIX_GET_ROTATION)

/* RENDERJOBS_JOBS(X): X(Id, NAME) for each job, in the host's order, the
   order in which burst.initialize binds them all and then runs their static
   initialisers. Its hash is RENDERJOBS_HASH_##NAME, its bit
   RENDERJOBS_JOB_##NAME, and RENDERJOBS_##NAME##_FUNCTIONS(F) calls F(NAME)
   for each engine function its binding asks for, in request order, NAME as
   in RENDERJOBS_ENGINE_FUNCTIONS. */
#define RENDERJOBS_JOBS(X)                   \
    X(InstanceTransform, INSTANCE_TRANSFORM) \
    X(BoxDepthRange, BOX_DEPTH_RANGE)        \
    X(InstanceBatch, INSTANCE_BATCH)         \
    X(LightDepthRange, LIGHT_DEPTH_RANGE)

/* One engine function a line (the formatter would bin-pack them). */
/* clang-format off */
#define RENDERJOBS_INSTANCE_TRANSFORM_FUNCTIONS(F) \
    F(BURST_ABORT)                                 \
    F(GET_SORTED_TO_USER_INDEX)                    \
    F(GET_SORTED_TRANSFORM_ACCESS)                 \
    F(GET_WORK_STEALING_RANGE)                     \
    F(PATCH_BUFFER_MIN_MAX_RANGES)                 \
    F(GET_POSITION)                                \
    F(GET_ROTATION)                                \
    F(GET_LOCAL_SCALE)                             \
    F(GET_LOCAL_TO_WORLD_MATRIX)                   \
    F(CHECK_READ)                                  \
    F(CHECK_WRITE)
#define RENDERJOBS_BOX_DEPTH_RANGE_FUNCTIONS(F) \
    F(BURST_ABORT)                              \
    F(GET_WORK_STEALING_RANGE)                  \
    F(PATCH_BUFFER_MIN_MAX_RANGES)              \
    F(CHECK_READ)                               \
    F(CHECK_WRITE)                              \
    F(MATRIX_GET_ROTATION)
#define RENDERJOBS_INSTANCE_BATCH_FUNCTIONS(F) \
    F(BURST_ABORT)                             \
    F(CHECK_READ)                              \
    F(CHECK_WRITE)
#define RENDERJOBS_LIGHT_DEPTH_RANGE_FUNCTIONS(F) \
    F(BURST_ABORT)                                \
    F(GET_WORK_STEALING_RANGE)                    \
    F(PATCH_BUFFER_MIN_MAX_RANGES)                \
    F(CHECK_READ)                                 \
    F(CHECK_WRITE)
/* clang-format on */

/* How many of each: constant expressions, in C as in C++. */
#define RENDERJOBS_LIST_ONE(Id, NAME) +1
#define RENDERJOBS_ENGINE_FUNCTION_COUNT (0 RENDERJOBS_ENGINE_FUNCTIONS(RENDERJOBS_LIST_ONE))
#define RENDERJOBS_JOB_COUNT (0 RENDERJOBS_JOBS(RENDERJOBS_LIST_ONE))
/* burst.initialize, burst.setup_extra, and each job's binding, static
   initialiser and entry. */
#define RENDERJOBS_EXPORT_COUNT (2 + 3 * RENDERJOBS_JOB_COUNT)

/* RENDERJOBS_NAME_LIST(RENDERJOBS_##NAME##_FUNCTIONS): that job's names,
   separated by commas, for an initialiser. Each name comes with a comma before
   it; the first comma is then dropped along with the ~ in front of it. */
#define RENDERJOBS_LIST_COMMA_NAME(NAME) , RENDERJOBS_##NAME
#define RENDERJOBS_LIST_AFTER_FIRST(first, ...) __VA_ARGS__
#define RENDERJOBS_LIST_EXPAND_AFTER_FIRST(...) RENDERJOBS_LIST_AFTER_FIRST(__VA_ARGS__)
#define RENDERJOBS_NAME_LIST(functions) RENDERJOBS_LIST_EXPAND_AFTER_FIRST(~functions(RENDERJOBS_LIST_COMMA_NAME))

/* Which names each job's binding asks for, in request order. */
#define RENDERJOBS_INSTANCE_TRANSFORM_BINDINGS RENDERJOBS_NAME_LIST(RENDERJOBS_INSTANCE_TRANSFORM_FUNCTIONS)
#define RENDERJOBS_BOX_DEPTH_RANGE_BINDINGS RENDERJOBS_NAME_LIST(RENDERJOBS_BOX_DEPTH_RANGE_FUNCTIONS)
#define RENDERJOBS_INSTANCE_BATCH_BINDINGS RENDERJOBS_NAME_LIST(RENDERJOBS_INSTANCE_BATCH_FUNCTIONS)
#define RENDERJOBS_LIGHT_DEPTH_RANGE_BINDINGS RENDERJOBS_NAME_LIST(RENDERJOBS_LIGHT_DEPTH_RANGE_FUNCTIONS)

/* --- Bind-time check --------------------------------------------------------------- */

/* The jobs an engine means to run. */
#define RENDERJOBS_JOB_INSTANCE_TRANSFORM 1u
#define RENDERJOBS_JOB_BOX_DEPTH_RANGE 2u
#define RENDERJOBS_JOB_INSTANCE_BATCH 4u
#define RENDERJOBS_JOB_LIGHT_DEPTH_RANGE 8u
#define RENDERJOBS_ALL_JOBS 15u

/* RENDERJOBS_ALL_JOBS holds every job's bit, and no two jobs share one. */
#define RENDERJOBS_LIST_OR_BIT(Id, NAME) | RENDERJOBS_JOB_##NAME
#define RENDERJOBS_LIST_PLUS_BIT(Id, NAME) +RENDERJOBS_JOB_##NAME
RENDERJOBS_LAYOUT_CHECK(all_jobs, RENDERJOBS_ALL_JOBS == (0u RENDERJOBS_JOBS(RENDERJOBS_LIST_OR_BIT)) &&
                                      RENDERJOBS_ALL_JOBS == (0u RENDERJOBS_JOBS(RENDERJOBS_LIST_PLUS_BIT)));

/* Asks `resolver` for every engine function that the jobs in `jobs` bind and
   calls report(jobHash, name, context) for each one it answers with NULL (a
   name two jobs need is reported for each). Returns how many were missing.
   Call it before burst.initialize: the library stores whatever the resolver
   gives; a NULL engine function fails through the abort only when a job
   would call it (System.EntryPointNotFoundException, naming it), and with a
   NULL "burst_abort" nothing can be reported, so every entry traps. report
   may be NULL. */
static inline int renderjobs_check_resolver(RenderjobsResolver resolver, unsigned jobs,
                                            void (*report)(const char* jobHash, const char* name, void* context),
                                            void* context) {
#define RENDERJOBS_CHECK_NAMES(Id, NAME) \
    static const char* const renderjobs_names_##Id[] = {RENDERJOBS_##NAME##_BINDINGS};
#define RENDERJOBS_CHECK_LIST(Id, NAME)                                    \
    {RENDERJOBS_JOB_##NAME, RENDERJOBS_HASH_##NAME, renderjobs_names_##Id, \
     sizeof renderjobs_names_##Id / sizeof renderjobs_names_##Id[0]},
    RENDERJOBS_JOBS(RENDERJOBS_CHECK_NAMES)
    const struct {
        unsigned job;
        const char* hash;
        const char* const* names;
        size_t count;
    } lists[] = {RENDERJOBS_JOBS(RENDERJOBS_CHECK_LIST)};
#undef RENDERJOBS_CHECK_NAMES
#undef RENDERJOBS_CHECK_LIST
    int missing = 0;
    size_t list, k;
    for (list = 0; list < sizeof lists / sizeof lists[0]; ++list) {
        if ((jobs & lists[list].job) == 0)
            continue;
        for (k = 0; k < lists[list].count; ++k) {
            if (resolver(lists[list].names[k]) == NULL) {
                ++missing;
                if (report != NULL)
                    report(lists[list].hash, lists[list].names[k], context);
            }
        }
    }
    return missing;
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* RENDERJOBS_H */
