// SPDX-License-Identifier: MIT
// The lane types and their operations, one file per register width: one lane
// (math/lanes1.h: a float, Int1, bool masks), four lanes (math/lanes4.h:
// Vec4, Int4, SSE2 or its scalar twin), eight lanes (math/lanes8.h: Vec8,
// Int8, AVX2, in the default build only) and sixteen (math/lanes16.h: Vec16,
// Int16, Mask16, AVX-512, in the default build only). Each file holds the same operations
// under the same names in the same order, so that a kernel written against
// them is one text for every width: each lane performs the same rounded
// operations in the same order, and every width gives the same bits.
#pragma once

#include "math/lane_width.h"
#include "math/lanes1.h"
#include "math/lanes4.h"
#include "math/lanes8.h"
#include "math/lanes16.h"
