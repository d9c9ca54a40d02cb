// RemixChannels and the azimuth wrapping shared by the panner and the virtualiser.
#include "remix_channels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "angle_math.h"
#include "effects_test_support.h"

namespace {

using effects_test::Planar;

// Channel c carries the constant 2^c, so every sum shows which channels went in.
Planar Tagged(size_t channels, size_t frames) {
    Planar p(channels, frames);
    for (size_t c = 0; c < channels; ++c) {
        // Powers of two up to 2^7 are exact in a float, and no two sets of them have the same sum.
        std::fill(p.data[c].begin(), p.data[c].end(), float(1 << c));
    }
    return p;
}

TEST(RemixChannels, FoldsFourSixAndEightChannelsIntoTheFirstTwo) {
    // C is 2.828, so eight channels give 91.828 on the left (1 + 2.828 + 8 + 16 + 64) and 172.828
    // on the right.
    const float C = 0.707f * 4;  // FC (channel 2) at 0.707
    struct Case {
        ULONG channels;
        float left, right;
    } cases[] = {
        {8, 1 + C + 8 + 16 + 64, 2 + C + 8 + 32 + 128},
        {6, 1 + C + 8 + 16, 2 + C + 8 + 32},
        {4, 1 - 4, 2 + 8},  // FL, FR, BL, BR
    };
    for (const Case& c : cases) {
        // The fold works in place, so each case needs a freshly tagged block.
        Planar p = Tagged(c.channels, 5);
        RemixChannels(p.ptrs.data(), c.channels, 5);
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_FLOAT_EQ(p.data[0][i], c.left) << c.channels;
            EXPECT_FLOAT_EQ(p.data[1][i], c.right) << c.channels;
        }
        // Channels from 2 up are only read by the fold and must still hold their tags.
        for (size_t ch = 2; ch < c.channels; ++ch) {
            EXPECT_EQ(p.data[ch][0], float(1 << ch));
        }
    }
}

TEST(RemixChannels, OtherChannelCountsLeaveTheDataUnchanged) {
    // Counts 1 and 2 have no extra channels to fold, while 3, 5 and 7 fall between the supported
    // layouts.
    for (ULONG n : {1u, 2u, 3u, 5u, 7u}) {
        Planar p = Tagged(n, 4);
        Planar before = p;
        RemixChannels(p.ptrs.data(), n, 4);
        EXPECT_EQ(p.data, before.data) << n;
    }
}

// Both ends of the range stay as they are: 180 and -180 are not mapped onto each other. 540 loses
// one turn and gives 180, -541 gains two and gives 179, and 3e9 leaves 120 after 8333333 turns.
// NaN, the infinity and the values of size 1e30 must give 0.
TEST(WrapAzimuth, WrapsAnyFloatIntoHalfATurnEitherWay) {
    struct Case {
        float in, out;
    } cases[] = {
        {200.0f, -160.0f},  {-200.0f, 160.0f},     {180.0f, 180.0f},
        {-180.0f, -180.0f}, {540.0f, 180.0f},      {-541.0f, 179.0f},
        {3e9f, 120.0f},     {0.5f, 0.5f},          {1e30f, 0.0f},
        {-1e30f, 0.0f},     {std::nanf(""), 0.0f}, {std::numeric_limits<float>::infinity(), 0.0f}};
    const auto start = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        EXPECT_EQ(WrapAzimuthDegrees(c.in), c.out) << c.in;
    }
    // The time limit rules out wrapping by repeated subtraction: taking 360 from 1e30 does not
    // change the float, so such a loop would not end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
