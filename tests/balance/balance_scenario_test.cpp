// The balance engine end to end: set_balance and reset_balance drive the real mixer thread over
// the simulated speakers, sessions and registry; the one-second re-apply runs on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/testing/result_matchers.h"
#include "audio/stereo/mixer.h"
#include "audio/stereo/testing/station.h"

namespace sonvexa::audio::stereo {
namespace {

using namespace testing;
using test_support::HasCode;
using test_support::IsError;
using test_support::IsOk;

// Session identifiers as Windows forms them: one per application, shared by its instances.
const std::u16string kPlayer =
    u"{0.0.0.00000000}.{6e0a4c4f-0001-4b1e-9d0c-speakers}|\\Device\\HarddiskVolume3\\Apps\\"
    u"player.exe%b{00000000-0000-0000-0000-000000000000}";
const std::u16string kChat = u"{0.0.0.00000000}.{6e0a4c4f-0001-4b1e-9d0c-speakers}|chat.exe";

Levels levels(std::uint8_t left, std::uint8_t right) {
    return {left, right};
}

// Mixer threads started so far: each enters COM once on its own thread.
std::size_t mixer_starts() {
    return sim::win32::call_count("CoInitializeEx") - 1;
}

class BalanceScenario : public StationTest {};

TEST_F(BalanceScenario, BalancesStereoSessionsAndResetPutsThemBack) {
    add_speakers();
    add_session(u"player#1", kPlayer, {1.0f, 1.0f});
    add_session(u"chat#1", kChat, {0.5f, 0.8f});

    EXPECT_TRUE(IsOk(set_balance(BalanceChannel{0, 40})));
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{0.4f, 1.0f}));
    EXPECT_EQ(levels_of(u"chat#1"), (std::vector<float>{0.5f * 0.4f, 0.8f}));
    EXPECT_EQ(read_balance_levels(), levels(40, 100));
    // The value name is the SipHash-1-3 of mask and session identifier (computed elsewhere).
    EXPECT_EQ(sim::win32::registry::get_string(HKEY_CURRENT_USER, u"SOFTWARE\\Sonvexa\\Balance",
                                               u"1d9590f12feb90c8"),
              u"{\"original\":[1.0,1.0],\"applied\":[0.4,1.0]}");

    EXPECT_TRUE(IsOk(set_balance(BalanceChannel{1, 40})));
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{0.4f, 0.4f}));
    EXPECT_TRUE(IsOk(set_balance(BalanceChannel{0, 100})));
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{1.0f, 0.4f}));
    EXPECT_EQ(backup_of(kStereo, kPlayer), u"{\"original\":[1.0,1.0],\"applied\":[1.0,0.4]}");
    EXPECT_EQ(mixer_starts(), 1u);

    // Back to 100/100 is a reset: every session gets its own levels, the values go, the thread
    // ends, and the next change starts a new one.
    EXPECT_TRUE(IsOk(set_balance(BalanceChannel{1, 100})));
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{1.0f, 1.0f}));
    EXPECT_EQ(levels_of(u"chat#1"), (std::vector<float>{0.5f, 0.8f}));
    EXPECT_EQ(read_balance_levels(), NEUTRAL_LEVELS);
    EXPECT_TRUE(sim::win32::registry::value_names(HKEY_CURRENT_USER, BALANCE_BACKUP_KEY).empty());
    EXPECT_TRUE(IsOk(set_balance(BalanceChannel{0, 70})));
    EXPECT_EQ(mixer_starts(), 2u);
    EXPECT_TRUE(IsOk(reset_balance()));
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{1.0f, 1.0f}));
    EXPECT_EQ(read_balance_levels(), NEUTRAL_LEVELS);
}

