// The command bridge's argument lookup and the framework's refusal texts.
#include "webview/invoke.h"

#include <nlohmann/json.hpp>

#include "webview/page_input.h"

namespace webview {

// Holds a request's payload as either a JSON value or raw bytes, looks up named arguments in it,
// and turns refusals into JSON for the reply. A lookup reports a kind and a pointer instead of
// failing, which leaves the choice of refusal text to its caller. Texts that quote a name pass it
// through echoed, which bounds its length.
Payload::Payload() : json_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {}
Payload::Payload(nlohmann::json value)
    : json_(std::make_unique<nlohmann::json>(std::move(value))) {}
Payload::Payload(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
// json_ is null in a payload built from bytes, so it is tested before being dereferenced.
Payload::Payload(const Payload& other)
    : json_(other.json_ ? std::make_unique<nlohmann::json>(*other.json_) : nullptr),
      bytes_(other.bytes_) {}
Payload& Payload::operator=(const Payload& other) {
    // The temporary selects the move assignment, so this does not recurse, and a copy that throws
    // leaves the target unchanged.
    if (this != &other)
        *this = Payload(other);
    return *this;
}
Payload::Payload(Payload&& other) noexcept = default;
Payload& Payload::operator=(Payload&& other) noexcept = default;
Payload::~Payload() = default;

void Responder::reject(const nlohmann::json& error) const {
    // Texts may carry what the page or the command line sent; bytes that are no UTF-8 become
    // U+FFFD, so that the reply is always one valid JSON text.
    settle(false, error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::reject_text(const std::string& text) const {
    // The text becomes a JSON string and is not parsed: busy goes out as "busy", quotes included.
    reject(nlohmann::json(text));
}

bool ArgLookup::missing_or_null() const {
    // An explicit JSON null counts as absent; a bytes result does not, although its value pointer
    // is null.
    return kind == Kind::kMissing || (value && value->is_null());
}

ArgLookup InvokeRequest::arg(const std::string& key) const {
    // Bytes are tested first because such a payload has no JSON value to dereference below.
    if (payload_.bytes()) {
        return {ArgLookup::Kind::kBytes, nullptr};
    }
    const auto& body = *payload_.json();
    if (!body.is_object())
        return {};
    auto it = body.find(key);
    if (it == body.end())
        return {};
    // The pointer refers into payload_, so it is valid only while that payload lives unchanged.
    return {ArgLookup::Kind::kValue, &*it};
}

std::string command_not_found_text(const std::string& command) {
    return "command \"" + echoed(command) + "\" not found";
}

std::string missing_key_text(const std::string& command, const std::string& key) {
    return "command \"" + echoed(command) + "\" is missing the required argument \"" + echoed(key) +
           "\"";
}

std::string invalid_arg_text(const std::string& command, const std::string& key,
                             const std::string& reason) {
    // Unlike the two names, reason is appended at full length.
    return "invalid argument \"" + echoed(key) + "\" of command \"" + echoed(command) +
           "\": " + reason;
}

std::string bytes_payload_text(const std::string& command, const std::string& key) {
    return "command \"" + echoed(command) + "\" cannot read the argument \"" + echoed(key) +
           "\" from a binary payload";
}

std::string foreign_origin_text(const std::string& command, const std::string& origin) {
    return "command \"" + echoed(command) + "\" is not allowed from origin \"" + echoed(origin) +
           "\"";
}

std::string not_granted_text(const std::string& operation, const std::string& window_label) {
    return "operation \"" + echoed(operation) + "\" is not granted to window \"" +
           echoed(window_label) + "\"";
}

std::string too_many_requests_text() {
    return "the shell is busy: " + std::to_string(kMaxPendingPageRequests) +
           " requests are waiting for their answers; try again when one has been answered";
}

std::string app_ending_text() {
    return "the application is ending and takes no more requests";
}

}  // namespace webview
