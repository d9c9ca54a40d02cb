// The tray icon with its menu, the opening of window "main" (one at a time, on the blocking pool),
// the "--tray" switch and the single-instance callback.
// Threads: setup_desktop and the event handlers run on the main thread; open_main_window_task runs
// on a thread of the blocking pool.
#ifndef SRC_DESKTOP_DESKTOP_H_
#define SRC_DESKTOP_DESKTOP_H_

#include <mutex>
#include <string>
#include <vector>

#include "webview/application.h"

namespace sonvexa::desktop {

inline constexpr char kTrayFlag[] = "--tray";
inline constexpr char kOpenItemId[] = "open";
inline constexpr char kQuitItemId[] = "quit";
inline constexpr char kOpenItemText[] = "Открыть Sonvexa";
inline constexpr char kQuitItemText[] = "Выйти";
inline constexpr char kNoIconText[] = "Нет значка приложения";
inline constexpr char kOpenFailedPrefix[] = "Не удалось открыть окно Sonvexa: ";

// Builds the tray icon with its menu and, unless the program was started with "--tray", asks for
// window "main" to be opened. An error ends the program.
webview::Result<void> setup_desktop(const webview::AppHandle& app);

// Whether an argument after the first (the program path) equals "--tray" exactly.
bool has_tray_flag(const std::vector<std::string>& args);
// The same for the program's own command line.
bool has_tray_flag();

void on_tray_menu_event(const webview::AppHandle& app, const webview::MenuEvent& event);
void on_tray_icon_event(const webview::TrayIcon& tray, const webview::TrayIconEvent& event);

// Hands an opening to the blocking pool and returns at once.
void request_open_main_window(const webview::AppHandle& app);
// One opening: dropped when another runs; a failure is written to standard error.
void open_main_window_task(const webview::AppHandle& app);
// Takes window "main", building it from its configuration when absent, then shows, unminimises and
// focuses it, each step only after the previous one succeeded.
webview::Result<void> open_main_window(const webview::AppHandle& app);

// The single-instance callback: a second start without "--tray" opens the window.
void on_second_instance(const webview::AppHandle& app, std::vector<std::string> args,
                        std::string cwd);

}  // namespace sonvexa::desktop

#endif  // SRC_DESKTOP_DESKTOP_H_
