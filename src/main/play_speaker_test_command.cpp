// The command "play_speaker_test": a required `channel`; replies with null.
#include "audio/json_readers.h"
#include "audio/speaker_test/speaker_test_player.h"
#include "main/audio_commands.h"
#include "main/command_glue.h"

namespace sonvexa::main {

namespace {

// The number is passed on as read; its range is not checked at this level.
audio::Result<audio::Done> play_speaker_test_task(std::uint64_t channel) {
    return audio::speaker_test::run_speaker_test(channel);
}

void play_speaker_test(webview::InvokeRequest& request) {
    auto channel = read_required_arg(request, "channel", audio::read_u64);
    // An empty result ends the command before any work is queued.
    if (!channel)
        return;
    // The channel is captured by value because the task may outlive this function's locals.
    answer_from_blocking_pool(
        request, [channel = *channel]() { return play_speaker_test_task(channel); },
        [](const audio::Done&) { return std::string("null"); });
}

}  // namespace

void invoke_play_speaker_test(webview::InvokeRequest& request) {
    task_arm(play_speaker_test)(request);
}

}  // namespace sonvexa::main
