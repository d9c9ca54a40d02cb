/*
 * Runs balance guards against a simulated Windows: reading a session's saved original levels from
 * the registry, writing them, and putting them back. Each test starts with one session at {0.5,
 * 0.75}, usually takes a guard from the fixture, and then sets the guard's original or applied
 * levels by hand to build its case. A guard whose two lists differ holds a balance and restores it
 * when destroyed, so a test that must avoid that write makes them equal first. Session levels,
 * recorded set calls and registry values are shared by a test's guards, so scope ends and
 * statement order matter.
 */
#include "audio/stereo/balance_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "audio/testing/result_matchers.h"
#include "audio/stereo/testing/station.h"

namespace sonvexa::audio::stereo {
namespace {

using namespace testing;
using test_support::HasCode;
using test_support::IsError;
using test_support::IsOk;

// The backup's value name is derived from this identifier and the mask, so the session and any
// planted value must use the same string.
const std::u16string kApp = u"{0.0.0.00000000}|player.exe%b{00000000-0000-0000-0000-000000000000}";

class BalanceGuardTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        add_speakers();
        // Both levels are exact in binary floating point, so the tests can compare with ==, and
        // they differ, so swapped channels would show.
        add_session(u"player#1", kApp, {0.5f, 0.75f});
    }

    // Reads the registry and the session's current levels at each call, so a backup that the guard
    // should pick up must be stored beforehand.
    BalanceGuard guard() {
        Result<BalanceGuard> made = read_balance_backup(channel_volume_of(u"player#1"), kStereo);
        EXPECT_TRUE(made.ok());
        return std::move(made.value());
    }
};

TEST_F(BalanceGuardTest, TakesTheSavedOriginalsOnlyFromAUsableBackup) {
    // The next float after 0.5, about 6e-8 higher. A backup must match the session exactly,
    // whereas a restore still accepts a level 5e-6 away.
    const float just_above = std::nextafter(0.5f, 1.0f);
    struct Case {
        const char* why;
        std::optional<sim::win32::registry::Value> value;  // nothing: no value at all
        SessionLevels original;
    };
    // Lays the text out as registry bytes, low byte of each UTF-16 unit first: '{' becomes 7B 00.
    const auto text = [](const std::u16string& json) {
        sim::win32::registry::Value value{REG_SZ, {}};
        for (char16_t unit : json) {
            value.data.push_back(static_cast<BYTE>(unit));
            value.data.push_back(static_cast<BYTE>(unit >> 8));
        }
        value.data.insert(value.data.end(), {0, 0});
        return value;
    };
    // Changes the type tag and leaves the bytes alone, so a row built with it tests the type check
    // by itself.
    auto typed = [&](DWORD type, const std::u16string& json) {
        auto value = text(json);
        value.type = type;
        return value;
    };
    const std::u16string written = u"{\"original\":[1.0,0.75],\"applied\":[0.5,0.75]}";
    std::u16string one_step_off = u"{\"original\":[1.0,0.75],\"applied\":[";
    {
        // The digits must keep the one-step difference: if they were rounded to 0.5, the backup
        // would match the session and be accepted.
        std::string digits;
        append_level_json(digits, just_above);
        one_step_off += std::u16string(digits.begin(), digits.end()) + u",0.75]}";
    }
    // An accepted backup yields {1.0, 0.75}. A rejected one yields the session's current {0.5,
    // 0.75}, so original equals applied and the guard has nothing to restore.
    const Case cases[] = {
        {"no value", std::nullopt, {0.5f, 0.75f}},
        {"the written form", text(written), {1.0f, 0.75f}},
        {"reordered with an extra key",
         text(u"{\"applied\":[0.5,0.75],\"by\":{\"x\":1},\"original\":[1,0.75]}"),
         {1.0f, 0.75f}},
        {"array form", text(u"[[1.0,0.75],[0.5,0.75]]"), {1.0f, 0.75f}},
        {"expandable string", typed(REG_EXPAND_SZ, written), {1.0f, 0.75f}},
        {"multi-string", typed(REG_MULTI_SZ, written + u'\0'), {1.0f, 0.75f}},
        {"applied one float step off", text(one_step_off), {0.5f, 0.75f}},
        {"original above 1",
         text(u"{\"original\":[1.5,0.75],\"applied\":[0.5,0.75]}"),
         {0.5f, 0.75f}},
        {"original below 0",
         text(u"{\"original\":[-0.1,0.75],\"applied\":[0.5,0.75]}"),
         {0.5f, 0.75f}},
        {"other length", text(u"{\"original\":[1.0],\"applied\":[0.5]}"), {0.5f, 0.75f}},
        {"no applied", text(u"{\"original\":[1.0,0.75]}"), {0.5f, 0.75f}},
        {"original twice",
         text(u"{\"original\":[1.0,0.75],\"original\":[1.0,0.75],\"applied\":[0.5,0.75]}"),
         {0.5f, 0.75f}},
        {"null level", text(u"{\"original\":[null,0.75],\"applied\":[0.5,0.75]}"), {0.5f, 0.75f}},
        {"a DWORD", sim::win32::registry::Value{REG_DWORD, {1, 0, 0, 0}}, {0.5f, 0.75f}},
        {"binary JSON", typed(REG_BINARY, written), {0.5f, 0.75f}},
    };
    for (const Case& c : cases) {
        // Unusable values are not deleted by reading, so without this the next row could find the
        // previous row's value.
        sim::win32::registry::clear();
        if (c.value) {
            sim::win32::registry::set_value(HKEY_CURRENT_USER, BALANCE_BACKUP_KEY,
                                            name16(kStereo, kApp), c.value->type, c.value->data);
        }
        BalanceGuard made = guard();
        EXPECT_EQ(made.original, c.original) << c.why;
        EXPECT_EQ(made.applied, (SessionLevels{0.5f, 0.75f})) << c.why;
        EXPECT_EQ(made.value_name, backup_value_name(kStereo, kApp)) << c.why;
        // An unusable value stays where it is.
        EXPECT_EQ(sim::win32::registry::get_value(HKEY_CURRENT_USER, BALANCE_BACKUP_KEY,
                                                  name16(kStereo, kApp))
                      .has_value(),
                  c.value.has_value())
            << c.why;
        // In accepted rows the destructor would otherwise set the left channel to 1.0, and the
        // next row would no longer start at 0.5.
        made.applied = made.original;  // discard without restoring
    }
}

