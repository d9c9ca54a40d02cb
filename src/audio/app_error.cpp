// AppError: making errors and their texts.
#include "audio/app_error.h"

#include <cstdio>

#include <restrictederrorinfo.h>
#include <roerrorapi.h>

#include "audio/wide_text.h"

namespace sonvexa::audio {
namespace {

using Microsoft::WRL::ComPtr;

// The flag that marks an HRESULT made from an NT status.
constexpr DWORD kNtStatusFlag = 0x10000000;

// GetErrorInfo hands over the reference and clears the thread's slot, so a second call finds
// nothing until another error is set. An empty slot gives S_FALSE, which is not S_OK and yields
// null.
ComPtr<IErrorInfo> take_thread_error_info() {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK) {
        info.Reset();
    }
    return info;
}

// Takes ownership of the string and frees it. Null gives an empty text, and SysStringLen keeps
// embedded zero characters that a terminator search would cut off.
std::u16string take_bstr(BSTR text) {
    std::u16string copy =
        text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text));
    SysFreeString(text);
    return copy;
}

// Tries the restricted description, then the plain one from the same call, then IErrorInfo's own;
// the first that is not empty wins.
std::u16string description_of(IErrorInfo* info) {
    std::u16string text;
    ComPtr<IRestrictedErrorInfo> restricted;
    if (SUCCEEDED(info->QueryInterface(IID_PPV_ARGS(&restricted))) && restricted) {
        BSTR description = nullptr;
        BSTR restricted_description = nullptr;
        BSTR capability_sid = nullptr;
        HRESULT code = S_OK;
        if (SUCCEEDED(restricted->GetErrorDetails(&description, &code, &restricted_description,
                                                  &capability_sid))) {
            std::u16string plain = take_bstr(description);
            text = take_bstr(restricted_description);
            if (text.empty()) {
                text = std::move(plain);
            }
            // Called only to free the string; its text is not used.
            take_bstr(capability_sid);
        }
    }
    if (text.empty()) {
        BSTR description = nullptr;
        if (SUCCEEDED(info->GetDescription(&description))) {
            text = take_bstr(description);
        } else {
            // Frees whatever a failed call may still have stored; null is harmless here.
            take_bstr(description);
        }
    }
    return text;
}

std::u16string system_text(HRESULT code) {
    DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD id = static_cast<DWORD>(code);
    HMODULE ntdll = nullptr;
    if ((id & kNtStatusFlag) != 0) {
        // Message tables list the status without the flag: 0xD000000D is looked up as 0xC000000D.
        id &= ~kNtStatusFlag;
        ntdll = LoadLibraryExA("ntdll.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (ntdll != nullptr) {
            flags |= FORMAT_MESSAGE_FROM_HMODULE;
        }
    }
    LPWSTR buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the argument is the address of the pointer, hence the
    // cast, and the buffer must go back through LocalFree. Ignoring inserts matters because no
    // arguments are passed for placeholders such as %1.
    DWORD units =
        FormatMessageW(flags, ntdll, id, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::u16string text;
    if (units != 0 && buffer != nullptr) {
        text.assign(buffer, units);
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    // Unloaded only now, because FormatMessageW reads the text from the module.
    if (ntdll != nullptr) {
        FreeLibrary(ntdll);
    }
    return text;
}

}  // namespace

AppError AppError::own(HRESULT code, std::string_view message) {
    std::u16string wide = to_utf16(message);
    RoOriginateErrorW(code, static_cast<UINT>(wide.size()), wide.c_str());
    // Taken back at once so that it cannot be mistaken for the error information of a later failure
    // on this thread; the message is kept here, because a thread outside COM gets no error object.
    take_thread_error_info();
    return AppError(code, std::move(wide), nullptr);
}

// Call it on the failing thread before any other COM call, which could replace or clear the error
// information.
AppError AppError::from_hresult(HRESULT code) {
    return AppError(code, std::nullopt, take_thread_error_info());
}

AppError AppError::null_interface() {
    return AppError(0, std::nullopt, nullptr);
}

// The source is chosen by what is present, not by whether it has text: an error object with a
// blank description gives an empty message and does not fall back to the system text.
std::string AppError::message() const {
    std::u16string text;
    if (own_message_) {
        text = *own_message_;
    } else if (info_) {
        text = description_of(info_.Get());
    } else {
        text = system_text(code_);
    }
    return to_utf8(trim_trailing_space(text));
}

std::string AppError::text() const {
    std::string message_text = message();
    if (message_text.empty()) {
        return code_text(code_);
    }
    return message_text + " (" + code_text(code_) + ")";
}

std::string code_text(HRESULT code) {
    // Room for "0x", eight digits and the terminating zero.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<DWORD>(code)));
    return text;
}

}  // namespace sonvexa::audio
