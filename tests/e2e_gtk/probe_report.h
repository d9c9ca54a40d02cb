// The probe pages' report command: writes the page's "report" argument as one JSON line to
// standard output, where the end-to-end scenarios read it.
#ifndef TESTS_E2E_GTK_PROBE_REPORT_H_
#define TESTS_E2E_GTK_PROBE_REPORT_H_

#include <cstdio>

#include "webview/application.h"

namespace e2e {

inline void invoke_probe_report(webview::InvokeRequest& request) {
    auto report = request.arg("report");
    if (report.kind != webview::ArgLookup::Kind::kValue) {
        request.responder().reject_text(webview::missing_key_text(request.command(), "report"));
        return;
    }
    std::printf("%s\n", report.value->dump().c_str());
    std::fflush(stdout);
    request.responder().resolve("null");
}

}  // namespace e2e

#endif  // TESTS_E2E_GTK_PROBE_REPORT_H_
