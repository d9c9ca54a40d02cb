// The command "autostart", answered at once on the event-loop thread.
#ifndef SRC_MAIN_AUTOSTART_COMMAND_H_
#define SRC_MAIN_AUTOSTART_COMMAND_H_

#include "webview/invoke.h"

namespace sonvexa::main {

// Reads the optional bool `enabled`, switches or reports autostart and answers true or false, or
// rejects with the argument-error text or autostart's failure text.
void invoke_autostart(webview::InvokeRequest& request);

}  // namespace sonvexa::main

#endif  // SRC_MAIN_AUTOSTART_COMMAND_H_
