/*
 * Checks the balance arithmetic on plain values: which elements of a level list are scaled for a
 * given mask, in what order the float operations run, which masks are accepted, and how lists
 * compare.
 */
#include "audio/stereo/channel_mask.h"

#include <gtest/gtest.h>

#include <limits>

namespace sonvexa::audio::stereo {
namespace {

TEST(BalanceLevels, ScalesOnlyTheSidePositionsOfTheMask) {
    // Mask 0x63F sets bits 0 to 5, 9 and 10, so elements 6 and 7 are the side pair. With {50, 100}
    // the left elements 0, 4 and 6 drop to 0.5.
    const SessionLevels ones8(8, 1.0f);
    struct Case {
        ChannelMask mask;
        SessionLevels original;
        Levels levels;
        SessionLevels expected;
    } cases[] = {
        {0x3, {1.0f, 1.0f}, {40, 100}, {0.4f, 1.0f}},
        {0x3, {1.0f, 1.0f}, {100, 40}, {1.0f, 0.4f}},
        {0x3, {0.5f, 0.8f}, {0, 100}, {0.0f, 0.8f}},
        // 7.1 with side speakers: centre and low frequency keep their levels.
        {0x63F, ones8, {50, 100}, {0.5f, 1.0f, 1.0f, 1.0f, 0.5f, 1.0f, 0.5f, 1.0f}},
        {0x63F, ones8, {100, 25}, {1.0f, 0.25f, 1.0f, 1.0f, 1.0f, 0.25f, 1.0f, 0.25f}},
        // 5.1 with back speakers.
        {0x3F, SessionLevels(6, 1.0f), {50, 50}, {0.5f, 0.5f, 1.0f, 1.0f, 0.5f, 0.5f}},
        // Front-of-centre pair and back centre.
        {0x1C3, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, {20, 60}, {0.2f, 0.6f, 0.2f, 0.6f, 1.0f}},
        // Fewer levels than bits: one result per level given.
        {0x63F, {1.0f, 1.0f, 1.0f}, {50, 50}, {0.5f, 0.5f, 1.0f}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(balance_levels(c.mask, c.original, c.levels), c.expected)
            << "mask " << std::hex << c.mask;
    }
}

TEST(BalanceLevels, DividesBeforeMultiplyingInSinglePrecision) {
    // 0.1 at 99 % comes out differently when multiplied first.
    volatile float original = 0.1f;
    // Volatile makes the program load both operands at run time, so the expected value is not
    // folded in advance.
    volatile float level = 99.0f;
    const float expected = original * (level / 100.0f);
    // Proves that the chosen numbers tell the two orders apart; if they gave equal results, the
    // next check would pass either way.
    ASSERT_NE(expected, (original * level) / 100.0f);
    EXPECT_EQ(balance_levels(0x3, {original, original}, {99, 100})[0], expected);
}

// 0x803 has three bits for three channels but uses bit 11, and 0x6 has two bits but lacks front
// left, so a matching count alone is not enough.
TEST(BalanceableMask, NeedsTheFrontPairNoUnknownPositionAndOneBitPerChannel) {
    struct Case {
        ChannelMask mask;
        unsigned channels;
        bool accepted;
    } cases[] = {
        {0x3, 2, true},    {0x63F, 8, true},       {0x3F, 6, true}, {0x7FF, 11, true},
        {0x4, 1, false},   {0x1, 1, false},        {0x2, 1, false}, {0x6, 2, false},
        {0x803, 3, false}, {0x80000003, 3, false}, {0x3, 3, false}, {0x63F, 6, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_balanceable_mask(c.mask, c.channels), c.accepted)
            << "mask " << std::hex << c.mask << " channels " << std::dec << c.channels;
    }
}

TEST(SameLevels, TreatsNanAndLengthAsDifferences) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(same_levels({0.5f, 1.0f}, {0.5f, 1.0f}));
    EXPECT_FALSE(same_levels({0.5f}, {0.5f, 1.0f}));
    EXPECT_FALSE(same_levels({nan}, {nan}));
    // Zeros of opposite sign compare equal under ==, though their bits differ.
    EXPECT_TRUE(same_levels({0.0f}, {-0.0f}));
}

}  // namespace
}  // namespace sonvexa::audio::stereo
