// The command "driver_effects": optional `toggle` and `setting`; replies with the four effects.
#include "audio/effects/switches/driver_effects.h"
#include "audio/json_readers.h"
#include "audio/json_writers.h"
#include "main/audio_commands.h"
#include "main/command_glue.h"

namespace sonvexa::main {

namespace {

audio::Result<std::vector<audio::EffectState>> driver_effects_task(
    const std::optional<audio::Toggle>& toggle, const std::optional<audio::Setting>& setting) {
    return audio::effects::switches::apply_driver_effects(toggle, setting);
}

void driver_effects(webview::InvokeRequest& request) {
    // The outer optional is empty when reading failed and the request was already rejected; the
    // inner one is empty when the argument was missing or null.
    auto toggle = read_optional_arg(request, "toggle", audio::deserialize_toggle);
    if (!toggle)
        return;
    // Read only after `toggle` succeeded, so two bad arguments still produce a single rejection.
    auto setting = read_optional_arg(request, "setting", audio::deserialize_setting);
    if (!setting)
        return;
    answer_from_blocking_pool(
        request,
        [toggle = std::move(*toggle), setting = std::move(*setting)]() {
            return driver_effects_task(toggle, setting);
        },
        [](const std::vector<audio::EffectState>& states) {
            return audio::write_effect_states_reply(states);
        });
}

}  // namespace

// The request is moved into the task, so the caller must not use it afterwards.
void invoke_driver_effects(webview::InvokeRequest& request) {
    task_arm(driver_effects)(request);
}

}  // namespace sonvexa::main
