// balance_probe --step=balance|reset: the program's own start-up, desktop, commands and on-disk
// world on the desktop back end, with a page in place of the web UI that makes one balance request
// per run: "balance" sets the left channel to 40, "reset" sends resetBalance. Two extra commands
// serve the page: "balance_step" answers the step given on the command line, and "probe_report"
// writes the page's report as one JSON line to standard output.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_context.h"
#include "config/default_icon.h"
#include "main/lifecycle.h"
#include "main/services.h"
#include "probe_report.h"
#include "webview/application.h"

namespace sonvexa::config {
const EmbeddedAssetSet& balance_assets();
}  // namespace sonvexa::config

namespace {

std::string& step() {
    static std::string value;
    return value;
}

void invoke_balance_step(webview::InvokeRequest& request) {
    request.responder().resolve(nlohmann::json(step()).dump());
}

sonvexa::main::Services balance_services() {
    auto services = sonvexa::main::program_services();
    services.build_context = [] {
        return sonvexa::config::make_app_context(sonvexa::config::balance_assets(),
                                                 sonvexa::config::load_default_window_icon());
    };
    services.commands.push_back({"balance_step", invoke_balance_step});
    services.commands.push_back({"probe_report", e2e::invoke_probe_report});
    return services;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--step=")) {
            step() = arg.substr(7);
        } else {
            args.push_back(arg);
        }
    }
    webview::set_process_args(args);
    static const sonvexa::main::Services services = balance_services();
    return sonvexa::main::run_program(services);
}
