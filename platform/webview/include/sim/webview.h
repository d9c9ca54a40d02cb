// Control API of the scripted web-view back end, for tests and tools only.
//
// A Session stands for the user's desktop session: the single-instance objects live there. A
// Process runs a program's main function on its own thread, which becomes that process's main
// thread; the program builds its application on the back end of that process
// (webview::default_backend()). The test then acts as the user and the page: it clicks the tray,
// chooses menu items, asks to close a window, sends commands from the page, and reads back windows,
// the tray and the call log. Process end is simulated: where the framework ends the process, the
// main thread unwinds to the Process with the exit code.
//
// Thread-safety: every member may be called from the test thread while the process runs.
#ifndef PLATFORM_WEBVIEW_INCLUDE_SIM_WEBVIEW_H_
#define PLATFORM_WEBVIEW_INCLUDE_SIM_WEBVIEW_H_

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webview/application.h"
#include "webview/backend.h"
#include "webview/context.h"

namespace sim::webview {

using namespace std::chrono_literals;

class ScriptedBackend;

// The user's session: which process holds which single-instance identifier.
class Session {
  public:
    Session();
    ~Session();
    struct Registry;
    std::shared_ptr<Registry> registry;
};

// Operations of the back end that a test can make fail.
enum class Op {
    kCreateLoop,  // building the application
    kCreateMenuItem,
    kCreateMenu,
    kCreateTray,
    kCreateWindow,
    kShow,
    kUnminimize,
    kSetFocus,
    kDestroy,
    kPost,      // delivering a request to the event loop
    kHandOver,  // delivering a second start's command line
};

struct WindowState {
    bool exists = false;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    int builds = 0;      // how many times a window with this label was built
    int page_loads = 0;  // how many times its page was loaded
    int drags = 0;
    ::webview::WindowSettings settings;
    std::optional<::webview::AssetResponse> page;  // what the last page load received
};

struct TrayState {
    bool exists = false;
    std::string id;
    std::optional<std::string> tooltip;
    std::vector<::webview::MenuItem> menu;
    bool menu_on_left_click = true;
    std::optional<::webview::Image> icon;
};

struct InvokeOutcome {
    bool resolved = false;
    std::string json;  // the reply, or the rejection value, as JSON text
};

class Process {
  public:
    Process(Session& session, std::vector<std::string> args, std::string cwd = "C:\\Users\\user");
    ~Process();  // waits for the process to end (a test must have ended it)
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Runs `program_main` on a new thread, this process's main thread.
    void start(std::function<int()> program_main);
    // The exit code once the process ended, waiting at most `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s);
    bool ended() const;

    // Waits until the event loop has nothing queued or running and the runtime is idle.
    bool settle(std::chrono::milliseconds timeout = 10s);
    bool wait_until(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = 10s);

    // The user, on the main thread of the process (each returns at once).
    void tray_event(::webview::TrayIconEvent event);
    void click_tray(::webview::MouseButton button, ::webview::ButtonState state);
    void choose_menu_item(const std::string& id);
    void request_close(const std::string& label);
    // The page in window `label`; origin defaults to the application's own.
    std::future<InvokeOutcome> invoke(const std::string& label, const std::string& command,
                                      ::webview::Payload payload,
                                      std::optional<std::string> origin = std::nullopt);
    // The page asks the asset protocol for a path.
    std::optional<::webview::AssetResponse> fetch(const std::string& url_path);
    std::string app_origin() const;

    WindowState window(const std::string& label) const;
    TrayState tray() const;
    int tray_count() const;
    // The native operations in order, e.g. "create_window main", "show main".
    std::vector<std::string> log() const;

    // The next `count` calls of `op` fail with `text`.
    void fail(Op op, std::string text, int count = 1);
    // While held, requests that other threads send to the event loop wait before delivery.
    void hold_loop_requests(bool hold);
    int held_requests() const;
    // True when the event loop has nothing queued or running.
    bool loop_idle() const;
    // Blocking works of the process's runtime queued or running.
    std::size_t blocking_busy() const;

    std::shared_ptr<ScriptedBackend> backend() const { return backend_; }

  private:
    std::shared_ptr<ScriptedBackend> backend_;
};

}  // namespace sim::webview

#endif  // PLATFORM_WEBVIEW_INCLUDE_SIM_WEBVIEW_H_
