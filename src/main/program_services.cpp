// The program's services: its context, its balance reset at exit and its commands.
#include "audio/stereo/mixer.h"
#include "main/audio_commands.h"
#include "main/autostart_command.h"
#include "main/services.h"

namespace sonvexa::main {

Services program_services() {
    Services s;
    s.build_context = config::build_app_context;
    s.reset_balance = []() -> std::optional<std::string> {
        auto reset = audio::stereo::set_balance(audio::stereo::BalanceReset{});
        if (reset.ok())
            return std::nullopt;
        return reset.error().text();
    };
    s.commands = {
        {"diagnostics", invoke_diagnostics},
        {"set_audio", invoke_set_audio},
        {"equalizer", invoke_equalizer},
        {"driver_effects", invoke_driver_effects},
        {"play_speaker_test", invoke_play_speaker_test},
        {"autostart", invoke_autostart},
    };
    return s;
}

}  // namespace sonvexa::main
