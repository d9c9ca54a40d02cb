// Benchmarks of the effects: nanoseconds per frame of each object, and the limiter plus
// virtualiser path on 7.1 audio at 48 kHz, each beside a plain reference loop of the same
// arithmetic measured in the same run. Counters: time_per_frame, and cpu_s_per_s, the CPU seconds
// spent per second of 48 kHz audio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "effects_test_support.h"
#include "hrtf_virtualizer.h"
#include "peak_limiter.h"
#include "remix_channels.h"
#include "speaker_panner.h"

namespace {

using effects_test::Planar;

constexpr ULONG kBlock = 480;  // 10 ms at 48 kHz

Planar Signal(size_t channels) {
    Planar p(channels, kBlock);
    for (size_t c = 0; c < channels; ++c)
        for (size_t i = 0; i < kBlock; ++i)
            p.data[c][i] = 0.8f * std::sin(0.01f * (c + 1) * i);
    return p;
}

// Frames per second, time per frame and CPU seconds per second of 48 kHz audio.
void Finish(benchmark::State& state) {
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["time_per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["cpu_s_per_s"] = benchmark::Counter(
        frames / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Plain reference loops of the same arithmetic -------------------------------------------

// Per-channel peak scan, then one gain step per sample towards the target.
void ReferenceLimit(Planar& p, float& g, float ceiling) {
    for (auto& c : p.data) {
        float peak = 0.0f;
        for (float v : c)
            peak = std::max(peak, std::fabs(v));
        const float target = peak * 2.0f > ceiling ? ceiling / peak : 2.0f;
        for (float& v : c) {
            v *= g;
            g += (target - g) * (1.0f / 10240);
        }
    }
}

// Each of the seven main channels into two speakers with a gain each.
void ReferencePan(Planar& p, std::vector<std::vector<float>>& acc) {
    for (auto& a : acc)
        std::fill(a.begin(), a.end(), 0.0f);
    for (size_t c = 0; c < 7; ++c)
        for (size_t i = 0; i < kBlock; ++i) {
            acc[c][i] += 0.7f * p.data[c][i];
            acc[(c + 1) % 7][i] += 0.7f * p.data[c][i];
        }
    for (size_t c = 0; c < 7; ++c)
        std::memcpy(p.data[c].data(), acc[c].data(), kBlock * 4);
}

// Seven channels through two direct-form 25-tap FIRs each, mixed into channels 0 and 1.
void ReferenceEars(Planar& p, std::vector<float>& left, std::vector<float>& right) {
    static const std::vector<float> taps(25, 0.01f);
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    for (size_t c = 0; c < 8; ++c) {
        if (c == 3)
            continue;
        const float* x = p.data[c].data();
        for (size_t i = 25; i < kBlock; ++i) {
            float a = 0, b = 0;
            for (size_t k = 0; k < 25; ++k) {
                a += taps[k] * x[i - k];
                b += 0.5f * taps[k] * x[i - k];
            }
            left[i] += a;
            right[i] += b;
        }
    }
    std::memcpy(p.data[0].data(), left.data(), kBlock * 4);
    std::memcpy(p.data[1].data(), right.data(), kBlock * 4);
}

void BM_PeakLimiter(benchmark::State& state) {
    CPeakLimiter l;
    l.AllocateBuffers();
    l.SetGain(2.0f);
    auto format = effects_test::FormatRecord(8);
    l.SetFormat(format.data());
    Planar p = Signal(8);
    for (auto _ : state) {
        l.Process(p.ptrs.data(), kBlock);
        benchmark::ClobberMemory();
    }
    Finish(state);
}
BENCHMARK(BM_PeakLimiter);

void BM_PeakLimiterReference(benchmark::State& state) {
    Planar p = Signal(8);
    float g = 1.0f;
    for (auto _ : state) {
        ReferenceLimit(p, g, 1.0f);
        benchmark::ClobberMemory();
    }
    Finish(state);
}
BENCHMARK(BM_PeakLimiterReference);

void BM_SpeakerPanner(benchmark::State& state) {
    CSpeakerPanner panner;
    panner.AllocateBuffers();
    for (ULONG ch = 0; ch < 7; ++ch)
        panner.SetSpeakerPosition(ch, 30.0f, -45.0f + 20.0f * ch);
    Planar p = Signal(8);
    for (auto _ : state) {
        panner.Process(p.ptrs.data(), p.ptrs.data(), kBlock);
        benchmark::ClobberMemory();
    }
    Finish(state);
}
BENCHMARK(BM_SpeakerPanner);

void BM_SpeakerPannerReference(benchmark::State& state) {
    Planar p = Signal(8);
    std::vector<std::vector<float>> acc(7, std::vector<float>(kBlock));
    for (auto _ : state) {
        ReferencePan(p, acc);
        benchmark::ClobberMemory();
    }
    Finish(state);
}
BENCHMARK(BM_SpeakerPannerReference);

void BM_HrtfVirtualizer(benchmark::State& state) {
    CHrtfVirtualizer hrtf;
    hrtf.Create();
    hrtf.SetSampleRate(48000);
    Planar p = Signal(8);
    for (auto _ : state) {
        hrtf.Process(p.ptrs.data(), nullptr, kBlock);
        benchmark::ClobberMemory();
    }
    Finish(state);
}
BENCHMARK(BM_HrtfVirtualizer);

void BM_HrtfVirtualizerReference(benchmark::State& state) {
    Planar p = Signal(8);
    std::vector<float> left(kBlock), right(kBlock);
    for (auto _ : state) {
        ReferenceEars(p, left, right);
        benchmark::ClobberMemory();
    }
    Finish(state);
}
BENCHMARK(BM_HrtfVirtualizerReference);

void BM_RemixChannels(benchmark::State& state) {
    Planar p = Signal(8);
    for (auto _ : state) {
        RemixChannels(p.ptrs.data(), 8, kBlock);
        benchmark::ClobberMemory();
    }
    Finish(state);
}
BENCHMARK(BM_RemixChannels);

// 7.1 at 48 kHz through the virtualiser chain: panner, virtualiser, +4 dB, limiter.
void BM_LimiterVirtualizerPath71(benchmark::State& state) {
    CSpeakerPanner panner;
    panner.AllocateBuffers();
    CHrtfVirtualizer hrtf;
    hrtf.Create();
    hrtf.SetSampleRate(48000);
    CPeakLimiter l;
    l.AllocateBuffers();
    l.SetGain(2.0f);
    auto format = effects_test::FormatRecord(8);
    l.SetFormat(format.data());
    Planar p = Signal(8);
    for (auto _ : state) {
        panner.Process(p.ptrs.data(), p.ptrs.data(), kBlock);
        hrtf.Process(p.ptrs.data(), nullptr, kBlock);
        for (auto& c : p.data)
            for (float& v : c)
                v *= 1.5848f;
        l.Process(p.ptrs.data(), kBlock);
        benchmark::ClobberMemory();
    }
    Finish(state);
}
BENCHMARK(BM_LimiterVirtualizerPath71);

// The same path from the plain reference loops above.
void BM_LimiterVirtualizerPath71Reference(benchmark::State& state) {
    Planar p = Signal(8);
    std::vector<std::vector<float>> acc(7, std::vector<float>(kBlock));
    std::vector<float> left(kBlock), right(kBlock);
    float g = 1.0f;
    for (auto _ : state) {
        ReferencePan(p, acc);
        ReferenceEars(p, left, right);
        for (auto& c : p.data)
            for (float& v : c)
                v *= 1.5848f;
        ReferenceLimit(p, g, 1.0f);
        benchmark::ClobberMemory();
    }
    Finish(state);
}
BENCHMARK(BM_LimiterVirtualizerPath71Reference);

}  // namespace

BENCHMARK_MAIN();
