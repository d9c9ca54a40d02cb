// sonvexa_cmd: runs one page command through the program's own dispatcher, on the scripted desktop
// against the simulated station, and prints what the page would receive.
//
//   sonvexa_cmd COMMAND [JSON-ARGUMENTS]
//
// The reply's JSON goes to standard output (exit status 0); a rejection's text goes to standard
// error (exit status 1). Arguments default to {}; text that is not JSON, or JSON nested deeper than
// the page may send, is a usage error (status 2).
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>
#include <sim/webview.h>
#include <webview/page_input.h>

#include "main/lifecycle.h"
#include "main/services.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: sonvexa_cmd COMMAND [JSON-ARGUMENTS]\n";
        return 2;
    }
    const std::string command = argv[1];
    nlohmann::json args = nlohmann::json::object();
    if (argc == 3) {
        // The page's own limit: deeper arguments never reach a command.
        if (webview::json_nesting_exceeds(argv[2])) {
            std::cerr << "sonvexa_cmd: the arguments are refused: " << webview::json_nesting_text()
                      << "\n";
            return 2;
        }
        args = nlohmann::json::parse(argv[2], nullptr, false);
        if (args.is_discarded()) {
            std::cerr << "sonvexa_cmd: the arguments are not JSON: " << webview::echoed(argv[2])
                      << "\n";
            return 2;
        }
    }

    static const sonvexa::main::Services services = sonvexa::main::program_services();
    sim::webview::Session session;
    sim::webview::Process program(session, {"C:\\Program Files\\Sonvexa\\sonvexa.exe"});
    program.start([] { return sonvexa::main::run_program(services); });
    // The page lives in window "main": wait until the start opened it.
    if (!program.wait_until([&] { return program.window("main").visible || program.ended(); }) ||
        program.ended()) {
        std::cerr << "sonvexa_cmd: the program did not open its window\n";
        return 2;
    }

    program.settle();  // the opening has ended: nothing but the command runs now
    auto future = program.invoke("main", command, std::move(args));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::cerr << "sonvexa_cmd: no answer\n";
        return 2;
    }
    auto outcome = future.get();
    program.choose_menu_item("quit");
    program.wait_exit();

    if (outcome.resolved) {
        std::cout << outcome.json << "\n";
        return 0;
    }
    auto rejection = nlohmann::json::parse(outcome.json, nullptr, false);
    std::cerr << (rejection.is_string() ? rejection.get<std::string>() : outcome.json) << "\n";
    return 1;
}
