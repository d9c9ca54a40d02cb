// Stand-in until the application foundation lands; replaced by its AppError.
#pragma once
#include <windows.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
namespace sonvexa::audio {
class AppError {
public:
    static AppError own(HRESULT code, std::string_view message) { return AppError(code, std::string(message)); }
    static AppError from_hresult(HRESULT code) { return AppError(code, ""); }
    HRESULT code() const { return code_; }
    std::string message() const { return message_; }
    std::string text() const {
        char buf[16]; snprintf(buf, sizeof buf, "0x%08X", (unsigned)code_);
        return message_.empty() ? std::string(buf) : message_ + " (" + buf + ")";
    }
private:
    AppError(HRESULT c, std::string m) : code_(c), message_(std::move(m)) {}
    HRESULT code_; std::string message_;
};
template <class T> class Result {
public:
    Result(T v) : v_(std::move(v)) {}
    Result(AppError e) : v_(std::move(e)) {}
    bool ok() const { return v_.index() == 0; }
    T& value() { return std::get<0>(v_); }
    const AppError& error() const { return std::get<1>(v_); }
private:
    std::variant<T, AppError> v_;
};
template <> class Result<void> {
public:
    Result() = default;
    Result(AppError e) : e_(std::move(e)) {}
    bool ok() const { return !e_; }
    const AppError& error() const { return *e_; }
private:
    std::optional<AppError> e_;
};
}