TEST_F(BalanceGuardTest, ReportsTheFailuresOfTheSessionCalls) {
    struct Case {
        const char* function;
        bool null_interface;
        HRESULT expected;
    } cases[] = {
        {"IChannelAudioVolume::GetAllVolumes", false, E_ACCESSDENIED},
        {"QueryInterface(IAudioSessionControl2)", false, E_NOINTERFACE},
        {"QueryInterface(IAudioSessionControl2)", true, E_POINTER},
        {"IAudioSessionControl2::GetSessionIdentifier", false, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        auto volume = channel_volume_of(u"player#1");
        // A null interface is a separate case from a failing HRESULT: it has to be reported as
        // E_POINTER.
        if (c.null_interface) {
            sim::win32::return_null(c.function);
        } else {
            sim::win32::fail_call(c.function, c.expected);
        }
        EXPECT_TRUE(HasCode(read_balance_backup(std::move(volume), kStereo), c.expected))
            << c.function;
    }
}

TEST_F(BalanceGuardTest, WritesTheBackupAsOneStringValueWithItsNul) {
    ASSERT_TRUE(IsOk(write_balance_backup("0123456789abcdef", {1.0f, 0.75f}, {0.5f, 0.75f})));
    const auto value =
        sim::win32::registry::get_value(HKEY_CURRENT_USER, BALANCE_BACKUP_KEY, u"0123456789abcdef");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
    const std::u16string expected = u"{\"original\":[1.0,0.75],\"applied\":[0.5,0.75]}";
    // The size counts bytes and includes the terminator: 44 characters plus one NUL, times 2, is
    // 90.
    ASSERT_EQ(value->data.size(), (expected.size() + 1) * 2);
    EXPECT_EQ(value->data[value->data.size() - 2], 0);
    EXPECT_EQ(value->data.back(), 0);
    EXPECT_EQ(sim::win32::registry::get_string(HKEY_CURRENT_USER, BALANCE_BACKUP_KEY,
                                               u"0123456789abcdef"),
              expected);
}

TEST_F(BalanceGuardTest, AFailedWriteIsReportedWithItsOwnMessage) {
    // Either registry step may fail; both give E_FAIL and the same message instead of the
    // access-denied code.
    for (const char* function : {"RegCreateKeyExW", "RegSetValueExW"}) {
        sim::win32::fail_call(function, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
        EXPECT_TRUE(IsError(write_balance_backup("0123456789abcdef", {1.0f}, {0.5f}), E_FAIL,
                            "Не удалось сохранить исходный баланс"))
            << function;
    }
    // When setting the value fails, the key is already open, so the error path has to close it
    // too.
    EXPECT_EQ(sim::win32::registry::open_handle_count(), 0u);
}

TEST_F(BalanceGuardTest, RestorePutsBackOnlyTheChannelsNobodyMovedAndDeletesTheValue) {
    BalanceGuard made = guard();
    made.original = {1.0f, 0.75f};
    // Stored after the guard was read, so its content plays no part; it is only there to be
    // deleted.
    store_backup(kStereo, kApp, u"{}");
    // The user moved the right channel after the balance was set.
    sim::win32::set_audio_session_levels(u"player#1", {0.5f + 5e-6f, 0.2f});
    // Left is within tolerance of the applied 0.5 and returns to 1.0. Right, at 0.2, is far from
    // the applied 0.75 and keeps the user's level.
    ASSERT_TRUE(IsOk(restore_session_balance(made)));
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{1.0f, 0.2f}));
    EXPECT_FALSE(made.holds_balance());
    EXPECT_FALSE(backup_of(kStereo, kApp));

    // Nothing left within reach of the balanced levels: no write, the value still goes.
    BalanceGuard other = guard();
    other.original = {1.0f, 1.0f};
    other.applied = {0.1f, 0.1f};
    store_backup(kStereo, kApp, u"{}");
    ASSERT_TRUE(IsOk(restore_session_balance(other)));
    // The single call is the first restore's; levels changed through the simulation are not
    // counted.
    EXPECT_EQ(sim::win32::audio_session_set_calls(u"player#1").size(), 1u);
    EXPECT_FALSE(backup_of(kStereo, kApp));
}

