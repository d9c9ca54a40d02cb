// The entry point's script, the posted requests and the reply envelope.
#include "page_bridge.h"

#include <cctype>

#include <nlohmann/json.hpp>

namespace webview::gtk {

namespace {

std::string js_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump();
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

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

std::optional<BridgeMessage> decode_bridge_message(std::string_view text) {
    if (text.size() > kMaxBridgeMessageBytes)
        return std::nullopt;
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object())
        return std::nullopt;
    auto field = [&](const char* key) -> const nlohmann::json* {
        auto it = message.find(key);
        return it == message.end() ? nullptr : &*it;
    };
    const auto* token = field("token");
    const auto* origin = field("origin");
    const auto* command = field("command");
    if (!token || !token->is_string() || !origin || !origin->is_string() || !command ||
        !command->is_string())
        return std::nullopt;
    BridgeMessage out;
    out.token = token->get<std::string>();
    out.origin = origin->get<std::string>();
    out.command = command->get<std::string>();
    if (const auto* json = field("json")) {
        out.payload = *json;
    } else if (const auto* bytes = field("bytes"); bytes && bytes->is_array()) {
        std::vector<std::uint8_t> raw;
        raw.reserve(bytes->size());
        for (const auto& b : *bytes) {
            if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 0xFF)
                return std::nullopt;
            raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
        }
        out.payload = std::move(raw);
    } else {
        return std::nullopt;
    }
    return out;
}

std::string reply_envelope(bool resolved, const std::string& json_text) {
    return resolved ? "{\"ok\":true,\"value\":" + json_text + "}"
                    : "{\"ok\":false,\"error\":" + json_text + "}";
}

std::string origin_of(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0 || uri.substr(colon, 3) != "://")
        return "null";
    for (char c : uri.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return "null";
    }
    std::string_view rest = uri.substr(colon + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Credentials are no part of an origin.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.empty())
        return "null";
    return lower(uri.substr(0, colon)) + "://" + lower(authority);
}

}  // namespace webview::gtk
