// wide_text.h: conversions between the UTF-16 of Windows and the UTF-8 of the rest of the program.
#ifndef SRC_AUDIO_WIDE_TEXT_H_
#define SRC_AUDIO_WIDE_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

namespace sonvexa::audio {

// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view text);

// UTF-16 to UTF-8, or nothing when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8_strict(std::u16string_view text);

// UTF-8 to UTF-16; every byte that does not start a well-formed sequence becomes U+FFFD.
std::u16string to_utf16(std::string_view text);

// Removes the trailing U+0009 to U+000D and U+0020.
std::u16string_view trim_trailing_space(std::u16string_view text);

}  // namespace sonvexa::audio

#endif  // SRC_AUDIO_WIDE_TEXT_H_
