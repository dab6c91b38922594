// SPDX-License-Identifier: MIT
/* What every example engine has alike: loading the library (dlopen on Linux,
   LoadLibraryA on Windows), the engine functions all jobs share and the
   resolver that names them, the per-thread frame chain, an abort that leaves
   the failing job by longjmp, a worker runner on threads (pthreads or
   CreateThread), and checks that compare floats bit for bit. Plain C (gnu99); nothing to link on
   Windows, -ldl -lpthread on Linux.

   Each example takes the library to load as its optional first argument;
   without one it loads RENDERJOBS_LIBRARY, set when building, or the file an
   engine ships, found by the system's own search. */
#ifndef EXAMPLE_ENGINE_H
#define EXAMPLE_ENGINE_H

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#endif

#include "renderjobs.h"

#ifndef RENDERJOBS_LIBRARY
#ifdef _WIN32
#define RENDERJOBS_LIBRARY "librenderjobs.dll"
#else
#define RENDERJOBS_LIBRARY "librenderjobs.so.1"
#endif
#endif

/* --- loading the library -------------------------------------------------------- */

/* The library, or NULL after saying why not. */
static inline void* exampleOpen(const char* path) {
#ifdef _WIN32
    void* library = (void*)LoadLibraryA(path);
    if (library == NULL)
        fprintf(stderr, "cannot load %s: error %lu\n", path, (unsigned long)GetLastError());
#else
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL)
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
#endif
    return library;
}

/* An export by name, or NULL. */
static inline void* exampleSymbol(void* library, const char* name) {
#ifdef _WIN32
    FARPROC function = GetProcAddress((HMODULE)library, name);
    void* address;
    memcpy(&address, &function, sizeof address);
    return address;
#else
    return dlsym(library, name);
#endif
}

/* --- the engine functions ---------------------------------------------------------- */

static __thread void* exampleFrameChainHead; /* each thread's chain of job frames */
static __thread jmp_buf* exampleWorkerExit;  /* where a failing job leaves to */

/* burst.setup_extra's accessor: the calling thread's chain head. */
static inline void** exampleFrameChain(void) { return &exampleFrameChainHead; }

/* "burst_abort": never returns to the library. */
static inline void exampleAbort(const char* exceptionTypeName, const char* message) {
    fprintf(stderr, "job failed: %s: %s\n", exceptionTypeName, message);
    longjmp(*exampleWorkerExit, 1);
}

/* The engine's first 16 bytes of the split: the next index to hand out, the
   total, and how many each call hands out. */
typedef struct ExampleSplit {
    int32_t next, total, chunk, unused;
} ExampleSplit;

static inline void exampleSplit(RenderjobsParallelSplit* split, int32_t total, const int32_t* workerRanges) {
    ExampleSplit s = {0, total, 3, 0};
    memcpy(split->engineOwned, &s, sizeof s);
    split->workerRanges = workerRanges;
}

static inline uint8_t exampleGetWorkStealingRange(const RenderjobsParallelSplit* ranges, int32_t jobIndex,
                                                  int32_t* begin, int32_t* end) {
    ExampleSplit* split = (ExampleSplit*)(void*)ranges->engineOwned;
    int32_t start = __atomic_fetch_add(&split->next, split->chunk, __ATOMIC_RELAXED);
    (void)jobIndex;
    if (start >= split->total)
        return 0;
    *begin = start;
    *end = start + split->chunk < split->total ? start + split->chunk : split->total;
    return 1;
}

/* The patch data: the buffers a job restricts, by their offsets in its job
   data (the depth jobs' depthRanges, all nine of the transform job's). */
typedef struct ExampleRestricted {
    size_t count;
    size_t offsets[9];
} ExampleRestricted;

static inline void examplePatchBufferMinMaxRanges(void* patchData, void* jobData, int32_t start, int32_t count) {
    const ExampleRestricted* restricted = (const ExampleRestricted*)patchData;
    size_t k;
    for (k = 0; k < restricted->count; ++k) {
        RenderjobsJobBuffer* buffer = (RenderjobsJobBuffer*)((char*)jobData + restricted->offsets[k]);
        buffer->minIndex = start;
        buffer->maxIndex = start + count - 1;
    }
}

/* The examples' version words always match, so the library never calls these. */
static inline void exampleCheckAccess(RenderjobsAtomicSafetyHandle* handleCopy) { (void)handleCopy; }

static inline void exampleMatrixGetRotation(const RenderjobsMatrix4x4* matrix, RenderjobsQuaternion* result) {
    (void)matrix;
    result->x = result->y = result->z = 0.0f;
    result->w = 1.0f;
}

