// Benchmarks of the effects: nanoseconds per frame of each object, and the limiter plus
// virtualiser path on 7.1 audio at 48 kHz, each beside a plain reference loop of the same
// arithmetic measured in the same run. Counters: ns_per_frame, and cpu_s_per_s, the CPU seconds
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

// Frames per second, nanoseconds per frame and CPU seconds per second of 48 kHz audio.
void Finish(benchmark::State& state) {
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["cpu_s_per_s"] = benchmark::Counter(
        frames / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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

// The same arithmetic without look-ahead: a per-sample gain and a running peak.
void BM_PeakLimiterReference(benchmark::State& state) {
    Planar p = Signal(8);
    float g = 1.0f;
    for (auto _ : state) {
        for (auto& c : p.data) {
            float peak = 0.0f;
            for (float v : c)
                peak = std::max(peak, std::fabs(v));
            const float target = peak > 0.5f ? 0.5f / peak : 2.0f;
            for (float& v : c) {
                v *= g;
                g += (target - g) * (1.0f / 10240);
            }
        }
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

// Two gains per channel into two speakers, in one plain loop.
void BM_SpeakerPannerReference(benchmark::State& state) {
    Planar p = Signal(8);
    std::vector<std::vector<float>> acc(7, std::vector<float>(kBlock));
    for (auto _ : state) {
        for (auto& a : acc)
            std::fill(a.begin(), a.end(), 0.0f);
        for (size_t c = 0; c < 7; ++c)
            for (size_t i = 0; i < kBlock; ++i) {
                acc[c][i] += 0.7f * p.data[c][i];
                acc[(c + 1) % 7][i] += 0.7f * p.data[c][i];
            }
        for (size_t c = 0; c < 7; ++c)
            std::memcpy(p.data[c].data(), acc[c].data(), kBlock * 4);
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
    Planar fresh = p;
    for (auto _ : state) {
        hrtf.Process(p.ptrs.data(), nullptr, kBlock);
        benchmark::ClobberMemory();
    }
    Finish(state);
}
BENCHMARK(BM_HrtfVirtualizer);

// Seven channels through two direct-form 25-tap FIRs each, mixed into two outputs.
void BM_HrtfVirtualizerReference(benchmark::State& state) {
    Planar p = Signal(8);
    std::vector<float> taps(25, 0.01f);
    std::vector<float> left(kBlock), right(kBlock);
    for (auto _ : state) {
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
                    b += taps[k] * x[i - k];
                }
                left[i] += a;
                right[i] += b;
            }
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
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
    std::vector<float> taps(25, 0.01f);
    float g = 1.0f;
    for (auto _ : state) {
        for (auto& a : acc)
            std::fill(a.begin(), a.end(), 0.0f);
        for (size_t c = 0; c < 7; ++c)
            for (size_t i = 0; i < kBlock; ++i) {
                acc[c][i] += 0.7f * p.data[c][i];
                acc[(c + 1) % 7][i] += 0.7f * p.data[c][i];
            }
        std::vector<float>& left = p.data[0];
        std::vector<float>& right = p.data[1];
        for (size_t i = 25; i < kBlock; ++i) {
            float a = 0, b = 0;
            for (size_t c = 0; c < 7; ++c)
                for (size_t k = 0; k < 25; ++k) {
                    a += taps[k] * acc[c][i - k];
                    b += taps[k] * acc[c][i - k];
                }
            left[i] = a * 1.5848f;
            right[i] = b * 1.5848f;
        }
        for (auto& c : p.data) {
            float peak = 0.0f;
            for (float v : c)
                peak = std::max(peak, std::fabs(v));
            const float target = peak > 1.0f ? 1.0f / peak : 2.0f;
            for (float& v : c) {
                v *= g;
                g += (target - g) * (1.0f / 10240);
            }
        }
        benchmark::ClobberMemory();
    }
    Finish(state);
}
BENCHMARK(BM_LimiterVirtualizerPath71Reference);

}  // namespace

BENCHMARK_MAIN();
