// Every Windows call that the page's commands make, made to fail in turn: each command still
// answers, a rejection is the failure's own text (no task that failed to complete), the program
// keeps serving, and nothing leaks.
#include <gmock/gmock.h>

#include <set>
#include <string>
#include <vector>

#include <sim/audio_client.h>
#include <sim/fault_points.h>
#include <sim/faults.h>
#include <sim/leaks.h>

#include "audio/stereo/mixer.h"
#include "shell_harness.h"
#include "webview/runtime.h"

namespace sonvexa::testing {
namespace {

const HRESULT kFailure = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
// The calls that give a resource back.
const std::set<std::string> kReleases = {"RegCloseKey", "CloseHandle"};

struct CommandCase {
    const char* what;
    const char* command;
    nlohmann::json args;
};

class CommandFaultsTest : public ShellTest {
  public:
    void SetUp() override {
        sim::win32::reset_to_default_world();
        sim::win32::set_auto_advance(true);  // the speaker test waits on the layer's clock
    }
    void TearDown() override {
        // The registry keys whose closing the table made fail stay open in the simulation.
        sim::win32::reset();
        ShellTest::TearDown();
    }

    // The distinct functions the command calls that can fail, in the order of their first call
    // (calls the layer only logs, such as CoUninitialize, return nothing to fail with).
    std::vector<std::string> calls_of(Process& p, const CommandCase& c) {
        sim::win32::clear_calls();
        invoke(p, c.command, c.args);
        settle(p);
        std::vector<std::string> names;
        std::set<std::string> seen;
        for (const auto& name : sim::win32::call_names()) {
            if (sim::win32::is_fault_injection_point(name) && seen.insert(name).second)
                names.push_back(name);
        }
        return names;
    }

    // Back to no balance, with the mixer thread ended, so that nothing is held between cases.
    void settle(Process& p) {
        if (audio::stereo::read_balance_levels() != audio::stereo::NEUTRAL_LEVELS) {
            invoke(p, "set_audio",
                   nlohmann::json{{"target", "speakers"}, {"change", "resetBalance"}});
        }
        EXPECT_TRUE(p.wait_until([] { return audio::stereo::running_mixer_threads() == 0; }));
        EXPECT_TRUE(p.settle());
    }
};

TEST_F(CommandFaultsTest, EveryWindowsCallOfEveryCommandCanFailWithoutCrashOrLeak) {
    auto p = start_ready();
    ASSERT_EQ(sim::win32::leak_report(), "");
    const auto read = nlohmann::json::parse(invoke(*p, "equalizer", nlohmann::json::object()).json);
    nlohmann::json changed = read;
    changed["bands"][0] = read["bands"][0] == 0 ? 1 : 0;
    const CommandCase cases[] = {
        {"diagnostics", "diagnostics", nlohmann::json::object()},
        {"speakers volume", "set_audio", {{"target", "speakers"}, {"change", {{"volume", 40}}}}},
        {"microphone mute", "set_audio", {{"target", "microphone"}, {"change", {{"muted", true}}}}},
        {"balance",
         "set_audio",
         {{"target", "speakers"}, {"change", {{"channel", {{"index", 0}, {"volume", 60}}}}}}},
        {"balance reset", "set_audio", {{"target", "speakers"}, {"change", "resetBalance"}}},
        {"equalizer read", "equalizer", nlohmann::json::object()},
        {"equalizer edit", "equalizer", {{"edit", {{"before", read}, {"after", changed}}}}},
        {"effects read", "driver_effects", nlohmann::json::object()},
        {"effect toggle", "driver_effects", {{"toggle", {{"effect", "bass"}, {"enabled", true}}}}},
        {"effect setting",
         "driver_effects",
         {{"setting", {{"parameter", "bassLevel"}, {"value", 3}}}}},
        {"speaker test", "play_speaker_test", {{"channel", 3}}},
        {"autostart read", "autostart", nlohmann::json::object()},
        {"autostart on", "autostart", {{"enabled", true}}},
        {"autostart off", "autostart", {{"enabled", false}}},
    };
    std::set<std::string> failed_functions;
    for (const auto& c : cases) {
        for (const std::string& function : calls_of(*p, c)) {
            SCOPED_TRACE(std::string(c.what) + ": " + function);
            failed_functions.insert(function);
            const std::string leaks_before = sim::win32::leak_report();
            sim::win32::fail_call(function, kFailure);
            const InvokeOutcome outcome = invoke(*p, c.command, c.args);
            sim::win32::clear_faults();
            if (!outcome.resolved) {
                const std::string text = rejection_text(outcome);
                EXPECT_FALSE(text.empty());
                EXPECT_THAT(text,
                            ::testing::Not(::testing::StartsWith(webview::failed_task_text(""))));
            }
            settle(*p);
            // A release that the test makes fail keeps its resource: that one is not the
            // program's leak.
            if (!kReleases.count(function))
                EXPECT_EQ(sim::win32::leak_report(), leaks_before);
            // The program still serves.
            EXPECT_TRUE(invoke(*p, "autostart", nlohmann::json::object()).resolved);
        }
    }
    // The table reaches the calls that no other test makes fail.
    for (const char* function : {"RegOpenKeyExW", "RegQueryValueExW", "CreateFileW",
                                 "IAudioEndpointVolume::SetMasterVolumeLevelScalar",
                                 "IAudioSessionManager2::GetSessionEnumerator"}) {
        EXPECT_TRUE(failed_functions.count(function)) << function;
    }
    settle(*p);
    EXPECT_EQ(quit(*p), 0);
}

}  // namespace
}  // namespace sonvexa::testing
