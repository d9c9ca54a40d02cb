// sse2_peak_benchmark.cpp - the machine's SSE2 arithmetic peak, measured beside the effects so
// that their figures can be set against it in one run: independent chains of x = x * m and
// y = y + a in registers (multiplies and adds of four lanes, no loads or stores), enough chains
// to cover the latency of each. Counter: mul_add_per_s, SSE2 multiply-and-add pairs (four lanes
// each) per second of CPU; with two multiply and two add pipes it is twice the clock a core runs
// at. See tools/bench/README.md for how the audio paths compare.
#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <paired_benchmark.h>

namespace {

constexpr int kChains = 7;  // of each kind: 14 registers and the two constants
constexpr int kStepsPerBatch = 4096;

void BM_Sse2MulAddPeak(benchmark::State& state) {
    // x * 1 and y + 0 keep their values: no overflow, no denormals.
    const __m128 m = _mm_set1_ps(1.0f);
    const __m128 a = _mm_set1_ps(0.0f);
    __m128 x[kChains];
    __m128 y[kChains];
    for (int c = 0; c < kChains; ++c) {
        x[c] = _mm_set1_ps(float(c + 1));
        y[c] = _mm_set1_ps(float(c + 1));
    }
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(a);
    double seconds = 0;
    double pairs = 0;
    for (auto _ : state) {
        const double t0 = sv_bench::ThreadCpuSeconds();
        for (int s = 0; s < kStepsPerBatch; ++s) {
            for (int c = 0; c < kChains; ++c) {
                x[c] = _mm_mul_ps(x[c], m);
                y[c] = _mm_add_ps(y[c], a);
            }
        }
        for (int c = 0; c < kChains; ++c) {
            benchmark::DoNotOptimize(x[c]);
            benchmark::DoNotOptimize(y[c]);
        }
        const double t1 = sv_bench::ThreadCpuSeconds();
        seconds += t1 - t0;
        state.SetIterationTime(t1 - t0);
        pairs += double(kStepsPerBatch) * kChains;
    }
    if (seconds > 0) {
        state.counters["mul_add_per_s"] = pairs / seconds;
    }
}
BENCHMARK(BM_Sse2MulAddPeak)->UseManualTime();

}  // namespace
