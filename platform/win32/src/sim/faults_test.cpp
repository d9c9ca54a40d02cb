/*
 * Checks how armed rules, the call log and the per-function counts behave together. Tests arm a
 * rule, make calls through injected_failure() or record_call(), and compare the results with what
 * the log and the counts kept. Rules and log share one process-wide state, so what a test sees
 * depends on every call since the last reset, including calls made before arming.
 */
#include <sim/faults.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sim/test_support.h>

namespace {

class FaultsTest : public sim::win32::WorldTest {};

TEST_F(FaultsTest, RuleFiresOnTheNthCallFromArmingForItsCountOfCalls) {
    sim::win32::record_call("IMMDevice::GetState");  // before arming: not counted
    // Skips one call, then fires twice: of the five calls below, the second and third fail and the
    // rule is spent.
    sim::win32::fail_call("IMMDevice::GetState", E_ACCESSDENIED, /*nth=*/2, /*times=*/2);
    std::vector<HRESULT> results;
    for (int i = 0; i < 5; ++i) {
        results.push_back(sim::win32::injected_failure("IMMDevice::GetState"));
    }
    EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, E_ACCESSDENIED, E_ACCESSDENIED, S_OK, S_OK}));
    // The count includes the call made before arming, 1 + 5, although the rule did not see it.
    EXPECT_EQ(sim::win32::call_count("IMMDevice::GetState"), 6u);
    EXPECT_EQ(sim::win32::injected_failure("IMMDevice::GetId"), S_OK);
}

TEST_F(FaultsTest, ArmingOrInjectingUnderAnUnknownNameAbortsTheTest) {
    // This style runs the test binary afresh for each death check instead of continuing in a plain
    // fork, which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(sim::win32::fail_call("IMMDevice::GetName", E_FAIL),
                 "arming a rule: \"IMMDevice::GetName\" is no fault-injection point");
    EXPECT_DEATH(sim::win32::return_null("CoCreateInstanceEx"),
                 "arming a rule: \"CoCreateInstanceEx\" is no fault-injection point");
    // The name is checked when a call is made too, not only when a rule is armed.
    EXPECT_DEATH((void)sim::win32::injected_failure("GetDC"),
                 "injected_failure: \"GetDC\" is no fault-injection point");
}

TEST_F(FaultsTest, NullInterfaceRuleSucceedsWithNullOutPointer) {
    sim::win32::return_null("IMMDevice::Activate", 1, sim::win32::kEveryCall);
    for (int i = 0; i < 3; ++i) {
        int dummy = 0;
        // Both outputs start with the opposite of the expected result, so the checks pass only if
        // injected() writes them.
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
    // The rule was still armed before the reset, so success here shows it was dropped.
    EXPECT_EQ(sim::win32::injected_failure("IMMDevice::GetState"), S_OK);
}

TEST_F(FaultsTest, LogKeepsTheMostRecentCallsUpToItsCapacityAndCountsEveryCall) {
    const std::size_t extra = 10;
    for (std::size_t i = 0; i < sim::win32::kCallLogCapacity + extra; ++i) {
        // record_call() does not check names against the table, so made-up ones work here;
        // injected_failure() would abort on them.
        sim::win32::record_call(i % 2 == 0 ? "X::Even" : "X::Odd", std::to_string(i));
    }
    const std::vector<sim::win32::CallRecord> log = sim::win32::calls();
    ASSERT_EQ(log.size(), sim::win32::kCallLogCapacity);
    // With 10 calls too many, records "0" to "9" were pushed out and "10" is now the oldest.
    EXPECT_EQ(log.front().detail, std::to_string(extra));
    EXPECT_EQ(log.back().detail, std::to_string(sim::win32::kCallLogCapacity + extra - 1));
    EXPECT_EQ(sim::win32::call_count("X::Even") + sim::win32::call_count("X::Odd"),
              sim::win32::kCallLogCapacity + extra);
}

TEST_F(FaultsTest, LogOffKeepsNothingWhileRulesStillFire) {
    sim::win32::record_call("IMMDevice::GetState");
    sim::win32::set_call_log(false);
    EXPECT_TRUE(sim::win32::calls().empty());
    sim::win32::fail_call("IMMDevice::GetState", E_ACCESSDENIED, /*nth=*/2);
    // This call moves the rule on to its second call even though nothing is logged.
    EXPECT_EQ(sim::win32::injected_failure("IMMDevice::GetState"), S_OK);
    EXPECT_EQ(sim::win32::injected_failure("IMMDevice::GetState"), E_ACCESSDENIED);
    EXPECT_TRUE(sim::win32::calls().empty());
    EXPECT_EQ(sim::win32::call_count("IMMDevice::GetState"), 0u);

    sim::win32::reset();  // a test starts: the log is on again
    sim::win32::record_call("IMMDevice::GetState");
    EXPECT_EQ(sim::win32::call_count("IMMDevice::GetState"), 1u);
}

}  // namespace
