// The command "equalizer": an optional `edit`; replies with the equalizer's state.
#include "audio/effects/equalizer.h"
#include "audio/json_readers.h"
#include "audio/json_writers.h"
#include "main/audio_commands.h"
#include "main/command_glue.h"

namespace sonvexa::main {

namespace {

audio::Result<audio::Equalizer> equalizer_task(const std::optional<audio::Edit>& edit) {
    return audio::effects::edit_equalizer(edit);
}

void equalizer(webview::InvokeRequest& request) {
    // Two layers: the outer result says whether the argument could be read, the inner optional
    // whether an edit was given.
    auto edit = read_optional_arg(request, "edit", audio::deserialize_edit);
    if (!edit)
        return;
    // The closure owns the edit, since the work may run after this function has returned and its
    // locals are gone.
    answer_from_blocking_pool(
        request, [edit = std::move(*edit)]() { return equalizer_task(edit); },
        [](const audio::Equalizer& state) { return audio::write_equalizer_json(state); });
}

}  // namespace

void invoke_equalizer(webview::InvokeRequest& request) {
    task_arm(equalizer)(request);
}

}  // namespace sonvexa::main