TEST_F(BalanceGuardTest, ARestoreWhoseValueCannotBeDeletedStillSucceeds) {
    store_backup(kStereo, kApp, u"{\"original\":[1.0,0.75],\"applied\":[0.5,0.75]}");
    // Reading needs no more than KEY_READ; deleting is refused by the key.
    sim::win32::registry::deny_access(HKEY_CURRENT_USER, BALANCE_BACKUP_KEY, KEY_SET_VALUE);
    BalanceGuard made = guard();
    EXPECT_EQ(made.original, (SessionLevels{1.0f, 0.75f}));
    EXPECT_TRUE(IsOk(restore_session_balance(made)));
    // The value left behind does no harm to later reads: its applied 0.5 no longer equals the
    // session's 1.0, so it would be rejected.
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{1.0f, 0.75f}));
    EXPECT_TRUE(backup_of(kStereo, kApp));
}

TEST_F(BalanceGuardTest, AFailedRestoreChangesNeitherGuardNorValue) {
    for (const char* function :
         {"IChannelAudioVolume::GetAllVolumes", "IChannelAudioVolume::SetAllVolumes"}) {
        // On the second pass the "{}" from the first is still stored; with no level lists it is
        // unusable, so the guard starts from the session's levels.
        BalanceGuard made = guard();
        made.original = {1.0f, 0.75f};
        store_backup(kStereo, kApp, u"{}");
        sim::win32::fail_call(function, E_ACCESSDENIED);
        EXPECT_TRUE(HasCode(restore_session_balance(made), E_ACCESSDENIED)) << function;
        // The guard keeps its balance after a failure, so the restore can be tried again.
        EXPECT_TRUE(made.holds_balance());
        EXPECT_TRUE(backup_of(kStereo, kApp));
        EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{0.5f, 0.75f}));
        // Keeps the destructor from restoring 1.0, which would spoil the starting levels of the
        // second pass.
        made.applied = made.original;
    }
}

TEST_F(BalanceGuardTest, DiscardingRestoresOnceAndAMovedFromGuardDoesNothing) {
    {
        BalanceGuard made = guard();
        made.original = {1.0f, 0.75f};
        BalanceGuard moved = std::move(made);
        EXPECT_FALSE(made.holds_balance());
        EXPECT_EQ(made.channel_volume, nullptr);
        // Moving onto a guard that holds a balance restores that one first.
        BalanceGuard target = guard();
        target.original = {0.9f, 0.75f};
        target = std::move(moved);
        EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{0.9f, 0.75f}));
        // Puts the session back at the applied levels. At 0.9 the left channel would count as
        // moved by the user, and the guard now in target would leave it alone.
        sim::win32::set_audio_session_levels(u"player#1", {0.5f, 0.75f});
    }
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{1.0f, 0.75f}));
    // One call wrote 0.9 during the move assignment and one wrote 1.0 at the end of the scope; the
    // two moved-from guards added none.
    EXPECT_EQ(sim::win32::audio_session_set_calls(u"player#1").size(), 2u);

    // A restore that fails while discarding is ignored.
    {
        BalanceGuard made = guard();
        // Differs from the session's present 1.0, so a write that got through would be visible
        // below.
        made.original = {0.25f, 0.75f};
        sim::win32::fail_call("IChannelAudioVolume::SetAllVolumes", E_ACCESSDENIED);
    }
    EXPECT_EQ(levels_of(u"player#1"), (std::vector<float>{1.0f, 0.75f}));
}

}  // namespace
}  // namespace sonvexa::audio::stereo
