// The program's services: its context, its balance reset at exit and its commands.
#include "audio/stereo/mixer.h"
#include "main/audio_commands.h"
#include "main/autostart_command.h"
#include "main/services.h"

namespace sonvexa::main {

namespace {
constexpr DWORD kMixerEndBoundMs = 5000;
}  // namespace

Services program_services() {
    Services s;
    s.build_context = config::build_app_context;
    // The exit's reset: no balance request starts the mixer again afterwards, and the mixer
    // thread is given a bounded time to put the sessions back and end before the process does.
    s.reset_balance = []() -> std::optional<std::string> {
        auto reset = audio::stereo::close_balance(kMixerEndBoundMs);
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
