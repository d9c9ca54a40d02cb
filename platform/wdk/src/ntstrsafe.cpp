// ntstrsafe.cpp - bounded formatting and copying.
#include "internal.h"

#include <ntstrsafe.h>

namespace {

// Common end of the formatting and copying functions. The capacity cch includes the terminator; a
// longer text is cut, still terminated and reported as STATUS_BUFFER_OVERFLOW. With cch 4,
// "abcdef" is stored as "abc" and a zero.
template <class CharT, class String>
NTSTATUS Store(CharT* dest, size_t cch, const String& text) {
    // Must come before the arithmetic below: with cch 0, cch - 1 would wrap to a huge count.
    if (dest == nullptr || cch == 0 || cch > NTSTRSAFE_MAX_CCH) {
        return STATUS_INVALID_PARAMETER;
    }
    // A text of exactly cch characters is cut too, because the terminator needs the last place.
    size_t n = text.size() < cch ? text.size() : cch - 1;
    for (size_t i = 0; i < n; ++i) {
        dest[i] = CharT(text[i]);
    }
    dest[n] = 0;
    return n < text.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

}  // namespace

using sim::wdk::internal::FormatNarrow;
using sim::wdk::internal::FormatWide;

extern "C" NTSTATUS RtlStringCchVPrintfW(PWSTR pszDest, size_t cchDest, PCWSTR pszFormat,
                                         va_list argList) {
    return Store(pszDest, cchDest, FormatWide(pszFormat, argList));
}

extern "C" NTSTATUS RtlStringCchPrintfW(PWSTR pszDest, size_t cchDest, PCWSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    NTSTATUS status = Store(pszDest, cchDest, FormatWide(pszFormat, args));
    va_end(args);
    return status;
}

extern "C" NTSTATUS RtlStringCbPrintfW(PWSTR pszDest, size_t cbDest, PCWSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    // The size is in bytes, so an odd one is dropped: 7 bytes hold three characters, and 1 byte
    // gives capacity 0, which Store refuses.
    NTSTATUS status = Store(pszDest, cbDest / sizeof(WCHAR), FormatWide(pszFormat, args));
    va_end(args);
    return status;
}

extern "C" NTSTATUS RtlStringCchPrintfA(PSTR pszDest, size_t cchDest, PCSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    NTSTATUS status = Store(pszDest, cchDest, FormatNarrow(pszFormat, args));
    va_end(args);
    return status;
}

extern "C" NTSTATUS RtlStringCbPrintfA(PSTR pszDest, size_t cbDest, PCSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    NTSTATUS status = Store(pszDest, cbDest, FormatNarrow(pszFormat, args));
    va_end(args);
    return status;
}

extern "C" NTSTATUS RtlStringCchCopyW(PWSTR pszDest, size_t cchDest, PCWSTR pszSrc) {
    // The source is read up to its terminator before anything is cut, so it must be terminated
    // however small cchDest is.
    std::u16string text(reinterpret_cast<const char16_t*>(pszSrc));
    return Store(pszDest, cchDest, text);
}

extern "C" NTSTATUS RtlStringCchCopyA(PSTR pszDest, size_t cchDest, PCSTR pszSrc) {
    return Store(pszDest, cchDest, std::string(pszSrc));
}

// The terminator must lie within the first cchMax characters: "abc" gives 3 with cchMax 4, but
// STATUS_INVALID_PARAMETER and length 0 with cchMax 3. The length is optional.
extern "C" NTSTATUS RtlStringCchLengthW(PCWSTR psz, size_t cchMax, size_t* pcchLength) {
    size_t n = 0;
    while (n < cchMax && psz[n] != 0) {
        ++n;
    }
    if (pcchLength != nullptr) {
        *pcchLength = n < cchMax ? n : 0;
    }
    return n < cchMax ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

extern "C" NTSTATUS RtlStringCchLengthA(PCSTR psz, size_t cchMax, size_t* pcchLength) {
    size_t n = 0;
    while (n < cchMax && psz[n] != 0) {
        ++n;
    }
    if (pcchLength != nullptr) {
        *pcchLength = n < cchMax ? n : 0;
    }
    return n < cchMax ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}
