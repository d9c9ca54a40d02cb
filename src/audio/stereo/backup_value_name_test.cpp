#include "audio/stereo/backup_value_name.h"

#include <gtest/gtest.h>

namespace sonvexa::audio::stereo {
namespace {

TEST(SipHash, MatchesTheReferenceVectorOfSipHash24) {
    // The published test vector: key 00..0f, message 00..0e.
    std::uint8_t message[15];
    for (int i = 0; i < 15; ++i) {
        message[i] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(siphash(message, sizeof message, 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, 2, 4),
              0xa129ca6149be45e5ull);
}

// Expected names computed independently with another SipHash-1-3 implementation over the same
// byte stream (mask, length, UTF-16LE code units).
TEST(BackupValueName, IsTheSipHash13OfMaskLengthAndCodeUnits) {
    const std::u16string wasapi =
        u"{0.0.0.00000000}.{5f1d1a0e-3a8c-4a55-9e0b-2c1d7e4f9a11}|#%b"
        u"{A9EF3FD9-4240-455E-A4D5-F2B3301887B2}";
    struct Case {
        ChannelMask mask;
        std::u16string identifier;
        const char* name;
    } cases[] = {
        {0x3, u"ab", "28187cc94ed35cc5"},  {0x63F, u"ab", "1e1e93fb727d5ab6"},
        {0x3, u"", "e912129d0a1b5a6f"},    {0x63F, u"", "85a0960ccd0a9782"},
        {0x3, wasapi, "175e2d721394211c"}, {0x63F, wasapi, "38db93ccc013fe2a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backup_value_name(c.mask, c.identifier), c.name);
    }
}

TEST(BackupValueName, PadsWithZerosToSixteenDigits) {
    // Every name has 16 lower-case hex digits, whatever its leading nibbles.
    for (char16_t unit = 0; unit < 512; ++unit) {
        const std::string name = backup_value_name(3, std::u16string(1, unit));
        ASSERT_EQ(name.size(), 16u);
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

}  // namespace
}  // namespace sonvexa::audio::stereo
