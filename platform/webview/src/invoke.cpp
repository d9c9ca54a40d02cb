// The command bridge's argument lookup and the framework's refusal texts.
#include "webview/invoke.h"

namespace webview {

ArgLookup InvokeRequest::arg(const std::string& key) const {
    if (std::holds_alternative<std::vector<std::uint8_t>>(payload_)) {
        return {ArgLookup::Kind::kBytes, nullptr};
    }
    const auto& body = std::get<nlohmann::json>(payload_);
    if (!body.is_object())
        return {};
    auto it = body.find(key);
    if (it == body.end())
        return {};
    return {ArgLookup::Kind::kValue, &*it};
}

std::string command_not_found_text(const std::string& command) {
    return "command \"" + command + "\" not found";
}

std::string missing_key_text(const std::string& command, const std::string& key) {
    return "command \"" + command + "\" is missing the required argument \"" + key + "\"";
}

std::string invalid_arg_text(const std::string& command, const std::string& key,
                             const std::string& reason) {
    return "invalid argument \"" + key + "\" of command \"" + command + "\": " + reason;
}

std::string bytes_payload_text(const std::string& command, const std::string& key) {
    return "command \"" + command + "\" cannot read the argument \"" + key +
           "\" from a binary payload";
}

std::string foreign_origin_text(const std::string& command, const std::string& origin) {
    return "command \"" + command + "\" is not allowed from origin \"" + origin + "\"";
}

std::string not_granted_text(const std::string& operation, const std::string& window_label) {
    return "operation \"" + operation + "\" is not granted to window \"" + window_label + "\"";
}

}  // namespace webview
