#include "audio/stereo/internal/utf16.h"

#include <cstdint>

namespace sonvexa::audio::stereo::internal {

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Converts, replacing each unpaired surrogate; `unpaired` tells whether one was met.
std::string convert(std::u16string_view text, bool& unpaired) {
    std::string out;
    out.reserve(text.size());
    unpaired = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                 (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            unpaired = true;
            append_utf8(out, REPLACEMENT_CHARACTER);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text) {
    bool unpaired = false;
    std::string out = convert(text, unpaired);
    if (unpaired) {
        return std::nullopt;
    }
    return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
    bool unpaired = false;
    return convert(text, unpaired);
}

}  // namespace sonvexa::audio::stereo::internal
