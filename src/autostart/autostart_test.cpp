/*
 * Runs autostart() and program_path() against a simulated registry and module path, so no real Run
 * key is touched. Tests plant a value with reg::set_string or reg::set_value, call through the
 * fixture, then check both the returned Outcome and what the registry holds. The simulated program
 * path is C:\Program Files\Sonvexa\sonvexa.exe unless a test sets another. Expected commands are
 * spelled out as literals and not built with the code under test, so a change of quoting or switch
 * shows up here.
 */
#include "autostart/autostart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sim/faults.h>
#include <sim/module.h>
#include <sim/registry.h>
#include <sim/test_support.h>

namespace sonvexa::autostart {
namespace {

namespace reg = sim::win32::registry;

// The command for the default simulated path: 45 UTF-16 units, quotes included. The quotes keep
// the space in "Program Files" from splitting the path.
constexpr char16_t kExpected[] = u"\"C:\\Program Files\\Sonvexa\\sonvexa.exe\" --tray";

// Gives nothing when the value is absent, which lets a test tell a deleted value from an empty
// one.
std::optional<std::u16string> run_value() {
    return reg::get_string(HKEY_CURRENT_USER, kRunKeyPath, kValueName);
}

class AutostartTest : public sim::win32::WorldTest {
  protected:
    void TearDown() override {
        // Checked after each test, failure paths included: every key handle that autostart()
        // opened must be closed again. It runs before the base class takes down the simulated
        // world.
        EXPECT_EQ(reg::open_handle_count(), 0u);
        WorldTest::TearDown();
    }
    static Outcome call(std::optional<bool> enabled) { return autostart(enabled); }
};

TEST_F(AutostartTest, WithoutRunKeyOnlyTrueCreatesTheKeyAndWritesTheCommand) {
    // Neither a query nor a request for off may create the key as a side effect.
    for (std::optional<bool> enabled : {std::optional<bool>{}, std::optional<bool>{false}}) {
        auto r = call(enabled);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_FALSE(r.value());
        EXPECT_FALSE(reg::key_exists(HKEY_CURRENT_USER, kRunKeyPath));
    }
    auto r = call(true);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value());
    auto stored = reg::get_value(HKEY_CURRENT_USER, kRunKeyPath, kValueName);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
    // 45 units plus the NUL, two bytes each, make 92 bytes.
    EXPECT_EQ(stored->data.size(), (std::u16string(kExpected).size() + 1) * 2);  // NUL counted
    EXPECT_EQ(run_value(), kExpected);
    EXPECT_TRUE(call(std::nullopt).value());
}

TEST_F(AutostartTest, StoredTextIsJudgedByTheFoldedComparison) {
    struct Case {
        const char* what;
        DWORD type;
        std::u16string text;
        bool on;
    };
    // The extra-NUL case passes only if the read drops trailing NULs, since same_command() first
    // compares lengths. The last two cases differ in path or switch, so they count as off although
    // the value exists.
    const Case cases[] = {
        {"exact", REG_SZ, kExpected, true},
        {"other letter case", REG_SZ, u"\"c:\\PROGRAM files\\sonvexa\\SONVEXA.EXE\" --TRAY", true},
        {"expand string", REG_EXPAND_SZ, kExpected, true},
        {"extra NULs", REG_SZ, std::u16string(kExpected) + u'\0' + u'\0', true},
        {"another path", REG_SZ, u"\"D:\\Old\\sonvexa.exe\" --tray", false},
        {"no switch", REG_SZ, u"\"C:\\Program Files\\Sonvexa\\sonvexa.exe\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reg::set_string(HKEY_CURRENT_USER, kRunKeyPath, kValueName, c.text, c.type);
        auto r = call(std::nullopt);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), c.on);
    }
}

