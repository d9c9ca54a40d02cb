// inifile_test.cpp - the INI file presets Settings once per version; the parser's token rules and
// its limits.
#include "inifile.h"

#include <sim/wdk/clock.h>
#include <sim/wdk/files.h>
#include <sim/wdk/pool.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "settings.h"
#include "test_support.h"

namespace {

using driver_test::AdapterDeviceTest;
using driver_test::kAbsent;
using Bytes = std::vector<uint8_t>;

// Lines joined with CR LF, as the file format has them.
std::string Ini(std::initializer_list<std::string> lines) {
    // The last line gets its CR LF as well, so results can be joined with + and still start on a
    // new line.
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\r\n";
    }
    return out;
}

// Adds a zero byte after each character and no terminator, which is little-endian UTF-16 for ASCII
// text: "LineIn" becomes 12 bytes.
std::string Wide(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Gives each test its own temporary folder as the simulated system root, so ApplyIniFile finds
// just what WriteIni put there.
class IniFileTest : public AdapterDeviceTest {
  protected:
    void SetUp() override {
        AdapterDeviceTest::SetUp();
        char pattern[] = "/tmp/inifile_test_XXXXXX";
        // mkdtemp fills in the X characters in place, so the pattern must be a writable array and
        // not a string literal.
        m_folder = mkdtemp(pattern);
        sim::wdk::SetSystemRootFolder(m_folder);
    }
    void TearDown() override {
        std::remove((m_folder + "/" + m_fileName).c_str());
        rmdir(m_folder.c_str());
        // Every test ends with this check, so a path of ApplyIniFile that leaves the file open
        // fails the test that took it.
        EXPECT_EQ(sim::wdk::OpenFileCount(), 0u);
        AdapterDeviceTest::TearDown();
    }
    // Replaces earlier content of the same name. Binary mode keeps the line ends as given, and the
    // temporary stream closes with the statement, so the file is complete before ApplyIniFile
    // reads it.
    void WriteIni(const std::string& content, const std::string& name = "q4z7.ini") {
        m_fileName = name;
        std::ofstream(m_folder + "/" + name, std::ios::binary) << content;
    }
    // The status is ignored and v starts at 0, so a failed read that leaves v alone shows as
    // version 0.
    ULONG StoredVersion() {
        ULONG v = 0;
        SettingsValue(m_fdo, SETTINGS_READ, &v, 4, u"IniVersion");
        return v;
    }
    // Builds a file whose device line points to section Station. The body must bring its own
    // [Station] header, because the blank line has ended the [QVARDA] block.
    std::string Device(const std::string& version, std::initializer_list<std::string> body) {
        std::string out = Ini({"[VERSION]", "Version = " + version, "", "[QVARDA]",
                               "usb\\vid_2e47&pid_0519&rev_0100&mi_01 = Station", ""});
        for (const std::string& line : body) {
            out += line + "\r\n";
        }
        return out;
    }

    std::string m_folder;
    std::string m_fileName = "q4z7.ini";
};

TEST_F(IniFileTest, AppliesTheDeviceSectionOncePerVersion) {
    WriteIni(Device("3", {"[Station]", "Gain = 0x10, 0x20"}));
    EXPECT_EQ(ApplyIniFile(m_fdo), STATUS_SUCCESS);
    EXPECT_EQ(Stored(u"Gain"), (Bytes{0x10, 0x20}));
    EXPECT_EQ(StoredVersion(), 3u);

    // Same version again: a changed value in the file is not applied.
    WriteIni(Device("3", {"[Station]", "Gain = 0x33"}));
    ApplyIniFile(m_fdo);
    EXPECT_EQ(Stored(u"Gain"), (Bytes{0x10, 0x20}));

    // A newer version applies again.
    WriteIni(Device("4", {"[Station]", "Gain = 0x33"}));
    ApplyIniFile(m_fdo);
    EXPECT_EQ(Stored(u"Gain"), (Bytes{0x33}));
    EXPECT_EQ(StoredVersion(), 4u);
}

TEST_F(IniFileTest, WithoutFileOrDeviceLineNothingIsWrittenAndTheVersionStays) {
    // Seeded with 2 so that an untouched version differs both from an absent one (0) and from the
    // file's 3.
    ULONG two = 2;
    SettingsValue(m_fdo, SETTINGS_WRITE, &two, 4, u"IniVersion");
    EXPECT_EQ(ApplyIniFile(m_fdo), STATUS_SUCCESS);  // no file
    EXPECT_EQ(StoredVersion(), 2u);

    WriteIni(Ini({"[VERSION]", "V = 3", "[QVARDA]", "USB\\VID_FFFF&PID_0001 = Other", "[Other]",
                  "Gain = 1"}));
    ApplyIniFile(m_fdo);
    EXPECT_EQ(StoredVersion(), 2u);  // tried again at the next start
    EXPECT_EQ(Stored(u"Gain"), kAbsent);
}

TEST_F(IniFileTest, TokensBecomeBinaryOrTextValuesAsTheLastTokenDecides) {
    // A two-digit hex token gives one byte, while a longer one or a decimal gives four, low byte
    // first: "0x10 32" makes 1 + 4 = 5 bytes. 4294967297 is 2^32 + 1 and wraps to 1. Text tokens
    // are joined without the space between them.
    struct Case {
        std::string line;
        std::u16string name;
        ULONG type;
        Bytes data;
    } cases[] = {
        {"Bytes = 0x10, 0x20", u"Bytes", REG_BINARY, {0x10, 0x20}},
        {"Mixed = 0x10 32", u"Mixed", REG_BINARY, {0x10, 32, 0, 0, 0}},
        {"Long = 0x010", u"Long", REG_BINARY, {0x10, 0, 0, 0}},
        {"Wrap = 4294967297", u"Wrap", REG_BINARY, {1, 0, 0, 0}},
        {"Text = Line In ; a comment", u"Text", REG_SZ, B(Wide("LineIn"))},
        {"Empty =", u"Empty", REG_SZ, {}},
        {"  Indented\t= 7", u"Indented", REG_BINARY, {7, 0, 0, 0}},
    };
    std::vector<std::string> body = {"[Station]"};
    for (const Case& c : cases) {
        body.push_back(c.line);
    }
    // Device takes an initializer_list, which cannot be made from a vector, so the body is
    // appended to a file without one.
    std::string content = Device("1", {});
    for (const std::string& line : body) {
        content += line + "\r\n";
    }
    WriteIni(content);
    ApplyIniFile(m_fdo);
    for (const Case& c : cases) {
        // Read straight from the simulated registry because the value's type is checked along with
        // its bytes.
        auto value = sim::wdk::registry::GetValue(SettingsPath(), c.name);
        ASSERT_TRUE(value.has_value()) << c.line;
        EXPECT_EQ(value->type, c.type) << c.line;
        EXPECT_EQ(value->data, c.data) << c.line;
    }
}

TEST_F(IniFileTest, BlocksEndAtBlankLinesAndSubKeyHeadersWriteBelowSettings) {
    // B and D stand behind a blank line and a comment line, so no open block takes them. A section
    // may appear again, which is how E is still applied. F follows E without a blank line, so the
    // broken header must also end the block before it.
    WriteIni(Device("1", {"[Station]", "A = 1", "", "B = 2", "[Station:Jacks]", "C = 3",
                          "; comment ends the block", "D = 4", "[Station]", "E = 5"}) +
             Ini({"[Station", "F = 6"}));  // a header without its bracket opens nothing
    ApplyIniFile(m_fdo);
    EXPECT_EQ(Stored(u"A"), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(Stored(u"B"), kAbsent);
    EXPECT_EQ(Stored(u"C", u"Jacks"), (Bytes{3, 0, 0, 0}));
    EXPECT_EQ(Stored(u"C"), kAbsent);
    EXPECT_EQ(Stored(u"D", u"Jacks"), kAbsent);
    EXPECT_EQ(Stored(u"E"), (Bytes{5, 0, 0, 0}));
    EXPECT_EQ(Stored(u"F"), kAbsent);
}

TEST_F(IniFileTest, SectionsMatchByPrefixCaseSensitivelyAndOnlyAfterTheDeviceLine) {
    // Upper case here and lower case in Device: both must match the same hardware id, unlike
    // section names.
    const std::string id = "USB\\VID_2E47&PID_0519&REV_0100&MI_01";
    struct Case {
        std::string file;
        ULONG storedVersion;
        Bytes g;
    } cases[] = {
        // [VERSIONS] is another section; [VERSION] followed by a comment is the one.
        {Ini({"[VERSIONS]", "V = 9", "[VERSION] ; the real one", "V = 0x05", "[QVARDA]",
              id + "\t= Station", "[Station]", "G = 1"}),
         5,
         {1, 0, 0, 0}},
        // Section names compare with case: no version, nothing applied.
        {Ini({"[version]", "V = 9", "[QVARDA]", id + " = Station", "[Station]", "G = 1"}), 0, {0}},
        // A device section before [QVARDA] is never found, but the version is recorded.
        {Ini({"[VERSION]", "V = 2", "[Station]", "G = 1", "[QVARDA]", id + " = Station"}), 2, {0}},
    };
    for (const Case& c : cases) {
        // Version 0 lets each case's file count as new. The single zero byte in G marks "not
        // written", since an applied "G = 1" would be four bytes long.
        sim::wdk::registry::SetValue(SettingsPath(), u"IniVersion", REG_BINARY, {0, 0, 0, 0});
        sim::wdk::registry::SetValue(SettingsPath(), u"G", REG_BINARY, {0});
        WriteIni(c.file);
        ApplyIniFile(m_fdo);
        EXPECT_EQ(StoredVersion(), c.storedVersion) << c.file;
        EXPECT_EQ(Stored(u"G"), c.g) << c.file;
    }
}

TEST_F(IniFileTest, LinesBeyondTheFormatsLimitsAreRejectedNotOverrun) {
    std::string longToken(80, '7');
    std::string longName(128, 'N');
    std::string longSubKey(80, 'K');
    std::string manyBytes = "Big =";
    for (int i = 0; i < 257; ++i) {
        manyBytes += " 1";  // 1028 bytes
    }
    std::string huge(5000, 'x');  // arrives in pieces, none with a line end
    // Each bad line has its own [Station] header, so a rejected line that ends its block cannot
    // hide the next case, and Ok at the end proves that parsing went on.
    WriteIni(Device("1", {"[Station]", "Tok = " + longToken, "[Station]", longName + " = 1",
                          "[Station]", manyBytes, "[Station:" + longSubKey + "]", "Sub = 1",
                          "[Station]", "H = " + huge, "[Station]", "Ok = 0x01"}));
    ApplyIniFile(m_fdo);
    // Comparing the whole list of names also catches a value stored under a shortened name, or one
    // stored in part.
    EXPECT_THAT(sim::wdk::registry::ValueNames(SettingsPath()),
                testing::UnorderedElementsAre(u"IniVersion", u"Ok"));
    EXPECT_TRUE(sim::wdk::registry::SubKeyNames(SettingsPath()).empty());
}

TEST_F(IniFileTest, ModuleNameChoosesTheFileAndATooLongNameFindsNone) {
    WriteIni(Device("1", {"[Station]", "G = 0x01"}), "custom.ini");
    // The stored name is upper case and the file's is lower case, so the file must be found
    // regardless of case.
    sim::wdk::registry::SetValue(SettingsPath(), u"ModuleName", REG_BINARY,
                                 sim::wdk::registry::WideBytes(u"CUSTOM.INI"));
    ApplyIniFile(m_fdo);
    EXPECT_EQ(Stored(u"G"), (Bytes{1}));

    // "\SystemRoot\" has 12 characters, so the path comes to 52. The file exists and holds a newer
    // version, which leaves the length as the reason that G keeps its value.
    std::string longName(40, 'c');  // with "\SystemRoot\" beyond 49 characters
    WriteIni(Device("2", {"[Station]", "G = 0x02"}), longName);
    sim::wdk::registry::SetValue(SettingsPath(), u"ModuleName", REG_BINARY,
                                 sim::wdk::registry::WideBytes(std::u16string(40, u'c')));
    ApplyIniFile(m_fdo);
    EXPECT_EQ(Stored(u"G"), (Bytes{1}));
}

TEST_F(IniFileTest, AllocationFailuresAtEveryStepFailOnlyTheReaderItself) {
    WriteIni(Device("1", {"[Station]", "G = 0x01"}));
    // Fails the first allocation, then the second and so on, until a run makes fewer than n
    // allocations. That last run met no failure, so it must have applied the file, as the version
    // check after the loop confirms.
    for (uint64_t n = 1;; ++n) {
        sim::wdk::pool::FailNthAllocation(n);
        uint64_t before = sim::wdk::pool::AllocationCount();
        NTSTATUS status = ApplyIniFile(m_fdo);
        bool reached = sim::wdk::pool::AllocationCount() - before >= n;
        sim::wdk::pool::ClearFailures();
        // Just the first allocation is fatal to the call; a later failure still returns success,
        // and in both cases nothing may stay allocated.
        EXPECT_EQ(status, n == 1 ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS) << n;
        EXPECT_EQ(sim::wdk::pool::LiveCount(), 0u) << sim::wdk::pool::LeakReport();
        if (!reached) {
            break;
        }
        // A run with a later failure may already have recorded version 1. Without this reset the
        // next run would skip the file and end the loop before the remaining allocations were
        // tried.
        sim::wdk::registry::SetValue(SettingsPath(), u"IniVersion", REG_BINARY, {0, 0, 0, 0});
    }
    EXPECT_EQ(StoredVersion(), 1u);
}

}  // namespace
