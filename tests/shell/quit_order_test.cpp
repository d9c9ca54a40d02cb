// Quitting while the page's balance changes are queued and running, with the real balance engine:
// the queued ones are refused, the running ones end, the exit's reset comes after them all and puts
// every session back, and the mixer thread has ended before the process does.
#include <gmock/gmock.h>

#include <future>
#include <string>
#include <vector>

#include <sim/audio_sessions.h>
#include <sim/registry.h>

#include "audio/stereo/balance_guard.h"
#include "audio/stereo/mixer.h"
#include "shell_harness.h"
#include "webview/runtime.h"

namespace sonvexa::testing {
namespace {

const std::u16string kMusic = u"{0.0.0.00000000}.{music-player}|#%b{7f2a1c00-0001}|1";
const std::u16string kBrowser = u"{0.0.0.00000000}.{web-browser}|#%b{7f2a1c00-0002}|1";

class QuitOrderTest : public ShellTest {
  public:
    QuitOrderTest() { services.reset_balance = main::program_services().reset_balance; }
    void SetUp() override { sim::win32::reset_to_default_world(); }
    void TearDown() override {
        audio::stereo::TEST_reopen_balance();  // the next program run in this process starts anew
        ShellTest::TearDown();
    }
};

nlohmann::json left_channel(int volume) {
    return {{"target", "speakers"}, {"change", {{"channel", {{"index", 0}, {"volume", volume}}}}}};
}

TEST_F(QuitOrderTest, QuitWithChangesQueuedAndRunningLeavesEverySessionAsItWas) {
    auto p = start_ready();
    ASSERT_TRUE(invoke(*p, "set_audio", left_channel(50)).resolved);
    ASSERT_EQ(sim::win32::find_audio_session(kMusic)->levels[0], 0.5f);

    // More requests than the blocking pool has threads: some run, the others wait in its queue.
    std::vector<std::future<InvokeOutcome>> in_flight;
    for (int i = 0; i < 100; ++i)
        in_flight.push_back(p->invoke("main", "set_audio", left_channel(30 + i % 50)));
    ASSERT_TRUE(p->wait_until([&] { return p->blocking_busy() > 0; }));
    p->choose_menu_item("quit");
    EXPECT_EQ(p->wait_exit(std::chrono::seconds(60)), 0);

    const std::string cancelled = webview::cancelled_task_text();
    const std::string ending = webview::app_ending_text();
    const std::string no_mixer = "Нет связи с микшером Windows (0x80004005)";
    for (auto& answer : in_flight) {
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const InvokeOutcome outcome = answer.get();
        if (!outcome.resolved) {
            EXPECT_THAT(rejection_text(outcome), ::testing::AnyOf(cancelled, ending, no_mixer));
        }
    }

    EXPECT_EQ(sim::win32::find_audio_session(kMusic)->levels, std::vector<float>(8, 1.0f));
    EXPECT_EQ(sim::win32::find_audio_session(kBrowser)->levels, std::vector<float>(8, 0.8f));
    EXPECT_THAT(
        sim::win32::registry::value_names(HKEY_CURRENT_USER, audio::stereo::BALANCE_BACKUP_KEY),
        ::testing::IsEmpty());
    EXPECT_EQ(audio::stereo::running_mixer_threads(), 0u);
    EXPECT_EQ(audio::stereo::read_balance_levels(), audio::stereo::NEUTRAL_LEVELS);
}

TEST_F(QuitOrderTest, AfterTheExitsResetNoBalanceRequestStartsTheMixer) {
    ASSERT_TRUE(audio::stereo::close_balance(5000).ok());
    auto late = audio::stereo::set_balance(audio::stereo::BalanceChannel{0, 40});
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().text(), "Нет связи с микшером Windows (0x80004005)");
    EXPECT_EQ(audio::stereo::running_mixer_threads(), 0u);
    EXPECT_EQ(sim::win32::find_audio_session(kMusic)->levels, std::vector<float>(8, 1.0f));
}

}  // namespace
}  // namespace sonvexa::testing
