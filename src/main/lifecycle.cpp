// Start-up and lifecycle of the program.
#include "main/lifecycle.h"

#include <cstdio>
#include <exception>

#include "desktop/desktop.h"
#include "main/dispatcher.h"
#include "main/startup_thread.h"

namespace sonvexa::main {

// Exceptions derived from std::exception become an empty result here, because one leaving a
// thread's start function would end the process. Their message is dropped; run_program prints its
// fixed text instead.
std::optional<config::AppContext> context_thread_main(const Services& services) {
    try {
        return services.build_context();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

webview::Result<void> setup_hook(const webview::AppHandle& app) {
    return desktop::setup_desktop(app);
}

void on_main_window_event(const webview::Window& window, webview::WindowEvent& event) {
    if (event.kind() != webview::WindowEvent::Kind::kCloseRequested)
        return;
    // Windows with another label close in the usual way.
    if (window.label() != config::kMainWindowLabel)
        return;
    // The framework's own close is refused first, so the window goes only through the destroy call
    // below.
    event.prevent_close();
    // The window goes with its web view and page; the next opening builds it anew.
    if (auto destroyed = window.destroy(); !destroyed) {
        std::fprintf(stderr, "%s%s\n", kUnloadFailedPrefix, destroyed.error().text.c_str());
    }
}

void on_run_event(const Services& services, const webview::AppHandle& app,
                  webview::RunEvent& event) {
    switch (event.kind()) {
        case webview::RunEvent::Kind::kExitRequested:
            // A request the program did not make (the last window went away) keeps it in the tray.
            if (!event.exit_code())
                event.prevent_exit();
            break;
        case webview::RunEvent::Kind::kExit:
            // An empty std::function throws when called, and Services allows this one to be empty.
            if (services.reset_balance) {
                // The sense is inverted: a value is the error's text, and nullopt means the reset
                // worked.
                if (auto failure = services.reset_balance()) {
                    std::fprintf(stderr, "%s%s\n", kBalanceRestorePrefix, failure->c_str());
                }
            }
            break;
        default:
            break;
    }
}

int run_program(const Services& services) {
    webview::Builder builder;
    builder.plugin(webview::single_instance(desktop::on_second_instance));
    builder.setup(setup_hook);
    builder.on_window_event(on_main_window_event);
    // The lambda keeps a reference, so `services` has to outlive the event loop.
    builder.invoke_handler(
        [&services](webview::InvokeRequest& request) { return invoke_handler(services, request); });

    // Written by the start-up thread and read here only after the join inside
    // run_on_thread_with_stack, so it needs no lock.
    std::optional<config::AppContext> context;
    std::string reason = run_on_thread_with_stack(kStartupStackBytes,
                                                  [&] { context = context_thread_main(services); });
    if (!reason.empty()) {
        std::fprintf(stderr, "%s%s\n", kThreadFailedPrefix, reason.c_str());
        return kFatalExitCode;
    }
    // The thread ran but build_context threw; a thread that could not be created was handled
    // above.
    if (!context) {
        std::fprintf(stderr, "%s\n", kContextFailedText);
        return kFatalExitCode;
    }

    auto app = builder.build(std::move(*context));
    if (!app) {
        std::fprintf(stderr, "%s%s\n", kStartFailedPrefix, app.error().text.c_str());
        return kFatalExitCode;
    }
    app.value().run([&services](const webview::AppHandle& handle, webview::RunEvent& event) {
        on_run_event(services, handle, event);
    });
}

}  // namespace sonvexa::main
