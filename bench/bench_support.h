// Shared by the benchmarks: the library loaded and started as the engine does.
#pragma once

#include "library.h"

namespace bench_support {

const host::Library& library();

}  // namespace bench_support
