// The interface between the framework and a native back end (the scripted one for tests, or a
// desktop toolkit). Product code never includes this header; the framework calls a back end, and
// the back end reports native events through BackendEvents. Threads: every member is called on the
// main thread except where a comment says otherwise.
#ifndef PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_BACKEND_H_
#define PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_BACKEND_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webview/application.h"
#include "webview/context.h"
#include "webview/invoke.h"
#include "webview/result.h"

namespace webview {

enum class WindowOp { kShow, kUnminimize, kSetFocus, kMinimize, kStartDragging, kDestroy };

// What a back end reports to the framework, on the main thread unless noted.
class BackendEvents {
  public:
    virtual ~BackendEvents() = default;
    // Once, when the event loop is ready and before any other event.
    virtual void loop_ready() = 0;
    // The user or the system asks to close a window.
    virtual void window_close_requested(const std::string& label) = 0;
    // A request of the page in window `label`, from `origin`.
    virtual void page_invoke(const std::string& label, const std::string& origin,
                             std::string command, Payload payload, Responder responder) = 0;
    // A request of the asset protocol for the application's own origin. Any thread.
    virtual std::optional<AssetResponse> serve_asset(std::string_view url_path) = 0;
    virtual void tray_menu_event(const std::string& tray_id, const std::string& item_id) = 0;
    virtual void tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) = 0;
    // A later start of the same identifier handed over its arguments and working directory.
    virtual void second_instance(std::vector<std::string> args, std::string cwd) = 0;
    // Any thread: true when the runtime has no task or blocking work queued or running.
    virtual bool runtime_idle() = 0;
    // Any thread: the number of blocking works queued or running.
    virtual std::size_t runtime_blocking_busy() = 0;
};

class Backend {
  public:
    virtual ~Backend() = default;

    // Any thread.
    virtual std::vector<std::string> process_args() = 0;
    virtual std::string working_directory() = 0;
    // The origin of the application's own page, e.g. "http://app.localhost".
    virtual std::string app_origin() = 0;
    virtual bool on_main_thread() = 0;

    // Creates the event loop on the calling thread, which becomes the main thread.
    virtual Result<void> create_loop(std::weak_ptr<BackendEvents> events) = 0;
    // True when this process now holds the identifier; false when another process does.
    virtual bool claim_single_instance(const std::string& identifier) = 0;
    // Hands the arguments to the process holding the identifier; false when it was not delivered.
    virtual bool hand_over(const std::string& identifier, const std::vector<std::string>& args,
                           const std::string& cwd) = 0;
    // Runs the loop; calls loop_ready first; returns the exit code passed to quit.
    virtual int run_loop() = 0;
    // Any thread: runs `task` on the main thread; false when it cannot be delivered.
    virtual bool post(std::function<void()> task) = 0;
    // Ends the loop after the current callback with `exit_code`.
    virtual void quit(int exit_code) = 0;
    // Any thread: ends the process.
    [[noreturn]] virtual void end_process(int exit_code) = 0;

    virtual Result<void> create_window(const WindowSettings& settings) = 0;
    virtual Result<void> window_op(const std::string& label, WindowOp op) = 0;
    virtual Result<void> create_menu_item(const MenuItem& item) = 0;
    virtual Result<void> create_menu(const Menu& menu) = 0;
    // Returns the new tray icon's identifier.
    virtual Result<std::string> create_tray(const TrayIconSettings& settings) = 0;
};

// The back end the program was linked with (defined by the back-end library).
std::shared_ptr<Backend> default_backend();

}  // namespace webview

#endif  // PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_BACKEND_H_
