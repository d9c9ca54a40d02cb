// The command "set_audio": required `target` then `change`; replies with both endpoints' state.
#include "audio/endpoint_state.h"
#include "audio/json_readers.h"
#include "audio/json_writers.h"
#include "main/audio_commands.h"
#include "main/command_glue.h"

namespace sonvexa::main {

namespace {

// The change goes to the targeted endpoint; the other one is only read.
audio::Result<audio::AudioState> set_audio_task(audio::Target target, const audio::Change& change) {
    if (target == audio::Target::speakers)
        return audio::read_audio_state(change, std::nullopt);
    return audio::read_audio_state(std::nullopt, change);
}

void set_audio(webview::InvokeRequest& request) {
    auto target = read_required_arg(request, "target", audio::deserialize_target_arg);
    if (!target)
        return;
    auto change = read_required_arg(request, "change", audio::deserialize_change_arg);
    if (!change)
        return;
    answer_from_blocking_pool(
        request,
        [target = *target, change = std::move(*change)]() {
            return set_audio_task(target, change);
        },
        [](const audio::AudioState& state) { return audio::write_audio_state_reply(state); });
}

}  // namespace

void invoke_set_audio(webview::InvokeRequest& request) {
    task_arm(set_audio)(request);
}

}  // namespace sonvexa::main
