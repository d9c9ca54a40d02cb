// WideCharToMultiByte over the layer's one UTF-16 to UTF-8 conversion.
#include <stringapiset.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <winbase.h>

#include "internal/text.h"

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
    if (CodePage != CP_UTF8 || lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr ||
        lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && lpMultiByteStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string_view units;
    if (cchWideChar == -1) {
        units = std::u16string_view(lpWideCharStr,
                                    sim::win32::internal::wide_length(lpWideCharStr) + 1);
    } else {
        units = std::u16string_view(lpWideCharStr, static_cast<size_t>(cchWideChar));
    }
    const std::string bytes = sim::win32::internal::to_utf8(units);
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cbMultiByte == 0) {
        return static_cast<int>(bytes.size());
    }
    if (bytes.size() > static_cast<size_t>(cbMultiByte)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpMultiByteStr, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}
