// softcontrols_benchmark.cpp - nanoseconds per frame of the soft mute and the soft volume on
// 8-channel blocks of 512 frames, each beside a plain loop that computes exactly the same result,
// timed in the same run (the results are checked equal before anything is timed).
// Counters: ns_per_frame, reference_ns_per_frame, realtime_x (seconds of 48 kHz audio processed
// per second) and vs_reference (reference time over product time: above 1 the product is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench_level_unit.h"
#include "memory.h"
#include "softcontrols.h"

namespace {

// Times Process of the soft mute and the soft volume against plain loops doing the same
// arithmetic. Each benchmark builds its control, makes a PCM format and hands Run two callables
// that change a block in place. Run first checks that both give identical bits, then times them in
// turn on fresh copies of one noise block and turns the summed seconds into counters.
constexpr ULONG kChannels = 8;
constexpr ULONG kFrames = STREAM_BLOCK_FRAMES;
constexpr double kRate = 48000.0;
constexpr ULONG kTag = MakePoolTag("Bnch");

// The soft volume's device side.
using CBenchUnit = CBenchLevelUnit<kChannels>;

// The pointers refer to this object's own sample buffers, in the form Process expects as Data.
// Moving a Planar keeps the buffers and so the pointers; a copy's pointers would still refer to
// the source's samples.
struct Planar {
    Planar() : data(kChannels, std::vector<float>(kFrames)) {
        for (auto& d : data) {
            pointers.push_back(d.data());
        }
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// Varied input: noise of a new seed for every run.
Planar Noise(unsigned seed) {
    Planar p;
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (auto& channel : p.data) {
        for (float& v : channel) {
            v = sample(random);
        }
    }
    return p;
}

void Restore(Planar& target, const Planar& source) {
    for (ULONG c = 0; c < kChannels; ++c) {
        // Copies samples into the existing buffers instead of assigning the Planar, so the
        // target's pointers stay valid.
        std::memcpy(target.data[c].data(), source.data[c].data(), kFrames * sizeof(float));
    }
}

bool Equal(const Planar& a, const Planar& b) {
    for (ULONG c = 0; c < kChannels; ++c) {
        // Compares bits, not values: 0.0f and -0.0f count as different, so the product must match
        // the reference even in the sign of a zero.
        if (std::memcmp(a.data[c].data(), b.data[c].data(), kFrames * sizeof(float)) != 0) {
            return false;
        }
    }
    return true;
}

WAVEFORMATEXTENSIBLE PcmFormat() {
    WAVEFORMATEXTENSIBLE f = {};
    // Tag 1 makes IsPcmBlockFormat return TRUE, so Process takes Data as an array of channel
    // pointers.
    f.Format.wFormatTag = 1;
    f.Format.nChannels = kChannels;
    f.Format.nBlockAlign = kChannels * 4;
    return f;
}

// Times Product and Reference on the same input, alternately, and reports the counters.
template <class TProduct, class TReference>
void Run(benchmark::State& state, TProduct Product, TReference Reference) {
    // The seed is the argument given at registration, 1 for the mute and 2 for the volume.
    const Planar source = Noise(unsigned(state.range(0)));
    Planar product;
    Planar reference;
    Restore(product, source);
    Restore(reference, source);
    Product(product);
    Reference(reference);
    if (!Equal(product, reference)) {
        state.SkipWithError("the product and the reference disagree");
        return;
    }
    double productSeconds = 0;
    double referenceSeconds = 0;
    for (auto _ : state) {
        // Both callables work in place, so the input is restored for each pass; otherwise the
        // volume would scale its own output again and again. The copy stays outside the timed
        // span.
        Restore(product, source);
        auto t0 = std::chrono::steady_clock::now();
        Product(product);
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(product.data[0][0]);
        Restore(reference, source);
        auto t2 = std::chrono::steady_clock::now();
        Reference(reference);
        auto t3 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(reference.data[0][0]);
        double p = std::chrono::duration<double>(t1 - t0).count();
        productSeconds += p;
        referenceSeconds += std::chrono::duration<double>(t3 - t2).count();
        // Only the product's time is reported, so the library picks the iteration count from it,
        // not from the reference loop or the copies.
        state.SetIterationTime(p);
    }
    const double frames = double(state.iterations()) * kFrames;
    if (frames == 0 || productSeconds == 0) {
        return;
    }
    state.counters["ns_per_frame"] = productSeconds * 1e9 / frames;
    state.counters["reference_ns_per_frame"] = referenceSeconds * 1e9 / frames;
    // For example, 1000 iterations are 512000 frames, or about 10.67 seconds of audio; done in
    // 0.01 seconds, that is about 1067 times real time and 19.5 ns per frame.
    state.counters["realtime_x"] = (frames / kRate) / productSeconds;
    state.counters["vs_reference"] = referenceSeconds / productSeconds;
}

void BM_SoftMuteProcess(benchmark::State& state) {
    auto* mute = NewPoolObject<CSoftMuteControl>(NonPagedPoolNx, kTag, PUNKNOWN(NULL), ULONG(1));
    static_cast<PTOPOLOGYNODE>(mute)->AddRef();
    // The control starts unmuted, and Process would then leave the noise as it is and fail the
    // equality check, so it is muted first.
    if (!NT_SUCCESS(mute->Init(0, 1)) || !NT_SUCCESS(mute->SetValue(0, 1))) {
        state.SkipWithError("no soft mute");
        return;
    }
    const WAVEFORMATEXTENSIBLE format = PcmFormat();
    Run(
        state, [&](Planar& p) { (void)mute->Process(&format, p.pointers.data(), kFrames); },
        [](Planar& p) {
            for (auto& channel : p.data) {
                for (float& v : channel) {
                    v = 0.0f;
                }
            }
        });
    static_cast<PTOPOLOGYNODE>(mute)->Release();
}

void BM_SoftVolumeProcess(benchmark::State& state) {
    auto* unit = NewPoolObject<CBenchUnit>(NonPagedPoolNx, kTag, PUNKNOWN(NULL));
    unit->AddRef();
    auto* volume =
        NewPoolObject<CUSBUASoftVolumeControl>(NonPagedPoolNx, kTag, PUNKNOWN(NULL), ULONG(2));
    static_cast<PTOPOLOGYNODE>(volume)->AddRef();
    // No selector is linked, so both link fields stay 0, the node counts as selected and Process
    // does multiply.
    if (!NT_SUCCESS(volume->Init(static_cast<IFeatureUnitLevel*>(unit), 0x82, NULL))) {
        state.SkipWithError("no soft volume");
        return;
    }
    std::vector<float> gains(kChannels);
    for (ULONG c = 0; c < kChannels; ++c) {
        // The reference uses the very floats that Init derived from the levels, which the exact
        // comparison needs.
        gains[c] = volume->GetGain(c);
    }
    const WAVEFORMATEXTENSIBLE format = PcmFormat();
    Run(
        state, [&](Planar& p) { (void)volume->Process(&format, p.pointers.data(), kFrames); },
        [&](Planar& p) {
            for (ULONG c = 0; c < kChannels; ++c) {
                const float gain = gains[c];
                for (float& v : p.data[c]) {
                    v *= gain;
                }
            }
        });
    // The volume goes first, since its Init was given the unit.
    static_cast<PTOPOLOGYNODE>(volume)->Release();
    unit->Release();
}

// UseManualTime makes the library use the times that Run passes to SetIterationTime.
BENCHMARK(BM_SoftMuteProcess)->Arg(1)->UseManualTime();
BENCHMARK(BM_SoftVolumeProcess)->Arg(2)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
