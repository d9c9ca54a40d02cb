// The desktop back end on GTK 3 and WebKitGTK 4.1 (X11 or Wayland): the GLib main loop as the
// event loop, a GtkWindow with one WebKitWebView per window, a GtkStatusIcon (an XEmbed
// notification-area icon) per tray icon, and the single-instance channel.
//
// The application's page is served under a custom scheme, "app://localhost", registered as secure
// (so that the page has a secure context) and CORS-enabled (so that module scripts load); WebKitGTK
// cannot serve an http origin of its own. The origin is the same in every run, so the page's local
// storage, kept in one persistent data store per data folder, survives. The page reaches the
// framework through the script message handler "__webview__", whose entry point is injected into
// the top frame of the application's page only; every message is checked for its origin, and
// navigation to any other origin, new windows and dropped files are refused.
//
// Threads: everything runs on the main thread (the one that called create_loop) except post,
// end_process and the members marked "any thread" in webview::Backend.
#ifndef PLATFORM_WEBVIEW_GTK_GTK_BACKEND_H_
#define PLATFORM_WEBVIEW_GTK_GTK_BACKEND_H_

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "single_instance_channel.h"
#include "webview/backend.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace webview::gtk {

inline constexpr char kAppScheme[] = "app";
inline constexpr char kAppOrigin[] = "app://localhost";

class GtkBackend : public Backend {
  public:
    GtkBackend();
    ~GtkBackend() override;

    std::vector<std::string> process_args() override;
    std::string working_directory() override;
    std::string app_origin() override { return kAppOrigin; }
    bool on_main_thread() override;

    Result<void> create_loop(std::weak_ptr<BackendEvents> events) override;
    bool claim_single_instance(const std::string& identifier) override;
    bool hand_over(const std::string& identifier, const std::vector<std::string>& args,
                   const std::string& cwd) override;
    int run_loop() override;
    bool post(std::function<void()> task) override;
    void quit(int exit_code) override;
    [[noreturn]] void end_process(int exit_code) override;

    Result<void> create_window(const WindowSettings& settings) override;
    Result<void> window_op(const std::string& label, WindowOp op) override;
    Result<void> create_menu_item(const MenuItem& item) override;
    Result<void> create_menu(const Menu& menu) override;
    Result<std::string> create_tray(const TrayIconSettings& settings) override;

    struct NativeWindow;
    struct NativeTray;
    struct Connection;

    // Called from the toolkit's signal handlers (main thread).
    std::shared_ptr<BackendEvents> events();
    const std::string& token() const { return token_; }
    void connection_done(Connection* connection);

  private:
    // The web context of a data folder: one persistent data store for every window built on it.
    WebKitWebContext* web_context(const WindowSettings& settings);
    void watch_channel();

    const std::string token_;
    std::weak_ptr<BackendEvents> events_;
    std::thread::id main_thread_;
    std::mutex mu_;
    bool loop_open_ = false;  // guarded by mu_
    int exit_code_ = 0;
    std::unique_ptr<SingleInstanceChannel> channel_;
    std::map<std::string, WebKitWebContext*> contexts_;
    std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
    std::map<std::string, std::unique_ptr<NativeTray>> trays_;
    std::map<Connection*, std::unique_ptr<Connection>> connections_;
    int next_tray_ = 0;
};

}  // namespace webview::gtk

#endif  // PLATFORM_WEBVIEW_GTK_GTK_BACKEND_H_
