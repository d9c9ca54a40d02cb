// The registry value name of a session's backup.
//
// The name is the SipHash-1-3 (key of 16 zero bytes) of the channel mask and the session
// identifier, written as 16 lower-case hexadecimal digits. Thread-safe.
#ifndef SRC_AUDIO_STEREO_BACKUP_VALUE_NAME_H_
#define SRC_AUDIO_STEREO_BACKUP_VALUE_NAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "audio/stereo/channel_mask.h"

namespace sonvexa::audio::stereo {

// SipHash with `compression_rounds` per block and `finalization_rounds` at the end, over
// `size` bytes at `data`, keyed by k0 and k1.
std::uint64_t siphash(const std::uint8_t* data, std::size_t size, std::uint64_t k0,
                      std::uint64_t k1, int compression_rounds, int finalization_rounds);

// The hash of the byte stream: the mask (4 bytes, little-endian), the number of UTF-16 code
// units of `identifier` (8 bytes, little-endian), then each code unit (2 bytes, little-endian).
std::string backup_value_name(ChannelMask mask, std::u16string_view identifier);

}  // namespace sonvexa::audio::stereo

#endif  // SRC_AUDIO_STEREO_BACKUP_VALUE_NAME_H_
