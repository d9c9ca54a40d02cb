// Benchmarks of the effects on 7.1 audio at 48 kHz in 480-frame (10 ms) blocks: each object, and
// the limiter + speaker panner + HRTF virtualiser path, each beside its plain reference loop of
// the same arithmetic (effects_reference.h), checked bit for bit on varied input before timing.
// Counters (sv_bench::RunPaired): realtime_x and vs_reference.
#include <benchmark/benchmark.h>
#include <ipps.h>
#include <mmreg.h>
#include <paired_benchmark.h>
#include <sse2_peak.h>

#include <memory>

#include "effects_reference.h"
#include "effects_test_support.h"
#include "hrtf_virtualizer.h"
#include "peak_limiter.h"
#include "remix_channels.h"
#include "speaker_panner.h"

namespace {

constexpr size_t kFrames = 480;  // 10 ms at 48 kHz
constexpr size_t kChannels = 8;
constexpr size_t kBlocks = 16;
constexpr size_t kBatch = 8;
constexpr float kPathGain = 1.5848f;  // +4 dB of the virtualizer path

WAVEFORMATEXTENSIBLE FloatFormat71() {
    return effects_test::FormatRecord(kChannels);
}

// A panner with every channel moved off its speaker, its crossfade already run.
effects_test::Placed<CSpeakerPanner> MakePanner() {
    auto panner = effects_test::MakePlaced<CSpeakerPanner>();
    panner->AllocateBuffers();
    const float azimuths[7] = {-40.0f, 25.0f, -140.0f, 160.0f, 5.0f, -95.0f, 110.0f};
    for (ULONG ch = 0; ch < 7; ++ch) {
        panner->SetSpeakerPosition(ch, 25.0f + 2.0f * ch, azimuths[ch]);
    }
    panner->SetSpeakerPosition(7, 27.0f, 0.0f);
    effects_test::Planar warmUp(kChannels, 128);
    panner->Process(warmUp.ptrs.data(), warmUp.ptrs.data(), 128);
    return panner;
}

effects_test::Placed<CHrtfVirtualizer> MakeHrtf() {
    auto hrtf = effects_test::MakePlaced<CHrtfVirtualizer>();
    hrtf->Create();
    hrtf->SetSampleRate(48000);
    return hrtf;
}

effects_test::Placed<CPeakLimiter> MakeLimiter(float gain) {
    auto limiter = effects_test::MakePlaced<CPeakLimiter>();
    limiter->AllocateBuffers();
    limiter->SetGain(gain);
    const WAVEFORMATEXTENSIBLE f = FloatFormat71();
    limiter->SetFormat(&f);
    return limiter;
}

// Checks product and reference on varied 7.1 blocks, then times both (48 kHz).
template <class Product, class Reference>
void CheckAndRun(benchmark::State& state, Product product, Reference reference) {
    sv_bench::CheckThenRunPlanar(state, kChannels, kFrames, kBlocks, kBatch, 7, product, reference);
}

void BM_PeakLimiter(benchmark::State& state) {
    auto limiter = MakeLimiter(2.0f);
    effects_reference::Limiter reference(kChannels, 2.0f, 1.0f);
    CheckAndRun(
        state, [&](float** ch) { limiter->Process(ch, kFrames); },
        [&](float** ch) { reference.Process(ch, kFrames); });
}
BENCHMARK(BM_PeakLimiter)->UseManualTime();

void BM_SpeakerPanner(benchmark::State& state) {
    auto panner = MakePanner();
    effects_reference::Panner reference(panner->GetPendingRouting(), panner->GetLfeGain());
    CheckAndRun(
        state, [&](float** ch) { panner->Process(ch, ch, kFrames); },
        [&](float** ch) { reference.Process(ch, kFrames); });
}
BENCHMARK(BM_SpeakerPanner)->UseManualTime();

void BM_HrtfVirtualizer(benchmark::State& state) {
    auto hrtf = MakeHrtf();
    effects_reference::Hrtf reference(*hrtf->GetFilterBank());
    CheckAndRun(
        state, [&](float** ch) { hrtf->Process(ch, nullptr, kFrames); },
        [&](float** ch) { reference.Process(ch, kFrames); });
}
BENCHMARK(BM_HrtfVirtualizer)->UseManualTime();

void BM_RemixChannels(benchmark::State& state) {
    CheckAndRun(
        state, [&](float** ch) { RemixChannels(ch, kChannels, kFrames); },
        [&](float** ch) { effects_reference::Remix(ch, kChannels, kFrames); });
}
BENCHMARK(BM_RemixChannels)->UseManualTime();

// 7.1 through the effect path of the virtualizer: panner, HRTF virtualiser, +4 dB, limiter.
void BM_LimiterPannerHrtf71(benchmark::State& state) {
    auto panner = MakePanner();
    auto hrtf = MakeHrtf();
    auto limiter = MakeLimiter(2.0f);
    effects_reference::Panner referencePanner(panner->GetPendingRouting(), panner->GetLfeGain());
    effects_reference::Hrtf referenceHrtf(*hrtf->GetFilterBank());
    effects_reference::Limiter referenceLimiter(kChannels, 2.0f, 1.0f);
    CheckAndRun(
        state,
        [&](float** ch) {
            panner->Process(ch, ch, kFrames);
            hrtf->Process(ch, nullptr, kFrames);
            for (size_t c = 0; c < kChannels; ++c) {
                ippsMulC_32f_I(kPathGain, ch[c], int(kFrames));
            }
            limiter->Process(ch, kFrames);
        },
        [&](float** ch) {
            referencePanner.Process(ch, kFrames);
            referenceHrtf.Process(ch, kFrames);
            for (size_t c = 0; c < kChannels; ++c) {
                for (size_t i = 0; i < kFrames; ++i) {
                    ch[c][i] *= kPathGain;
                }
            }
            referenceLimiter.Process(ch, kFrames);
        });
}
BENCHMARK(BM_LimiterPannerHrtf71)->UseManualTime();

// The SSE2 multiply-and-add peak of this run, to set the figures above against.
BENCHMARK(sv_bench::Sse2MulAddPeak)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