TEST_F(BalanceScenario, ScalesOnlyTheSidePositionsOfA71Session) {
    add_speakers(kSurround71);
    add_session(u"movie#1", kPlayer, std::vector<float>(8, 1.0f));
    add_session(u"stereo#1", kChat, {1.0f, 1.0f});  // not the endpoint's channel count

    EXPECT_TRUE(IsOk(set_balance(BalanceChannel{1, 25})));
    EXPECT_EQ(levels_of(u"movie#1"),
              (std::vector<float>{1.0f, 0.25f, 1.0f, 1.0f, 1.0f, 0.25f, 1.0f, 0.25f}));
    EXPECT_EQ(levels_of(u"stereo#1"), (std::vector<float>{1.0f, 1.0f}));
    EXPECT_EQ(sim::win32::registry::value_names(HKEY_CURRENT_USER, BALANCE_BACKUP_KEY),
              std::vector<std::u16string>{u"98c18c006eaed39a"});
}

TEST_F(BalanceScenario, TheTickFollowsSessionsAndOtherPrograms) {
    add_speakers();
    add_session(u"player#1", kPlayer, {1.0f, 1.0f});
    EXPECT_TRUE(IsOk(set_balance(BalanceChannel{0, 50})));

    // An idle tick reads but writes nothing.
    const std::size_t registry_writes = sim::win32::call_count("RegSetValueExW");
    tick();
    EXPECT_EQ(sim::win32::audio_session_set_calls(u"player#1").size(), 1u);
    EXPECT_EQ(sim::win32::call_count("RegSetValueExW"), registry_writes);

    // A session that starts later is balanced on the next tick.
    add_session(u"chat#1", kChat, {0.6f, 0.6f});
    tick();
    EXPECT_EQ(levels_of(u"chat#1"), (std::vector<float>{0.3f, 0.6f}));

    // Another program sets a balanced channel: that becomes the channel's own level.
    sim::win32::set_audio_session_levels(u"player#1", {0.8f, 1.0f});
    tick();
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{0.8f * 0.5f, 1.0f}));
    EXPECT_EQ(backup_of(kStereo, kPlayer), u"{\"original\":[0.8,1.0],\"applied\":[0.4,1.0]}");

    // A session that goes inactive gets its levels back, and is balanced again once active.
    sim::win32::set_audio_session_state(u"chat#1", AudioSessionStateInactive);
    tick();
    EXPECT_EQ(levels_of(u"chat#1"), (std::vector<float>{0.6f, 0.6f}));
    EXPECT_FALSE(backup_of(kStereo, kChat));
    sim::win32::set_audio_session_state(u"chat#1", AudioSessionStateActive);
    tick();
    EXPECT_EQ(levels_of(u"chat#1"), (std::vector<float>{0.3f, 0.6f}));

    // A session that ends loses its guard; its value is deleted by the restore.
    sim::win32::remove_audio_session(u"chat#1");
    tick();
    EXPECT_FALSE(backup_of(kStereo, kChat));
}

TEST_F(BalanceScenario, UnplugAndReplugOfTheStationKeepTheBalance) {
    add_speakers();
    add_session(u"player#1", kPlayer, {1.0f, 1.0f});
    EXPECT_TRUE(IsOk(set_balance(BalanceChannel{0, 30})));

    // Unplugged: the ticks fail silently, the guards' restores fail and their values stay.
    sim::win32::set_endpoint_state(kSpeakers, DEVICE_STATE_UNPLUGGED);
    tick();
    tick();
    EXPECT_EQ(read_balance_levels(), levels(30, 100));
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{0.3f, 1.0f}));
    EXPECT_TRUE(backup_of(kStereo, kPlayer));

    // Back: the session is balanced from its saved originals, not from its balanced levels.
    sim::win32::set_endpoint_state(kSpeakers, DEVICE_STATE_ACTIVE);
    tick();
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{0.3f, 1.0f}));
    EXPECT_TRUE(IsOk(set_balance(BalanceChannel{0, 60})));
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{0.6f, 1.0f}));
    EXPECT_TRUE(IsOk(reset_balance()));
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{1.0f, 1.0f}));
    EXPECT_FALSE(backup_of(kStereo, kPlayer));
}

