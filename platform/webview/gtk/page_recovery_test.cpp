/*
 * Checks the reload limit, the error page and the log line. The class takes the time as an
 * argument, so the test moves through minutes without waiting, and the calls within the first test
 * depend on each other through one PageRecovery.
 */
#include "page_recovery.h"

#include <gtest/gtest.h>

namespace webview::gtk {
namespace {

using std::chrono::seconds;
using Action = PageRecovery::Action;

TEST(PageRecoveryTest, ReloadsAFewTimesAMinuteThenShowsTheErrorPage) {
    PageRecovery recovery;
    const auto start = std::chrono::steady_clock::time_point{} + seconds(1000);
    EXPECT_EQ(recovery.page_process_ended(start), Action::kReload);
    EXPECT_EQ(recovery.page_process_ended(start + seconds(1)), Action::kReload);
    EXPECT_EQ(recovery.page_process_ended(start + seconds(2)), Action::kReload);
    // Reloads at 0, 1 and 2 seconds fill the limit of three.
    EXPECT_EQ(recovery.page_process_ended(start + seconds(3)), Action::kShowErrorPage);
    // The first reload is 59 seconds old and still counts.
    EXPECT_EQ(recovery.page_process_ended(start + seconds(59)), Action::kShowErrorPage);
    // A minute after the first reload, one reload is free again; the error page counts none.
    EXPECT_EQ(recovery.page_process_ended(start + seconds(60)), Action::kReload);
    // The reload at 0 has expired, but those at 1, 2 and 60 seconds fill the window again.
    EXPECT_EQ(recovery.page_process_ended(start + seconds(60)), Action::kShowErrorPage);
    // By 200 seconds even the reload made at 60 has expired.
    EXPECT_EQ(recovery.page_process_ended(start + seconds(200)), Action::kReload);
}

TEST(PageRecoveryTest, TheErrorPageReloadsThePageWithoutAScript) {
    // The address holds all four characters that must be escaped.
    const std::string html = page_error_html("app://localhost/index.html?a=\"1\"&b=<2>");
    EXPECT_NE(html.find("<form method=\"get\" action=\"app://localhost/index.html?a=&quot;1&quot;"
                        "&amp;b=&lt;2&gt;\">"),
              std::string::npos);
    EXPECT_NE(html.find(">Перезагрузить</button>"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST(PageRecoveryTest, TheLogLineNamesTheReasonAndTheAction) {
    EXPECT_EQ(page_ended_log_line("crashed", Action::kReload),
              "the web view's page process ended (crashed): loading the page again\n");
    EXPECT_EQ(page_ended_log_line("out of memory", Action::kShowErrorPage),
              "the web view's page process ended (out of memory): too many times in a minute, "
              "showing the error page\n");
}

}  // namespace
}  // namespace webview::gtk
