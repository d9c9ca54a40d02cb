// effect_chain_test_support.h
//
// Shared pieces of the chain tests: stream formats, test signals, and a reference of both paths
// built from the effect objects directly, chunk by chunk as the chains run them.
#ifndef DRIVER_STREAM_SURROUND_EFFECT_CHAIN_TEST_SUPPORT_H_
#define DRIVER_STREAM_SURROUND_EFFECT_CHAIN_TEST_SUPPORT_H_

#include <cstring>
#include <memory>
#include <vector>

#include "effect_chain.h"
#include "effects_test_support.h"
#include "hrtf_virtualizer.h"
#include "peak_limiter.h"
#include "remix_channels.h"
#include "speaker_panner.h"
#include "virtualizer_chain.h"

namespace chain_test {

using effects_test::Planar;

inline WAVEFORMATEXTENSIBLE PcmFormat(uint16_t channels, uint32_t rate = 48000) {
    return effects_test::FormatRecord(channels, rate);
}

// A quiet signal (below the limiters' ceiling, also after the virtualiser's gains), different
// on every channel and in every block.
inline Planar Signal(size_t channels, size_t frames, unsigned seed) {
    Planar p(channels, frames);
    unsigned s = seed * 2654435761u + 1;
    for (auto& c : p.data) {
        for (auto& v : c) {
            s = s * 1664525u + 1013904223u;
            v = (static_cast<float>((s >> 9) & 0xFFFF) / 65536.0f - 0.5f) * 0.08f;
        }
    }
    return p;
}

// Copies of a block: the first `channels` of 8 hold the stream, the rest are silent.
inline Planar Widen(const Planar& in) {
    Planar p(8, in.frames());
    for (size_t c = 0; c < in.data.size(); ++c) {
        p.data[c] = in.data[c];
    }
    return p;
}

// Both paths of a chain, from the effect objects themselves.
struct ReferencePaths {
    explicit ReferencePaths(bool virtualizer) : virtualizer(virtualizer) {
        limiterA.AllocateBuffers();
        limiterA.SetMode(0);
        limiterA.SetGain(2.0f);
        limiterA.SetCeiling(1.0f);
        limiterB.AllocateBuffers();
        limiterB.SetMode(0);
        limiterB.SetGain(1.0f);
        limiterB.SetCeiling(1.0f);
        if (virtualizer) {
            panner = effects_test::MakePlaced<CSpeakerPanner>();
            panner->AllocateBuffers();
            hrtf = effects_test::MakePlaced<CHrtfVirtualizer>();
            hrtf->Create();
        }
    }
    ~ReferencePaths() {
        limiterA.FreeBuffers();
        limiterB.FreeBuffers();
    }
    void SetFormat(const WAVEFORMATEXTENSIBLE& f) {
        WAVEFORMATEXTENSIBLE floatFormat;
        MakeFloatStreamFormat(&f, &floatFormat);
        limiterA.SetFormat(&floatFormat);
        limiterB.SetFormat(&floatFormat);
        if (hrtf) {
            hrtf->SetSampleRate(f.Format.nSamplesPerSec);
        }
    }
    // Runs a block of `channels` channels; a and b receive set A and set B (8 channels each).
    void Run(const Planar& in, size_t channels, Planar& a, Planar& b) {
        a = Widen(in);
        b = Widen(in);
        for (size_t at = 0; at < in.frames(); at += 512) {
            const ULONG n = static_cast<ULONG>(std::min<size_t>(512, in.frames() - at));
            auto pa = a.At(at);
            auto pb = b.At(at);
            const ULONG ch = static_cast<ULONG>(channels);
            RemixChannels(pa.data(), ch, n);
            limiterB.Process(pa.data(), n);
            if (virtualizer) {
                panner->Process(pb.data(), pb.data(), n);
                hrtf->Process(pb.data(), nullptr, n);
                for (size_t c = 0; c < channels; ++c) {
                    for (ULONG i = 0; i < n; ++i) {
                        pb[c][i] *= 1.5848f;
                    }
                }
            }
            limiterA.Process(pb.data(), n);
        }
    }
    bool virtualizer;
    CPeakLimiter limiterA, limiterB;
    effects_test::Placed<CSpeakerPanner> panner;
    effects_test::Placed<CHrtfVirtualizer> hrtf;
};

}  // namespace chain_test

#endif  // DRIVER_STREAM_SURROUND_EFFECT_CHAIN_TEST_SUPPORT_H_