TEST_F(BalanceScenario, AFailedApplyPutsEverythingBackAndEndsTheThread) {
    add_speakers();
    add_session(u"player#1", kPlayer, {1.0f, 1.0f});
    add_session(u"chat#1", kChat, {1.0f, 1.0f});
    EXPECT_TRUE(IsOk(set_balance(BalanceChannel{0, 50})));

    sim::win32::fail_call("IChannelAudioVolume::SetAllVolumes", E_ACCESSDENIED, 2);
    EXPECT_TRUE(HasCode(set_balance(BalanceChannel{1, 50}), E_ACCESSDENIED));
    EXPECT_EQ(read_balance_levels(), NEUTRAL_LEVELS);
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{1.0f, 1.0f}));
    EXPECT_EQ(levels_of(u"chat#1"), (std::vector<float>{1.0f, 1.0f}));
    EXPECT_TRUE(sim::win32::registry::value_names(HKEY_CURRENT_USER, BALANCE_BACKUP_KEY).empty());

    // A backup that cannot be stored leaves the session as it was.
    sim::win32::fail_call("RegSetValueExW", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsError(set_balance(BalanceChannel{0, 20}), E_FAIL,
                        "Не удалось сохранить исходный баланс"));
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{1.0f, 1.0f}));
    EXPECT_EQ(mixer_starts(), 2u);

    // A second station makes every apply fail.
    add_speakers(kStereo, u"second-dock");
    EXPECT_TRUE(IsError(set_balance(BalanceChannel{0, 20}), E_FAIL,
                        "Подключите только одну станцию Varnel"));
    EXPECT_EQ(read_balance_levels(), NEUTRAL_LEVELS);
}

TEST_F(BalanceScenario, RefusedAndNeutralCommandsStartNoThread) {
    add_speakers();
    EXPECT_TRUE(IsOk(set_balance(BalanceChannel{0, 100})));
    EXPECT_TRUE(IsOk(set_balance(BalanceReset{})));
    EXPECT_TRUE(
        IsError(set_balance(BalanceChannel{2, 50}), E_FAIL, "Недопустимый канал или уровень"));
    EXPECT_TRUE(
        IsError(set_balance(BalanceChannel{1, 101}), E_FAIL, "Недопустимый канал или уровень"));
    EXPECT_EQ(mixer_starts(), 0u);
    EXPECT_EQ(read_balance_levels(), NEUTRAL_LEVELS);

    EXPECT_TRUE(IsOk(set_balance(BalanceChannel{1, 80})));
    EXPECT_TRUE(
        IsError(set_balance(BalanceChannel{0, 255}), E_FAIL, "Недопустимый канал или уровень"));
    EXPECT_EQ(read_balance_levels(), levels(100, 80));
}

TEST_F(BalanceScenario, AMixerThatCannotStartAnswersThePendingRequest) {
    add_speakers();
    struct Case {
        const char* function;
        HRESULT hr;
    } cases[] = {{"CoInitializeEx", E_OUTOFMEMORY}, {"CoCreateInstance", REGDB_E_CLASSNOTREG}};
    for (const Case& c : cases) {
        sim::win32::fail_call(c.function, c.hr);
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(
            IsError(set_balance(BalanceChannel{0, 50}), E_FAIL, "Нет связи с микшером Windows"));
        EXPECT_TRUE(eventually([] { return sim::win32::outstanding_com_entries() == 1; }));
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed, "Varnel balance: " + AppError::from_hresult(c.hr).text() + "\n");
        EXPECT_EQ(read_balance_levels(), NEUTRAL_LEVELS);
    }
    // The lock and the state are usable again.
    add_session(u"player#1", kPlayer, {1.0f, 1.0f});
    EXPECT_TRUE(IsOk(set_balance(BalanceChannel{0, 50})));
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{0.5f, 1.0f}));
}

