// The strict UTF-16 check of identifiers the balance engine reads from Windows.
#ifndef SRC_AUDIO_STEREO_INTERNAL_UTF16_H_
#define SRC_AUDIO_STEREO_INTERNAL_UTF16_H_

#include <optional>
#include <string>
#include <string_view>

namespace sonvexa::audio::stereo::internal {

// `text` as UTF-8, or nothing when it holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text);

}  // namespace sonvexa::audio::stereo::internal

#endif  // SRC_AUDIO_STEREO_INTERNAL_UTF16_H_