TEST_F(AutostartTest, OnlyAsciiLettersAreFolded) {
    // The capital and small forms of the first Cyrillic letter are D0 9F and D0 BF in UTF-8. The
    // lengths are equal, so the mismatch below comes from the byte comparison and not from the
    // size check.
    sim::win32::module::set_file_name(u"C:\\Программы\\sonvexa.exe");
    reg::set_string(HKEY_CURRENT_USER, kRunKeyPath, kValueName,
                    u"\"C:\\программы\\sonvexa.exe\" --tray");
    EXPECT_FALSE(call(std::nullopt).value());
    reg::set_string(HKEY_CURRENT_USER, kRunKeyPath, kValueName,
                    u"\"c:\\Программы\\SONVEXA.exe\" --tray");
    EXPECT_TRUE(call(std::nullopt).value());
}

TEST_F(AutostartTest, TrueRewritesOnlyAnotherCommandAndFalseDeletesOnlyOurs) {
    reg::set_string(HKEY_CURRENT_USER, kRunKeyPath, kValueName, u"\"D:\\Old\\sonvexa.exe\" --tray");
    auto off = call(false);
    ASSERT_TRUE(off.ok());
    EXPECT_FALSE(off.value());
    EXPECT_EQ(run_value(), u"\"D:\\Old\\sonvexa.exe\" --tray");  // another copy's value stays

    EXPECT_TRUE(call(true).value());
    EXPECT_EQ(run_value(), kExpected);

    // Resets the call log, so the earlier write of our command is not counted below.
    sim::win32::clear_calls();
    EXPECT_TRUE(call(true).value());
    EXPECT_EQ(sim::win32::call_count("RegSetValueExW"), 0u);  // already on: nothing written

    // Now the value holds our own command, so the same request that left the foreign value alone
    // removes it.
    EXPECT_FALSE(call(false).value());
    EXPECT_FALSE(run_value().has_value());
}

TEST_F(AutostartTest, LongPathPrefixesAreRemovedAndUncPathsKeepTheirServer) {
    // The prefix must not reach the registry, or the same program started normally would find a
    // different command and report off.
    sim::win32::module::set_file_name(u"\\\\?\\C:\\Program Files\\Sonvexa\\sonvexa.exe");
    EXPECT_TRUE(call(true).value());
    EXPECT_EQ(run_value(), kExpected);  // as written from a normal start

    sim::win32::module::set_file_name(u"\\\\?\\UNC\\server\\share\\sonvexa.exe");
    std::string path;
    ASSERT_TRUE(program_path(path).ok());
    EXPECT_EQ(path, "\\\\server\\share\\sonvexa.exe");
}

TEST_F(AutostartTest, FailuresCarryTheSystemTextAndTheDecimalCode) {
    // The value exists but is no string, so it must be reported as a failure and not as off.
    reg::set_value(HKEY_CURRENT_USER, kRunKeyPath, kValueName, REG_DWORD, {1, 0, 0, 0});
    auto wrong_type = call(std::nullopt);
    ASSERT_FALSE(wrong_type.ok());
    EXPECT_EQ(wrong_type.error(), windows_error_text(222));
    EXPECT_THAT(wrong_type.error(), ::testing::EndsWith(" (222)"));

    // The key itself can no longer be opened for reading, so this failure comes from
    // RegOpenKeyExW, before the stored value is looked at.
    reg::deny_access(HKEY_CURRENT_USER, kRunKeyPath, KEY_QUERY_VALUE);
    auto denied = call(std::nullopt);
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error(), windows_error_text(ERROR_ACCESS_DENIED));
    EXPECT_THAT(denied.error(), ::testing::EndsWith(" (5)"));
    // The system has a message for this code, so the text must not be the fallback that
    // windows_error_text() uses when no message is found.
    EXPECT_THAT(denied.error(), ::testing::Not(::testing::StartsWith("Windows error")));
}

TEST_F(AutostartTest, AFailedWriteAfterCreatingTheKeyLeavesTheKey) {
    // RegCreateKeyExW still succeeds and only the later write fails. The test fixes that
    // autostart() does not roll back: the empty key stays, and the next query reads it as off.
    sim::win32::fail_call("RegSetValueExW", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    auto r = call(true);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(reg::key_exists(HKEY_CURRENT_USER, kRunKeyPath));
}

}  // namespace
}  // namespace sonvexa::autostart
