// json_writers.h: the writers that turn reply records into compact JSON text.
//
// Every field of a record is written, in declared order; an optional field that holds nothing is
// null. Text is written as a JSON string in UTF-8 with only the quotation mark, the backslash and
// the control characters below U+0020 escaped. A field that holds a value or an error text is
// written as
// {"Ok": value} or {"Err": text}. Writers append to `out` and never fail. Pure; thread-safe.
#ifndef SRC_AUDIO_JSON_WRITERS_H_
#define SRC_AUDIO_JSON_WRITERS_H_

#include <string>
#include <string_view>
#include <vector>

#include "audio/records.h"

namespace sonvexa::audio {

// Appends `text` (UTF-8) as a JSON string, quotes included.
void write_json_string(std::string& out, std::string_view text);

void write_channels_field(std::string& out, const std::vector<std::uint8_t>& channels);
void write_endpoint_state_json(std::string& out, const EndpointState& state);
void write_audio_state_json(std::string& out, const AudioState& state);
void write_parameter_json(std::string& out, Parameter parameter);
void write_setting_json(std::string& out, const Setting& setting);
void write_effect_json(std::string& out, Effect effect);  // "effect":"<name>"
void write_effect_state_json(std::string& out, const EffectState& state);
void write_hid_collection_json(std::string& out, const HidCollection& collection);
void write_hid_result_json(std::string& out,
                           const std::variant<std::vector<HidCollection>, std::string>& hid);
void write_audio_result_json(std::string& out, const std::variant<AudioState, std::string>& audio);

// Whole replies, each in its own buffer.
std::string write_equalizer_json(const Equalizer& equalizer);
std::string write_diagnostics_json(const DiagnosticsReport& report);
std::string write_audio_state_reply(const AudioState& state);                   // set_audio
std::string write_effect_states_reply(const std::vector<EffectState>& states);  // driver_effects

}  // namespace sonvexa::audio

#endif  // SRC_AUDIO_JSON_WRITERS_H_
