#include <sim/faults.h>

#include <gtest/gtest.h>
#include <sim/test_support.h>

namespace {

class FaultsTest : public sim::win32::WorldTest {};

TEST_F(FaultsTest, RuleFiresOnTheNthCallFromArmingForItsCountOfCalls) {
    sim::win32::record_call("IMMDevice::GetState");  // before arming: not counted
    sim::win32::fail_call("IMMDevice::GetState", E_ACCESSDENIED, /*nth=*/2, /*times=*/2);
    std::vector<HRESULT> results;
    for (int i = 0; i < 5; ++i) {
        results.push_back(sim::win32::injected_failure("IMMDevice::GetState"));
    }
    EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, E_ACCESSDENIED, E_ACCESSDENIED, S_OK, S_OK}));
    EXPECT_EQ(sim::win32::call_count("IMMDevice::GetState"), 6u);
    EXPECT_EQ(sim::win32::injected_failure("IMMDevice::GetId"), S_OK);
}

TEST_F(FaultsTest, ArmingOrInjectingUnderAnUnknownNameAbortsTheTest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(sim::win32::fail_call("IMMDevice::GetName", E_FAIL),
                 "arming a rule: \"IMMDevice::GetName\" is no fault-injection point");
    EXPECT_DEATH(sim::win32::return_null("CoCreateInstanceEx"),
                 "arming a rule: \"CoCreateInstanceEx\" is no fault-injection point");
    EXPECT_DEATH((void)sim::win32::injected_failure("GetDC"),
                 "injected_failure: \"GetDC\" is no fault-injection point");
}

TEST_F(FaultsTest, NullInterfaceRuleSucceedsWithNullOutPointer) {
    sim::win32::return_null("IMMDevice::Activate", 1, sim::win32::kEveryCall);
    for (int i = 0; i < 3; ++i) {
        int dummy = 0;
        int* out = &dummy;
        HRESULT hr = E_FAIL;
        ASSERT_TRUE(sim::win32::injected("IMMDevice::Activate", &out, &hr));
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(FaultsTest, ResetDropsRulesAndLog) {
    sim::win32::fail_call("IMMDevice::GetState", E_FAIL);
    sim::win32::record_call("IMMDevice::GetId", "detail");
    ASSERT_EQ(sim::win32::calls()[0].detail, "detail");
    sim::win32::reset();
    EXPECT_TRUE(sim::win32::calls().empty());
    EXPECT_EQ(sim::win32::injected_failure("IMMDevice::GetState"), S_OK);
}

}  // namespace
