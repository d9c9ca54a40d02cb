// The Run-key autostart value.
#include "autostart/autostart.h"

#include <libloaderapi.h>
#include <windows.h>
#include <winreg.h>

#include <vector>

#include "audio/registry_value.h"
#include "audio/wide_text.h"

namespace sonvexa::autostart {

using audio::RegistryKey;
using audio::to_utf16;
using audio::to_utf8;

namespace {

// Opens its own handle with KEY_SET_VALUE, because the handle in autostart() may carry query
// rights alone. The key must exist by now: autostart() creates it when it is missing.
Outcome write_value(const std::string& command) {
    RegistryKey key;
    if (LONG e = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, KEY_SET_VALUE, key.put());
        e != ERROR_SUCCESS) {
        return Outcome::failure(windows_error_text(e));
    }
    std::u16string text = to_utf16(command);
    std::vector<BYTE> data;
    for (char16_t u : text) {
        // REG_SZ data are UTF-16 with the low byte first: U+041F is stored as 1F 04.
        data.push_back(static_cast<BYTE>(u & 0xFF));
        data.push_back(static_cast<BYTE>(u >> 8));
    }
    // These two bytes are the terminating NUL, which the size given to RegSetValueExW has to
    // include.
    data.push_back(0);
    data.push_back(0);
    if (LONG e = RegSetValueExW(key.get(), kValueName, 0, REG_SZ, data.data(),
                                static_cast<DWORD>(data.size()));
        e != ERROR_SUCCESS) {
        return Outcome::failure(windows_error_text(e));
    }
    return Outcome::state(true);
}

// Called once autostart() has found our own command in the value, so a foreign command is not
// removed. A value that has vanished in the meantime is reported as a failure.
Outcome delete_value() {
    RegistryKey key;
    if (LONG e = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, KEY_SET_VALUE, key.put());
        e != ERROR_SUCCESS) {
        return Outcome::failure(windows_error_text(e));
    }
    if (LONG e = RegDeleteValueW(key.get(), kValueName); e != ERROR_SUCCESS) {
        return Outcome::failure(windows_error_text(e));
    }
    return Outcome::state(false);
}

}  // namespace

std::string windows_error_text(unsigned long code) {
    LPWSTR buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
    // the cast of &buffer. IGNORE_INSERTS leaves marks such as %1 in place, since no arguments are
    // supplied for them.
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::u16string message;
    // The trimmed view points into the system's buffer, so it is copied into `message` before
    // LocalFree. Trimming drops the line break that system messages end with, keeping the code on
    // the same line.
    if (n != 0 && buffer != nullptr)
        message = audio::trim_trailing_space(std::u16string_view(buffer, n));
    if (buffer != nullptr)
        LocalFree(buffer);
    std::string number = "(" + std::to_string(code) + ")";
    if (message.empty())
        return "Windows error " + number;
    return to_utf8(message) + " " + number;
}

Outcome program_path(std::string& path) {
    std::vector<WCHAR> buffer(260);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return Outcome::failure(windows_error_text(GetLastError()));
        // On truncation the call returns the full buffer size, so only a smaller result is a
        // complete path. Resizing to n then cuts off the unused tail and the NUL. The buffer grows
        // 260, 520, 1040 and so on.
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);  // truncated: ask again with room for the long-path form
    }
    std::u16string wide(buffer.begin(), buffer.end());
    // The UNC form has to be tested first, as it also begins with the shorter prefix; stripping 4
    // units from it would leave "UNC\server\share". The 8 units dropped here are the whole UNC
    // prefix.
    if (wide.rfind(u"\\\\?\\UNC\\", 0) == 0) {
        wide = u"\\\\" + wide.substr(8);  // \\?\UNC\server\share -> \\server\share
    } else if (wide.rfind(u"\\\\?\\", 0) == 0) {
        wide.erase(0, 4);
    }
    path = to_utf8(wide);
    return Outcome::state(true);
}

namespace {

// The command the Run value must hold: "\"" + path + "\" --tray".
std::string expected_command(const std::string& path) {
    return "\"" + path + "\" --tray";
}

// Equal under the Run value's comparison: same UTF-8 length, bytes equal after folding A-Z only.
bool same_command(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    // Bytes outside A-Z pass unchanged, so multi-byte UTF-8 characters must match exactly. 'S'
    // (83) becomes 's' (115).
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

}  // namespace

// Compares the stored command with the one for the running program, then writes or deletes only if
// the requested state differs. A command for another path counts as off: true overwrites it, false
// leaves it alone.
Outcome autostart(std::optional<bool> enabled) {
    std::string path;
    if (auto got = program_path(path); !got.ok())
        return got;
    const std::string expected = expected_command(path);

    RegistryKey key;
    LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, KEY_QUERY_VALUE, key.put());
    if (opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND) {
        // An empty optional also differs from true, so a mere query and a request for off both end
        // here without touching the registry.
        if (enabled != true)
            return Outcome::state(false);  // nothing is created
        // The new handle lands in `key`, so the read below works in both cases. It finds no value
        // in the fresh key and goes on to write_value().
        if (LONG e =
                RegCreateKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
            e != ERROR_SUCCESS) {
            return Outcome::failure(windows_error_text(e));
        }
    } else if (opened != ERROR_SUCCESS) {
        return Outcome::failure(windows_error_text(opened));
    }

    auto text = audio::read_string_value(key.get(), kValueName);
    if (!text.ok()) {
        // A missing value simply means off. Other read errors, such as a value of the wrong type,
        // are passed on and nothing is overwritten.
        if (text.error() != ERROR_FILE_NOT_FOUND)
            return Outcome::failure(windows_error_text(text.error()));
        if (enabled == true)
            return write_value(expected);
        return Outcome::state(false);
    }
    const bool on = same_command(text.value(), expected);
    if (!enabled)
        return Outcome::state(on);
    if (*enabled)
        return on ? Outcome::state(true) : write_value(expected);
    return on ? delete_value() : Outcome::state(false);
}

}  // namespace sonvexa::autostart