TEST_F(BalanceScenario, SessionsOfOneApplicationShareTheirValue) {
    add_speakers();
    add_session(u"player#1", kPlayer, {1.0f, 1.0f});
    add_session(u"player#2", kPlayer, {0.5f, 0.5f});
    EXPECT_TRUE(IsOk(set_balance(BalanceChannel{0, 50})));
    EXPECT_EQ(sim::win32::registry::value_names(HKEY_CURRENT_USER, BALANCE_BACKUP_KEY).size(), 1u);
    EXPECT_EQ(backup_of(kStereo, kPlayer), u"{\"original\":[0.5,0.5],\"applied\":[0.25,0.5]}");
    EXPECT_TRUE(IsOk(set_balance(BalanceReset{})));
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{1.0f, 1.0f}));
    EXPECT_EQ(levels_of(u"player#2"), (std::vector<float>{0.5f, 0.5f}));
    EXPECT_FALSE(backup_of(kStereo, kPlayer));
}

// A run that ends without a reset: its session objects and registry handles die with it, so the
// guards it still held cannot put anything back.
void crash_the_running_balance() {
    sim::win32::disconnect_audio_session_clients();
    sim::win32::registry::restart_process();
    EXPECT_TRUE(HasCode(set_balance(BalanceReset{}), static_cast<HRESULT>(0x80010108L)));
    ASSERT_TRUE(eventually([] { return sim::win32::outstanding_com_entries() == 1; }));
}

TEST_F(BalanceScenario, AfterACrashResetRestoresEverySessionTheBackupsStillMatch) {
    add_speakers();
    add_session(u"player#1", kPlayer, {1.0f, 0.9f});
    add_session(u"chat#1", kChat, {0.7f, 0.7f});
    add_session(u"other#1", u"other", {0.2f, 0.2f});
    EXPECT_TRUE(IsOk(set_balance(BalanceChannel{0, 40})));
    crash_the_running_balance();

    // While no program ran, one session stopped and another was changed by its owner.
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{0.4f, 0.9f}));
    sim::win32::set_audio_session_state(u"player#1", AudioSessionStateInactive);
    sim::win32::set_audio_session_levels(u"chat#1", {0.9f, 0.9f});
    EXPECT_EQ(read_balance_levels(), NEUTRAL_LEVELS);

    EXPECT_TRUE(IsOk(reset_balance()));
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{1.0f, 0.9f}));
    EXPECT_FALSE(backup_of(kStereo, kPlayer));
    EXPECT_EQ(levels_of(u"chat#1"), (std::vector<float>{0.9f, 0.9f}));
    EXPECT_TRUE(backup_of(kStereo, kChat));  // not used, not deleted
    EXPECT_EQ(levels_of(u"other#1"), (std::vector<float>{0.2f, 0.2f}));
    EXPECT_EQ(mixer_starts(), 1u);
}

TEST_F(BalanceScenario, AfterACrashANewBalanceStartsFromTheSavedOriginals) {
    add_speakers();
    add_session(u"player#1", kPlayer, {1.0f, 1.0f});
    EXPECT_TRUE(IsOk(set_balance(BalanceChannel{0, 40})));
    crash_the_running_balance();
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{0.4f, 1.0f}));

    EXPECT_TRUE(IsOk(set_balance(BalanceChannel{0, 50})));
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{0.5f, 1.0f}));
    EXPECT_TRUE(IsOk(set_balance(BalanceReset{})));
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{1.0f, 1.0f}));
}

TEST_F(BalanceScenario, ResetWithoutBalanceOrStation) {
    EXPECT_TRUE(IsOk(set_balance(BalanceReset{})));
    add_speakers();
    add_session(u"player#1", kPlayer, {1.0f, 1.0f});
    EXPECT_TRUE(IsOk(reset_balance()));
    EXPECT_TRUE(sim::win32::audio_session_set_calls(u"player#1").empty());
    EXPECT_EQ(mixer_starts(), 0u);

    sim::win32::remove_endpoint(kSpeakers);
    EXPECT_TRUE(IsError(reset_balance(), E_FAIL, "Нет активных динамиков Varnel"));
}

}  // namespace
}  // namespace sonvexa::audio::stereo
