// The entry point's script, the posted requests and the reply envelope.
#include "page_bridge.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "webview/page_input.h"

namespace webview::gtk {

namespace {

// Dumping a JSON string adds the surrounding quotes and escapes quotes and backslashes, so the
// result can stand as a literal in the script. With the default error handler, dump throws when
// the text is not valid UTF-8.
std::string js_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump();
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char matters because std::tolower is undefined for a negative char,
    // which bytes above 127 are where char is signed.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Both arguments enter the script through js_string. In the page, invoke() builds one JSON text:
// buffers and views become a "bytes" array and other arguments go under "json", so invoke("c", new
// Uint8Array([1, 2])) posts command "c" with bytes [1,2]. Undefined arguments become {} because
// JSON.stringify would drop the member, and decode_bridge_message refuses a request with neither
// body. The reply must have the form reply_envelope builds: a true "ok" resolves the promise with
// "value", otherwise it rejects with "error".
std::string entry_script(std::string_view app_origin, std::string_view token) {
    // The handler is captured before the page runs, so later changes to window.webkit do not
    // redirect the requests; the entry point is frozen and cannot be replaced.
    return "(function () {\n"
           "  if (window.top !== window || location.origin !== " +
           js_string(app_origin) +
           ") return;\n"
           "  const handlers = window.webkit && window.webkit.messageHandlers;\n"
           "  const handler = handlers && handlers." +
           std::string(kBridgeHandlerName) +
           ";\n"
           "  if (!handler) return;\n"
           "  const post = handler.postMessage.bind(handler);\n"
           "  const token = " +
           js_string(token) +
           ";\n"
           "  const origin = location.origin;\n"
           "  function body(args) {\n"
           "    if (args instanceof ArrayBuffer) return { bytes: Array.from(new Uint8Array(args)) "
           "};\n"
           "    if (ArrayBuffer.isView(args))\n"
           "      return { bytes: Array.from(new Uint8Array(args.buffer, args.byteOffset, "
           "args.byteLength)) };\n"
           "    return { json: args === undefined ? {} : args };\n"
           "  }\n"
           "  function invoke(command, args) {\n"
           "    let text;\n"
           "    try {\n"
           "      text = JSON.stringify(Object.assign({ token, origin, command: String(command) "
           "}, body(args)));\n"
           "    } catch (error) {\n"
           "      return Promise.reject(String(error));\n"
           "    }\n"
           "    return post(text).then(function (reply) {\n"
           "      const outcome = JSON.parse(reply);\n"
           "      if (outcome.ok) return outcome.value;\n"
           "      throw outcome.error;\n"
           "    });\n"
           "  }\n"
           "  Object.defineProperty(window, \"__webview__\", {\n"
           "    value: Object.freeze({ invoke }), writable: false, configurable: false,\n"
           "  });\n"
           "})();\n";
}

std::string oversized_request_text() {
    return "request to the shell refused: larger than " + std::to_string(kMaxBridgeMessageBytes) +
           " bytes";
}

std::string overnested_request_text() {
    return "request to the shell refused: " + json_nesting_text();
}

std::string unpaired_surrogate_request_text() {
    return "request to the shell refused: a text holds an unpaired surrogate";
}

Result<BridgeMessage> decode_bridge_message(std::string_view text, std::string_view token,
                                            std::string_view view_origin) {
    // A text of exactly kMaxBridgeMessageBytes still passes. This comes first so that the nesting
    // scan and the parser run on bounded input only.
    if (text.size() > kMaxBridgeMessageBytes)
        return Error{oversized_request_text()};
    if (json_nesting_exceeds(text))
        return Error{overnested_request_text()};
    nlohmann::json message;
    try {
        // The parser reports every syntax error as one exception type, so the handler tells a lone
        // surrogate apart by the wording of the library's message; a change in that wording would
        // turn the refusal into the malformed one.
        message = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        // A page's string with a lone surrogate arrives as an escape that JSON cannot decode.
        if (std::string_view(e.what()).find("surrogate") != std::string_view::npos)
            return Error{unpaired_surrogate_request_text()};
        return Error{kMalformedRequestText};
    }
    // A bare string or number is valid JSON too, and it has no members to look up.
    if (!message.is_object())
        return Error{kMalformedRequestText};
    // The returned pointers refer into message, so they hold only while it lives and is not
    // changed in structure. Null means the member is absent.
    auto field = [&](const char* key) -> nlohmann::json* {
        auto it = message.find(key);
        return it == message.end() ? nullptr : &*it;
    };
    const auto* sent_token = field("token");
    const auto* sent_origin = field("origin");
    auto* command = field("command");
    // The types are settled here because the get_ref calls below throw on a value that is not a
    // string.
    if (!sent_token || !sent_token->is_string() || !sent_origin || !sent_origin->is_string() ||
        !command || !command->is_string())
        return Error{kMalformedRequestText};
    auto* json = field("json");
    auto* bytes = field("bytes");
    // A "json" member may hold any value, even null, while "bytes" counts only as an array. When
    // both are present, "json" wins below.
    if (!json && !(bytes && bytes->is_array()))
        return Error{kMalformedRequestText};

    BridgeMessage out;
    // The command is moved out of the parsed message and is filled in for an unknown sender as
    // well.
    out.command = std::move(command->get_ref<std::string&>());
    // The sender is the entry point of the top document only when it knows the token and names
    // the origin of the document the view shows; anything else is of unknown origin, and its body
    // is not taken.
    const bool known = sent_token->get_ref<const std::string&>() == token &&
                       sent_origin->get_ref<const std::string&>() == view_origin;
    out.origin = known ? std::string(view_origin) : "null";
    // This is a success, not an Error: the caller recognises an unknown sender by the origin
    // "null", and the payload keeps its default.
    if (!known)
        return out;
    if (json) {
        out.payload = Payload(std::move(*json));
        return out;
    }
    std::vector<std::uint8_t> raw;
    raw.reserve(bytes->size());
    for (const auto& b : *bytes) {
        // The unsigned test turns away -1, 1.5 and strings before get() is called. The range is
        // compared in 64 bits, before the narrowing cast, so 256 is refused and does not wrap to
        // 0.
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 0xFF)
            return Error{kMalformedRequestText};
        raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    out.payload = Payload(std::move(raw));
    return out;
}

// The text is inserted as it stands, without escaping: resolved with 7 gives
// {"ok":true,"value":7}. Anything but one complete JSON text would make JSON.parse fail in the
// page.
std::string reply_envelope(bool resolved, const std::string& json_text) {
    return resolved ? "{\"ok\":true,\"value\":" + json_text + "}"
                    : "{\"ok\":false,\"error\":" + json_text + "}";
}

std::string origin_of(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0 || uri.substr(colon, 3) != "://")
        return "null";
    // Only letters, digits, "+", "-" and "." may stand in the scheme, so a "://" later in some
    // other text does not pass as an address.
    for (char c : uri.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return "null";
    }
    std::string_view rest = uri.substr(colon + 3);
    // Without a "/", "?" or "#" the search gives npos, and substr then takes all of the rest.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Credentials are no part of an origin.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.empty())
        return "null";
    return lower(uri.substr(0, colon)) + "://" + lower(authority);
}

}  // namespace webview::gtk
