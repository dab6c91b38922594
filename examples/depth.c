// SPDX-License-Identifier: MIT
/* The two depth jobs: per view and item, the depth interval of a box's eight
   corners and of a point or spot light's volume. Both run on one worker
   thread, then on two (each with its own copy of the job data, work stealing
   three indices at a time), and every output is checked bit for bit against
   values worked out by hand.
     depth [LIBRARY]   (default: RENDERJOBS_LIBRARY, or the file an engine ships) */
#include "example_engine.h"

static RenderjobsBoxRecord boxes[2];
static RenderjobsLightRecord lights[2];
static RenderjobsFloat2 boxRanges[4], lightRanges[4];
static RenderjobsBoxDepthRangeJobData boxJob;
static RenderjobsLightDepthRangeJobData lightJob;
static const ExampleRestricted boxRestricted = {1, {offsetof(RenderjobsBoxDepthRangeJobData, depthRanges)}};
static const ExampleRestricted lightRestricted = {1, {offsetof(RenderjobsLightDepthRangeJobData, depthRanges)}};

/* Two items under two views: indices 0-1 are items 0-1 under view 0, indices
   2-3 the same under view 1. */
static void setUp(void) {
    /* A box at depth 10 with half sizes (1, 2, 3), and a thin one at depth 2. */
    boxes[0].center.z = -10, boxes[0].extents.x = 1, boxes[0].extents.y = 2, boxes[0].extents.z = 3;
    boxes[1].center.z = -2, boxes[1].extents.z = 1;
    boxJob.views[0] = exampleTranslation(0, 0, 0), boxJob.views[1] = exampleTranslation(0, 0, 5);
    boxJob.boxes = exampleBuffer(boxes, 2);
    boxJob.depthRanges = exampleBuffer(boxRanges, 4);
    boxJob.nearDepth = 0.5f; /* near ends are raised to it */

    /* A point light and a spot light of half angle 30 degrees facing away, both
       at depth 10 with range 4. */
    lights[0].lightType = RENDERJOBS_POINT_LIGHT;
    lights[1].lightType = RENDERJOBS_SPOT_LIGHT;
    lights[0].position.z = lights[1].position.z = -10;
    lights[0].range = lights[1].range = 4;
    lights[1].direction.z = -1;
    lights[1].coneAngle = 60;
    lightJob.views[0] = exampleTranslation(0, 0, 0), lightJob.views[1] = exampleTranslation(0, 0, 5);
    lightJob.lights = exampleBuffer(lights, 2);
    lightJob.depthRanges = exampleBuffer(lightRanges, 4);
}

/* Worked by hand. Under view 0 (the identity) depth is -z; view 1 moves z by
   +5, so every depth is 5 less.
     box 0: z from -13 to -7, depths (7, 13); then (2, 8)
     box 1: z from -3 to -1, depths (1, 3); then z from 2 to 4, depths
       (-4, -2), whose near end is raised to 0.5: (0.5, -2)
     point light 0: the sphere of radius 4 around depth 10: (6, 14); then (1, 9)
     spot light 1: its cone opens away from the views, from the apex at
       depth 10 to its range, 4, along the axis: (10, 14); then (5, 9) */
static int check(void) {
    static const float boxExpected[4][2] = {{7, 13}, {1, 3}, {2, 8}, {0.5f, -2}};
    static const float lightExpected[4][2] = {{6, 14}, {10, 14}, {1, 9}, {5, 9}};
    char what[32];
    int k, bad = 0;
    for (k = 0; k < 4; ++k) {
        snprintf(what, sizeof what, "box %d, view %d", k % 2, k / 2);
        bad |= checkFloats(what, &boxRanges[k].x, boxExpected[k], 2);
    }
    for (k = 0; k < 4; ++k) {
        snprintf(what, sizeof what, "light %d, view %d", k % 2, k / 2);
        bad |= checkFloats(what, &lightRanges[k].x, lightExpected[k], 2);
    }
    return bad;
}

int main(int argc, char** argv) {
    ExampleEntries entries;
    ExampleJob box, light;
    int workers, bad = 0;

    if (exampleStart(argc, argv, exampleResolve, RENDERJOBS_JOB_BOX_DEPTH_RANGE | RENDERJOBS_JOB_LIGHT_DEPTH_RANGE,
                     &entries) != 0)
        return 2;
    setUp();
    memset(&box, 0, sizeof box), memset(&light, 0, sizeof light);
    box.entry = entries.box, light.entry = entries.light;
    box.data = &boxJob, box.size = sizeof boxJob, box.restricted = &boxRestricted, box.count = 4;
    light.data = &lightJob, light.size = sizeof lightJob, light.restricted = &lightRestricted, light.count = 4;

    for (workers = 1; workers <= 2; ++workers) {
        memset(boxRanges, 0, sizeof boxRanges);
        memset(lightRanges, 0, sizeof lightRanges);
        if (exampleRunJob(&box, workers) || exampleRunJob(&light, workers))
            return 1;
        printf("the depth jobs on %d worker thread%s:\n", workers, workers == 1 ? "" : "s");
        bad |= check();
    }
    return exampleVerdict(bad);
}
