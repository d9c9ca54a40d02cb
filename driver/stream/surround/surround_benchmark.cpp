// Benchmarks of the virtual surround: a response change (the partition transforms).
#include <benchmark/benchmark.h>

#include "virtual_surround.h"

namespace {

void BM_ResponseChange(benchmark::State& state) {
    CVirtualSurround vs;
    LONG type = 0;
    for (auto _ : state) {
        vs.SetType0(type);
        type = (type + 1) % 3;
        benchmark::DoNotOptimize(vs.GetEngine()->GetConvolver().GetTailPartitionCount());
    }
}
BENCHMARK(BM_ResponseChange);

}  // namespace

BENCHMARK_MAIN();
