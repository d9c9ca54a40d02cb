// The injection points: a test that names a routine outside the table is stopped instead of
// arming a failure that never fires.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sim/wdk/faults.h>
#include <sim/wdk/kernel_test.h>
#include <wdm.h>

namespace {

using FaultsTest = sim::wdk::KernelTest;

// Checks that fault injection rejects names outside its table, fails exactly the calls it was
// armed for, and is documented by a README list equal to that table. The death tests match the
// message printed before the abort, so a crash for another reason does not pass.
TEST_F(FaultsTest, ArmingOrCountingAnUnknownRoutineAbortsTheTest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(sim::wdk::FailCall("ZwOpenKeyEx", STATUS_ACCESS_DENIED),
                 "FailCall\\(\"ZwOpenKeyEx\"\\): no such injection point");
    EXPECT_DEATH((void)sim::wdk::CallCount("IoCreateDeviceSecure"),
                 "CallCount\\(\"IoCreateDeviceSecure\"\\): no such injection point");
}

TEST_F(FaultsTest, AnArmedRoutineFailsFromItsNthCallForItsCount) {
    // With no calls counted yet, the first failing call is 0 + 2 = 2. A count of 1 is used up
    // there, so call 3 runs normally.
    sim::wdk::FailCall("ZwOpenKey", STATUS_ACCESS_DENIED, 2, 1);
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, u"\\Registry\\Machine\\System\\Faults");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL,
                               NULL);
    HANDLE key = NULL;
    // The key does not exist, so calls that get through report "not found", which tells them apart
    // from the injected status.
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_OBJECT_NAME_NOT_FOUND);
    // The injected failure counts too, because the counter is raised before the fault is looked
    // up.
    EXPECT_EQ(sim::wdk::CallCount("ZwOpenKey"), 3u);
}

TEST_F(FaultsTest, TheReadmeQuotesTheTableOfRoutines) {
    std::ifstream file(SV_WDK_SOURCE_DIR "/README.md");
    ASSERT_TRUE(file) << "README.md not found";
    std::stringstream text;
    text << file.rdbuf();
    const std::string readme = text.str();
    const std::string open = "<!-- kFaultInjectionRoutines -->";
    const std::size_t begin = readme.find(open);
    // If the opening marker is missing, this search starts at npos and also yields npos; both
    // asserts run before the offsets are used.
    const std::size_t end = readme.find("<!-- end -->", begin);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // Splits on whitespace, so line breaks and indentation in the README do not matter, but the
    // order of names does.
    std::istringstream quote(readme.substr(begin + open.size(), end - begin - open.size()));
    std::vector<std::string> quoted;
    for (std::string name; quote >> name;) {
        quoted.push_back(name);
    }
    std::vector<std::string> table;
    for (std::string_view name : sim::wdk::kFaultInjectionRoutines) {
        table.emplace_back(name);
    }
    EXPECT_EQ(quoted, table);
}

}  // namespace
