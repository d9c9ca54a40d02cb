// bridge_probe: the program's own start-up, desktop and commands on the desktop back end, with a
// probe page in place of the web UI. The page exercises the command bridge from inside the web
// view and sends what it saw through one extra command, "probe_report", which writes the report
// as one JSON line to standard output.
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
const EmbeddedAssetSet& probe_assets();
}  // namespace sonvexa::config

namespace {

sonvexa::main::Services probe_services() {
    auto services = sonvexa::main::program_services();
    services.build_context = [] {
        return sonvexa::config::make_app_context(sonvexa::config::probe_assets(),
                                                 sonvexa::config::load_default_window_icon());
    };
    services.commands.push_back({"probe_report", e2e::invoke_probe_report});
    return services;
}

}  // namespace

int main(int argc, char** argv) {
    webview::set_process_args(std::vector<std::string>(argv, argv + argc));
    static const sonvexa::main::Services services = probe_services();
    return sonvexa::main::run_program(services);
}
