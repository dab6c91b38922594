/* A small engine in plain C that drives renderjobs through its public header:
   it loads the library, binds the engine functions the box and light depth
   jobs need, runs both jobs on hand-made records on one worker thread, then on
   two, and checks the intervals against values worked out by hand.
     engine [LIBRARY]   (default: RENDERJOBS_LIBRARY, set when building) */
#include <dlfcn.h>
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

/* The patch data is the offset of the one buffer both jobs restrict: depthRanges. */
static void patchBufferMinMaxRanges(void* patchData, void* jobData, int32_t start, int32_t count) {
    RenderjobsJobBuffer* buffer = (RenderjobsJobBuffer*)((char*)jobData + *(const size_t*)patchData);
    buffer->minIndex = start;
    buffer->maxIndex = start + count - 1;
}

/* Version words always match below, so the library never calls the checks. */
static void checkAccess(RenderjobsAtomicSafetyHandle* handleCopy) { (void)handleCopy; }

static void matrixGetRotation(const RenderjobsMatrix4x4* matrix, RenderjobsQuaternion* result) {
    (void)matrix;
    result->x = result->y = result->z = 0.0f;
    result->w = 1.0f;
}

static void* resolve(const char* name) {
    if (strcmp(name, RENDERJOBS_BURST_ABORT) == 0) return (void*)&burstAbort;
    if (strcmp(name, RENDERJOBS_GET_WORK_STEALING_RANGE) == 0) return (void*)&getWorkStealingRange;
    if (strcmp(name, RENDERJOBS_PATCH_BUFFER_MIN_MAX_RANGES) == 0) return (void*)&patchBufferMinMaxRanges;
    if (strcmp(name, RENDERJOBS_CHECK_READ) == 0 || strcmp(name, RENDERJOBS_CHECK_WRITE) == 0)
        return (void*)&checkAccess;
    if (strcmp(name, RENDERJOBS_MATRIX_GET_ROTATION) == 0) return (void*)&matrixGetRotation;
    return NULL; /* the transform job's functions: that job is not run here */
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

struct Worker {
    pthread_t thread;
    RenderjobsEntry entry;
    unsigned char jobData[256]; /* each worker's own copy: the patch writes it */
    const RenderjobsParallelSplit* split;
    size_t patch;
    int32_t jobIndex;
    int failed;
};

static void* runWorker(void* argument) {
    struct Worker* w = (struct Worker*)argument;
    jmp_buf exit;
    workerExit = &exit;
    if (setjmp(exit) == 0)
        w->entry(w->jobData, NULL, &w->patch, w->split, w->jobIndex);
    else
        w->failed = 1;
    return NULL;
}

static int runJob(RenderjobsEntry entry, const void* jobData, size_t size, size_t patch, int32_t count,
                  int workers) {
    RenderjobsParallelSplit split;
    struct Split* s = (struct Split*)(void*)split.engineOwned;
    struct Worker w[2];
    int k, failed = 0;
    s->next = 0, s->total = count, s->chunk = 3, s->unused = 0;
    split.workerRanges = NULL;
    for (k = 0; k < workers; ++k) {
        w[k].entry = entry, w[k].split = &split, w[k].patch = patch, w[k].jobIndex = k, w[k].failed = 0;
        memcpy(w[k].jobData, jobData, size);
        pthread_create(&w[k].thread, NULL, runWorker, &w[k]);
    }
    for (k = 0; k < workers; ++k) {
        pthread_join(w[k].thread, NULL);
        failed |= w[k].failed;
    }
    return failed;
}

/* --- the scene ------------------------------------------------------------------------- */

static RenderjobsMatrix4x4 translationZ(float z) {
    RenderjobsMatrix4x4 m;
    memset(&m, 0, sizeof m);
    m.c[0].x = m.c[1].y = m.c[2].z = m.c[3].w = 1.0f;
    m.c[3].z = z;
    return m;
}

/* Exact float comparison of (near, far) pairs with the expected ones. */
static int check(const char* what, const RenderjobsFloat2* got, const float (*expected)[2], int count) {
    int k, bad = 0;
    for (k = 0; k < count; ++k) {
        int same = got[k].x == expected[k][0] && got[k].y == expected[k][1];
        printf("  %s %d: (%g, %g)%s\n", what, k, got[k].x, got[k].y, same ? "" : "  EXPECTED OTHER");
        bad |= !same;
    }
    return bad;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : RENDERJOBS_LIBRARY;
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    RenderjobsInitialize initialize;
    RenderjobsSetupExtra setupExtra;
    RenderjobsEntry boxEntry, lightEntry;
    RenderjobsBoxRecord boxes[2];
    RenderjobsLightRecord lights[2];
    RenderjobsFloat2 boxRanges[4], lightRanges[4];
    RenderjobsBoxDepthRangeJobData boxJob;
    RenderjobsLightDepthRangeJobData lightJob;
    /* Under view 0 (identity) depth is -z; view 1 moves z by +5, so 5 less. */
    static const float boxExpected[4][2] = {{7, 13}, {1, 3}, {2, 8}, {0.5f, -2}};
    static const float lightExpected[4][2] = {{6, 14}, {10, 14}, {1, 9}, {5, 9}};
    int workers, bad = 0;

    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 2;
    }
    initialize = (RenderjobsInitialize)dlsym(library, RENDERJOBS_EXPORT_INITIALIZE);
    setupExtra = (RenderjobsSetupExtra)dlsym(library, RENDERJOBS_EXPORT_SETUP_EXTRA);
    boxEntry = (RenderjobsEntry)dlsym(library, RENDERJOBS_HASH_BOX_DEPTH_RANGE);
    lightEntry = (RenderjobsEntry)dlsym(library, RENDERJOBS_HASH_LIGHT_DEPTH_RANGE);
    if (!initialize || !setupExtra || !boxEntry || !lightEntry) {
        fprintf(stderr, "%s lacks an export\n", path);
        return 2;
    }
    if (renderjobs_check_resolver(resolve, RENDERJOBS_JOB_BOX_DEPTH_RANGE | RENDERJOBS_JOB_LIGHT_DEPTH_RANGE,
                                  reportMissing, NULL) != 0)
        return 2;
    initialize(resolve);
    setupExtra(frameChainAccessor); /* required before any entry runs */

    /* A box at depth 10 with half sizes (1, 2, 3), and a thin one at depth 2. */
    memset(boxes, 0, sizeof boxes);
    boxes[0].center.z = -10, boxes[0].extents.x = 1, boxes[0].extents.y = 2, boxes[0].extents.z = 3;
    boxes[1].center.z = -2, boxes[1].extents.z = 1;
    memset(&boxJob, 0, sizeof boxJob);
    boxJob.views[0] = translationZ(0), boxJob.views[1] = translationZ(5);
    boxJob.boxes = buffer(boxes, 2);
    boxJob.depthRanges = buffer(boxRanges, 4);
    boxJob.nearDepth = 0.5f; /* near ends are raised to it */

    /* A point light and a spot light of half angle 30 degrees facing away, both
       at depth 10 with range 4. */
    memset(lights, 0, sizeof lights);
    lights[0].lightType = RENDERJOBS_POINT_LIGHT;
    lights[1].lightType = RENDERJOBS_SPOT_LIGHT;
    lights[0].position.z = lights[1].position.z = -10;
    lights[0].range = lights[1].range = 4;
    lights[1].direction.z = -1;
    lights[1].coneAngle = 60;
    memset(&lightJob, 0, sizeof lightJob);
    lightJob.views[0] = translationZ(0), lightJob.views[1] = translationZ(5);
    lightJob.lights = buffer(lights, 2);
    lightJob.depthRanges = buffer(lightRanges, 4);

    for (workers = 1; workers <= 2; ++workers) {
        memset(boxRanges, 0, sizeof boxRanges);
        memset(lightRanges, 0, sizeof lightRanges);
        if (runJob(boxEntry, &boxJob, sizeof boxJob, offsetof(RenderjobsBoxDepthRangeJobData, depthRanges), 4,
                   workers) ||
            runJob(lightEntry, &lightJob, sizeof lightJob, offsetof(RenderjobsLightDepthRangeJobData, depthRanges),
                   4, workers))
            return 1;
        printf("%d worker%s:\n", workers, workers == 1 ? "" : "s");
        bad |= check("box", boxRanges, boxExpected, 4);
        bad |= check("light", lightRanges, lightExpected, 4);
    }
    printf(bad ? "intervals differ from the worked ones\n" : "every interval as worked out by hand\n");
    return bad;
}
