// sse2_peak.h - the machine's SSE2 arithmetic peak, for the audio-path benchmarks to register
// beside their paths (BENCHMARK(sv_bench::Sse2MulAddPeak)->UseManualTime()), so that a path's
// figures can be set against the peak of the same run: independent chains of x = x * m and
// y = y + a in registers (multiplies and adds of four lanes, no loads or stores), enough chains
// to cover the latency of each. Counter: mul_add_per_s, SSE2 multiply-and-add pairs (four lanes
// each) per second of this thread's CPU; a core with two multiply and two add pipes does two pairs
// per cycle. See README.md for how the paths compare.
#ifndef TOOLS_BENCH_SSE2_PEAK_H_
#define TOOLS_BENCH_SSE2_PEAK_H_

#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include "paired_benchmark.h"

namespace sv_bench {

constexpr int kPeakChains = 7;  // of each kind: 14 registers and the two constants
constexpr int kPeakStepsPerBatch = 4096;

inline void Sse2MulAddPeak(benchmark::State& state) {
    // x * 1 and y + 0 keep their values: no overflow, no denormals.
    const __m128 m = _mm_set1_ps(1.0f);
    const __m128 a = _mm_set1_ps(0.0f);
    __m128 x[kPeakChains];
    __m128 y[kPeakChains];
    for (int c = 0; c < kPeakChains; ++c) {
        x[c] = _mm_set1_ps(float(c + 1));
        y[c] = _mm_set1_ps(float(c + 1));
    }
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(a);
    double seconds = 0;
    double pairs = 0;
    for (auto _ : state) {
        const double t0 = ThreadCpuSeconds();
        for (int s = 0; s < kPeakStepsPerBatch; ++s) {
            for (int c = 0; c < kPeakChains; ++c) {
                x[c] = _mm_mul_ps(x[c], m);
                y[c] = _mm_add_ps(y[c], a);
            }
        }
        for (int c = 0; c < kPeakChains; ++c) {
            benchmark::DoNotOptimize(x[c]);
            benchmark::DoNotOptimize(y[c]);
        }
        const double t1 = ThreadCpuSeconds();
        seconds += t1 - t0;
        state.SetIterationTime(t1 - t0);
        pairs += double(kPeakStepsPerBatch) * kPeakChains;
    }
    if (seconds > 0) {
        state.counters["mul_add_per_s"] = pairs / seconds;
    }
}

}  // namespace sv_bench

#endif  // TOOLS_BENCH_SSE2_PEAK_H_
