/*
 * Compares the writers' output with exact JSON text, so field order, commas, nulls and the absence
 * of spaces are all fixed. One test covers whole replies and a single setting, the other the
 * escaping of strings. Expected texts are mostly raw literals, which keep JSON's quotation marks
 * and backslashes readable.
 */
#include "audio/json_writers.h"

#include <gtest/gtest.h>

namespace sonvexa::audio {
namespace {

TEST(JsonWriters, WriteEveryFieldInDeclaredOrderWithNullForNothing) {
    EndpointState speakers{true, true, 35, false, {100, 80}, std::nullopt};
    // Leaves every optional empty and the channel list bare, so that null and [] are seen side by
    // side: a list without items is not null.
    EndpointState microphone{false, false, std::nullopt, std::nullopt, {}, std::nullopt};
    struct Case {
        // Filled by calling the writers while the table is built; the loop below only compares.
        std::string written;
        std::string expected;
    } cases[] = {
        {write_audio_state_reply(AudioState{speakers, microphone}),
         R"({"speakers":{"active":true,"writable":true,"volume":35,"muted":false,"channels":[100,80],)"
         R"("surround":null},"microphone":{"active":false,"writable":false,"volume":null,"muted":null,)"
         R"("channels":[],"surround":null}})"},
        {write_audio_state_reply(AudioState{}), R"({"speakers":null,"microphone":null})"},
        {write_equalizer_json(Equalizer{false, {0, 0, 0, 3, 0, 0, 0, 0, -2, 0}}),
         R"({"enabled":false,"bands":[0,0,0,3,0,0,0,0,-2,0]})"},
        {write_effect_states_reply(
             {EffectState{Effect::bass,
                          true,
                          std::nullopt,
                          {{Parameter::bassLevel, 4}, {Parameter::bassCutoff, 150}}},
              EffectState{Effect::noiseReduction, std::nullopt, "Нет", {}}}),
         R"([{"effect":"bass","enabled":true,"unavailable":null,"settings":[{"parameter":"bassLevel","value":4},)"
         R"({"parameter":"bassCutoff","value":150}]},)"
         R"({"effect":"noiseReduction","enabled":null,"unavailable":"Нет","settings":[]}])"},
        {write_effect_states_reply({}), "[]"},
        {write_diagnostics_json(DiagnosticsReport{
             std::vector<HidCollection>{{12, 1, 256}, {65535, 0, 0}}, AudioState{}}),
         R"({"hid":{"Ok":[{"page":12,"usage":1,"revision":256},{"page":65535,"usage":0,"revision":0}]},)"
         R"("audio":{"Ok":{"speakers":null,"microphone":null}}})"},
        {write_diagnostics_json(DiagnosticsReport{std::string("нет HID"),
                                                  std::string("Unspecified error (0x80004005)")}),
         R"j({"hid":{"Err":"нет HID"},"audio":{"Err":"Unspecified error (0x80004005)"}})j"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.written, c.expected);
    }
    std::string setting;
    // This writer appends to a string it is given, so the test starts from an empty one. The value
    // is the smallest i32, whose sign and ten digits must all survive.
    write_setting_json(setting, Setting{Parameter::roomSize, -2147483647 - 1});
    EXPECT_EQ(setting, R"({"parameter":"roomSize","value":-2147483648})");
}

// The slash, the byte 0x7F and Cyrillic text must come through unchanged. The row with a NUL
// passes its length of 4, since a string built from the bare literal would end at that first byte.
TEST(JsonWriters, EscapeOnlyQuotesBackslashesAndControlCharacters) {
    struct Case {
        std::string text;
        std::string json;
    } cases[] = {
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"Допустимый диапазон от −20 до +20 дБ", "\"Допустимый диапазон от −20 до +20 дБ\""},
        {"", R"("")"},
    };
    for (const Case& c : cases) {
        // A fresh string per row, because the writer appends and would otherwise keep earlier
        // output.
        std::string out;
        write_json_string(out, c.text);
        EXPECT_EQ(out, c.json);
    }
}

}  // namespace
}  // namespace sonvexa::audio
