// The default world the program runs against: the station's effects, equalizer and speaker test
// work on it as a user would use them, one command after another.
#include <gtest/gtest.h>
#include <sim/win32.h>

#include "audio/effects/equalizer.h"
#include "audio/effects/switches/driver_effects.h"
#include "audio/json_writers.h"
#include "audio/speaker_test/speaker_test_player.h"

namespace sonvexa::audio {
namespace {

TEST(StationEffectsScenario, TheDefaultStationsEffectsEqualizerAndSpeakerTestWork) {
    sim::win32::reset_to_default_world();
    sim::win32::set_auto_advance(true);  // the speaker test's sleeps move the virtual clock

    Result<std::vector<EffectState>> effects =
        effects::switches::apply_driver_effects(Toggle{Effect::surround, true}, std::nullopt);
    ASSERT_TRUE(effects.ok()) << effects.error().text();
    EXPECT_EQ(write_effect_states_reply(*effects),
              R"([{"effect":"tolvane","enabled":false,"unavailable":null,)"
              R"("settings":[{"parameter":"tolvaneLevel","value":5}]},)"
              R"({"effect":"bass","enabled":true,"unavailable":null,)"
              R"("settings":[{"parameter":"bassLevel","value":4},)"
              R"({"parameter":"bassCutoff","value":150}]},)"
              R"({"effect":"surround","enabled":true,"unavailable":null,)"
              R"("settings":[{"parameter":"roomSize","value":1},)"
              R"({"parameter":"surroundMode","value":0}]},)"
              R"({"effect":"noiseReduction","enabled":true,"unavailable":null,"settings":[]}])");

    Result<Equalizer> flat = effects::edit_equalizer(std::nullopt);
    ASSERT_TRUE(flat.ok()) << flat.error().text();
    Equalizer boosted{true, {6, 4, 2}};
    Result<Equalizer> edited = effects::edit_equalizer(Edit{*flat, boosted});
    ASSERT_TRUE(edited.ok()) << edited.error().text();
    EXPECT_EQ(write_equalizer_json(*effects::edit_equalizer(std::nullopt)),
              R"({"enabled":true,"bands":[6,4,2,0,0,0,0,0,0,0]})");
    // The page's view is now stale: a second edit from the old state is a conflict.
    Result<Equalizer> stale = effects::edit_equalizer(Edit{*flat, Equalizer{}});
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error().text(),
              "Настройки изменились в другой программе. Обновите значения. (0x80070057)");

    // The default station is set up for 7.1 in Windows.
    Result<Done> played = speaker_test::run_speaker_test(7);
    EXPECT_TRUE(played.ok()) << played.error().text();

    EXPECT_EQ(sim::win32::leak_report(), "");
}

}  // namespace
}  // namespace sonvexa::audio