/* The resolver handed to burst.initialize: each engine function by name.
   The transform job's queries of the engine's transforms are transform.c's,
   whose resolver adds them to these. */
static inline void* exampleResolve(const char* name) {
    static const struct {
        const char* name;
        void* function;
    } functions[] = {
        {RENDERJOBS_BURST_ABORT, (void*)&exampleAbort},
        {RENDERJOBS_GET_WORK_STEALING_RANGE, (void*)&exampleGetWorkStealingRange},
        {RENDERJOBS_PATCH_BUFFER_MIN_MAX_RANGES, (void*)&examplePatchBufferMinMaxRanges},
        {RENDERJOBS_CHECK_READ, (void*)&exampleCheckAccess},
        {RENDERJOBS_CHECK_WRITE, (void*)&exampleCheckAccess},
        {RENDERJOBS_MATRIX_GET_ROTATION, (void*)&exampleMatrixGetRotation},
    };
    size_t k;
    for (k = 0; k < sizeof functions / sizeof functions[0]; ++k)
        if (strcmp(name, functions[k].name) == 0)
            return functions[k].function;
    return NULL;
}

static inline void exampleReportMissing(const char* jobHash, const char* name, void* context) {
    (void)context;
    fprintf(stderr, "job %s needs %s\n", jobHash, name);
}

/* The job entries, by job. */
typedef struct ExampleEntries {
    RenderjobsEntry transform, box, batch, light;
} ExampleEntries;

/* Loads the library named by argv[1] (or the default), looks up the four
   entries, checks that the resolver answers every name the given jobs bind,
   then binds and sets up, as first.c does step by step. Nonzero after saying
   why it failed. */
static inline int exampleStart(int argc, char** argv, RenderjobsResolver resolver, unsigned jobs,
                               ExampleEntries* entries) {
    const char* path = argc > 1 ? argv[1] : RENDERJOBS_LIBRARY;
    void* library = exampleOpen(path);
    RenderjobsInitialize initialize;
    RenderjobsSetupExtra setupExtra;
    if (library == NULL)
        return 1;
    initialize = (RenderjobsInitialize)exampleSymbol(library, RENDERJOBS_EXPORT_INITIALIZE);
    setupExtra = (RenderjobsSetupExtra)exampleSymbol(library, RENDERJOBS_EXPORT_SETUP_EXTRA);
    entries->transform = (RenderjobsEntry)exampleSymbol(library, RENDERJOBS_HASH_INSTANCE_TRANSFORM);
    entries->box = (RenderjobsEntry)exampleSymbol(library, RENDERJOBS_HASH_BOX_DEPTH_RANGE);
    entries->batch = (RenderjobsEntry)exampleSymbol(library, RENDERJOBS_HASH_INSTANCE_BATCH);
    entries->light = (RenderjobsEntry)exampleSymbol(library, RENDERJOBS_HASH_LIGHT_DEPTH_RANGE);
    if (!initialize || !setupExtra || !entries->transform || !entries->box || !entries->batch || !entries->light) {
        fprintf(stderr, "%s lacks an export\n", path);
        return 1;
    }
    if (renderjobs_check_resolver(resolver, jobs, exampleReportMissing, NULL) != 0)
        return 1;
    initialize(resolver);
    setupExtra(exampleFrameChain);
    printf("loaded %s\n", path);
    return 0;
}

/* --- running an entry on K worker threads ---------------------------------------------- */

/* A job to run: the entry and what it is handed. */
typedef struct ExampleJob {
    RenderjobsEntry entry;
    const void* data; /* the job data, copied for each worker */
    size_t size;
    const ExampleRestricted* restricted; /* the patch data */
    void* args;                          /* argsPtr: the transform job's arguments */
    const int32_t* workerRanges;         /* the transform job's fixed ranges */
    int32_t count;                       /* indices handed out by work stealing, 3 at a time */
} ExampleJob;

typedef struct ExampleWorker {
    const ExampleJob* job;
    union {
        RenderjobsBoxDepthRangeJobData box;
        RenderjobsLightDepthRangeJobData light;
        RenderjobsInstanceTransformJobData transform;
        RenderjobsInstanceBatchJobData batch;
    } jobData; /* each worker's own copy: the patch writes it */
    RenderjobsParallelSplit* split;
    int32_t jobIndex;
    int failed;
} ExampleWorker;

static inline void exampleRunWorker(ExampleWorker* w) {
    jmp_buf failure;
    exampleWorkerExit = &failure;
    if (setjmp(failure) == 0)
        w->job->entry(&w->jobData, w->job->args, (void*)w->job->restricted, w->split, w->jobIndex);
    else
        w->failed = 1;
}

