/*
 * Walks the text one surrogate pair at a time and converts it to UTF-8 only if every surrogate is
 * paired.
 */
#include "audio/stereo/internal/utf16.h"

#include <cstddef>

#include "audio/wide_text.h"

namespace sonvexa::audio::stereo::internal {

namespace {

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The length check comes before the look-ahead, so a high surrogate at the very end counts
        // as unpaired.
        if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            ++i;
        } else if (is_high_surrogate(text[i]) || is_low_surrogate(text[i])) {
            return std::nullopt;
        }
    }
    return to_utf8(text);
}

}  // namespace sonvexa::audio::stereo::internal
