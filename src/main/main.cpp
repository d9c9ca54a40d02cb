// sonvexa: the tray application's entry.
#include <string>
#include <vector>

#include "main/lifecycle.h"
#include "main/services.h"
#include "webview/application.h"

int main(int argc, char** argv) {
    webview::set_process_args(std::vector<std::string>(argv, argv + argc));
    // Static storage keeps the services alive for the handlers in run_program, which hold them by
    // reference.
    static const sonvexa::main::Services services = sonvexa::main::program_services();
    return sonvexa::main::run_program(services);
}
