// The speaker test's tone: one short sine burst on one channel of a 7.1 float frame, silence on
// the seven others, with linear fades so that it starts and ends at exactly zero.
#ifndef SRC_AUDIO_SPEAKER_TEST_TEST_TONE_H_
#define SRC_AUDIO_SPEAKER_TEST_TEST_TONE_H_

#include <cstddef>
#include <cstdint>

namespace sonvexa::audio::speaker_test {

// Samples per frame of the 7.1 mix format the test plays into.
inline constexpr uint32_t kTestChannels = 8;
// The channel that carries the low-frequency effects; it gets the low tone.
inline constexpr uint32_t kLowFrequencyChannel = 3;
inline constexpr float kToneHz = 520.0f;
inline constexpr float kLowFrequencyToneHz = 70.0f;
inline constexpr float kToneAmplitude = 0.035f;

// Frames in one tone at `rate` frames per second: 0.4 s, rounded down.
constexpr uint32_t test_tone_frames(uint32_t rate) {
    return static_cast<uint32_t>(uint64_t{2} * rate / 5);
}

// Fills buffer[0, sample_count) frame by frame: floor(sample_count / 8) frames of 8 interleaved
// float samples, all zero except sample `channel` of each frame, which carries the tone for that
// channel at `rate`, faded in and out over 0.02 * rate frames. Samples past the last whole frame
// are left as they are. A channel of 8 or above leaves every frame silent.
// REQUIRES: buffer holds sample_count floats; rate > 0.
void fill_test_tone(float* buffer, size_t sample_count, uint32_t channel, uint32_t rate);

}  // namespace sonvexa::audio::speaker_test

#endif  // SRC_AUDIO_SPEAKER_TEST_TEST_TONE_H_
