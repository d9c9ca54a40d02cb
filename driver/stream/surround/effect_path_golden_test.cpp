// effect_path_golden_test.cpp - the effect paths' output against a recording made from the first
// implementation of the effects: three seconds of varied 7.1 (and 5.1) audio through the limiter,
// panner and HRTF virtualiser path, both chains with their switches changing, and a panner
// crossfade, compared sample by sample (at fingerprint positions) and by per-window sums.
//
// Tolerance: kSampleTolerance absolute on every compared sample (about 8 steps of 24-bit PCM),
// and the same per sample on the window sums. Faster arithmetic may reorder float operations;
// it may not move the output further than that.
//
// To record the file anew (only when the effects are meant to change): run the test with
// Q4Z7_RECORD_GOLDEN=1 in the environment; it writes testdata/effect_paths.golden.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "effect_chain_test_support.h"
#include "surround_chain.h"
#include "virtual_surround.h"
#include "virtualizer_chain.h"

#ifndef SURROUND_TESTDATA_DIR
#error SURROUND_TESTDATA_DIR names the folder of the recorded outputs
#endif

namespace {

using chain_test::Planar;

constexpr size_t kSeconds = 3;
constexpr size_t kWindow = 480;
constexpr size_t kValuesPerChannel = 7;  // 4 samples, sum, sum of squares, largest magnitude
constexpr float kSampleTolerance = 1e-6f;

// Music-like 7.1: per channel a chord of partials under its own envelope, a seeded noise floor,
// sparse drum-like bursts that drive the limiters, and a few silent stretches.
class VariedSource {
  public:
    explicit VariedSource(size_t channels, uint32_t seed) : m_channels(channels), m_seed(seed) {}
    void Fill(Planar& block) {
        for (size_t i = 0; i < block.frames(); ++i, ++m_frame) {
            const double t = double(m_frame) / 48000.0;
            const bool silent = (m_frame / 24000) % 7 == 5;
            const bool burst = (m_frame % 12000) < 600;
            for (size_t c = 0; c < m_channels; ++c) {
                m_seed = m_seed * 1664525u + 1013904223u;
                const double noise = (double((m_seed >> 8) & 0xFFFF) / 65536.0 - 0.5);
                const double env = 0.55 + 0.45 * std::sin(2 * M_PI * (0.3 + 0.11 * c) * t);
                double v = env * (0.3 * std::sin(2 * M_PI * (220.0 + 55.0 * c) * t) +
                                  0.15 * std::sin(2 * M_PI * (330.0 + 41.0 * c) * t) +
                                  0.08 * std::sin(2 * M_PI * (3150.0 + 310.0 * c) * t));
                v += 0.02 * noise;
                if (burst) {
                    v += 0.9 * noise * std::exp(-double(m_frame % 12000) / 150.0);
                }
                block.data[c][i] = silent ? 0.0f : static_cast<float>(v);
            }
        }
    }

  private:
    size_t m_channels;
    uint32_t m_seed;
    size_t m_frame = 0;
};

// Block sizes of the stream engine: mostly 10 ms, with odd sizes and one longer than a set.
const size_t kBlockSizes[] = {480, 480, 480, 256, 37, 512, 480, 700, 423, 480};

// Per 480-frame window of the output and per channel: the fingerprint values.
class Fingerprint {
  public:
    explicit Fingerprint(size_t channels) : m_channels(channels), m_pending(channels) {}
    void Add(const Planar& block, size_t channels) {
        for (size_t i = 0; i < block.frames(); ++i) {
            for (size_t c = 0; c < channels; ++c) {
                m_pending[c].push_back(block.data[c][i]);
            }
            if (m_pending[0].size() == kWindow) {
                Flush();
            }
        }
    }
    const std::vector<float>& Values() const { return m_values; }

