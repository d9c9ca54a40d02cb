// The device commands through the dispatcher against the simulated station: their replies, the
// readers' refusals and the operations' own refusals.
#include <gmock/gmock.h>

#include <sim/clock.h>

#include "audio/diagnostics.h"
#include "audio/effects/equalizer.h"
#include "audio/effects/switches/driver_effects.h"
#include "audio/json_writers.h"
#include "shell_harness.h"

namespace sonvexa::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sends device commands as the page would and compares the answers with fixed texts or with what
// the audio functions return directly. A request can be refused at two stages: the argument
// readers reject a missing key or a wrong type, and the audio operation then rejects well-formed
// values it does not accept. SetUp loads the default simulated devices, which supply the starting
// levels, and the harness supplies the program's real command table.
class StationCommandsTest : public ShellTest {
  public:
    void SetUp() override {
        sim::win32::reset_to_default_world();
        sim::win32::set_auto_advance(true);  // the speaker test waits on the layer's clock
    }
};

TEST_F(StationCommandsTest, SetAudioReadsTargetThenChangeAndChangesOnlyTheTargetedEndpoint) {
    auto p = start_ready();
    EXPECT_EQ(rejection_text(invoke(*p, "set_audio", nlohmann::json{{"target", "speakers"}})),
              webview::missing_key_text("set_audio", "change"));
    // The empty last argument yields just the common start of the message, so the reader's own
    // detail after it is left open.
    EXPECT_THAT(
        rejection_text(invoke(*p, "set_audio",
                              nlohmann::json{{"target", "left"}, {"change", "resetBalance"}})),
        StartsWith(webview::invalid_arg_text("set_audio", "target", "")));
    // 150 is a well-formed number and passes the reader; the refusal comes from the operation's
    // range check.
    EXPECT_EQ(rejection_text(
                  invoke(*p, "set_audio",
                         nlohmann::json{{"target", "speakers"}, {"change", {{"volume", 150}}}})),
              "Допустимый уровень от 0 до 100% (0x80070057)");

    auto reply = invoke(*p, "set_audio",
                        nlohmann::json{{"target", "microphone"}, {"change", {{"volume", 30}}}});
    ASSERT_TRUE(reply.resolved) << reply.json;
    auto state = nlohmann::json::parse(reply.json);
    // The reply describes both endpoints although one was changed. The speakers' 35 also shows
    // that the refused 150 left no trace.
    EXPECT_EQ(state["microphone"]["volume"], 30);
    EXPECT_EQ(state["speakers"]["volume"], 35);  // read only
    EXPECT_EQ(quit(*p), 0);
}

TEST_F(StationCommandsTest, DiagnosticsIgnoresItsArguments) {
    auto p = start_ready();
    // Computed from the same simulated devices instead of written out, so the test keeps holding
    // when the default world changes.
    const std::string expected = audio::write_diagnostics_json(audio::probe_diagnostics());
    // An object, a bare string and a raw byte that is not JSON must all give the same reply, which
    // a command that parsed its arguments could not do.
    for (const webview::Payload& args :
         {webview::Payload(nlohmann::json::object()), webview::Payload(nlohmann::json("x")),
          webview::Payload(std::vector<std::uint8_t>{0xFF})}) {
        auto reply = invoke(*p, "diagnostics", args);
        EXPECT_TRUE(reply.resolved) << reply.json;
        EXPECT_EQ(reply.json, expected);
    }
    EXPECT_EQ(quit(*p), 0);
}

TEST_F(StationCommandsTest, EqualizerWithoutAnEditReadsTheEqualizer) {
    auto p = start_ready();
    const std::string expected =
        audio::write_equalizer_json(audio::effects::edit_equalizer(std::nullopt).value());
    // A missing key and an explicit null both have to reach the operation as "no edit", which
    // makes the call a plain read.
    for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"edit", nullptr}}}) {
        auto reply = invoke(*p, "equalizer", args);
        EXPECT_TRUE(reply.resolved) << reply.json;
        EXPECT_EQ(reply.json, expected);
    }
    // A string stands where an object is expected, and the message must name the type the reader
    // wanted.
    EXPECT_THAT(rejection_text(invoke(*p, "equalizer", nlohmann::json{{"edit", "flat"}})),
                AllOf(StartsWith(webview::invalid_arg_text("equalizer", "edit", "")),
                      HasSubstr("struct Edit")));
    EXPECT_EQ(quit(*p), 0);
}

TEST_F(StationCommandsTest, DriverEffectsReadsTheFourEffectsAndPassesBothChangesOn) {
    auto p = start_ready();
    const std::string expected = audio::write_effect_states_reply(
        audio::effects::switches::apply_driver_effects(std::nullopt, std::nullopt).value());
    for (const auto& args :
         {nlohmann::json::object(), nlohmann::json{{"toggle", nullptr}, {"setting", nullptr}}}) {
        auto reply = invoke(*p, "driver_effects", args);
        EXPECT_TRUE(reply.resolved) << reply.json;
        EXPECT_EQ(reply.json, expected);
        // The expected text comes from the same writer, so an effect missing there would be
        // missing on both sides; the separate count catches that.
        EXPECT_EQ(nlohmann::json::parse(reply.json).size(), 4u);
    }
    // Both changes are well-formed, so the readers let them through. The refusal of the pair
    // proves that both reached the operation, since dropping one would have left a single change.
    auto both = invoke(*p, "driver_effects",
                       nlohmann::json{{"toggle", {{"effect", "bass"}, {"enabled", true}}},
                                      {"setting", {{"parameter", "bassLevel"}, {"value", 3}}}});
    EXPECT_EQ(rejection_text(both), "Передайте одно изменение эффекта (0x80070057)");
    EXPECT_THAT(rejection_text(invoke(*p, "driver_effects", nlohmann::json{{"toggle", "bass"}})),
                HasSubstr("struct Toggle"));
    EXPECT_EQ(quit(*p), 0);
}

TEST_F(StationCommandsTest, SpeakerTestChannelIsReadAsUnsigned64AndItsRangeEnforcedByTheTest) {
    auto p = start_ready();
    EXPECT_EQ(rejection_text(invoke(*p, "play_speaker_test", nlohmann::json::object())),
              webview::missing_key_text("play_speaker_test", "channel"));
    // The reader goes by JSON type, not by numeric value: -1 is negative, 2.0 is a floating-point
    // number although it is whole, and "2" is a string.
    for (const auto& bad : {nlohmann::json(-1), nlohmann::json(2.0), nlohmann::json("2")}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THAT(
            rejection_text(invoke(*p, "play_speaker_test", nlohmann::json{{"channel", bad}})),
            StartsWith(webview::invalid_arg_text("play_speaker_test", "channel", "")));
    }
    // 8 is a valid unsigned number, so it passes the reader and is refused by the speaker test
    // itself, with a different text.
    EXPECT_EQ(rejection_text(invoke(*p, "play_speaker_test", nlohmann::json{{"channel", 8}})),
              "Неизвестный канал теста (0x80004005)");
    auto played = invoke(*p, "play_speaker_test", nlohmann::json{{"channel", 0}});
    EXPECT_TRUE(played.resolved) << played.json;
    // A finished test has nothing to report, so its success is a JSON null.
    EXPECT_EQ(played.json, "null");
    EXPECT_EQ(quit(*p), 0);
}

}  // namespace
}  // namespace sonvexa::testing
