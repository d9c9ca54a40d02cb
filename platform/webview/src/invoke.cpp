// The command bridge's argument lookup and the framework's refusal texts.
#include "webview/invoke.h"

#include <nlohmann/json.hpp>

namespace webview {

Payload::Payload() : json_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {}
Payload::Payload(nlohmann::json value)
    : json_(std::make_unique<nlohmann::json>(std::move(value))) {}
Payload::Payload(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
Payload::Payload(const Payload& other)
    : json_(other.json_ ? std::make_unique<nlohmann::json>(*other.json_) : nullptr),
      bytes_(other.bytes_) {}
Payload& Payload::operator=(const Payload& other) {
    if (this != &other)
        *this = Payload(other);
    return *this;
}
Payload::Payload(Payload&& other) noexcept = default;
Payload& Payload::operator=(Payload&& other) noexcept = default;
Payload::~Payload() = default;

void Responder::reject(const nlohmann::json& error) const {
    send(false, error.dump());
}

void Responder::reject_text(const std::string& text) const {
    reject(nlohmann::json(text));
}

bool ArgLookup::missing_or_null() const {
    return kind == Kind::kMissing || (value && value->is_null());
}

ArgLookup InvokeRequest::arg(const std::string& key) const {
    if (payload_.bytes()) {
        return {ArgLookup::Kind::kBytes, nullptr};
    }
    const auto& body = *payload_.json();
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