  private:
    void Flush() {
        const size_t w = m_windows++;
        for (size_t c = 0; c < m_channels; ++c) {
            const std::vector<float>& x = m_pending[c];
            for (size_t k = 0; k < 4; ++k) {
                m_values.push_back(x[(w * 131 + k * 127 + c * 17) % kWindow]);
            }
            double sum = 0, squares = 0, peak = 0;
            for (float v : x) {
                sum += v;
                squares += double(v) * v;
                peak = std::fmax(peak, std::fabs(v));
            }
            m_values.push_back(float(sum));
            m_values.push_back(float(squares));
            m_values.push_back(float(peak));
            m_pending[c].clear();
        }
    }
    size_t m_channels;
    size_t m_windows = 0;
    std::vector<std::vector<float>> m_pending;
    std::vector<float> m_values;
};

// Runs kSeconds of audio through `process` (block, frames, block index) and fingerprints it.
std::vector<float> RunPath(size_t channels, uint32_t seed,
                           const std::function<void(Planar&, ULONG, size_t)>& process) {
    VariedSource source(channels, seed);
    Fingerprint print(channels);
    size_t done = 0;
    for (size_t b = 0; done < kSeconds * 48000; ++b) {
        const size_t frames = kBlockSizes[b % (sizeof(kBlockSizes) / sizeof(kBlockSizes[0]))];
        Planar block(8, frames);
        source.Fill(block);
        process(block, ULONG(frames), b);
        print.Add(block, channels);
        done += frames;
    }
    return print.Values();
}

std::vector<float> LimiterPannerHrtfPath() {
    CSpeakerPanner panner;
    panner.AllocateBuffers();
    const float azimuths[7] = {-40.0f, 25.0f, -140.0f, 160.0f, 5.0f, -95.0f, 110.0f};
    for (ULONG ch = 0; ch < 7; ++ch) {
        panner.SetSpeakerPosition(ch, 25.0f + 2.0f * ch, azimuths[ch]);
    }
    panner.SetSpeakerPosition(7, 28.0f, 0.0f);
    CHrtfVirtualizer hrtf;
    hrtf.Create();
    hrtf.SetSampleRate(48000);
    CPeakLimiter limiter;
    limiter.AllocateBuffers();
    limiter.SetGain(2.0f);
    const WAVEFORMATEXTENSIBLE f = chain_test::PcmFormat(8);
    WAVEFORMATEXTENSIBLE floatFormat;
    MakeFloatStreamFormat(&f, &floatFormat);
    limiter.SetFormat(&floatFormat);
    std::vector<float> out = RunPath(8, 11, [&](Planar& p, ULONG n, size_t b) {
        if (b == 90) {
            panner.SetSpeakerPosition(2, 30.0f, 200.0f);  // a crossfade in the next chunk
            panner.SetSpeakerPosition(7, 20.0f, 0.0f);
        }
        panner.Process(p.ptrs.data(), p.ptrs.data(), n);
        hrtf.Process(p.ptrs.data(), nullptr, n);
        for (auto& c : p.data) {
            for (float& v : c) {
                v *= 1.5848f;
            }
        }
        limiter.Process(p.ptrs.data(), n);
    });
    limiter.FreeBuffers();
    hrtf.FreeFilterBank();
    return out;
}

std::vector<float> VirtualizerChainPath(WORD channels, DWORD rate) {
    CVirtualizerChain chain;
    chain.Init('dlGT');
    chain.ApplyMode(1);
    const WAVEFORMATEXTENSIBLE f = chain_test::PcmFormat(channels, rate);
    chain.SetStreamFormat(&f);
    return RunPath(channels, 23 + channels, [&](Planar& p, ULONG n, size_t b) {
        if (b == 120) {
            chain.ApplyMode(0);
        }
        if (b == 201) {
            chain.ApplyMode(1);
        }
        if (b == 150) {
            EFFECT_CHAIN_LOCK lock;
            chain.AcquireLock(&lock);
            chain.GetPanner()->SetSpeakerPosition(0, 20.0f, -60.0f);
            chain.ReleaseLock(&lock);
        }
        chain.Process(&f, p.ptrs.data(), n);
    });
}

class SwitchedEnable : public ISurroundEnableSource {
  public:
    VOID TakePendingEnable() override { m_on = m_next; }
    BOOLEAN GetProcessingEnable() override { return m_on; }
    BOOLEAN m_on = TRUE;
    BOOLEAN m_next = TRUE;
};

std::vector<float> SurroundChainPath(WORD channels) {
    CVirtualSurround surround;
    SwitchedEnable enable;
    CSurroundChain chain;
    chain.Init('dlGT');
    chain.Attach(&surround, &enable);
    const WAVEFORMATEXTENSIBLE f = chain_test::PcmFormat(channels);
    chain.SetStreamFormat(&f);
    return RunPath(channels, 41 + channels, [&](Planar& p, ULONG n, size_t b) {
        if (b == 100 || b == 170) {
            enable.m_next = !enable.m_on;
            chain.RaiseSwitchChange();
        }
        chain.Process(&f, p.ptrs.data(), n);
    });
}

struct NamedPath {
    const char* name;
    std::function<std::vector<float>()> run;
};

std::vector<NamedPath> Paths() {
    return {
        {"limiter, panner and HRTF, 7.1", LimiterPannerHrtfPath},
        {"virtualizer chain, 7.1 at 48 kHz", [] { return VirtualizerChainPath(8, 48000); }},
        {"virtualizer chain, 5.1 at 44.1 kHz", [] { return VirtualizerChainPath(6, 44100); }},
        {"surround chain, 7.1", [] { return SurroundChainPath(8); }},
        {"surround chain, 5.1", [] { return SurroundChainPath(6); }},
    };
}

std::string GoldenPath() {
    return std::string(SURROUND_TESTDATA_DIR) + "/effect_paths.golden";
}

// File: for each path a 32-bit count, then that many little-endian floats.
std::vector<std::vector<float>> ReadGolden() {
    std::vector<std::vector<float>> all;
    FILE* file = std::fopen(GoldenPath().c_str(), "rb");
    if (file == nullptr) {
        return all;
    }
    uint32_t count = 0;
    while (std::fread(&count, sizeof(count), 1, file) == 1 && count < (1u << 24)) {
        std::vector<float> values(count);
        if (std::fread(values.data(), sizeof(float), count, file) != count) {
            break;
        }
        all.push_back(std::move(values));
    }
    std::fclose(file);
    return all;
}

void WriteGolden(const std::vector<std::vector<float>>& all) {
    FILE* file = std::fopen(GoldenPath().c_str(), "wb");
    ASSERT_NE(file, nullptr) << GoldenPath();
    for (const auto& values : all) {
        const uint32_t count = uint32_t(values.size());
        std::fwrite(&count, sizeof(count), 1, file);
        std::fwrite(values.data(), sizeof(float), values.size(), file);
    }
    std::fclose(file);
}

TEST(EffectPathGoldenTest, EveryPathStaysWithinTheToleranceOfTheRecordedOutput) {
    std::vector<std::vector<float>> outputs;
    for (const NamedPath& path : Paths()) {
        outputs.push_back(path.run());
    }
    if (std::getenv("Q4Z7_RECORD_GOLDEN") != nullptr) {
        WriteGolden(outputs);
        GTEST_SKIP() << "recorded " << GoldenPath();
    }
    const std::vector<std::vector<float>> golden = ReadGolden();
    ASSERT_EQ(golden.size(), outputs.size()) << GoldenPath();
    const std::vector<NamedPath> paths = Paths();
    for (size_t p = 0; p < outputs.size(); ++p) {
        SCOPED_TRACE(paths[p].name);
        ASSERT_EQ(outputs[p].size(), golden[p].size());
        double worstSample = 0, worstSum = 0;
        size_t failures = 0;
        for (size_t i = 0; i < outputs[p].size(); ++i) {
            const size_t kind = i % kValuesPerChannel;
            const double d = std::fabs(double(outputs[p][i]) - golden[p][i]);
            // Sums of a window may drift by the tolerance of each of its samples; the sum of
            // squares by that times twice the largest magnitude (below 2).
            const double allowed = kind < 4 || kind == 6 ? kSampleTolerance
                                   : kind == 4           ? kSampleTolerance * kWindow
                                                         : kSampleTolerance * kWindow * 4;
            (kind == 4 || kind == 5 ? worstSum : worstSample) =
                std::fmax(kind == 4 || kind == 5 ? worstSum : worstSample, d);
            if (!(d <= allowed) && failures++ < 5) {
                ADD_FAILURE() << "value " << i << " (window " << i / (kValuesPerChannel * 8)
                              << ", kind " << kind << "): " << outputs[p][i] << ", recorded "
                              << golden[p][i];
            }
        }
        EXPECT_EQ(failures, 0u) << "largest sample difference " << worstSample
                                << ", largest sum difference " << worstSum;
    }
}

}  // namespace
