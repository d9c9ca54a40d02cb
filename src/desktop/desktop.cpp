// Tray, main window and single instance.
#include "desktop/desktop.h"

#include <cstdio>

#include "config/app_context.h"

namespace sonvexa::desktop {

namespace {

// Guards nothing but the act of opening window "main"; only ever taken by try-lock.
std::mutex& open_window_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

// Each step needs the result of the one before: items, menu, tray icon. The first failure returns,
// so the window is requested only once the tray icon exists.
webview::Result<void> setup_desktop(const webview::AppHandle& app) {
    auto open = app.create_menu_item(kOpenItemId, kOpenItemText, true, std::nullopt);
    if (!open)
        return open.error();
    auto quit = app.create_menu_item(kQuitItemId, kQuitItemText, true, std::nullopt);
    if (!quit)
        return quit.error();
    auto menu = app.create_menu({open.value(), quit.value()});
    if (!menu)
        return menu.error();

    webview::TrayIconSettings tray;
    const auto& icon = app.default_window_icon();
    if (!icon)
        return webview::Error{kNoIconText};
    tray.icon = *icon;
    tray.tooltip = config::kProductName;
    tray.menu = menu.value();
    // Keeps the left button free for on_tray_icon_event, which opens the window instead of the
    // menu.
    tray.menu_on_left_click = false;
    tray.on_menu_event = on_tray_menu_event;
    tray.on_tray_icon_event = on_tray_icon_event;
    auto built = app.build_tray_icon(std::move(tray));
    if (!built)
        return built.error();

    if (!has_tray_flag())
        request_open_main_window(app);
    return {};
}

bool has_tray_flag(const std::vector<std::string>& args) {
    // Starts at 1 to skip the program path; an empty list simply gives false.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == kTrayFlag)
            return true;
    }
    return false;
}

bool has_tray_flag() {
    return has_tray_flag(webview::process_args());
}

void on_tray_menu_event(const webview::AppHandle& app, const webview::MenuEvent& event) {
    if (event.id == kOpenItemId) {
        request_open_main_window(app);
    } else if (event.id == kQuitItemId) {
        app.exit(0);
    }
}

void on_tray_icon_event(const webview::TrayIcon& tray, const webview::TrayIconEvent& event) {
    // A click reports both press and release; acting on the release alone gives one request per
    // click.
    if (event.kind == webview::TrayIconEvent::Kind::kClick &&
        event.button == webview::MouseButton::kLeft && event.state == webview::ButtonState::kUp) {
        request_open_main_window(tray.app_handle());
    }
}

void request_open_main_window(const webview::AppHandle& app) {
    // The task may run after the caller's reference has gone, so it captures its own copy of the
    // handle.
    webview::AppHandle copy = app;
    app.runtime().spawn_blocking([copy]() { open_main_window_task(copy); });
}

void open_main_window_task(const webview::AppHandle& app) {
    // Held until the function returns, over the whole opening. A second request arriving meanwhile
    // gives up at once and does not tie up a pool thread by waiting.
    std::unique_lock<std::mutex> lock(open_window_lock(), std::try_to_lock);
    if (!lock.owns_lock())
        return;  // another opening runs: dropped
    auto opened = open_main_window(app);
    if (!opened)
        std::fprintf(stderr, "%s%s\n", kOpenFailedPrefix, opened.error().text.c_str());
}

webview::Result<void> open_main_window(const webview::AppHandle& app) {
    auto window = app.get_window(config::kMainWindowLabel);
    if (!window) {
        const webview::WindowSettings* settings = nullptr;
        // The first configured window with the label supplies the settings; without one there is
        // nothing to build from and the opening fails.
        for (const auto& w : app.config().windows) {
            if (w.label == config::kMainWindowLabel) {
                settings = &w;
                break;
            }
        }
        if (!settings)
            return webview::Error{"window not found"};
        auto built = app.build_window(*settings);
        if (!built)
            return built.error();
        window = built.value();
    }
    // Focus comes last, once the window has been shown and restored, so that it does not go to a
    // hidden or minimised window.
    if (auto r = window->show(); !r)
        return r;
    if (auto r = window->unminimize(); !r)
        return r;
    return window->set_focus();
}

void on_second_instance(const webview::AppHandle& app, std::vector<std::string> args,
                        std::string /*cwd*/) {
    // {"app", "--tray"} leaves the window alone, while {"app"} or a start with other arguments
    // goes on to open it.
    if (args.size() >= 2 && has_tray_flag(args))
        return;
    request_open_main_window(app);
}

}  // namespace sonvexa::desktop
