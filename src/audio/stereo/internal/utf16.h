// UTF-16 to UTF-8 conversion for the texts the balance engine reads from Windows.
#ifndef SRC_AUDIO_STEREO_INTERNAL_UTF16_H_
#define SRC_AUDIO_STEREO_INTERNAL_UTF16_H_

#include <optional>
#include <string>
#include <string_view>

namespace sonvexa::audio::stereo::internal {

// Converts `text`; an unpaired surrogate makes the strict form fail and becomes U+FFFD in the
// lossy form.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text);
std::string utf16_to_utf8_lossy(std::u16string_view text);

}  // namespace sonvexa::audio::stereo::internal

#endif  // SRC_AUDIO_STEREO_INTERNAL_UTF16_H_
