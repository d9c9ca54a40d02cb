// What the program's lifecycle and dispatcher are assembled from: the context builder, the balance
// reset at exit and the command arms. The program uses program_services(); tests assemble their
// own.
#ifndef SRC_MAIN_SERVICES_H_
#define SRC_MAIN_SERVICES_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "webview/application.h"

namespace sonvexa::main {

// A dispatcher arm: takes the request over; it is answered exactly once, now or later.
using CommandArm = std::function<void(webview::InvokeRequest&)>;

struct Command {
    std::string name;
    CommandArm arm;
};

struct Services {
    std::function<config::AppContext()> build_context;
    // At exit: takes the balance back to 100/100 for good and waits, bounded, for the mixer thread
    // to end; the error's text form on failure. Empty: nothing to reset.
    std::function<std::optional<std::string>()> reset_balance;
    std::vector<Command> commands;
};

// The program's own services: build_app_context, the balance engine and the six commands.
Services program_services();

}  // namespace sonvexa::main

#endif  // SRC_MAIN_SERVICES_H_
