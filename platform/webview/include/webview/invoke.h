// The command bridge: a page request for a command, its arguments and its one-shot reply channel,
// and the framework's own texts for the requests it refuses.
// Thread-safety: a request may be moved to another thread; its reply channel may be used from any
// thread, and only the first outcome sent through it counts.
#ifndef PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_INVOKE_H_
#define PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_INVOKE_H_

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace webview {

// The body of a page request: a JSON value, or raw bytes. The JSON value is held behind a pointer
// so that code passing a request along needs no more than the JSON library's declarations.
class Payload {
  public:
    Payload();                      // an empty JSON object
    Payload(nlohmann::json value);  // NOLINT(google-explicit-constructor): a body is a value
    Payload(std::vector<std::uint8_t> bytes);  // NOLINT(google-explicit-constructor)
    Payload(const Payload& other);
    Payload& operator=(const Payload& other);
    Payload(Payload&& other) noexcept;
    Payload& operator=(Payload&& other) noexcept;
    ~Payload();

    // The JSON body, or null for a body of raw bytes. Owned by the payload.
    const nlohmann::json* json() const { return json_.get(); }
    // The raw bytes, or null for a JSON body. Owned by the payload.
    const std::vector<std::uint8_t>* bytes() const { return json_ ? nullptr : &bytes_; }

  private:
    std::unique_ptr<nlohmann::json> json_;  // null for raw bytes
    std::vector<std::uint8_t> bytes_;
};

// Where one outcome of a request goes: resolve with the reply's JSON text, or reject with a JSON
// value.
class Responder {
  public:
    using Sink = std::function<void(bool resolved, std::string json_text)>;
    explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

    // REQUIRES: reply_json is one JSON text.
    void resolve(std::string reply_json) const { settle(true, std::move(reply_json)); }
    // Rejects with the JSON text of `error`.
    void reject(const nlohmann::json& error) const;
    // Rejects with `text` as a JSON string.
    void reject_text(const std::string& text) const;
    // Resolves or rejects with a value given as its JSON text.
    // REQUIRES: json_text is one JSON text.
    void settle(bool resolved, std::string json_text) const {
        if (!state_->answered.exchange(true))
            state_->sink(resolved, std::move(json_text));
    }

  private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        Sink sink;
        std::atomic<bool> answered{false};
    };
    std::shared_ptr<State> state_;
};

class AppHandle;

// One argument of a request as found in its payload.
struct ArgLookup {
    enum class Kind { kMissing, kValue, kBytes };
    Kind kind = Kind::kMissing;
    const nlohmann::json* value = nullptr;  // kValue only; may be JSON null

    bool missing_or_null() const;
};

class InvokeRequest {
  public:
    InvokeRequest(std::string command, Payload payload, Responder responder,
                  std::shared_ptr<const AppHandle> app, std::string window_label)
        : command_(std::move(command)),
          payload_(std::move(payload)),
          responder_(std::move(responder)),
          app_(std::move(app)),
          window_label_(std::move(window_label)) {}

    const std::string& command() const { return command_; }
    const Payload& payload() const { return payload_; }
    const Responder& responder() const { return responder_; }
    const AppHandle& app() const { return *app_; }
    const std::string& window_label() const { return window_label_; }

    // The value under `key` in an object payload; a payload that is no object has every key
    // missing.
    ArgLookup arg(const std::string& key) const;

  private:
    std::string command_;
    Payload payload_;
    Responder responder_;
    std::shared_ptr<const AppHandle> app_;
    std::string window_label_;
};

// The application's command dispatcher: true when it took the request (and will answer it), false
// when the command is none of its own (the framework then rejects it with command_not_found_text).
using InvokeHandler = std::function<bool(InvokeRequest&)>;

// The most page requests for the application's commands that may wait for their answers at once;
// beyond it a request is refused at once with too_many_requests_text().
inline constexpr std::size_t kMaxPendingPageRequests = 128;

// The framework's texts for refused requests.
std::string command_not_found_text(const std::string& command);
std::string missing_key_text(const std::string& command, const std::string& key);
std::string invalid_arg_text(const std::string& command, const std::string& key,
                             const std::string& reason);
std::string bytes_payload_text(const std::string& command, const std::string& key);
std::string foreign_origin_text(const std::string& command, const std::string& origin);
std::string not_granted_text(const std::string& operation, const std::string& window_label);
std::string too_many_requests_text();
// For a request that arrives once an exit of the application has been accepted.
std::string app_ending_text();

}  // namespace webview

#endif  // PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_INVOKE_H_
