/*
 * Checks the tone synthesis on plain sample buffers, with no audio device involved. The helper
 * tone() renders a full burst for one channel and rate; the tests then examine its length, fades,
 * pitch and the silence on the other channels. Others compare single samples with the written-out
 * formula and pass buffers that end in mid-frame.
 */
#include "audio/speaker_test/test_tone.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace sonvexa::audio::speaker_test {
namespace {

std::vector<float> tone(uint32_t channel, uint32_t rate) {
    const uint32_t frames = test_tone_frames(rate);
    // Starts from a value far outside the tone's amplitude, so that a sample left unwritten shows
    // up in the checks.
    std::vector<float> samples(size_t{frames} * kTestChannels, 123.0f);
    fill_test_tone(samples.data(), samples.size(), channel, rate);
    return samples;
}

// Counts the upward zero crossings of one channel: a sine of f Hz over d seconds has about f * d.
int upward_crossings(const std::vector<float>& samples, uint32_t channel) {
    int crossings = 0;
    // Begins at the second frame, because each step looks back one frame on the same channel.
    for (size_t i = kTestChannels + channel; i < samples.size(); i += kTestChannels) {
        // A sample of exactly zero counts once, as the end of a negative stretch. The opening zero
        // is not counted.
        if (samples[i - kTestChannels] < 0.0f && samples[i] >= 0.0f) {
            ++crossings;
        }
    }
    return crossings;
}

TEST(TestTone, LengthAndFadesFollowTheRate) {
    struct Case {
        uint32_t rate, frames, fade;
    };
    // For 44100 Hz: 2 * 44100 / 5 = 17640 frames, and 0.02 * 44100 = 882 frames of fade.
    for (const Case c : {Case{44100, 17640, 882}, Case{48000, 19200, 960}, Case{8000, 3200, 160}}) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(test_tone_frames(c.rate), c.frames);
        const std::vector<float> s = tone(0, c.rate);
        auto at = [&](size_t frame) { return s[frame * kTestChannels]; };
        EXPECT_EQ(at(0), 0.0f);
        EXPECT_EQ(at(c.frames - 1), 0.0f);
        // The envelope reaches full amplitude exactly at the end of the fade and holds it.
        float peak_in_fade = 0.0f;
        for (size_t j = 0; j < c.fade; ++j) {
            peak_in_fade = std::max(peak_in_fade, std::fabs(at(j)));
        }
        float peak_in_body = 0.0f;
        // Stops before frame frames - fade, whose distance to the end is fade - 1 and which is
        // thus the first one below full envelope.
        for (size_t j = c.fade; j < c.frames - c.fade; ++j) {
            peak_in_body = std::max(peak_in_body, std::fabs(at(j)));
        }
        EXPECT_LT(peak_in_fade, kToneAmplitude);
        EXPECT_NEAR(peak_in_body, kToneAmplitude, 1e-4);
        EXPECT_LE(peak_in_body, kToneAmplitude);
    }
}

TEST(TestTone, OnlyTheTestedChannelCarriesSoundAndTheLowChannelPlaysTheLowTone) {
    for (uint32_t channel = 0; channel < kTestChannels; ++channel) {
        SCOPED_TRACE(channel);
        const std::vector<float> s = tone(channel, 48000);
        for (size_t i = 0; i < s.size(); ++i) {
            if (i % kTestChannels != channel) {
                ASSERT_EQ(s[i], 0.0f) << "sample " << i;
            }
        }
        // 0.4 s of 520 Hz crosses zero upwards about 208 times; 70 Hz about 28 times.
        const int expected = channel == kLowFrequencyChannel ? 28 : 208;
        EXPECT_NEAR(upward_crossings(s, channel), expected, 1);
    }
}

TEST(TestTone, MatchesTheSinglePrecisionFormula) {
    const std::vector<float> s = tone(5, 48000);
    const uint32_t j = 5000;  // inside the body, past the fade
    // 3267.2563 is 2 * pi * 520 in single precision.
    const float expected = std::sin(static_cast<float>(j) * 3267.2563f / 48000.0f) * 0.035f;
    EXPECT_FLOAT_EQ(s[j * kTestChannels + 5], expected);
    // The fade lasts 960 frames at 48000 Hz, so the envelope here is 480 / 960 = 0.5.
    const uint32_t k = 480;  // half-way up the fade in
    const float faded = 0.5f * std::sin(static_cast<float>(k) * 3267.2563f / 48000.0f) * 0.035f;
    EXPECT_FLOAT_EQ(s[k * kTestChannels + 5], faded);
}

TEST(TestTone, ShortBuffersWriteWholeFramesOnly) {
    std::vector<float> s(7, 9.0f);
    fill_test_tone(s.data(), s.size(), 0, 48000);
    EXPECT_EQ(s, std::vector<float>(7, 9.0f));

    std::vector<float> t(kTestChannels + 3, 9.0f);
    fill_test_tone(t.data(), t.size(), 2, 48000);
    // A single frame is both first and last, so its envelope is 0 and even the tested channel is
    // silent.
    EXPECT_EQ(std::vector<float>(t.begin(), t.begin() + kTestChannels),
              std::vector<float>(kTestChannels, 0.0f));
    EXPECT_EQ(std::vector<float>(t.begin() + kTestChannels, t.end()), std::vector<float>(3, 9.0f));
}

}  // namespace
}  // namespace sonvexa::audio::speaker_test
