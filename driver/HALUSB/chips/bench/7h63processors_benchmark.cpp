// 7h63processors_benchmark.cpp - the 7H63 render path's processing objects on 8-channel blocks of
// 512 frames of varied input (seeded noise with bursts, music-like blocks): the jack gate in its
// attenuating mode, the channel swap and the soft volume on an S/PDIF path, each beside the plain
// loop of the same arithmetic in the same loop order (outputs checked bit for bit before timing).
// Counters: realtime_x, vs_reference (see tools/bench/README.md) and ns_per_frame.
#include <ksmedia.h>
#include <paired_benchmark.h>

#include <utility>
#include <vector>

#include "7h63controls.h"
#include "7h63processors.h"
#include "bench_level_unit.h"
#include "memory.h"
#include "streamengine.h"

namespace {

constexpr ULONG kChannels = 8;
constexpr ULONG kFrames = STREAM_BLOCK_FRAMES;
constexpr size_t kBlocks = 16;
constexpr size_t kBatch = 64;
constexpr double kRate = 48000.0;
constexpr ULONG kTag = MakePoolTag("Bnch");

WAVEFORMATEXTENSIBLE PcmFormat() {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = kChannels;
    f.Format.nBlockAlign = kChannels * 4;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

// ns per frame from the run's real-time ratio.
void AddNsPerFrame(benchmark::State& state) {
    auto found = state.counters.find("realtime_x");
    if (found != state.counters.end() && found->second.value > 0) {
        state.counters["ns_per_frame"] = 1e9 / (kRate * found->second.value);
    }
}

// The soft volume's device side.
using CBenchUnit = CBenchLevelUnit<kChannels>;

void BM_JackGateAttenuate(benchmark::State& state) {
    CJackGate gate(nullptr);
    gate.SetMode(JACK_GATE_ATTENUATE);
    const WAVEFORMATEXTENSIBLE format = PcmFormat();
    sv_bench::CheckThenRunPlanar(
        state, kChannels, kFrames, kBlocks, kBatch, 63,
        [&](float** channels) { (void)gate.Process(&format, channels, kFrames); },
        [](float** channels) {
            for (ULONG c = 0; c < kChannels; ++c) {
                float* x = channels[c];
                for (ULONG i = 0; i < kFrames; ++i) {
                    x[i] *= JACK_GATE_ATTENUATION;
                }
            }
        });
    AddNsPerFrame(state);
}

// The swap exchanges block pointers, so its check compares the pointer arrays it leaves.
void BM_ChannelSwap(benchmark::State& state) {
    C7H63ChannelSwap swap(nullptr);
    const WAVEFORMATEXTENSIBLE format = PcmFormat();
    auto product = [&](float** channels) { (void)swap.Process(&format, channels, kFrames); };
    auto reference = [](float** channels) {
        std::swap(channels[4], channels[6]);
        std::swap(channels[5], channels[7]);
    };
    sv_bench::VariedAudio audio(kChannels, kFrames, kBlocks, 64);
    std::vector<float*> productPointers(audio.Block(0), audio.Block(0) + kChannels);
    std::vector<float*> referencePointers = productPointers;
    for (int pass = 0; pass < 3; ++pass) {
        product(productPointers.data());
        reference(referencePointers.data());
    }
    if (!sv_bench::SameBits(state, productPointers.data(), referencePointers.data(),
                            kChannels * sizeof(float*), "product and reference differ")) {
        return;
    }
    sv_bench::PairedRun run;
    run.audioSecondsPerCall = double(kFrames) / kRate;
    run.batch = kBatch;
    run.refresh = [] {};
    run.product = [&](size_t call) { product(audio.Block(call)); };
    run.reference = [&](size_t call) { reference(audio.Block(call)); };
    sv_bench::RunPaired(state, run);
    AddNsPerFrame(state);
}

void BM_SoftVolumeSpdif(benchmark::State& state) {
    auto* unit = NewPoolObject<CBenchUnit>(NonPagedPoolNx, kTag, PUNKNOWN(NULL));
    unit->AddRef();
    auto* volume =
        NewPoolObject<C7H63SoftVolumeControl>(NonPagedPoolNx, kTag, PUNKNOWN(NULL), ULONG(2));
    static_cast<PTOPOLOGYNODE>(volume)->AddRef();
    if (!NT_SUCCESS(volume->Init(static_cast<IFeatureUnitLevel*>(unit), 2, NULL)) ||
        !NT_SUCCESS(volume->SetEndpointType(ENDPOINT_KIND_SPDIF, NULL))) {
        state.SkipWithError("no soft volume");
    } else {
        float gains[kChannels];
        for (ULONG c = 0; c < kChannels; ++c) {
            gains[c] = volume->GetGain(c);
        }
        const WAVEFORMATEXTENSIBLE format = PcmFormat();
        sv_bench::CheckThenRunPlanar(
            state, kChannels, kFrames, kBlocks, kBatch, 65,
            [&](float** channels) { (void)volume->Process(&format, channels, kFrames); },
            [&](float** channels) {
                for (ULONG c = 0; c < kChannels; ++c) {
                    float* x = channels[c];
                    const float gain = gains[c];
                    for (ULONG i = 0; i < kFrames; ++i) {
                        x[i] *= gain;
                    }
                }
            });
        AddNsPerFrame(state);
    }
    static_cast<PTOPOLOGYNODE>(volume)->Release();
    unit->Release();
}

BENCHMARK(BM_JackGateAttenuate)->UseManualTime();
BENCHMARK(BM_ChannelSwap)->UseManualTime();
BENCHMARK(BM_SoftVolumeSpdif)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
