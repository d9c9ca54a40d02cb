// The HRTF virtualiser and the speaker panner on varied 7.1 audio in calls of every size that
// splits their work differently (single frames, sizes around their register groups and chunks):
// the samples equal, bit for bit, those of the plain per-frame loops of effects_reference.h.
#include <sim/wdk/kernel_test.h>

#include <cstdint>
#include <cstring>

#include "effects_reference.h"
#include "effects_test_support.h"
#include "hrtf_virtualizer.h"
#include "speaker_panner.h"

namespace {

using effects_test::Planar;

constexpr size_t kChannels = 8;
const size_t kCallSizes[] = {1, 2, 3, 5, 17, 23, 24, 40, 63, 64, 65, 100, 127, 128, 129, 200, 480};

// Seeded noise with loud bursts and stretches of silence.
Planar VariedInput(size_t frames) {
    Planar p(kChannels, frames);
    uint32_t s = 77;
    for (size_t c = 0; c < kChannels; ++c) {
        for (size_t i = 0; i < frames; ++i) {
            s = s * 1664525u + 1013904223u;
            float v = float((s >> 8) & 0xFFFF) / 65536.0f - 0.5f;
            v *= (i % 300) < 30 ? 3.0f : 1.0f;
            p.data[c][i] = (i / 97 + c) % 5 == 0 ? 0.0f : v;
        }
    }
    return p;
}

// Runs Product and Reference over the same input in calls of every size in turn.
template <typename Product, typename Reference>
void ExpectSameSamples(Product product, Reference reference) {
    size_t frames = 0;
    for (size_t n : kCallSizes) {
        frames += n;
    }
    Planar a = VariedInput(frames);
    Planar b = VariedInput(frames);
    size_t offset = 0;
    for (size_t n : kCallSizes) {
        auto pa = a.At(offset);
        auto pb = b.At(offset);
        product(pa.data(), n);
        reference(pb.data(), n);
        offset += n;
    }
    for (size_t c = 0; c < kChannels; ++c) {
        for (size_t i = 0; i < frames; ++i) {
            ASSERT_EQ(std::memcmp(&a.data[c][i], &b.data[c][i], sizeof(float)), 0)
                << "channel " << c << " frame " << i << ": " << a.data[c][i] << " against "
                << b.data[c][i];
        }
    }
}

class EffectBlocksTest : public sim::wdk::KernelTest {};

TEST_F(EffectBlocksTest, HrtfGivesThePlainLoopsSamplesForEveryCallSize) {
    auto hrtf = effects_test::MakePlaced<CHrtfVirtualizer>();
    ASSERT_TRUE(hrtf->Create());
    hrtf->SetSampleRate(48000);
    effects_reference::Hrtf reference(*hrtf->GetFilterBank());
    ExpectSameSamples(
        [&](float** ch, size_t n) { hrtf->Process(ch, nullptr, static_cast<ULONG>(n)); },
        [&](float** ch, size_t n) { reference.Process(ch, n); });
}

TEST_F(EffectBlocksTest, PannerGivesThePlainLoopsSamplesForEveryCallSize) {
    auto panner = effects_test::MakePlaced<CSpeakerPanner>();
    ASSERT_TRUE(panner->AllocateBuffers());
    // Two channels on one speaker, the others between two.
    const float azimuths[7] = {-40.0f, 25.0f, -140.0f, 160.0f, 5.0f, -95.0f, 5.0f};
    for (ULONG ch = 0; ch < 7; ++ch) {
        ASSERT_TRUE(panner->SetSpeakerPosition(ch, 25.0f + 2.0f * ch, azimuths[ch]));
    }
    ASSERT_TRUE(panner->SetSpeakerPosition(7, 27.0f, 0.0f));
    Planar warmUp(kChannels, 128);
    panner->Process(warmUp.ptrs.data(), warmUp.ptrs.data(), 128);  // takes the routing
    effects_reference::Panner reference(panner->GetPendingRouting(), panner->GetLfeGain());
    ExpectSameSamples([&](float** ch, size_t n) { panner->Process(ch, ch, static_cast<ULONG>(n)); },
                      [&](float** ch, size_t n) { reference.Process(ch, n); });
}

}  // namespace
