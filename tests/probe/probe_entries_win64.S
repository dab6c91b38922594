# SPDX-License-Identifier: MIT
# The probe entries' Win64 shims (see frame/entry_win64.inc).
#include "frame/entry_win64.inc"

    .text

JOB_ENTRY probe.workStealing, probeWorkStealing
JOB_ENTRY probe.transforms, probeTransforms
JOB_ENTRY probe.single, probeSingle
JOB_ENTRY probe.check, probeCheck
