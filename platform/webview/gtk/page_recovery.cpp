/*
 * Decides whether a window whose page process ended gets its page loaded again or an error page,
 * and builds the texts for both outcomes. The decision rests on a queue of the times of recent
 * reloads, oldest first. The error page carries the page's address in a form, escaped for the
 * attribute it stands in, and the log line is worded from the same Action value.
 */
#include "page_recovery.h"

namespace webview::gtk {

PageRecovery::Action PageRecovery::page_process_ended(std::chrono::steady_clock::time_point now) {
    // Times arrive in rising order, so the expired ones are all at the front. A reload exactly 60
    // seconds old no longer counts.
    while (!reloads_.empty() && now - reloads_.front() >= kReloadWindow)
        reloads_.pop_front();
    // Returning before the push keeps error pages out of the count, so they do not lengthen the
    // wait for the next reload.
    if (static_cast<int>(reloads_.size()) >= kMaxReloads)
        return Action::kShowErrorPage;
    reloads_.push_back(now);
    return Action::kReload;
}

namespace {

// The page address goes into an attribute: only characters that cannot end or break it stay.
std::string attribute_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Each input character is looked at once, so the "&" of an inserted entity is not escaped
        // again.
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string page_error_html(std::string_view page_url) {
    return "<!doctype html><html lang=\"ru\"><head><meta charset=\"UTF-8\"><title>Sonvexa</title>"
           "<style>html,body{height:100%;margin:0}"
           "body{display:flex;flex-direction:column;align-items:center;justify-content:center;"
           "gap:18px;font:15px \"Segoe UI\",sans-serif;color:#102754;background:#b2dbff}"
           "button{font:inherit;font-weight:600;min-width:220px;min-height:60px;border:0;"
           "border-radius:30px;background:#fff;color:#1254ea;cursor:pointer}</style></head>"
           "<body><p>Страница Sonvexa перестала работать.</p>"
           "<form method=\"get\" action=\"" +
           attribute_text(page_url) +
           "\"><button type=\"submit\" autofocus>Перезагрузить</button></form></body></html>";
}

std::string page_ended_log_line(std::string_view reason, PageRecovery::Action action) {
    std::string line = "the web view's page process ended (";
    line += reason;
    line += action == PageRecovery::Action::kReload ? "): loading the page again\n"
                                                    : "): too many times in a minute, showing "
                                                      "the error page\n";
    return line;
}

}  // namespace webview::gtk
