// SPDX-License-Identifier: MIT
// The lane types and their operations, one file per register width: one lane
// (math/lanes1.h: a float), four (math/lanes4.h: SSE2, NEON or the scalar
// twins), eight (math/lanes8.h: AVX2) and sixteen (math/lanes16.h: AVX-512),
// the wider two in the builds whose RENDERJOBS_MAX_LANES has them
// (math/lane_width.h). Each file holds the operations of math/lane_concept.h
// under the same names, and asserts so at its end, so that a kernel written
// against them is one text for every width: each lane performs the same
// rounded operations in the same order, and every width gives the same bits.
#pragma once

#include "math/lane_width.h"
#include "math/lanes1.h"
#include "math/lanes4.h"
#include "math/lanes8.h"
#include "math/lanes16.h"
