// The desktop web-view application framework: the builder with its registrations, the running
// application and its handle, windows, the tray icon with its menu, run and window events, and the
// command bridge from the page to native handlers.
//
// Threads: the event loop, every handler and every page request run on the main thread (the thread
// that called Builder::build and App::run). AppHandle, Window and TrayIcon are cheap shared handles
// that may be copied to and used from any thread; their window operations are then requests to the
// event loop, answered on the main thread.
#ifndef PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_APPLICATION_H_
#define PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_APPLICATION_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webview/context.h"
#include "webview/invoke.h"
#include "webview/result.h"
#include "webview/runtime.h"

namespace webview {

class Backend;
namespace detail {
struct AppCore;
struct WindowCore;
}  // namespace detail

class AppHandle;

// A window of the application. Operations fail when the window is gone or the request cannot be
// delivered to the event loop.
class Window {
  public:
    const std::string& label() const;
    Result<void> show() const;
    Result<void> unminimize() const;
    Result<void> set_focus() const;
    Result<void> minimize() const;
    Result<void> start_dragging() const;
    // Closes the window and releases its web view, without a close request.
    Result<void> destroy() const;
    AppHandle app_handle() const;

    explicit Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}

  private:
    std::shared_ptr<detail::WindowCore> core_;
};

struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;
};

struct Menu {
    std::vector<MenuItem> items;
};

struct MenuEvent {
    std::string id;
};

enum class MouseButton { kLeft, kRight, kMiddle };
enum class ButtonState { kUp, kDown };

struct TrayIconEvent {
    enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
    Kind kind = Kind::kClick;
    MouseButton button = MouseButton::kLeft;
    ButtonState state = ButtonState::kUp;
};

class TrayIcon;
using MenuHandler = std::function<void(const AppHandle&, const MenuEvent&)>;
using TrayIconHandler = std::function<void(const TrayIcon&, const TrayIconEvent&)>;

// A tray icon as the framework keeps it registered with the application.
class TrayIcon {
  public:
    const std::string& id() const { return id_; }
    AppHandle app_handle() const;

    TrayIcon(std::string id, std::shared_ptr<detail::AppCore> app)
        : id_(std::move(id)), app_(std::move(app)) {}

  private:
    std::string id_;
    std::shared_ptr<detail::AppCore> app_;
};

// What a tray icon is built from.
struct TrayIconSettings {
    std::optional<Image> icon;
    std::optional<std::string> tooltip;
    std::optional<Menu> menu;
    bool menu_on_left_click = true;
    MenuHandler on_menu_event;
    TrayIconHandler on_tray_icon_event;
};

// The running application, seen from handlers and other threads.
class AppHandle {
  public:
    const Context& config() const;
    const std::optional<Image>& default_window_icon() const;
    // The window with that label, or nothing.
    std::optional<Window> get_window(const std::string& label) const;
    // Builds a window from a configuration (on the main thread; a call from another thread waits).
    Result<Window> build_window(const WindowSettings& settings) const;
    // Asks the event loop to end with `exit_code`. When the request cannot be delivered the
    // framework cleans up and ends the process at once with that code.
    void exit(int exit_code) const;

    Result<MenuItem> create_menu_item(std::string id, std::string text, bool enabled,
                                      std::optional<std::string> accelerator) const;
    Result<Menu> create_menu(std::vector<MenuItem> items) const;
    // Registers a tray icon with the application; it lives as long as the application.
    Result<TrayIcon> build_tray_icon(TrayIconSettings settings) const;

    // The asynchronous runtime with its blocking pool, created on first use.
    Runtime& runtime() const;

    explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  private:
    std::shared_ptr<detail::AppCore> core_;
};

// An event of the event loop, handed to the run-event handler.
class RunEvent {
  public:
    enum class Kind { kReady, kExitRequested, kExit, kOther };
    Kind kind() const { return kind_; }
    // For kExitRequested: the exit code asked for, or nothing for a request the program did not
    // make.
    const std::optional<int>& exit_code() const { return code_; }
    // For kExitRequested: keeps the loop running.
    void prevent_exit() { prevented_ = true; }
    bool exit_prevented() const { return prevented_; }

    RunEvent(Kind kind, std::optional<int> code = std::nullopt) : kind_(kind), code_(code) {}

  private:
    Kind kind_;
    std::optional<int> code_;
    bool prevented_ = false;
};

class WindowEvent {
  public:
    enum class Kind { kCloseRequested, kFocused, kMoved, kResized, kDestroyed };
    Kind kind() const { return kind_; }
    // For kCloseRequested: keeps the window open.
    void prevent_close() { prevented_ = true; }
    bool close_prevented() const { return prevented_; }

    explicit WindowEvent(Kind kind) : kind_(kind) {}

  private:
    Kind kind_;
    bool prevented_ = false;
};

using SetupStep = std::function<Result<void>(const AppHandle&)>;
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;
using SecondInstanceCallback =
    std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;

// A facility registered with the builder; its set-up runs while the application is built.
struct Plugin {
    std::string name;
    // Runs during Builder::build, on the main thread, after the event loop exists.
    std::function<void(const AppHandle&)> on_build;
    // Set for the single-instance facility: its callback for a delivered hand-over.
    SecondInstanceCallback second_instance;
};

// The single-instance facility, keyed by the context's identifier. A later start of the same
// identifier hands its argument list and working directory to the running instance, whose callback
// runs once per delivered hand-over on the main thread, and then ends with exit code 0 inside
// build.
Plugin single_instance(SecondInstanceCallback callback);

class App {
  public:
    AppHandle handle() const;
    // Runs the event loop on the calling thread until it ends, then ends the process with the
    // requested exit code. Does not return.
    [[noreturn]] void run(RunEventHandler on_run_event);

    explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  private:
    std::shared_ptr<detail::AppCore> core_;
};

class Builder {
  public:
    Builder();
    Builder& plugin(Plugin plugin);
    Builder& setup(SetupStep step);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& invoke_handler(InvokeHandler handler);
    // Builds the application from the context: creates the event loop on the calling thread and
    // runs every facility's set-up. `backend` defaults to the back end the program was linked with.
    Result<App> build(Context context, std::shared_ptr<Backend> backend = nullptr);

  private:
    std::vector<Plugin> plugins_;
    SetupStep setup_;
    std::vector<WindowEventHandler> window_handlers_;
    InvokeHandler invoke_;
};

// The command-line arguments of this process, the program path first (as the back end reports
// them).
std::vector<std::string> process_args();
// Records the program's own command line; called once by the program's entry before anything else.
void set_process_args(std::vector<std::string> args);
// The command line recorded by set_process_args.
std::vector<std::string> recorded_process_args();

}  // namespace webview

#endif  // PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_APPLICATION_H_
