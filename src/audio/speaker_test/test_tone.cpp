/*
 * Synthesises the tone in one pass over the frames, clearing the eight samples of each frame
 * before the tested one is overwritten.
 */
#include "audio/speaker_test/test_tone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sonvexa::audio::speaker_test {

void fill_test_tone(float* buffer, size_t sample_count, uint32_t channel, uint32_t rate) {
    const size_t frames = sample_count / kTestChannels;
    if (frames == 0) {
        return;
    }
    // Everything below is single precision on purpose: the tone is defined in 32-bit float.
    constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
    const float omega = kTwoPi * (channel == kLowFrequencyChannel ? kLowFrequencyToneHz : kToneHz);
    const float rate_f = static_cast<float>(rate);
    const float fade_frames = 0.02f * rate_f;

    for (size_t j = 0; j < frames; ++j) {
        float* frame = buffer + j * kTestChannels;
        std::fill(frame, frame + kTestChannels, 0.0f);
        if (channel >= kTestChannels) {
            continue;
        }
        // Distance to the nearer end of the tone, so that one formula serves both fades. At 48000
        // Hz a fade is 960 frames: edge 0 gives 0, edge 480 gives 0.5 and 960 or more gives 1.
        const float edge = static_cast<float>(std::min(j, frames - 1 - j));
        const float envelope = std::min(1.0f, edge / fade_frames);
        const float phase = static_cast<float>(j) * omega / rate_f;
        frame[channel] = envelope * std::sin(phase) * kToneAmplitude;
    }
}

}  // namespace sonvexa::audio::speaker_test
