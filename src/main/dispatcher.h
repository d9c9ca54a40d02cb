// The command dispatcher: selects a command by its exact name and hands the request to its arm.
// Threads: called by the framework on the event-loop thread.
#ifndef SRC_MAIN_DISPATCHER_H_
#define SRC_MAIN_DISPATCHER_H_

#include "main/services.h"
#include "webview/invoke.h"

namespace sonvexa::main {

// True when the name is one of the commands (byte for byte, case and length included): the arm
// then answers the request. False otherwise, without answering: the framework rejects it.
bool invoke_handler(const Services& services, webview::InvokeRequest& request);

}  // namespace sonvexa::main

#endif  // SRC_MAIN_DISPATCHER_H_
