// Channel masks and the pure arithmetic of the stereo balance.
//
// A channel mask is the speaker-position mask of WAVEFORMATEXTENSIBLE. Session levels hold one
// volume scalar per set bit of the mask, lowest bit first. Nothing here touches Windows; every
// function is thread-safe.
#ifndef SRC_AUDIO_STEREO_CHANNEL_MASK_H_
#define SRC_AUDIO_STEREO_CHANNEL_MASK_H_

#include <array>
#include <cstdint>
#include <vector>

namespace sonvexa::audio::stereo {

using ChannelMask = std::uint32_t;

// The balance: element 0 is the left level, element 1 the right one, each 0 to 100 percent.
using Levels = std::array<std::uint8_t, 2>;
inline constexpr Levels NEUTRAL_LEVELS = {100, 100};

// One 32-bit volume scalar per set bit of a channel mask, in increasing bit order.
using SessionLevels = std::vector<float>;

// Speaker positions the balance scales: front, back, front-of-centre and side pairs. Front
// centre (bit 2), low frequency (bit 3) and back centre (bit 8) keep their levels.
inline constexpr ChannelMask BALANCED_CHANNEL_MASK = 0x6F3;

// The highest speaker position a mask may use (side right).
inline constexpr int HIGHEST_CHANNEL_BIT = 10;

enum class ChannelSide { left = 0, right = 1 };

// Number of set bits, that is the number of session levels the mask describes.
int channel_count(ChannelMask mask);

// True when a mix format with `channels` channels may be balanced with `mask`: front left and
// right present, no position above side right, and one bit per channel.
bool is_balanceable_mask(ChannelMask mask, unsigned channels);

// The levels a session gets from its unbalanced `original` levels under `levels`: each balanced
// position is multiplied by its side's level / 100 (in 32-bit floats, division first), every
// other one is copied. The result has one element per original element that the mask covers.
SessionLevels balance_levels(ChannelMask mask, const SessionLevels& original, Levels levels);

// Element-wise equality of 32-bit floats; lists of different lengths and NaNs are unequal.
bool same_levels(const SessionLevels& a, const SessionLevels& b);

}  // namespace sonvexa::audio::stereo

#endif  // SRC_AUDIO_STEREO_CHANNEL_MASK_H_
