// SPDX-License-Identifier: MIT
// The box depth range job's records as the engine fills them (the published
// layouts of renderjobs.h), under the stand-in's names.
#pragma once

#include "records.h"

namespace host {

using BoxRecord = RenderjobsBoxRecord;
using BoxDepthRangeJobData = RenderjobsBoxDepthRangeJobData;

}  // namespace host
