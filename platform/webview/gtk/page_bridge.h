// The page side of the desktop back end's command bridge: the entry point injected into the top
// frame of the application's page, the message it posts to the script message handler, and the
// reply envelope that settles the page's promise. Also the origin of a page address.
// Thread-safety: plain functions.
#ifndef PLATFORM_WEBVIEW_GTK_PAGE_BRIDGE_H_
#define PLATFORM_WEBVIEW_GTK_PAGE_BRIDGE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "webview/invoke.h"
#include "webview/result.h"

namespace webview::gtk {

// The script message handler that the entry point posts to.
inline constexpr char kBridgeHandlerName[] = "__webview__";
// The largest request a page may post.
inline constexpr std::size_t kMaxBridgeMessageBytes = 8 * 1024 * 1024;

// The script that defines `window.__webview__.invoke(command, args)` in the top frame of a page of
// `app_origin`, before the page's own scripts run. Each request carries `token`, which only this
// script knows, and the origin of the document it was injected into.
std::string entry_script(std::string_view app_origin, std::string_view token);

// One request as the entry point posts it (a JSON text), with its sender judged.
struct BridgeMessage {
    // The origin of the document the view shows when the request carries the entry point's token
    // and names that origin; "null" for any other sender.
    std::string origin;
    std::string command;
    // The request's body; an empty JSON object for a sender of unknown origin, whose request is
    // refused without its body being taken.
    Payload payload;
};

// The bridge's refusals of a posted text.
inline constexpr char kMalformedRequestText[] = "malformed request to the shell";
std::string oversized_request_text();           // more than kMaxBridgeMessageBytes bytes
std::string overnested_request_text();          // nested deeper than kMaxJsonNesting
std::string unpaired_surrogate_request_text();  // a text holding a lone surrogate escape

// Reads a posted request. The size and the nesting are checked before the text is parsed, the
// sender (`token`, the origin of the shown document `view_origin`) before the body is taken.
// Fails with one of the refusal texts above for anything that is not a request of the entry
// point's form.
Result<BridgeMessage> decode_bridge_message(std::string_view text, std::string_view token,
                                            std::string_view view_origin);

// The reply the entry point turns into the promise's outcome.
// REQUIRES: json_text is one JSON text.
std::string reply_envelope(bool resolved, const std::string& json_text);

// "scheme://host[:port]" of an absolute address, scheme and host in lower case; "null" for an
// address without a host (about:, data:, file names).
std::string origin_of(std::string_view uri);

}  // namespace webview::gtk

#endif  // PLATFORM_WEBVIEW_GTK_PAGE_BRIDGE_H_
