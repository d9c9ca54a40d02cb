// The program's services: its context, its balance reset at exit and its commands.
#include "main/autostart_command.h"
#include "main/services.h"

namespace sonvexa::main {

Services program_services() {
    Services s;
    s.build_context = config::build_app_context;
    s.commands = {
        {"autostart", invoke_autostart},
    };
    return s;
}

}  // namespace sonvexa::main
