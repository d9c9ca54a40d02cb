// The framework's error type and the value-or-error result that every fallible operation returns.
// Thread-safety: plain values; a Result is as thread-safe as the value it holds.
#ifndef PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_RESULT_H_
#define PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_RESULT_H_

#include <string>
#include <utility>
#include <variant>

namespace webview {

// A failure of a framework operation, described by the framework's own text.
struct Error {
    std::string text;
};

// Either a value or an Error. Result<void> holds nothing on success.
template <class T>
class Result {
  public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // REQUIRES: ok()
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    // REQUIRES: !ok()
    const Error& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, Error> state_;
};

template <>
class Result<void> {
  public:
    Result() = default;
    Result(Error error) : failed_(true), error_(std::move(error)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

  private:
    bool failed_ = false;
    Error error_;
};

}  // namespace webview

#endif  // PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_RESULT_H_
