// SPDX-License-Identifier: MIT
// The library's sine and cosine per value, beside SLEEF's scalar functions that
// define their bits, in one run: arrays of 16384 arguments, uniform in
// [-pi, pi], and the same with 1% of the arguments moved to |x| in [1e5, 1e7]
// (the long reduction), spread at random.
//   sleef         Sleef_sinf_u35 / Sleef_cosf_u35, one call a value
//   one_float     the library's one-float form (the scalar build's)
//   sse2_lanes    four SSE2 lanes
//   avx2_lanes    eight AVX2 lanes (where the processor has AVX2)
// Read "per_value" from the medians of
//   --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <sleef.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "math/sincos.h"

namespace {

using renderjobs::Vec4;
using renderjobs::Vec8;

// A multiple of 4 and of 8, which the lane loops rely on: they have no tail, so 16384 values are
// exactly 4096 SSE2 or 2048 AVX2 steps. Another count could make the last step run past both
// arrays.
constexpr int kValues = 16384;

using bench_support::Generator;

enum class Spread { WithinPi, OnePercentLarge };

// The first call builds both arrays, whichever is asked for. The fixed seeds, 1 and 2, give every
// function the same arguments in every run, and callers fetch the array before their timed loop.
const std::vector<float>& arguments(Spread spread) {
    static const auto make = [](Spread s) {
        Generator g{s == Spread::WithinPi ? 1u : 2u};
        std::vector<float> x(kValues);
        for (float& v : x) {
            v = g.uniform(-3.14159265f, 3.14159265f);
            // The extra draws happen only for OnePercentLarge. About 164 of the 16384 values are
            // expected to be replaced, each with a random sign and a magnitude between 1e5 and
            // 1e7.
            if (s == Spread::OnePercentLarge && g.uniform(0, 1) < 0.01f)
                v = (g.uniform(0, 1) < 0.5f ? -1.0f : 1.0f) * g.uniform(1e5f, 1e7f);
        }
        return x;
    };
    static const std::vector<float> withinPi = make(Spread::WithinPi);
    static const std::vector<float> onePercentLarge = make(Spread::OnePercentLarge);
    return spread == Spread::WithinPi ? withinPi : onePercentLarge;
}

// The inverted rate is time divided by values: an iteration of 16.384 microseconds over 16384
// values reads as 1 ns.
void countValues(benchmark::State& state) {
    state.counters["per_value"] =
        benchmark::Counter(kValues, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

enum class Function { Sin, Cos };

template <typename F>
void oneAtATime(benchmark::State& state, Spread spread, F f) {
    const std::vector<float>& x = arguments(spread);
    std::vector<float> out(kValues);
    for (auto _ : state) {
        for (int i = 0; i < kValues; ++i)
            out[i] = f(x[i]);
        // Exposes the output pointer, so that together with the clobber below the stores count as
        // observed; without them the compiler could drop the work.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countValues(state);
}

void sleefScalar(benchmark::State& state, Function f, Spread spread) {
    if (f == Function::Sin)
        oneAtATime(state, spread, Sleef_sinf_u35);
    else
        oneAtATime(state, spread, Sleef_cosf_u35);
}

void oneFloat(benchmark::State& state, Function f, Spread spread) {
    if (f == Function::Sin)
        oneAtATime(state, spread, renderjobs::sine);
    else
        oneAtATime(state, spread, renderjobs::cosine);
}

// F is a template parameter, so sine or cosine is chosen at compile time and the loop carries no
// test per step.
template <Function F>
void sse2Loop(const float* x, float* out) {
    for (int i = 0; i < kValues; i += 4) {
        const Vec4 v = renderjobs::loadLanes<renderjobs::Vec4>(x + i);
        renderjobs::storeLanes(out + i, F == Function::Sin ? renderjobs::sineLanes(v) : renderjobs::cosineLanes(v));
    }
}

// The attribute enables AVX2 for this function alone, so it must run only on a processor that has
// it; registerAll checks that.
template <Function F>
__attribute__((target("avx2"))) void avx2Loop(const float* x, float* out) {
    for (int i = 0; i < kValues; i += 8) {
        const Vec8 v = renderjobs::loadLanes<Vec8>(x + i);
        renderjobs::storeLanes(out + i, F == Function::Sin ? renderjobs::sineLanes(v) : renderjobs::cosineLanes(v));
    }
}

// Each call covers the whole array, so choosing between Sin and Cos costs one test per iteration,
// not one per group of lanes.
template <void (*Sin)(const float*, float*), void (*Cos)(const float*, float*)>
void inLanes(benchmark::State& state, Function f, Spread spread) {
    const std::vector<float>& x = arguments(spread);
    std::vector<float> out(kValues);
    for (auto _ : state) {
        (f == Function::Sin ? Sin : Cos)(x.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countValues(state);
}

bool registerAll() {
    // Registration runs during static initialisation, so the processor data is set up explicitly
    // before it is queried.
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    for (Function f : {Function::Sin, Function::Cos}) {
        for (Spread spread : {Spread::WithinPi, Spread::OnePercentLarge}) {
            const std::string suffix = std::string(f == Function::Sin ? "sin" : "cos") + "/" +
                                       (spread == Spread::WithinPi ? "within_pi" : "one_percent_large");
            benchmark::RegisterBenchmark(("sleef/" + suffix).c_str(), sleefScalar, f, spread);
            benchmark::RegisterBenchmark(("one_float/" + suffix).c_str(), oneFloat, f, spread);
            benchmark::RegisterBenchmark(("sse2_lanes/" + suffix).c_str(),
                                         inLanes<sse2Loop<Function::Sin>, sse2Loop<Function::Cos>>, f, spread);
            // Left unregistered without AVX2, since running those loops would hit an illegal
            // instruction.
            if (avx2)
                benchmark::RegisterBenchmark(("avx2_lanes/" + suffix).c_str(),
                                             inLanes<avx2Loop<Function::Sin>, avx2Loop<Function::Cos>>, f, spread);
        }
    }
    return true;
}

// Initialising this constant registers the benchmarks before main starts the run.
const bool kRegistered = registerAll();

}  // namespace
