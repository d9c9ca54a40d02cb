// The command "diagnostics": no arguments (the argument object is not read); replies with the
// report.
#include "audio/app_error.h"
#include "audio/diagnostics.h"
#include "audio/json_writers.h"
#include "main/audio_commands.h"
#include "main/command_glue.h"

namespace sonvexa::main {

namespace {

// The report never fails: its failures are inside it.
audio::Result<audio::DiagnosticsReport> diagnostics_task() {
    return audio::probe_diagnostics();
}

void diagnostics(webview::InvokeRequest& request) {
    answer_from_blocking_pool(
        request, [] { return diagnostics_task(); },
        [](const audio::DiagnosticsReport& report) {
            return audio::write_diagnostics_json(report);
        });
}

}  // namespace

void invoke_diagnostics(webview::InvokeRequest& request) {
    task_arm(diagnostics)(request);
}

}  // namespace sonvexa::main
