// The scripted back end: a deterministic stand-in for a desktop toolkit. Its event loop is a queue
// served on the process's main thread; windows, tray icons and menus are plain records.
#ifndef PLATFORM_WEBVIEW_SCRIPTED_SCRIPTED_BACKEND_H_
#define PLATFORM_WEBVIEW_SCRIPTED_SCRIPTED_BACKEND_H_

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "sim/webview.h"
#include "webview/backend.h"

namespace sim::webview {

// Thrown on a simulated process's main thread where the process ends; caught by Process.
struct ProcessEnded {
    int exit_code;
};

struct Session::Registry {
    std::mutex mu;
    std::map<std::string, std::weak_ptr<ScriptedBackend>> holders;  // guarded by mu
};

class ScriptedBackend : public ::webview::Backend,
                        public std::enable_shared_from_this<ScriptedBackend> {
  public:
    ScriptedBackend(std::shared_ptr<Session::Registry> session, std::vector<std::string> args,
                    std::string cwd);
    ~ScriptedBackend() override;

    // Backend
    std::vector<std::string> process_args() override { return args_; }
    std::string working_directory() override { return cwd_; }
    std::string app_origin() override { return "http://app.localhost"; }
    bool on_main_thread() override;
    ::webview::Result<void> create_loop(std::weak_ptr<::webview::BackendEvents> events) override;
    bool claim_single_instance(const std::string& identifier) override;
    bool hand_over(const std::string& identifier, const std::vector<std::string>& args,
                   const std::string& cwd) override;
    int run_loop() override;
    bool post(std::function<void()> task) override;
    void quit(int exit_code) override;
    [[noreturn]] void end_process(int exit_code) override;
    ::webview::Result<void> create_window(const ::webview::WindowSettings& settings) override;
    ::webview::Result<void> window_op(const std::string& label, ::webview::WindowOp op) override;
    ::webview::Result<void> create_menu_item(const ::webview::MenuItem& item) override;
    ::webview::Result<void> create_menu(const ::webview::Menu& menu) override;
    ::webview::Result<std::string> create_tray(
        const ::webview::TrayIconSettings& settings) override;

    // Control, from the test's thread.
    void set_main_thread(std::thread::id id);
    bool deliver(std::function<void(::webview::BackendEvents&)> action);
    bool idle();
    void fail(Op op, std::string text, int count);
    void hold(bool on);
    int held() const;
    WindowState window(const std::string& label) const;
    TrayState tray() const;
    int tray_count() const;
    std::vector<std::string> log() const;
    void process_ended();
    bool runtime_idle();
    std::size_t runtime_blocking_busy();
    std::optional<::webview::AssetResponse> fetch(const std::string& url_path);

  private:
    std::shared_ptr<::webview::BackendEvents> events();
    // Returns the injected failure for `op`, if one is due.
    std::optional<std::string> take_failure(Op op);
    void record(std::string line);

    std::shared_ptr<Session::Registry> session_;
    const std::vector<std::string> args_;
    const std::string cwd_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::thread::id main_thread_;                     // guarded by mu_
    std::weak_ptr<::webview::BackendEvents> events_;  // guarded by mu_
    std::deque<std::function<void()>> queue_;         // guarded by mu_
    bool loop_open_ = false;                          // guarded by mu_
    bool executing_ = false;                          // guarded by mu_
    std::optional<int> quit_code_;                    // guarded by mu_
    std::string claimed_;                             // guarded by mu_
    std::map<Op, std::deque<std::string>> failures_;  // guarded by mu_
    bool holding_ = false;                            // guarded by mu_
    int held_ = 0;                                    // guarded by mu_
    std::map<std::string, WindowState> windows_;      // guarded by mu_
    std::map<std::string, int> builds_;               // guarded by mu_
    std::vector<TrayState> trays_;                    // guarded by mu_
    std::vector<std::string> log_;                    // guarded by mu_
};

}  // namespace sim::webview

#endif  // PLATFORM_WEBVIEW_SCRIPTED_SCRIPTED_BACKEND_H_
