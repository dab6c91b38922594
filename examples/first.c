// SPDX-License-Identifier: MIT
/* The first example: the smallest complete engine. It loads the library, binds
   the engine functions (burst.initialize with a resolver), sets up the frame
   chain (burst.setup_extra), runs one job, the box depth ranges, on this one
   thread, and checks its output bit for bit against values worked out by hand.
     first [LIBRARY]   (default: RENDERJOBS_LIBRARY, or the file an engine ships)
   example_engine.h holds the engine functions and the loading shim; depth.c,
   transform.c and batch.c go on to the other jobs and to worker threads. */
#include "example_engine.h"

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : RENDERJOBS_LIBRARY;
    static const ExampleRestricted restricted = {1, {offsetof(RenderjobsBoxDepthRangeJobData, depthRanges)}};
    RenderjobsInitialize initialize;
    RenderjobsSetupExtra setupExtra;
    RenderjobsEntry boxEntry;
    RenderjobsBoxRecord box;
    RenderjobsFloat2 ranges[2];
    RenderjobsBoxDepthRangeJobData jobData;
    RenderjobsParallelSplit split;
    jmp_buf failure;
    void* library;

    /* 1. Load the library and look its exports up by name. */
    library = exampleOpen(path);
    if (library == NULL)
        return 2;
    initialize = (RenderjobsInitialize)exampleSymbol(library, RENDERJOBS_EXPORT_INITIALIZE);
    setupExtra = (RenderjobsSetupExtra)exampleSymbol(library, RENDERJOBS_EXPORT_SETUP_EXTRA);
    boxEntry = (RenderjobsEntry)exampleSymbol(library, RENDERJOBS_HASH_BOX_DEPTH_RANGE);
    if (initialize == NULL || setupExtra == NULL || boxEntry == NULL) {
        fprintf(stderr, "%s lacks an export\n", path);
        return 2;
    }
    printf("loaded %s\n", path);

    /* 2. Bind: first make sure the resolver knows every name the job asks for
          (the library would store a NULL and fail only when calling it). */
    if (renderjobs_check_resolver(exampleResolve, RENDERJOBS_JOB_BOX_DEPTH_RANGE, exampleReportMissing, NULL) != 0)
        return 2;
    initialize(exampleResolve);

    /* 3. Set up, once, after binding: every entry links a frame into the chain
          of the calling thread, which the accessor returns. */
    setupExtra(exampleFrameChain);

    /* 4. The job data: one box at depth 20, half sizes (1, 2, 4), seen by two
          views, so 2 indices (view-major): index 0 under view 0, index 1
          under view 1. depthRanges gets one (near, far) per index. */
    memset(&box, 0, sizeof box);
    box.center = exampleFloat3(0, 0, -20);
    box.extents = exampleFloat3(1, 2, 4);
    memset(&jobData, 0, sizeof jobData);
    jobData.views[0] = exampleTranslation(0, 0, 0);  /* the identity */
    jobData.views[1] = exampleTranslation(0, 0, 18); /* 18 units closer */
    jobData.boxes = exampleBuffer(&box, 1);
    jobData.depthRanges = exampleBuffer(ranges, 2);
    jobData.nearDepth = 1; /* near ends are raised to it */
    memset(ranges, 0xFF, sizeof ranges);
    exampleSplit(&split, 2, NULL); /* work stealing hands out indices 0 and 1 */

    /* 5. Run the entry as worker 0. A failure calls the engine's abort, which
          must not return: it jumps back here. */
    exampleWorkerExit = &failure;
    if (setjmp(failure) != 0) {
        fprintf(stderr, "the box job failed\n");
        return 1;
    }
    boxEntry(&jobData, NULL, (void*)&restricted, &split, 0);

    /* 6. Check, worked by hand. Depth is the negated view-space z. The box's
          z runs from -24 to -16: under view 0 its depths run from 16 to 24;
          view 1 adds 18 to z (-6 to 2), so depths from -2 to 6, and the near
          end is raised to 1. Every value is exact. */
    {
        static const float expected[2][2] = {{16, 24}, {1, 6}};
        int bad = 0;
        printf("the box depth job on one thread:\n");
        bad |= checkFloats("view 0 (near, far)", &ranges[0].x, expected[0], 2);
        bad |= checkFloats("view 1 (near, far)", &ranges[1].x, expected[1], 2);
        return exampleVerdict(bad);
    }
}
