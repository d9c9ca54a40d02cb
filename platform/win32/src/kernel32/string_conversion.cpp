// WideCharToMultiByte over the layer's one UTF-16 to UTF-8 conversion, and MultiByteToWideChar.
#include <stringapiset.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <winbase.h>

#include "internal/text.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// True for a high surrogate without a low one right after it, or a low one without a high one
// before it. D83C DFA7 passes; D800 0041 and a trailing D800 do not.
bool has_unpaired_surrogate(std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Steps over the low half, which would otherwise be taken for an unpaired one on the
            // next round.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

// UTF-8 to UTF-16, one U+FFFD per byte that does not start a well-formed sequence. False, with
// `out` incomplete, when `strict` and such a byte is found.
bool decode_utf8(std::string_view text, bool strict, std::u16string& out) {
    // Enough for the whole result: a sequence of up to three bytes gives one unit, four bytes give
    // two, and a bad byte gives one.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Length 0 marks bytes that cannot start a sequence: continuation bytes, C0 and C1, which
        // would only begin overlong forms, and F5 upward, which would exceed U+10FFFF.
        const std::size_t length = lead < 0x80                    ? 1
                                   : lead >= 0xC2 && lead <= 0xDF ? 2
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                  : 0;
        // Keeps the payload bits of the lead byte. For length 0 the value is meaningless, but
        // valid is false then and it is not used.
        char32_t c = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
        // The length is checked against the end of the text first, so the loop below cannot read
        // past it.
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits. E2 82 AC goes 0x02, 0x82, 0x20AC.
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not well formed.
        if (valid &&
            ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
             (c >= 0xD800 && c <= 0xDFFF))) {
            valid = false;
        }
        if (!valid) {
            if (strict)
                return false;
            out += kReplacement;
            // Advances a single byte, so the bytes after a bad lead are examined again on their
            // own: a truncated E2 82 gives two replacements.
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            // For U+1F3A7 this leaves 0xF3A7; its top bits 0x3C give D83C and its low ten bits
            // 0x3A7 give DFA7.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return true;
}

}  // namespace

// Returns the number of bytes written or, when cbMultiByte is 0, the number needed. 0 means
// failure, with the reason in the last error; empty input is refused, so 0 is never a valid
// length.
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
    // Only UTF-8 is supported, and it has no default character, so both of those pointers must be
    // null. Of the negative lengths only -1 has a meaning.
    if (CodePage != CP_UTF8 || (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0 ||
        lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr || lpWideCharStr == nullptr ||
        cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && lpMultiByteStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string_view units;
    if (cchWideChar == -1) {
        // The extra unit takes in the terminator, so it is converted and counted. With an explicit
        // length no NUL is added.
        units = std::u16string_view(lpWideCharStr,
                                    sim::win32::internal::wide_length(lpWideCharStr) + 1);
    } else {
        units = std::u16string_view(lpWideCharStr, static_cast<size_t>(cchWideChar));
    }
    // Checked before converting, because to_utf8 replaces an unpaired surrogate and the result
    // would no longer show it.
    if ((dwFlags & WC_ERR_INVALID_CHARS) != 0 && has_unpaired_surrogate(units)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    const std::string bytes = sim::win32::internal::to_utf8(units);
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cbMultiByte == 0) {
        return static_cast<int>(bytes.size());
    }
    // A short buffer fails before the copy, so no partial text is written.
    if (bytes.size() > static_cast<size_t>(cbMultiByte)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpMultiByteStr, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}

// The reverse direction, with the same conventions: -1 includes the terminator, cchWideChar 0 asks
// for the size, and 0 is returned on failure. Sizes on the wide side count UTF-16 units, not
// bytes.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    if (CodePage != CP_UTF8 || (dwFlags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0 ||
        lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && lpWideCharStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string_view bytes =
        cbMultiByte == -1 ? std::string_view(lpMultiByteStr, std::strlen(lpMultiByteStr) + 1)
                          : std::string_view(lpMultiByteStr, static_cast<size_t>(cbMultiByte));
    std::u16string units;
    // On failure units holds just the part before the bad byte; it is dropped and the caller's
    // buffer stays as it was.
    if (!decode_utf8(bytes, (dwFlags & MB_ERR_INVALID_CHARS) != 0, units)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (units.size() > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cchWideChar == 0) {
        return static_cast<int>(units.size());
    }
    if (units.size() > static_cast<size_t>(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // memcpy counts bytes, so the unit count is scaled here but not in the return value.
    std::memcpy(lpWideCharStr, units.data(), units.size() * sizeof(char16_t));
    return static_cast<int>(units.size());
}
