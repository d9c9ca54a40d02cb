/*
 * Checks the backup's JSON text from both sides: the exact characters the writer produces, and
 * which texts the reader takes or refuses. The two meet in a round trip that sends many floats
 * through `serialize_backup` and `deserialize_backup` and compares them bit by bit. The exact
 * forms matter because the text is kept in the registry, where a later run has to read it back.
 */
#include "audio/stereo/backup.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string_view>

namespace sonvexa::audio::stereo {
namespace {

using namespace std::string_view_literals;

// Starts from an empty string because `append_level_json` only appends; the result is then the
// text of this one level.
std::string level_json(float level) {
    std::string out;
    append_level_json(out, level);
    return out;
}

TEST(BackupJson, WritesTheCompactFormWithOriginalFirst) {
    EXPECT_EQ(serialize_backup({{1.0f, 0.75f}, {0.5f, 0.75f}}),
              R"({"original":[1.0,0.75],"applied":[0.5,0.75]})");
    EXPECT_EQ(serialize_backup({{}, {}}), R"({"original":[],"applied":[]})");
}

TEST(BackupJson, WritesLevelsAsShortestPlainDecimalsOrExponents) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float level;
        const char* text;
    } cases[] = {
        {1.0f, "1.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {0.5f, "0.5"},
        {0.1f, "0.1"},
        {0.4f, "0.4"},
        {0.000001f, "0.000001"},
        {0.0000015f, "0.0000015"},
        {0.00000099f, "9.9e-7"},
        {1.5e-7f, "1.5e-7"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {123.25f, "123.25"},
        {16777216.0f, "16777216.0"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {inf, "null"},
        {-inf, "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(level_json(c.level), c.text);
    }
}

// The generator has a fixed seed, so a failing level turns up again on the next run.
TEST(BackupJson, EveryWrittenLevelReadsBackAsTheSameFloat) {
    std::mt19937 random(7);
    std::vector<float> levels;
    for (int i = 0; i < 20000; ++i) {
        // Raw 32-bit patterns reach every exponent, both signs and the subnormals, which evenly
        // spread values would hardly touch. Patterns that give an infinity or a NaN are left out,
        // as they are written as null and the reader refuses null.
        const float level = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        if (std::isfinite(level)) {
            levels.push_back(level);
        }
    }
    // Adds the 1001 levels 0.000, 0.001 and so on up to 1.000, the range in which a stored
    // original level has to lie.
    for (int step = 0; step <= 1000; ++step) {
        levels.push_back(static_cast<float>(step) / 1000.0f);
    }
    for (float level : levels) {
        const BackupParse parsed = deserialize_backup(*serialize_backup({{level}, {level}}));
        // ASSERT rather than EXPECT, since the next statement dereferences `backup` and must not
        // run when it is empty.
        ASSERT_TRUE(parsed.backup) << parsed.error;
        // Comparing bits tells -0.0 from 0.0, which == would treat as equal.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(parsed.backup->original[0]),
                  std::bit_cast<std::uint32_t>(level))
            << level_json(level);
    }
}

// All of these texts describe the same record. In the second one the inner "original" belongs to
// the skipped value of "note", so it must not count as a duplicate key. The fourth mixes number
// spellings: 75e-2 and 0.750 both have to give 0.75f.
TEST(BackupJson, ReadsTheAcceptedForms) {
    const Backup expected{{1.0f, 0.75f}, {0.5f, 0.75f}};
    const char* accepted[] = {
        R"({"original":[1.0,0.75],"applied":[0.5,0.75]})",
        R"({"applied":[0.5,0.75],"note":{"x":[1,{"original":2}]},"original":[1,0.75]})",
        R"([[1.0,0.75],[0.5,0.75]])",
        " \t\r\n{\"original\" : [ 1e0 , 75e-2 ], \"applied\":[5E-1,0.750]}\n ",
        R"({"extra":null,"original":[1,0.75],"applied":[0.5,0.75],"more":"x"})",
    };
    for (const char* text : accepted) {
        const BackupParse parsed = deserialize_backup(text);
        ASSERT_TRUE(parsed.backup) << text << ": " << parsed.error;
        EXPECT_EQ(parsed.backup->original, expected.original) << text;
        EXPECT_EQ(parsed.backup->applied, expected.applied) << text;
    }
}

// The other numbers leave the normal range: 1e-50 and its long decimal spelling underflow to 0,
// -1e50 becomes minus infinity, and 18446744073709551616 is 2^64, one more than an unsigned 64-bit
// integer can hold.
TEST(BackupJson, RoundsEachNumberOnceToSinglePrecision) {
    // Just above the midpoint between 1.0f and the next float: through a double it would land
    // on the midpoint and round to even (1.0f); read directly it rounds up.
    const BackupParse parsed = deserialize_backup(
        R"({"original":[1.0000000596046447753906250000001,1e-50,-1e50,18446744073709551616,)"
        R"(0.00000000000000000000000000000000000000000000000001],"applied":[]})");
    ASSERT_TRUE(parsed.backup) << parsed.error;
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(parsed.backup->original, (SessionLevels{std::nextafter(1.0f, 2.0f), 0.0f, -inf,
                                                      18446744073709551616.0f, 0.0f}));
}

// The list is made of string views so that the entry with an inner NUL keeps its full length; as a
// plain C string it would end at the NUL and look like a valid record. Note that 1e400 is refused,
// although 1e50 is accepted and reads as infinity.
TEST(BackupJson, RefusesEverythingElse) {
    const std::string_view refused[] = {
        R"({"original":[1.0]})",
        R"({"applied":[1.0]})",
        R"({"original":[1.0],"original":[1.0],"applied":[1.0]})",
        R"({"original":[1.0],"applied":[1.0],"applied":[1.0]})",
        R"({"original":[null],"applied":[1.0]})",
        R"({"original":["1.0"],"applied":[1.0]})",
        R"({"original":[[1.0]],"applied":[1.0]})",
        R"({"original":1.0,"applied":[1.0]})",
        R"({"original":{},"applied":[1.0]})",
        R"({"original":null,"applied":[1.0]})",
        R"([[1.0]])",
        R"([[1.0],[1.0],[1.0]])",
        R"([])",
        R"([[1.0],1.0])",
        R"([[1.0],{}])",
        R"(null)",
        R"(1.0)",
        R"("text")",
        R"(true)",
        R"({"original":[1.0],"applied":[1.0]} {})",
        R"({"original":[1.0],"applied":[1.0]},)",
        R"({"original":[1.0,],"applied":[1.0]})",
        R"({"original":[NaN],"applied":[1.0]})",
        R"({"original":[1e400],"applied":[1.0]})",
        "\v{\"original\":[1.0],\"applied\":[1.0]}",
        // A byte-order mark is no JSON white space.
        "\xEF\xBB\xBF{\"original\":[1.0],\"applied\":[1.0]}",
        // Nor is a NUL, and nothing after one is ignored.
        "{\"original\":[1.0],\"applied\":[1.0]}\0garbage"sv,
        R"({"original":[1.0],"applied":[1.0])",
        "",
    };
    // Both halves of the result are checked, because a failure has to leave `backup` empty and
    // also give a text.
    for (std::string_view text : refused) {
        const BackupParse parsed = deserialize_backup(text);
        EXPECT_FALSE(parsed.backup) << text;
        EXPECT_FALSE(parsed.error.empty()) << text;
    }
}

// Looks for fragments only, so the rest of the failure text may change. A missing key has to be
// mentioned by its name.
TEST(BackupJson, NamesTheExpectedRecordInItsFailure) {
    EXPECT_NE(deserialize_backup("null").error.find("struct Backup"), std::string::npos);
    EXPECT_NE(deserialize_backup("[[1.0]]").error.find("struct Backup with 2 elements"),
              std::string::npos);
    EXPECT_NE(deserialize_backup(R"({"original":[]})").error.find("applied"), std::string::npos);
}

}  // namespace
}  // namespace sonvexa::audio::stereo
