/*
 * Tries the commands in table order and runs the first arm whose name matches.
 */
#include "main/dispatcher.h"

namespace sonvexa::main {

bool invoke_handler(const Services& services, webview::InvokeRequest& request) {
    for (const auto& command : services.commands) {
        if (command.name == request.command()) {
            command.arm(request);
            return true;
        }
    }
    return false;
}

}  // namespace sonvexa::main
