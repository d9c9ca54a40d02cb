// app_error.h: AppError, the failure of every audio operation, and Result<T>.
//
// An AppError holds the failure's HRESULT and what explains it: the program's own message, or the
// error-information object that the failing Windows call left on its thread. It is made on the
// thread of the failure (which it empties of error information at once) and may be moved to any
// other thread, where message() and text() need nothing of the thread it was made on. Copies share
// the error object.
#ifndef SRC_AUDIO_APP_ERROR_H_
#define SRC_AUDIO_APP_ERROR_H_

#include <optional>
#include <string>
#include <string_view>

#include <oleauto.h>
#include <windows.h>
#include <wrl/client.h>

#include "audio/expected.h"

namespace sonvexa::audio {

class AppError {
  public:
    // The program's own refusal. Reports it to Windows with RoOriginateErrorW, takes the thread's
    // error information back at once and keeps `message` (UTF-8) as the message.
    // REQUIRES: message is not empty.
    static AppError own(HRESULT code, std::string_view message);

    // A failed Windows call: its HRESULT and the error information it left on this thread, if any.
    static AppError from_hresult(HRESULT code);

    // A call that reported success but handed back no interface: code 0, no message of its own.
    static AppError null_interface();

    HRESULT code() const { return code_; }

    // The message (UTF-8), possibly empty: the own message, else the error information's
    // (restricted) description, else Windows' text for the code; trailing white space removed.
    std::string message() const;

    // The message, a blank and the code text in parentheses; the code text alone when the message
    // is empty. Never empty.
    std::string text() const;

  private:
    AppError(HRESULT code, std::optional<std::u16string> own_message,
             Microsoft::WRL::ComPtr<IErrorInfo> info)
        : code_(code), own_message_(std::move(own_message)), info_(std::move(info)) {}

    HRESULT code_;
    std::optional<std::u16string> own_message_;
    Microsoft::WRL::ComPtr<IErrorInfo> info_;
};

// "0x" and the code's 32 bits as eight upper-case hexadecimal digits.
std::string code_text(HRESULT code);

// The value of an operation, or its AppError.
template <class T>
using Result = Expected<T, AppError>;

// For operations without a value.
struct Done {};

}  // namespace sonvexa::audio

#endif  // SRC_AUDIO_APP_ERROR_H_
