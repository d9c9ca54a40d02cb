// Benchmarks of the virtual surround and the chains: a response change (the partition
// transforms), and one 480-frame 7.1 block at 48 kHz through each chain's effect path. Counter
// cpu_s_per_s: CPU seconds spent per second of audio.
#include <benchmark/benchmark.h>

#include "effect_chain_test_support.h"
#include "surround_chain.h"
#include "virtual_surround.h"
#include "virtualizer_chain.h"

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

class AlwaysOn : public ISurroundEnableSource {
  public:
    VOID TakePendingEnable() override {}
    BOOLEAN GetProcessingEnable() override { return TRUE; }
};

template <class Chain>
void RunBlocks(benchmark::State& state, Chain& chain) {
    const WAVEFORMATEXTENSIBLE f = chain_test::PcmFormat(8);
    chain.SetStreamFormat(&f);
    chain_test::Planar block = chain_test::Signal(8, 480, 1);
    for (auto _ : state) {
        chain.Process(&f, block.ptrs.data(), 480);
        benchmark::ClobberMemory();
    }
    state.counters["cpu_s_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 480.0 / 48000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VirtualizerChain71(benchmark::State& state) {
    CVirtualizerChain chain;
    chain.Init('hcnB');
    chain.ApplyMode(1);
    RunBlocks(state, chain);
}
BENCHMARK(BM_VirtualizerChain71);

void BM_SurroundChain71(benchmark::State& state) {
    CVirtualSurround vs;
    AlwaysOn on;
    CSurroundChain chain;
    chain.Init('hcnB');
    chain.Attach(&vs, &on);
    RunBlocks(state, chain);
}
BENCHMARK(BM_SurroundChain71);

}  // namespace

BENCHMARK_MAIN();
