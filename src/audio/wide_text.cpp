// UTF-16 / UTF-8 conversions, on the system's own code-page conversions.
#include "audio/wide_text.h"

#include <stringapiset.h>

#include <climits>

namespace sonvexa::audio {
namespace {

// UTF-16 to UTF-8 with `flags` (0, or WC_ERR_INVALID_CHARS to refuse unpaired surrogates).
std::optional<std::string> wide_to_utf8(std::u16string_view text, DWORD flags) {
    if (text.empty()) {
        return std::string();
    }
    // The conversion call takes an int count, and -1 there means "NUL-terminated", so a longer
    // text is refused here instead of being narrowed to a wrong length.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const int units = static_cast<int>(text.size());
    // With no output buffer the call just returns the UTF-8 size; as an explicit length is passed,
    // no NUL is counted. The single unit U+00E9 gives 2.
    const int size =
        WideCharToMultiByte(CP_UTF8, flags, text.data(), units, nullptr, 0, nullptr, nullptr);
    // Zero means failure. With WC_ERR_INVALID_CHARS an unpaired surrogate ends up here, which is
    // how to_utf8_strict refuses it.
    if (size <= 0) {
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, flags, text.data(), units, out.data(), size, nullptr,
                            nullptr) != size) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::string to_utf8(std::u16string_view text) {
    // A failed conversion turns into an empty string, so callers cannot tell it from empty input.
    return wide_to_utf8(text, 0).value_or(std::string());
}

std::optional<std::string> to_utf8_strict(std::u16string_view text) {
    return wide_to_utf8(text, WC_ERR_INVALID_CHARS);
}

std::u16string to_utf16(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::u16string();
    }
    const int bytes = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
    if (size <= 0) {
        return std::u16string();
    }
    std::u16string out(static_cast<std::size_t>(size), u'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, out.data(), size) != size) {
        return std::u16string();
    }
    return out;
}

std::u16string_view trim_trailing_space(std::u16string_view text) {
    // Emptiness is tested first because back() on an empty view is undefined. The result still
    // points into the caller's text: "Denied.\r\n" shrinks from 9 units to 7 without a copy.
    while (!text.empty() && (text.back() == u' ' || (text.back() >= 0x09 && text.back() <= 0x0D))) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace sonvexa::audio
