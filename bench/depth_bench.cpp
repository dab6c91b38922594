#include <benchmark/benchmark.h>

#include "bench_support.h"
