#include "audio/stereo/channel_mask.h"

#include <bit>
#include <cstddef>

namespace sonvexa::audio::stereo {

namespace {

// Left positions sit on the even bits of the balanced pairs: 0, 4, 6 and 9 (side left is odd,
// so the table is spelt out rather than computed).
constexpr ChannelMask LEFT_CHANNEL_MASK = (1u << 0) | (1u << 4) | (1u << 6) | (1u << 9);
constexpr ChannelMask RIGHT_CHANNEL_MASK = (1u << 1) | (1u << 5) | (1u << 7) | (1u << 10);
static_assert((LEFT_CHANNEL_MASK | RIGHT_CHANNEL_MASK) == BALANCED_CHANNEL_MASK);
static_assert((LEFT_CHANNEL_MASK & RIGHT_CHANNEL_MASK) == 0);

// Bits above side right, and the two front channels every accepted mask must carry.
constexpr ChannelMask UNKNOWN_POSITIONS = ~((1u << (HIGHEST_CHANNEL_BIT + 1)) - 1);
constexpr ChannelMask FRONT_PAIR = 0x3;

// The side whose level scales channel `bit`. REQUIRES: bit is in BALANCED_CHANNEL_MASK.
ChannelSide channel_side(int bit) {
    return (LEFT_CHANNEL_MASK >> bit) & 1u ? ChannelSide::left : ChannelSide::right;
}

}  // namespace

int channel_count(ChannelMask mask) {
    return std::popcount(mask);
}

bool is_balanceable_mask(ChannelMask mask, unsigned channels) {
    return static_cast<unsigned>(channel_count(mask)) == channels &&
           (mask & (UNKNOWN_POSITIONS | FRONT_PAIR)) == FRONT_PAIR;
}

SessionLevels balance_levels(ChannelMask mask, const SessionLevels& original, Levels levels) {
    SessionLevels result;
    result.reserve(original.size());
    std::size_t next = 0;
    for (int bit = 0; bit <= HIGHEST_CHANNEL_BIT && next < original.size(); ++bit) {
        if (((mask >> bit) & 1u) == 0) {
            continue;
        }
        float level = original[next++];
        if ((BALANCED_CHANNEL_MASK >> bit) & 1u) {
            const auto side = static_cast<std::size_t>(channel_side(bit));
            const float factor = static_cast<float>(levels[side]) / 100.0f;
            level *= factor;
        }
        result.push_back(level);
    }
    return result;
}

bool same_levels(const SessionLevels& a, const SessionLevels& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace sonvexa::audio::stereo
