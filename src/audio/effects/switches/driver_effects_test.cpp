/*
 * Runs the driver effects command against a simulated station whose speakers and microphone are
 * seeded before each test. The tests change the simulated stores or make a call fail, run the
 * command, and compare the reply with the seeded states after adjusting the entries that should
 * differ. Because a reply alone cannot show what was written, several tests also look at the
 * logged store calls or at the stored value. The expected states are indexed by position, so they
 * depend on the order in which the command reads the effects.
 */
#include "audio/effects/switches/driver_effects.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sim/test_support.h>

#include "audio/effects/station_effects_test_support.h"
#include "audio/json_writers.h"

namespace sonvexa::audio::effects::switches {
namespace {

using sim::win32::PropertyValue;
using namespace effects::test_support;

constexpr char kNoStation[] = "Подключите станцию Varnel и включите аудиоустройство в Windows";
constexpr char kMicrophoneOff[] = "Включите обработку микрофона в панели Q-Varda";
constexpr char kOutsideScale[] = "Значение вне шкалы оригинального драйвера";

// This helper and the next keep the two shapes of a state apart: a readable effect has `enabled`
// and no message, an unreadable one has a message, no `enabled` and no settings.
EffectState available(Effect effect, bool enabled, std::vector<Setting> settings) {
    return EffectState{effect, enabled, std::nullopt, std::move(settings)};
}
EffectState unavailable(Effect effect, std::string message) {
    return EffectState{effect, std::nullopt, std::move(message), {}};
}

// The states of the seeded station.
std::vector<EffectState> seeded_states() {
    // Must match both the values that seed_effect_keys() installs and the order of the reply: 0
    // tolvane, 1 bass, 2 surround, 3 noise reduction. The settings inside an effect are ordered
    // too, with the cutoff second for bass.
    return {
        available(Effect::tolvane, false, {{Parameter::tolvaneLevel, 5}}),
        available(Effect::bass, true, {{Parameter::bassLevel, 4}, {Parameter::bassCutoff, 150}}),
        available(Effect::surround, false,
                  {{Parameter::roomSize, 1}, {Parameter::surroundMode, 0}}),
        available(Effect::noiseReduction, true, {}),
    };
}

class DriverEffectsTest : public sim::win32::WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        add_station_endpoints();
        seed_effect_keys();
        // Clears the log last, so that the call counts in a test cover the command and not the
        // preparation.
        sim::win32::clear_calls();
    }
};

TEST_F(DriverEffectsTest, WithoutAChangeNothingIsWrittenAndTheFourStatesAreRead) {
    Result<std::vector<EffectState>> states = apply_driver_effects(std::nullopt, std::nullopt);
    ASSERT_TRUE(IsOk(states));
    // Pins the exact JSON, including the field order, the null for a missing message and the empty
    // list for an effect without parameters.
    EXPECT_EQ(write_effect_states_reply(*states),
              R"([{"effect":"tolvane","enabled":false,"unavailable":null,)"
              R"("settings":[{"parameter":"tolvaneLevel","value":5}]},)"
              R"({"effect":"bass","enabled":true,"unavailable":null,)"
              R"("settings":[{"parameter":"bassLevel","value":4},)"
              R"({"parameter":"bassCutoff","value":150}]},)"
              R"({"effect":"surround","enabled":false,"unavailable":null,)"
              R"("settings":[{"parameter":"roomSize","value":1},)"
              R"({"parameter":"surroundMode","value":0}]},)"
              R"({"effect":"noiseReduction","enabled":true,"unavailable":null,"settings":[]}])");
    EXPECT_EQ(*states, seeded_states());
    EXPECT_EQ(effects_calls("SetValue"), 0u);
    EXPECT_EQ(effects_calls("Commit"), 0u);
}

TEST_F(DriverEffectsTest, AToggleSwitchesItsEffectAndTheReplyShowsIt) {
    Result<std::vector<EffectState>> states =
        apply_driver_effects(Toggle{Effect::surround, true}, std::nullopt);
    ASSERT_TRUE(IsOk(states));
    std::vector<EffectState> expected = seeded_states();
    expected[2].enabled = true;
    EXPECT_EQ(*states, expected);
    // Compares the whole list, so an additional write to another key would fail the test as well
    // as a wrong value.
    EXPECT_EQ(staged_writes(), std::vector<std::string>{
                                   write_detail(effect_row(Effect::surround).fmtid, 0, true, 1)});

    // Switching on what is already on writes nothing and still answers.
    sim::win32::clear_calls();
    // Bass is seeded as on, so the requested value equals the stored one.
    ASSERT_TRUE(IsOk(apply_driver_effects(Toggle{Effect::bass, true}, std::nullopt)));
    EXPECT_EQ(effects_calls("SetValue"), 0u);
}

