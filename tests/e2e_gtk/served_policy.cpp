// served_policy: prints the content-security-policy header that the program serves with its page
// document (serve_asset for "/" on the program's own embedded assets), for the page tests, which
// serve the page under this very header.
#include <cstdio>

#include "config/app_context.h"

int main() {
    const sonvexa::config::AppContext context = sonvexa::config::build_app_context();
    const auto response = context.assets->serve("/");
    if (!response || !response->csp_header) {
        std::fputs("served_policy: the program serves no page document with a policy\n", stderr);
        return 1;
    }
    std::printf("%s\n", response->csp_header->c_str());
    return 0;
}
