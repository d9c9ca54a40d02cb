// What the desktop back end does when a window's page process ends (a crash, or the system ran
// out of memory): it loads the page again, at most kMaxReloads times within kReloadWindow, and
// after that shows a plain error page whose button loads the page again.
// Thread-safety: one PageRecovery per window, used on the main thread only.
#ifndef PLATFORM_WEBVIEW_GTK_PAGE_RECOVERY_H_
#define PLATFORM_WEBVIEW_GTK_PAGE_RECOVERY_H_

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace webview::gtk {

class PageRecovery {
  public:
    static constexpr int kMaxReloads = 3;
    static constexpr std::chrono::seconds kReloadWindow{60};

    enum class Action { kReload, kShowErrorPage };

    // Called when the page process ended at `now` (a monotonic time): reload while fewer than
    // kMaxReloads reloads happened within kReloadWindow before `now`, else show the error page.
    Action page_process_ended(std::chrono::steady_clock::time_point now);

  private:
    std::deque<std::chrono::steady_clock::time_point> reloads_;
};

// The error page: its text and a button that loads `page_url` (a GET form, no script).
std::string page_error_html(std::string_view page_url);

// The line logged for an ended page process: the reason and what the back end does about it.
std::string page_ended_log_line(std::string_view reason, PageRecovery::Action action);

}  // namespace webview::gtk

#endif  // PLATFORM_WEBVIEW_GTK_PAGE_RECOVERY_H_