TEST_F(DriverEffectsTest, ToggleAndSettingTogetherAreRefusedBeforeAnythingIsWritten) {
    EXPECT_TRUE(
        IsError(apply_driver_effects(Toggle{Effect::bass, false}, Setting{Parameter::bassLevel, 3}),
                E_INVALIDARG, "Передайте одно изменение эффекта"));
    // Counting reads is stricter than counting writes: the refusal must come before a store is
    // even looked at.
    EXPECT_EQ(effects_calls("GetValue"), 0u);
}

TEST_F(DriverEffectsTest, ASettingIsWrittenOnlyWithinTheDriversScale) {
    struct Case {
        Parameter parameter;
        int32_t value;
        bool accepted;
    };
    // Levels are tried at both ends and one step outside, for example 10 and 11. The cutoff is a
    // set of values and not a range: 150 and 400 pass, while 250, which lies between them, is
    // refused.
    const Case cases[] = {
        {Parameter::tolvaneLevel, 10, true},  {Parameter::tolvaneLevel, 11, false},
        {Parameter::tolvaneLevel, -1, false}, {Parameter::tolvaneLevel, 0, true},
        {Parameter::bassLevel, 10, true},     {Parameter::bassLevel, 11, false},
        {Parameter::bassCutoff, 150, true},   {Parameter::bassCutoff, 400, true},
        {Parameter::bassCutoff, 250, false},  {Parameter::bassCutoff, 0, false},
        {Parameter::bassCutoff, -5, false},   {Parameter::roomSize, 2, true},
        {Parameter::roomSize, 3, false},      {Parameter::surroundMode, 1, true},
        {Parameter::surroundMode, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << name_of(c.parameter) << " " << c.value);
        // Seeds again for each case, so that a value written by an earlier case cannot satisfy a
        // later one.
        seed_effect_keys();
        sim::win32::clear_calls();
        const ParameterRow& row = parameter_row(c.parameter);
        Result<std::vector<EffectState>> states =
            apply_driver_effects(std::nullopt, Setting{c.parameter, c.value});
        if (c.accepted) {
            ASSERT_TRUE(IsOk(states));
            // Checks the stored value and not the number of writes, because a cutoff of 150 is
            // already what the seed holds and needs no write.
            EXPECT_EQ(store_of(row.effect)->get(key_of(row.effect, row.pid)),
                      PropertyValue::uint32(static_cast<uint32_t>(c.value)));
        } else {
            EXPECT_TRUE(IsError(states, E_INVALIDARG, kOutsideScale));
            EXPECT_EQ(effects_calls("SetValue"), 0u);
        }
    }
}

TEST_F(DriverEffectsTest, WithoutTheStationEveryEffectIsUnavailableAndAToggleFails) {
    // With both endpoints gone, the read still succeeds as a whole and the failure moves into each
    // state; a toggle has no such place for it and returns the same text as an error.
    sim::win32::remove_endpoint(kSpeakersId);
    sim::win32::remove_endpoint(kMicrophoneId);
    Result<std::vector<EffectState>> states = apply_driver_effects(std::nullopt, std::nullopt);
    ASSERT_TRUE(IsOk(states));
    EXPECT_EQ(*states, (std::vector<EffectState>{
                           unavailable(Effect::tolvane, kNoStation),
                           unavailable(Effect::bass, kNoStation),
                           unavailable(Effect::surround, kNoStation),
                           unavailable(Effect::noiseReduction, kNoStation),
                       }));
    // An unreadable effect must give null for `enabled`, since false would claim that it is
    // switched off.
    EXPECT_EQ(write_effect_states_reply({(*states)[0]}),
              R"([{"effect":"tolvane","enabled":null,"unavailable":")" + std::string(kNoStation) +
                  R"(","settings":[]}])");
    EXPECT_TRUE(IsError(apply_driver_effects(Toggle{Effect::tolvane, true}, std::nullopt),
                        E_INVALIDARG, kNoStation));
}

