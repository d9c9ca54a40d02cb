// The key handle and the string-value reader.
#include "audio/registry_value.h"

#include <winerror.h>

#include <vector>

#include "audio/wide_text.h"

namespace sonvexa::audio {

namespace {

// Reads of a value that another writer keeps growing between the size query and the read.
constexpr int kReadAttempts = 4;

// The data of a string value as UTF-16 code units, without trailing NULs.
std::u16string string_data(const std::vector<BYTE>& data, DWORD type) {
    std::u16string text;
    text.reserve(data.size() / 2);
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    while (!text.empty() && text.back() == u'\0') {
        text.pop_back();
    }
    if (type == REG_MULTI_SZ) {
        for (char16_t& unit : text) {
            if (unit == u'\0') {
                unit = u'\n';
            }
        }
    }
    return text;
}

}  // namespace

RegistryKey::~RegistryKey() {
    if (key_ != nullptr) {
        RegCloseKey(key_);
    }
}

Expected<std::string, LONG> read_string_value(HKEY key, const char16_t* name) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) {
        return unexpected(status);
    }
    std::vector<BYTE> data;
    status = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < kReadAttempts && status == ERROR_MORE_DATA; ++attempt) {
        data.resize(size);
        status = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
    }
    if (status != ERROR_SUCCESS) {
        return unexpected(status);
    }
    data.resize(size);
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
        return unexpected(static_cast<LONG>(ERROR_BAD_FILE_TYPE));
    }
    return to_utf8(string_data(data, type));
}

}  // namespace sonvexa::audio
