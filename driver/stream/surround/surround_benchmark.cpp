// Benchmarks of the virtual surround and the chains: a response change (the partition
// transforms), and 480-frame 7.1 blocks at 48 kHz through each chain with its effect path on,
// each beside a plain reference of the same arithmetic (the chain's copies, fold-down, limiters,
// panner, HRTF and gain as straightforward loops, effects_reference.h), checked bit for bit on
// varied input before timing. Counters (sv_bench::RunPaired): realtime_x and vs_reference.
#include <benchmark/benchmark.h>
#include <paired_benchmark.h>
#include <sse2_peak.h>

#include "effect_chain_test_support.h"
#include "effects_reference.h"
#include "surround_chain.h"
#include "virtual_surround.h"
#include "virtualizer_chain.h"

namespace {

constexpr size_t kFrames = 480;
constexpr size_t kChannels = 8;
constexpr size_t kBlocks = 16;
constexpr size_t kBatch = 8;
constexpr float kPathGain = 1.5848f;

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

// The chain's two channel sets and its copies, as plain loops.
struct ReferenceSets {
    ReferenceSets() : a(kChannels, std::vector<float>(kFrames)), b(a) {
        for (size_t c = 0; c < kChannels; ++c) {
            pa[c] = a[c].data();
            pb[c] = b[c].data();
        }
    }
    void CopyIn(float* const* ch) {
        for (size_t c = 0; c < kChannels; ++c) {
            for (size_t i = 0; i < kFrames; ++i) {
                a[c][i] = ch[c][i];
            }
            for (size_t i = 0; i < kFrames; ++i) {
                b[c][i] = ch[c][i];
            }
        }
    }
    void CopyOutB(float* const* ch) {
        for (size_t c = 0; c < kChannels; ++c) {
            for (size_t i = 0; i < kFrames; ++i) {
                ch[c][i] = b[c][i];
            }
        }
    }
    std::vector<std::vector<float>> a, b;
    float* pa[kChannels];
    float* pb[kChannels];
};

// A warm-up block takes the switch change (and its fade) in the product; the reference runs the
// same block so that both start the check in the same state.
template <class Product, class Reference>
void CheckAndRun(benchmark::State& state, Product product, Reference reference) {
    effects_test::Planar warmUp(kChannels, kFrames);
    product(warmUp.ptrs.data());
    effects_test::Planar warmUpReference(kChannels, kFrames);
    reference(warmUpReference.ptrs.data());

    sv_bench::CheckThenRunPlanar(state, kChannels, kFrames, kBlocks, kBatch, 3, product, reference);
}

void BM_VirtualizerChain71(benchmark::State& state) {
    CVirtualizerChain chain;
    chain.Init('hcnB');
    chain.ApplyMode(1);
    const WAVEFORMATEXTENSIBLE f = chain_test::PcmFormat(kChannels);
    chain.SetStreamFormat(&f);
    const float azimuths[7] = {-40.0f, 25.0f, -140.0f, 160.0f, 5.0f, -95.0f, 110.0f};
    for (ULONG ch = 0; ch < 7; ++ch) {
        chain.GetPanner()->SetSpeakerPosition(ch, 25.0f + 2.0f * ch, azimuths[ch]);
    }
    auto product = [&](float** ch) { chain.Process(&f, ch, kFrames); };
    effects_test::Planar settle(kChannels, kFrames);
    product(settle.ptrs.data());  // runs the panner's crossfade and the switch's fade

    ReferenceSets sets;
    effects_reference::Limiter limiterA(kChannels, 2.0f, 1.0f);
    effects_reference::Limiter limiterB(kChannels, 1.0f, 1.0f);
    effects_reference::Panner panner(chain.GetPanner()->GetPendingRouting(),
                                     chain.GetPanner()->GetLfeGain());
    effects_reference::Hrtf hrtf(*chain.GetHrtfVirtualizer()->GetFilterBank());
    auto reference = [&](float** ch) {
        sets.CopyIn(ch);
        effects_reference::Remix(sets.pa, kChannels, kFrames);
        limiterB.Process(sets.pa, kFrames);
        panner.Process(sets.pb, kFrames);
        hrtf.Process(sets.pb, kFrames);
        for (size_t c = 0; c < kChannels; ++c) {
            for (size_t i = 0; i < kFrames; ++i) {
                sets.b[c][i] *= kPathGain;
            }
        }
        limiterA.Process(sets.pb, kFrames);
        sets.CopyOutB(ch);
    };
    // The settling block runs through the reference too, so that both have seen the same frames.
    effects_test::Planar settleReference(kChannels, kFrames);
    reference(settleReference.ptrs.data());
    CheckAndRun(state, product, reference);
}
BENCHMARK(BM_VirtualizerChain71)->UseManualTime();

void BM_SurroundChain71(benchmark::State& state) {
    CVirtualSurround vs;
    AlwaysOn on;
    CSurroundChain chain;
    chain.Init('hcnB');
    chain.Attach(&vs, &on);
    const WAVEFORMATEXTENSIBLE f = chain_test::PcmFormat(kChannels);
    chain.SetStreamFormat(&f);
    ReferenceSets sets;
    effects_reference::Limiter limiterA(kChannels, 2.0f, 1.0f);
    effects_reference::Limiter limiterB(kChannels, 1.0f, 1.0f);
    CheckAndRun(
        state, [&](float** ch) { chain.Process(&f, ch, kFrames); },
        [&](float** ch) {
            sets.CopyIn(ch);
            effects_reference::Remix(sets.pa, kChannels, kFrames);
            limiterB.Process(sets.pa, kFrames);
            limiterA.Process(sets.pb, kFrames);
            sets.CopyOutB(ch);
        });
}
BENCHMARK(BM_SurroundChain71)->UseManualTime();

// The SSE2 multiply-and-add peak of this run, to set the figures above against.
BENCHMARK(sv_bench::Sse2MulAddPeak)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