#ifdef _WIN32
typedef HANDLE ExampleThread;
static inline DWORD WINAPI exampleThreadMain(LPVOID worker) {
    exampleRunWorker((ExampleWorker*)worker);
    return 0;
}
static inline int exampleThreadStart(ExampleThread* thread, ExampleWorker* worker) {
    *thread = CreateThread(NULL, 0, exampleThreadMain, worker, 0, NULL);
    return *thread != NULL;
}
static inline void exampleThreadJoin(ExampleThread thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
#else
typedef pthread_t ExampleThread;
static inline void* exampleThreadMain(void* worker) {
    exampleRunWorker((ExampleWorker*)worker);
    return NULL;
}
static inline int exampleThreadStart(ExampleThread* thread, ExampleWorker* worker) {
    return pthread_create(thread, NULL, exampleThreadMain, worker) == 0;
}
static inline void exampleThreadJoin(ExampleThread thread) { pthread_join(thread, NULL); }
#endif

/* Runs the job with job indices 0 to workers - 1, each on a thread of its own
   with its own copy of the job data; nonzero when a worker failed. */
static inline int exampleRunJob(const ExampleJob* job, int workers) {
    enum { MAX_WORKERS = 4 };
    RenderjobsParallelSplit split;
    ExampleWorker w[MAX_WORKERS];
    ExampleThread threads[MAX_WORKERS];
    int k, started, failed = 0;
    exampleSplit(&split, job->count, job->workerRanges);
    for (started = 0; started < workers && started < MAX_WORKERS; ++started) {
        w[started].job = job, w[started].split = &split, w[started].jobIndex = started, w[started].failed = 0;
        memcpy(&w[started].jobData, job->data, job->size);
        if (!exampleThreadStart(&threads[started], &w[started]))
            break;
    }
    for (k = 0; k < started; ++k) {
        exampleThreadJoin(threads[k]);
        failed |= w[k].failed;
    }
    return failed || started != workers;
}

/* --- job data and checks ------------------------------------------------------------- */

static int32_t exampleVersionWord; /* 0: every access allowed without a call */

/* A window over the whole array. */
static inline RenderjobsJobBuffer exampleBuffer(void* elements, int32_t length) {
    RenderjobsJobBuffer b;
    memset(&b, 0, sizeof b);
    b.elements = elements;
    b.length = length;
    b.maxIndex = length - 1;
    b.safety.versionWord = &exampleVersionWord;
    return b;
}

static inline RenderjobsMatrix4x4 exampleTranslation(float x, float y, float z) {
    RenderjobsMatrix4x4 m;
    memset(&m, 0, sizeof m);
    m.c[0].x = m.c[1].y = m.c[2].z = m.c[3].w = 1.0f;
    m.c[3].x = x, m.c[3].y = y, m.c[3].z = z;
    return m;
}

static inline RenderjobsFloat3 exampleFloat3(float x, float y, float z) {
    RenderjobsFloat3 f;
    f.x = x, f.y = y, f.z = z;
    return f;
}

static inline uint32_t exampleBits(float x) {
    uint32_t bits;
    memcpy(&bits, &x, sizeof bits);
    return bits;
}

/* Each float of got against expected, bit for bit (so +0 is not -0); prints
   what it checked and returns nonzero on a mismatch. */
static inline int checkFloats(const char* what, const float* got, const float* expected, int count) {
    int k, bad = 0;
    for (k = 0; k < count; ++k)
        bad |= exampleBits(got[k]) != exampleBits(expected[k]);
    printf("  %s:", what);
    for (k = 0; k < count; ++k)
        printf(" %.9g", got[k]);
    printf("%s\n", bad ? "  EXPECTED OTHER" : "");
    if (bad) {
        printf("    expected:");
        for (k = 0; k < count; ++k)
            printf(" %.9g (0x%08lX)", expected[k], (unsigned long)exampleBits(expected[k]));
        printf("\n");
    }
    return bad;
}

static inline int checkMatrix(const char* what, const RenderjobsMatrix4x4* got, const RenderjobsMatrix4x4* expected) {
    return checkFloats(what, &got->c[0].x, &expected->c[0].x, 16);
}

static inline int checkInt(const char* what, int32_t got, int32_t expected) {
    printf("  %s: %d%s\n", what, (int)got, got == expected ? "" : "  EXPECTED OTHER");
    return got != expected;
}

static inline int checkThat(const char* what, int holds) {
    printf("  %s: %s\n", what, holds ? "yes" : "NO");
    return !holds;
}

/* The last line of every example, and its exit status. */
static inline int exampleVerdict(int bad) {
    printf(bad ? "outputs differ from the worked ones\n" : "every output as worked out by hand\n");
    return bad != 0;
}

#endif /* EXAMPLE_ENGINE_H */
