// The program's life on the scripted desktop: start, tray, window openings, close, second starts,
// quit and the fatal start-up paths.
#include <gmock/gmock.h>

#include "shell_harness.h"

namespace sonvexa::testing {
namespace {

using ::testing::HasSubstr;
using ::webview::ButtonState;
using ::webview::MouseButton;
using ::webview::TrayIconEvent;

// Runs the whole program in simulated processes and checks tray, window, event log, stderr and
// exit code. Tests start a process, send it tray events, menu choices or close requests, and call
// settle() before reading the window, since openings run on the blocking pool and would otherwise
// still be under way. All processes of a test share one session, so a start while another process
// runs becomes a hand-over to it. The harness counts balance resets over the whole test, not per
// process.
TEST_F(ShellTest, StartWithoutArgumentsBuildsTheTrayThenShowsAndFocusesWindowMain) {
    auto p = start_ready();
    auto tray = p->tray();
    EXPECT_EQ(tray.tooltip, "Sonvexa");
    // Another size must stop the test here, because the next lines index both entries.
    ASSERT_EQ(tray.menu.size(), 2u);
    EXPECT_EQ(tray.menu[0].id, "open");
    EXPECT_EQ(tray.menu[0].text, "Открыть Sonvexa");
    EXPECT_EQ(tray.menu[1].id, "quit");
    EXPECT_EQ(tray.menu[1].text, "Выйти");
    EXPECT_FALSE(tray.menu_on_left_click);
    ASSERT_TRUE(tray.icon.has_value());
    EXPECT_EQ(tray.icon->width, 32u);  // the large-icon size, from the program's icon resource

    auto w = p->window("main");
    EXPECT_TRUE(w.exists && w.visible && !w.minimized && w.focused);
    EXPECT_EQ(w.builds, 1);
    EXPECT_FALSE(w.settings.visible);  // built hidden, then shown
    EXPECT_FALSE(w.settings.decorations);
    EXPECT_EQ(w.settings.width, 960);
    EXPECT_EQ(w.settings.height, 700);
    EXPECT_EQ(w.settings.min_width, 440);
    EXPECT_EQ(w.settings.min_height, 480);
    EXPECT_TRUE(w.settings.center);
    // No data folder named: the web view keeps its profile under the local application data.
    EXPECT_EQ(w.settings.data_directory, "C:\\Users\\user\\AppData\\Local\\app.sonvexa.desktop");
    ASSERT_TRUE(w.page && w.page->csp_header);  // the page came from the embedded assets
    EXPECT_EQ(w.page->mime_type, "text/html");

    auto log = p->log();
    auto tray_at = std::find(log.begin(), log.end(), "create_tray");
    auto window_at = std::find(log.begin(), log.end(), "create_window main");
    EXPECT_LT(tray_at, window_at);
    // The four entries are compared as one run from the window's creation on, so a changed order
    // or an extra step in between fails too.
    EXPECT_EQ(std::vector<std::string>(window_at, window_at + 4),
              (std::vector<std::string>{"create_window main", "show main", "unminimize main",
                                        "set_focus main"}));
    EXPECT_EQ(quit(*p), 0);
}

// In the table, window says whether one is expected. {"--verbose", "--tray"} gives false because
// the switch also counts in second place, while "--TRAY" and "--tray=1" give true because letter
// case and an added value make it a different argument.
TEST_F(ShellTest, OnlyAnExactTraySwitchAfterTheProgramPathKeepsTheWindowClosed) {
    struct Case {
        std::vector<std::string> args;
        bool window;
    };
    const Case cases[] = {
        {{"--tray"}, false}, {{"--verbose", "--tray"}, false},
        {{"--TRAY"}, true},  {{"--tray=1"}, true},
        {{" --tray"}, true}, {{"tray"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto p = start_ready(c.args);
        EXPECT_EQ(p->tray_count(), 1);
        EXPECT_EQ(p->window("main").exists, c.window);
        // The process has to end before the next case: in the shared session a start beside a
        // running program would hand over and create no tray.
        EXPECT_EQ(quit(*p), 0);
    }
}

TEST_F(ShellTest, OnlyTheReleaseOfALeftClickOnTheTrayOpensTheWindow) {
    auto p = start_ready({"--tray"});
    // Each entry differs from the accepted kClick, kLeft, kUp in exactly one field, so a handler
    // that skips one of the three checks builds a window here.
    const TrayIconEvent ignored[] = {
        {TrayIconEvent::Kind::kClick, MouseButton::kLeft, ButtonState::kDown},
        {TrayIconEvent::Kind::kClick, MouseButton::kRight, ButtonState::kUp},
        {TrayIconEvent::Kind::kClick, MouseButton::kMiddle, ButtonState::kUp},
        {TrayIconEvent::Kind::kDoubleClick, MouseButton::kLeft, ButtonState::kUp},
        {TrayIconEvent::Kind::kEnter, MouseButton::kLeft, ButtonState::kUp},
        {TrayIconEvent::Kind::kMove, MouseButton::kLeft, ButtonState::kUp},
        {TrayIconEvent::Kind::kLeave, MouseButton::kLeft, ButtonState::kUp},
    };
    for (const auto& e : ignored)
        p->tray_event(e);
    p->choose_menu_item("Open");  // ids compare exactly
    // Lets an opening started by mistake finish, so that a count of 0 is not just read too early.
    ASSERT_TRUE(p->settle());
    EXPECT_EQ(p->window("main").builds, 0);

    p->click_tray(MouseButton::kLeft, ButtonState::kUp);
    ASSERT_TRUE(p->settle());
    EXPECT_TRUE(p->window("main").visible);

    // Close and opening are sent without a wait between them. The count going from 1 to 2 shows
    // that the close took effect first: an opening that still found the window would show it and
    // leave the count at 1.
    p->request_close("main");
    p->choose_menu_item("open");
    ASSERT_TRUE(p->settle());
    EXPECT_EQ(p->window("main").builds, 2);
    EXPECT_EQ(quit(*p), 0);
}

TEST_F(ShellTest, CloseDestroysTheWindowKeepsTheProgramAndTheNextOpeningBuildsItAnew) {
    auto p = start_ready();
    p->request_close("main");
    ASSERT_TRUE(p->settle());
    EXPECT_FALSE(p->window("main").exists);
    EXPECT_FALSE(p->ended());  // the exit request without a code was refused
    EXPECT_EQ(p->tray_count(), 1);

    p->click_tray(MouseButton::kLeft, ButtonState::kUp);
    ASSERT_TRUE(p->settle());
    auto w = p->window("main");
    EXPECT_TRUE(w.exists && w.visible && w.focused);
    // builds runs on over the life of the process, while page_loads belongs to the current window,
    // hence 2 beside 1.
    EXPECT_EQ(w.builds, 2);
    EXPECT_EQ(w.page_loads, 1);  // a fresh page in the new window

    // The page's own close control takes the same way.
    auto closed = invoke(*p, "window.close", nlohmann::json::object());
    EXPECT_TRUE(closed.resolved) << closed.json;
    ASSERT_TRUE(p->settle());
    EXPECT_FALSE(p->window("main").exists);
    EXPECT_FALSE(p->ended());
    EXPECT_EQ(quit(*p), 0);
    // Two windows were closed in this run, yet the reset ran once: it belongs to the exit, not to
    // the close.
    EXPECT_EQ(balance_resets, 1);
}

TEST_F(ShellTest, AnOpeningRequestedWhileAnotherRunsIsDropped) {
    auto p = start_ready({"--tray"});
    // Holding the loop's requests freezes the first opening halfway, while it owns the lock.
    p->hold_loop_requests(true);
    p->click_tray(MouseButton::kLeft, ButtonState::kUp);
    // The second request may come only after this point; earlier, the first opening might not have
    // taken the lock yet.
    ASSERT_TRUE(p->wait_until([&] { return p->held_requests() == 1; }));
    p->choose_menu_item("open");
    // The second opening finds the lock taken and ends; the first waits on its request.
    // The menu event was handled (the loop is idle) and only the held opening is left on the pool.
    ASSERT_TRUE(p->wait_until([&] { return p->loop_idle() && p->blocking_busy() == 1; }));
    p->hold_loop_requests(false);
    ASSERT_TRUE(p->settle());
    EXPECT_EQ(p->window("main").builds, 1);
    // builds alone would not reveal a second opening that was queued instead of dropped, since it
    // would reuse the window. It would, however, log a second "show main".
    EXPECT_EQ(count(p->log(), "show main"), 1);

    // Once it ended, the next opening runs again: the shown window is brought to the front.
    p->choose_menu_item("open");
    ASSERT_TRUE(p->settle());
    EXPECT_EQ(count(p->log(), "show main"), 2);
    EXPECT_EQ(p->window("main").builds, 1);
    EXPECT_EQ(quit(*p), 0);
}

TEST_F(ShellTest, MinimisedWindowIsRestoredAndFocusedByTheNextOpening) {
    auto p = start_ready();
    auto minimized = invoke(*p, "window.minimize", nlohmann::json::object());
    EXPECT_TRUE(minimized.resolved) << minimized.json;
    // Read without settle(): the window must already be minimised when the command's answer
    // arrives.
    EXPECT_TRUE(p->window("main").minimized);
    p->click_tray(MouseButton::kLeft, ButtonState::kUp);
    ASSERT_TRUE(p->settle());
    auto w = p->window("main");
    // A build count of 1 proves that the same window came back, not a new one.
    EXPECT_TRUE(!w.minimized && w.focused && w.builds == 1);
    EXPECT_EQ(quit(*p), 0);
}

TEST_F(ShellTest, ASecondStartHandsOverItsCommandLineAndEndsWithZero) {
    auto first = start_ready({"--tray"});
    EXPECT_FALSE(first->window("main").exists);

    struct Case {
        std::vector<std::string> args;
        int builds_after;
    };
    // builds_after is the running total in the first process. "--tray" leaves it at 0, the empty
    // command line builds the window and makes it 1, and "--unrelated" finds that window and keeps
    // 1. The last "--tray" neither builds another nor closes the open one.
    const Case cases[] = {{{"--tray"}, 0}, {{}, 1}, {{"--unrelated"}, 1}, {{"--tray"}, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto second = start(c.args);
        EXPECT_EQ(second->wait_exit(), 0);
        // The second process ends before building anything of its own; the hand-over is its one
        // visible effect.
        EXPECT_EQ(second->tray_count(), 0);
        EXPECT_FALSE(second->window("main").exists);
        EXPECT_EQ(count(second->log(), "hand_over"), 1);
        ASSERT_TRUE(first->settle());
        EXPECT_EQ(first->window("main").builds, c.builds_after);
    }
    EXPECT_TRUE(first->window("main").visible);

    // A hand-over that cannot be delivered still ends the second start with zero.
    first->request_close("main");
    // The window must be gone before the failing hand-over, because an already open one would hide
    // whether the command line arrived after all.
    ASSERT_TRUE(first->settle());
    // Built by hand because start() runs the process at once, and the failure has to be armed
    // before that.
    auto lost = std::make_unique<Process>(session, std::vector<std::string>{kProgram});
    lost->fail(sim::webview::Op::kHandOver, "no channel");
    lost->start([this] { return main::run_program(services); });
    EXPECT_EQ(lost->wait_exit(), 0);
    ASSERT_TRUE(first->settle());
    EXPECT_FALSE(first->window("main").exists);
    EXPECT_EQ(quit(*first), 0);
}

TEST_F(ShellTest, QuitResetsTheBalanceOnceAndAFailedResetIsPrintedWithoutHoldingTheExit) {
    auto p = start_ready();
    EXPECT_EQ(quit(*p), 0);
    EXPECT_EQ(balance_resets, 1);

    // The harness callback reads this member when it is called, so setting it now affects the
    // second process. It counts before it returns the failure, which is why the total still
    // reaches 2.
    balance_failure = "Нет связи с микшером Windows (0x80004005)";
    ::testing::internal::CaptureStderr();
    auto q = start_ready({"--tray"});
    // Quitting lies inside the capture because the failed reset is reported on the way out.
    int code = quit(*q);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(balance_resets, 2);
    EXPECT_THAT(err,
                HasSubstr("Varnel balance restore: Нет связи с микшером Windows (0x80004005)\n"));
}

TEST_F(ShellTest, FatalStartUpFailuresEndWith101AndTheirText) {
    struct Case {
        const char* what;
        // Called after the process object exists and before it starts, so it can arm a failure or
        // alter the world and the services.
        std::function<void(ShellTest&, Process&)> arrange;
        const char* text;
    };
    const Case cases[] = {
        {"no default window icon",
         [](ShellTest&, Process&) {
             // The icon is loaded when the program calls build_context, so removing the group
             // before the start is early enough.
             sim::win32::module::remove_icon_group(config::kIconResourceId);
         },
         "Нет значка приложения"},
        {"the application cannot be built",
         [](ShellTest&, Process& p) { p.fail(sim::webview::Op::kCreateLoop, "no display"); },
         "Не удалось запустить Sonvexa: no display\n"},
        {"the tray icon cannot be built",
         [](ShellTest&, Process& p) {
             p.fail(sim::webview::Op::kCreateTray, "no notification area");
         },
         "no notification area"},
        {"a menu item cannot be made",
         [](ShellTest&, Process& p) { p.fail(sim::webview::Op::kCreateMenuItem, "menu refused"); },
         "menu refused"},
        {"the context fails",
         [](ShellTest& t, Process&) {
             // The expected line is a fixed text and does not depend on the message of the
             // exception.
             t.services.build_context = []() -> config::AppContext {
                 throw std::runtime_error("x");
             };
         },
         "the generated application context failed during its creation\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases change shared state: the first removes the icon group and the last replaces
        // build_context. World and context are therefore set up anew each time, which keeps the
        // cases independent of their order.
        sim::win32::reset();
        services.build_context = [] {
            return config::make_app_context(config::fixture_assets(),
                                            config::load_default_window_icon());
        };
        auto p = std::make_unique<Process>(session, std::vector<std::string>{kProgram});
        c.arrange(*this, *p);
        ::testing::internal::CaptureStderr();
        p->start([this] { return main::run_program(services); });
        // The result is an optional, and an empty one compares unequal to 101, so a missing exit
        // code fails as well.
        auto code = p->wait_exit();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 101);
        EXPECT_THAT(err, HasSubstr(c.text));
        EXPECT_EQ(p->window("main").builds, 0);
    }
    // No case got as far as a running program, so none may touch the balance. The counter spans
    // the whole loop.
    EXPECT_EQ(balance_resets, 0);
}

TEST_F(ShellTest, AFailedOpeningIsPrintedAndTheNextOneStartsAgain) {
    auto p = start_ready({"--tray"});
    // The failure hits a single show: the second opening below succeeds although nothing clears
    // it.
    p->fail(sim::webview::Op::kShow, "show refused");
    ::testing::internal::CaptureStderr();
    p->choose_menu_item("open");
    ASSERT_TRUE(p->settle());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Не удалось открыть окно Sonvexa: show refused\n"));
    auto w = p->window("main");
    EXPECT_TRUE(w.exists && !w.visible);  // built, left hidden
    // The opening stops at the step that failed, so the restore that normally follows show is
    // never reached.
    EXPECT_EQ(count(p->log(), "unminimize main"), 0);

    p->choose_menu_item("open");
    ASSERT_TRUE(p->settle());
    EXPECT_TRUE(p->window("main").visible);
    // The retry shows the hidden window left by the failed attempt instead of building another.
    // That it runs at all proves that a failed opening also gives up the lock.
    EXPECT_EQ(p->window("main").builds, 1);
    EXPECT_EQ(quit(*p), 0);
}

TEST_F(ShellTest, AWindowThatCannotBeDestroyedStaysOpenAndTheFailureIsPrinted) {
    auto p = start_ready();
    p->fail(sim::webview::Op::kDestroy, "busy");
    ::testing::internal::CaptureStderr();
    p->request_close("main");
    ASSERT_TRUE(p->settle());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Не удалось выгрузить окно Sonvexa: busy\n"));
    EXPECT_TRUE(p->window("main").exists);
    // A window that refused to go must not keep the program from ending normally.
    EXPECT_EQ(quit(*p), 0);
}

}  // namespace
}  // namespace sonvexa::testing

namespace sonvexa::testing {
namespace {

using ::webview::ButtonState;
using ::webview::MouseButton;

TEST_F(ShellTest, QuitWhileAnOpeningIsInFlightEndsTheProgram) {
    auto p = start_ready({"--tray"});
    p->hold_loop_requests(true);
    p->click_tray(MouseButton::kLeft, ButtonState::kUp);
    // Makes sure the opening is already waiting on the loop when "quit" arrives; otherwise the
    // test could pass without the two ever meeting.
    ASSERT_TRUE(p->wait_until([&] { return p->held_requests() == 1; }));
    ::testing::internal::CaptureStderr();
    // The harness's quit() does not fit here, because it waits for the exit at once and the hold
    // has to be lifted in between.
    p->choose_menu_item("quit");
    p->hold_loop_requests(false);  // the opening's request now finds the loop ending or gone
    auto code = p->wait_exit();
    ::testing::internal::GetCapturedStderr();  // the opening may report that the loop ended
    EXPECT_EQ(code, 0);
    EXPECT_EQ(balance_resets, 1);
}

}  // namespace
}  // namespace sonvexa::testing
