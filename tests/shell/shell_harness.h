// Test support for the shell's scenarios: the program run as simulated processes of one user
// session on the scripted back end, with a fixture UI and the program's own icon resource.
#ifndef TESTS_SHELL_SHELL_HARNESS_H_
#define TESTS_SHELL_SHELL_HARNESS_H_

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <sim/module.h>
#include <sim/test_support.h>
#include <sim/webview.h>

#include "config/app_context.h"
#include "config/default_icon.h"
#include "main/lifecycle.h"
#include "main/services.h"

namespace sonvexa::config {
const EmbeddedAssetSet& fixture_assets();
}

namespace sonvexa::testing {

using sim::webview::InvokeOutcome;
using sim::webview::Process;

inline constexpr char kProgram[] = "C:\\Program Files\\Sonvexa\\sonvexa.exe";

class ShellTest : public sim::win32::WorldTest {
  public:
    ShellTest() {
        services.build_context = [] {
            return config::make_app_context(config::fixture_assets(),
                                            config::load_default_window_icon());
        };
        services.reset_balance = [this]() -> std::optional<std::string> {
            ++balance_resets;
            return balance_failure;
        };
        services.commands = main::program_services().commands;
    }

    // Starts the program with `args` after the program path.
    std::unique_ptr<Process> start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), kProgram);
        auto p = std::make_unique<Process>(session, args);
        p->start([this] { return main::run_program(services); });
        return p;
    }

    // Starts the program and waits until its tray icon exists and every opening ended.
    std::unique_ptr<Process> start_ready(std::vector<std::string> args = {}) {
        auto p = start(std::move(args));
        EXPECT_TRUE(p->wait_until([&] { return p->tray_count() == 1 || p->ended(); }));
        EXPECT_TRUE(p->settle());
        return p;
    }

    static InvokeOutcome invoke(Process& p, const std::string& command, webview::Payload args,
                                std::optional<std::string> origin = std::nullopt) {
        auto future = p.invoke("main", command, std::move(args), std::move(origin));
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }

    // Ends a running process through "quit" and returns its exit code.
    static int quit(Process& p) {
        p.choose_menu_item("quit");
        return p.wait_exit().value_or(-1);
    }

    static int count(const std::vector<std::string>& log, const std::string& line) {
        int n = 0;
        for (const auto& l : log)
            n += l == line;
        return n;
    }

    sim::webview::Session session;
    main::Services services;
    std::atomic<int> balance_resets{0};
    std::optional<std::string> balance_failure;
};

// A rejection carries a JSON string: its text.
inline std::string rejection_text(const InvokeOutcome& outcome) {
    EXPECT_FALSE(outcome.resolved) << outcome.json;
    auto value = nlohmann::json::parse(outcome.json);
    return value.is_string() ? value.get<std::string>() : outcome.json;
}

}  // namespace sonvexa::testing

#endif  // TESTS_SHELL_SHELL_HARNESS_H_
