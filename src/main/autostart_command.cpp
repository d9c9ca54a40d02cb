/*
 * Reads the switch, passes it on and answers the request before returning, without a task or the
 * blocking pool.
 */
#include "main/autostart_command.h"

#include "audio/json_readers.h"
#include "autostart/autostart.h"
#include "main/command_glue.h"

namespace sonvexa::main {

void invoke_autostart(webview::InvokeRequest& request) {
    auto enabled = read_optional_arg(request, "enabled", audio::read_bool);
    if (!enabled)
        return;  // rejected
    // The inner optional is passed on, empty when the argument was missing or null.
    auto outcome = autostart::autostart(*enabled);
    if (outcome.ok()) {
        request.responder().resolve(outcome.value() ? "true" : "false");
    } else {
        request.responder().reject_text(outcome.error());
    }
}

}  // namespace sonvexa::main
