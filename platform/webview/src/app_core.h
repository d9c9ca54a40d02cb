// The framework's state behind AppHandle, Window and TrayIcon.
#ifndef PLATFORM_WEBVIEW_SRC_APP_CORE_H_
#define PLATFORM_WEBVIEW_SRC_APP_CORE_H_

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webview/application.h"
#include "webview/backend.h"

namespace webview::detail {

struct WindowCore {
    std::string label;
    std::weak_ptr<AppCore> app;
};

struct TrayRecord {
    std::string id;
    TrayIconSettings settings;
};

struct AppCore : BackendEvents, std::enable_shared_from_this<AppCore> {
    Context context;
    std::shared_ptr<Backend> backend;
    SetupStep setup;
    std::vector<WindowEventHandler> window_handlers;
    InvokeHandler invoke;
    SecondInstanceCallback second_instance_callback;
    RunEventHandler run_handler;
    bool setup_failed = false;
    // Set once an exit is accepted: page requests are refused and blocking work is cancelled.
    std::atomic<bool> ending{false};
    // Page requests for the application's commands not yet answered (shared with their
    // responders, which may outlive the core).
    std::shared_ptr<std::atomic<std::size_t>> pending_requests =
        std::make_shared<std::atomic<std::size_t>>(0);

    mutable std::mutex mu;
    std::map<std::string, std::shared_ptr<WindowCore>> windows;  // guarded by mu
    std::vector<TrayRecord> trays;                               // guarded by mu
    std::unique_ptr<Runtime> runtime;                            // guarded by mu
    int next_tray = 0;                                           // guarded by mu

    AppHandle handle() { return AppHandle(shared_from_this()); }

    // Runs `fn` on the main thread and returns its result; from another thread the call waits.
    template <class T>
    Result<T> on_main(std::function<Result<T>()> fn);

    Result<Window> build_window(const WindowSettings& settings);
    Result<void> window_op(const std::string& label, WindowOp op);
    void window_removed(const std::string& label);
    void request_exit(int exit_code);
    // The first steps of an accepted exit: no more page requests, queued blocking work cancelled.
    void begin_exit();
    // Waits, at most `bound`, for the running work and the answers of the cancelled work.
    void wait_for_running_work(std::chrono::milliseconds bound);
    void shutdown_runtime();

    // BackendEvents
    void loop_ready() override;
    void window_close_requested(const std::string& label) override;
    void page_invoke(const std::string& label, const std::string& origin, std::string command,
                     Payload payload, Responder responder) override;
    std::optional<AssetResponse> serve_asset(std::string_view url_path) override;
    void tray_menu_event(const std::string& tray_id, const std::string& item_id) override;
    void tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) override;
    void second_instance(std::vector<std::string> args, std::string cwd) override;
    bool runtime_idle() override;
    std::size_t runtime_blocking_busy() override;
};

}  // namespace webview::detail

#endif  // PLATFORM_WEBVIEW_SRC_APP_CORE_H_