TEST_F(DriverEffectsTest, MicrophoneProcessingOffLeavesOnlyNoiseReductionUnavailable) {
    // The master key is separate from the effect's own switch. At 0 it makes noise reduction
    // unavailable instead of merely off, and even a request to switch it off is then refused.
    store_of(Effect::noiseReduction)
        ->set(key_of(Effect::noiseReduction, kMasterKeyPid), PropertyValue::uint32(0));
    Result<std::vector<EffectState>> states = apply_driver_effects(std::nullopt, std::nullopt);
    ASSERT_TRUE(IsOk(states));
    std::vector<EffectState> expected = seeded_states();
    expected[3] = unavailable(Effect::noiseReduction, kMicrophoneOff);
    EXPECT_EQ(*states, expected);
    EXPECT_TRUE(IsError(apply_driver_effects(Toggle{Effect::noiseReduction, false}, std::nullopt),
                        E_INVALIDARG, kMicrophoneOff));
}

TEST_F(DriverEffectsTest, StoredParametersAreReportedAsStoredAndUnreadableOnesLeftOut) {
    // None of these three can come from a setting the command accepts: 250 is off the scale,
    // 0x80000000 has the top bit set and reads as INT32_MIN, and the room size key is missing
    // altogether.
    store_of(Effect::bass)->set(key_of(Effect::bass, 8), PropertyValue::uint32(250));
    store_of(Effect::tolvane)->set(key_of(Effect::tolvane, 1), PropertyValue::uint32(0x80000000u));
    store_of(Effect::surround)->erase(key_of(Effect::surround, 2));
    Result<std::vector<EffectState>> states = apply_driver_effects(std::nullopt, std::nullopt);
    ASSERT_TRUE(IsOk(states));
    std::vector<EffectState> expected = seeded_states();
    expected[0].settings = {{Parameter::tolvaneLevel, INT32_MIN}};
    expected[1].settings[1].value = 250;
    // The missing room size drops out, which moves the mode to the first place; the effect itself
    // stays available.
    expected[2].settings = {{Parameter::surroundMode, 0}};
    EXPECT_EQ(*states, expected);
}

TEST_F(DriverEffectsTest, AWindowsFailureWithoutTextGivesAnEmptyUnavailableText) {
    const HRESULT kNoText = static_cast<HRESULT>(0x8889FFF0);
    // The read opens one store per effect in reply order, so the third opening belongs to
    // surround.
    sim::win32::fail_call("IAudioSystemEffectsPropertyStore::OpenUserPropertyStore", kNoText, 3);
    Result<std::vector<EffectState>> states = apply_driver_effects(std::nullopt, std::nullopt);
    ASSERT_TRUE(IsOk(states));
    std::vector<EffectState> expected = seeded_states();
    // The message is present but empty, which is not the same as no message: the effect still
    // counts as unavailable.
    expected[2] = unavailable(Effect::surround, "");
    EXPECT_EQ(*states, expected);
}

TEST_F(DriverEffectsTest, AWriteThatSucceededStaysWhenItsEffectThenReadsAsUnavailable) {
    // The reply's read of bass is the fourth store opened: the write's two, then tolvane's.
    sim::win32::fail_call("IAudioSystemEffectsPropertyStore::OpenUserPropertyStore", E_ACCESSDENIED,
                          4);
    Result<std::vector<EffectState>> states =
        apply_driver_effects(std::nullopt, Setting{Parameter::bassLevel, 9});
    ASSERT_TRUE(IsOk(states));
    // The command succeeds although bass cannot be read back, so a caller has to look at the state
    // of the effect and not just at the result.
    EXPECT_EQ((*states)[1].enabled, std::nullopt);
    EXPECT_NE((*states)[1].unavailable, std::nullopt);
    // Read straight from the simulated store, since the reply no longer carries the level.
    EXPECT_EQ(store_of(Effect::bass)->get(key_of(Effect::bass, 7)), PropertyValue::uint32(9));
}

TEST_F(DriverEffectsTest, ACommandOnAThreadInASingleThreadedApartmentFailsBeforeAnything) {
    // Expects S_OK exactly, as S_FALSE would mean that the thread had already been initialised.
    // The apartment model of a thread cannot be changed afterwards, hence RPC_E_CHANGED_MODE
    // below.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // The COM failure comes before the refusal of two changes at once.
    EXPECT_TRUE(
        HasCode(apply_driver_effects(Toggle{Effect::bass, false}, Setting{Parameter::bassLevel, 3}),
                RPC_E_CHANGED_MODE));
    // Balances the one successful initialisation above; the refused one must not be balanced.
    CoUninitialize();
}

}  // namespace
}  // namespace sonvexa::audio::effects::switches
