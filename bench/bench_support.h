// Shared by the benchmarks: the library loaded and started as the engine does.
#pragma once

#include "library.h"

namespace bench_support {

const host::Library& library();
// The scalar twins of every kernel, loaded beside it to be measured in the same run.
const host::Library& scalarLibrary();

}  // namespace bench_support
