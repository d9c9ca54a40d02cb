// The arms of the device commands whose work runs on the blocking pool. Each arm moves the request
// into a task that reads its arguments, runs the work and answers.
#ifndef SRC_MAIN_AUDIO_COMMANDS_H_
#define SRC_MAIN_AUDIO_COMMANDS_H_

#include "webview/invoke.h"

namespace sonvexa::main {

void invoke_diagnostics(webview::InvokeRequest& request);
void invoke_set_audio(webview::InvokeRequest& request);
void invoke_equalizer(webview::InvokeRequest& request);
void invoke_driver_effects(webview::InvokeRequest& request);
void invoke_play_speaker_test(webview::InvokeRequest& request);

}  // namespace sonvexa::main

#endif  // SRC_MAIN_AUDIO_COMMANDS_H_
