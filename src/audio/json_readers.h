// json_readers.h: the readers that turn a command argument (one parsed JSON value) into a record.
//
// A reader enforces the JSON kind of every value and the width of every number, nothing more: a
// number with a fraction or an exponent (5.0, 1e1) is never an integer, a number in quotes is text,
// 0 and 1 are no bools. A record is read from an object (keys in ascending byte order, unknown keys
// skipped, the first missing field in declared order named) or from an array (the fields in
// declared order, its length checked). The first failure ends the read and is returned as one text.
// Pure functions; thread-safe.
#ifndef SRC_AUDIO_JSON_READERS_H_
#define SRC_AUDIO_JSON_READERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "audio/expected.h"
#include "audio/records.h"

namespace sonvexa::audio {

using Json = nlohmann::json;

template <class T>
using ReadResult = Expected<T, std::string>;

// ---- numbers and bools ----
ReadResult<std::uint8_t> read_u8(const Json& value);
ReadResult<std::uint32_t> read_u32(const Json& value);
ReadResult<std::uint64_t> read_u64(const Json& value);
ReadResult<std::int32_t> read_i32(const Json& value);
ReadResult<bool> read_bool(const Json& value);

// ---- enumerations: a name as text, or an object with that name as its one key and null as value
// ----
ReadResult<Target> deserialize_target_arg(const Json& value);

ReadResult<Effect> deserialize_effect(const Json& value);

ReadResult<Parameter> deserialize_parameter(const Json& value);

// ---- Change: "resetBalance", or an object with one key: the variant's name ----
ReadResult<Change> deserialize_change_arg(const Json& value);

// ---- records ----
ReadResult<Toggle> deserialize_toggle(const Json& value);

ReadResult<Setting> deserialize_setting(const Json& value);

ReadResult<std::array<std::int32_t, kEqualizerBands>> deserialize_bands(const Json& value);
ReadResult<Equalizer> deserialize_equalizer(const Json& value);

ReadResult<Edit> deserialize_edit(const Json& value);

// ---- optional arguments: `value` is null when the key is missing; a JSON null also means none
// ----
ReadResult<std::optional<Toggle>> deserialize_toggle_arg(const Json* value);
ReadResult<std::optional<Setting>> deserialize_setting_arg(const Json* value);
ReadResult<std::optional<Edit>> deserialize_edit_arg(const Json* value);

}  // namespace sonvexa::audio

#endif  // SRC_AUDIO_JSON_READERS_H_
