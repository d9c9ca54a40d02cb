// The program's start-up and lifecycle: the registrations, the context built on a start-up thread
// with an 8 MiB stack, the build, the event loop, and the handlers that keep the program alive in
// the notification area (close destroys window "main"; an exit request without a code is refused;
// the exit resets the balance for good, after the framework has ended the page's commands, and
// waits for the mixer thread). Threads: everything here runs on the main thread, except
// context_thread_main on the start-up thread.
#ifndef SRC_MAIN_LIFECYCLE_H_
#define SRC_MAIN_LIFECYCLE_H_

#include <optional>

#include "main/services.h"
#include "webview/application.h"

namespace sonvexa::main {

inline constexpr char kStartFailedPrefix[] = "Не удалось запустить Sonvexa: ";
inline constexpr char kUnloadFailedPrefix[] = "Не удалось выгрузить окно Sonvexa: ";
inline constexpr char kBalanceRestorePrefix[] = "Varnel balance restore: ";
inline constexpr char kThreadFailedPrefix[] = "unable to create thread with 8MiB stack: ";
inline constexpr char kContextFailedText[] =
    "the generated application context failed during its creation";
inline constexpr int kFatalExitCode = 101;

// main's steps 1 to 8; returns the exit code only where the framework would end the process.
int run_program(const Services& services);

// The body of the start-up thread: the context, or nothing when building it failed.
std::optional<config::AppContext> context_thread_main(const Services& services);

webview::Result<void> setup_hook(const webview::AppHandle& app);
void on_main_window_event(const webview::Window& window, webview::WindowEvent& event);
void on_run_event(const Services& services, const webview::AppHandle& app,
                  webview::RunEvent& event);

}  // namespace sonvexa::main

#endif  // SRC_MAIN_LIFECYCLE_H_
