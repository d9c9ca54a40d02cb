#include "main/autostart_command.h"

#include "autostart/autostart.h"
#include "main/command_glue.h"

namespace sonvexa::main {

namespace {

// The argument's reader: true and false only.
struct BoolRead {
    std::optional<bool> v;
    std::string text;
    bool ok() const { return v.has_value(); }
    bool value() const { return *v; }
    const std::string& error() const { return text; }
};

BoolRead read_enabled(const nlohmann::json& value) {
    if (value.is_boolean())
        return {value.get<bool>(), {}};
    return {std::nullopt, "invalid type: " + std::string(value.type_name()) + " " + value.dump() +
                              ", expected a boolean"};
}

}  // namespace

void invoke_autostart(webview::InvokeRequest& request) {
    auto enabled = read_optional_arg(request, "enabled", read_enabled);
    if (!enabled)
        return;  // rejected
    auto outcome = autostart::autostart(*enabled);
    if (outcome.ok()) {
        request.responder().resolve(outcome.value() ? "true" : "false");
    } else {
        request.responder().reject_text(outcome.error());
    }
}

}  // namespace sonvexa::main
