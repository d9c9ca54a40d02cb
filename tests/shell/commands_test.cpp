// The page's requests: the dispatcher's name matching, the argument glue, the blocking pool's
// failed task, the autostart command, the grant and the origin check.
#include <gmock/gmock.h>

#include <sim/registry.h>

#include "main/command_glue.h"
#include "shell_harness.h"
#include "webview/page_input.h"
#include "webview/runtime.h"

namespace sonvexa::testing {
namespace {

using ::testing::HasSubstr;

// A reader of the kind the records give: a value or a failure text.
struct ReadInt {
    // Set on success only. When it is empty, text says why the value could not be read, so check
    // ok() before value(), which dereferences without a check.
    std::optional<int> v;
    std::string text;
    bool ok() const { return v.has_value(); }
    int value() const { return *v; }
    const std::string& error() const { return text; }
};
// Accepts JSON integers only, with no conversion: the string "2", null and true all fail, which
// the argument table below relies on.
ReadInt read_int(const nlohmann::json& j) {
    if (j.is_number_integer())
        return {j.get<int>(), {}};
    // type_name() supplies the JSON library's own word for the kind found, so the string "2" gives
    // "invalid type: string, expected an integer".
    return {std::nullopt, "invalid type: " + std::string(j.type_name()) + ", expected an integer"};
}

// Work's outcome of the kind the audio operations give: a value or an error with a text form.
struct WorkError {
    std::string t;
    std::string text() const { return t; }
};
// Differs from ReadInt in its error: error() gives an object whose text() holds the message, not
// the string itself.
struct WorkOutcome {
    std::optional<int> v;
    WorkError e;
    bool ok() const { return v.has_value(); }
    int value() const { return *v; }
    const WorkError& error() const { return e; }
};

class CommandsTest : public ShellTest {
  public:
    // The command is added while the fixture is constructed, before a test body calls
    // start_ready(), so the started program already knows it.
    CommandsTest() {
        // "probe": a required "n" and an optional "m"; the work fails for n == 13 and throws for n
        // == 66.
        services.commands.push_back(
            {"probe", main::task_arm([](webview::InvokeRequest& r) {
                 auto n = main::read_required_arg(r, "n", read_int);
                 // An empty result means the read failed and the request has already been rejected
                 // with the reason, so the handler must return without answering again.
                 if (!n)
                     return;
                 // Two levels of optional: the outer one is empty when the read failed, the inner
                 // one when "m" is absent or null. A null "m" therefore passes the check below and
                 // counts as 0.
                 auto m = main::read_optional_arg(r, "m", read_int);
                 if (!m)
                     return;
                 int value = *n, extra = m->value_or(0);
                 // The work captures plain copies of the integers, so it does not depend on this
                 // handler's locals still existing when it runs.
                 main::answer_from_blocking_pool(
                     r,
                     [value, extra]() -> WorkOutcome {
                         // An exception takes a different path from a returned error: the page
                         // gets failed_task_text("boom"), while the error for 13 arrives as its
                         // bare text.
                         if (value == 66)
                             throw std::runtime_error("boom");
                         if (value == 13)
                             return {std::nullopt, {"Канал недоступен (0x80070057)"}};
                         // With n = 2 and m = 3 the outcome is 5, which the last lambda turns into
                         // the JSON text "5".
                         return {value + extra, {}};
                     },
                     [](int reply) { return std::to_string(reply); });
             })});
    }
};

TEST_F(CommandsTest, NamesMatchByteForByteAndOthersGetTheCommandNotFoundText) {
    auto p = start_ready();
    // Near misses of real names: different case, a trailing space, one letter short, one character
    // too many, and the empty name.
    for (const char* name : {"Autostart", "autostart ", "autostar", "set_audio2", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rejection_text(invoke(*p, name, nlohmann::json::object())),
                  webview::command_not_found_text(name));
    }
    // The exact name resolves, so the rejections above come from the spelling and not from an
    // absent command.
    EXPECT_TRUE(invoke(*p, "autostart", nlohmann::json::object()).resolved);
    EXPECT_EQ(quit(*p), 0);
}

TEST_F(CommandsTest, ArgumentsAreReadWithTheFrameworkTextsBeforeAnyWorkRuns) {
    auto p = start_ready();
    struct Case {
        webview::Payload payload;
        std::string rejection;  // empty: resolves
        std::string reply;
    };
    // The rows follow the handler's order: good arguments, then failures reading "n" or "m", then
    // failures of the work itself. A payload that is an array counts as lacking the key, while a
    // byte payload has a text of its own.
    const Case cases[] = {
        {nlohmann::json{{"n", 2}}, "", "2"},
        {nlohmann::json{{"n", 2}, {"m", nullptr}}, "", "2"},
        {nlohmann::json{{"n", 2}, {"m", 3}}, "", "5"},
        {nlohmann::json::object(), webview::missing_key_text("probe", "n"), ""},
        {nlohmann::json::array({2}), webview::missing_key_text("probe", "n"), ""},  // not an object
        {nlohmann::json{{"n", "2"}},
         webview::invalid_arg_text("probe", "n", "invalid type: string, expected an integer"), ""},
        {nlohmann::json{{"n", nullptr}},
         webview::invalid_arg_text("probe", "n", "invalid type: null, expected an integer"), ""},
        {nlohmann::json{{"n", 2}, {"m", true}},
         webview::invalid_arg_text("probe", "m", "invalid type: boolean, expected an integer"), ""},
        {std::vector<std::uint8_t>{1, 2, 3}, webview::bytes_payload_text("probe", "n"), ""},
        {nlohmann::json{{"n", 13}}, "Канал недоступен (0x80070057)", ""},
        {nlohmann::json{{"n", 66}}, webview::failed_task_text("boom"), ""},
    };
    for (const auto& c : cases) {
        auto outcome = invoke(*p, "probe", c.payload);
        if (c.rejection.empty()) {
            EXPECT_TRUE(outcome.resolved) << outcome.json;
            EXPECT_EQ(outcome.json, c.reply);
        } else {
            EXPECT_EQ(rejection_text(outcome), c.rejection);
        }
    }
    // A task that threw left the program running.
    EXPECT_TRUE(invoke(*p, "probe", nlohmann::json{{"n", 1}}).resolved);
    EXPECT_EQ(quit(*p), 0);
}

TEST_F(CommandsTest, RejectionsAreValidJsonAndEchoTheInputOnlyUpToItsLimit) {
    auto p = start_ready();
    // A name with a byte that is no UTF-8 comes back with U+FFFD in its place.
    auto bad_name = invoke(*p, "diag\xff", nlohmann::json::object());
    EXPECT_EQ(rejection_text(bad_name), "command \"diag\uFFFD\" not found");

    // Long input is cut, at a character boundary, and marked with an ellipsis.
    const std::string long_name(100000, 'x');
    // The limit counts the echoed input alone; the ellipsis comes on top of it.
    const std::string cut = std::string(webview::kMaxEchoedBytes, 'x') + "\u2026";
    EXPECT_EQ(rejection_text(invoke(*p, long_name, nlohmann::json::object())),
              "command \"" + cut + "\" not found");
    // "д" is two bytes: when the limit falls between them the whole character goes.
    EXPECT_EQ(webview::echoed(std::string(63, 'a') + "\xD0\xB4" + std::string(10, 'b')),
              std::string(63, 'a') + "\u2026");

    const std::string long_value(100000, 'v');
    const std::string text =
        rejection_text(invoke(*p, "set_audio", nlohmann::json{{"target", long_value}}));
    // The bound covers the whole rejection, fixed wording included, although the value sent was
    // 100000 bytes long.
    EXPECT_LT(text.size(), 300u) << text;
    EXPECT_THAT(text, HasSubstr("unknown variant `" + std::string(webview::kMaxEchoedBytes, 'v') +
                                "\u2026`"));
    EXPECT_EQ(quit(*p), 0);
}

TEST_F(CommandsTest, AutostartReadsAndSwitchesTheRunValue) {
    namespace reg = sim::win32::registry;
    const std::u16string run = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    auto p = start_ready();
    EXPECT_EQ(invoke(*p, "autostart", nlohmann::json::object()).json, "false");
    // A null "enabled" counts as absent, so this is a read and switches nothing.
    EXPECT_EQ(invoke(*p, "autostart", nlohmann::json{{"enabled", nullptr}}).json, "false");
    for (auto bad : {nlohmann::json("yes"), nlohmann::json(1)}) {
        EXPECT_THAT(rejection_text(invoke(*p, "autostart", nlohmann::json{{"enabled", bad}})),
                    HasSubstr("invalid argument \"enabled\" of command \"autostart\""));
    }
    // Neither the reads nor the rejected values may create the key; this must be checked before
    // the switch below writes to it.
    EXPECT_FALSE(reg::key_exists(HKEY_CURRENT_USER, run));

    auto on = invoke(*p, "autostart", nlohmann::json{{"enabled", true}});
    EXPECT_TRUE(on.resolved);
    EXPECT_EQ(on.json, "true");
    // The path contains a space, so it is stored in quotes with the argument outside them.
    EXPECT_EQ(reg::get_string(HKEY_CURRENT_USER, run, u"Sonvexa"),
              u"\"C:\\Program Files\\Sonvexa\\sonvexa.exe\" --tray");

    // Denied only now, because switching on above needs the same right. The rejection then ends
    // with the Windows code 5, access denied.
    reg::deny_access(HKEY_CURRENT_USER, run, KEY_SET_VALUE);
    EXPECT_THAT(rejection_text(invoke(*p, "autostart", nlohmann::json{{"enabled", false}})),
                ::testing::EndsWith("(5)"));
    EXPECT_EQ(quit(*p), 0);
}

TEST_F(CommandsTest, TheGrantAllowsOnlyDragMinimiseAndCloseOfWindowMain) {
    auto p = start_ready();
    EXPECT_TRUE(invoke(*p, "window.start_dragging", nlohmann::json::object()).resolved);
    EXPECT_EQ(p->window("main").drags, 1);
    for (const char* refused :
         {"window.maximize", "window.hide", "window.show", "window.set_title", "window.set_size",
          "event.listen", "app.version", "path.resolve", "menu.new", "tray.new", "webview.print"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(rejection_text(invoke(*p, refused, nlohmann::json::object())),
                  webview::not_granted_text(refused, "main"));
    }
    // A refusal must also leave the window untouched: "window.hide" was among the refused names,
    // yet the window is still visible.
    EXPECT_FALSE(p->window("main").minimized);
    EXPECT_TRUE(p->window("main").visible);
    EXPECT_EQ(quit(*p), 0);
}

TEST_F(CommandsTest, RequestsFromAnotherOriginAreRefusedCommandsAndOperationsAlike) {
    auto p = start_ready();
    const std::string remote = "https://example.invalid";
    // Covers a program command, the test's own command and two window operations. The "n" sent is
    // valid for "probe", so only the origin can be the reason for its refusal.
    for (const char* command : {"autostart", "probe", "window.close", "window.minimize"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(rejection_text(invoke(*p, command, nlohmann::json{{"n", 1}}, remote)),
                  webview::foreign_origin_text(command, remote));
    }
    // The refused "window.close" must not have closed the window.
    EXPECT_TRUE(p->window("main").exists);
    EXPECT_EQ(quit(*p), 0);
}

}  // namespace
}  // namespace sonvexa::testing
