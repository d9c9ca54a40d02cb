// Writers of the replies.
#include "audio/json_writers.h"

namespace sonvexa::audio {
namespace {

// A starting capacity that spares short replies some reallocations. It is no limit, as the string
// grows past it when needed.
constexpr std::size_t kReplyReserve = 128;

void write_bool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

template <class Integer>
void write_integer(std::string& out, Integer value) {
    // std::to_string gives plain decimal digits with a minus sign if needed, which is already a
    // valid JSON number.
    out += std::to_string(value);
}

template <class T, class Write>
void write_optional(std::string& out, const std::optional<T>& value, Write write) {
    // Tests whether a value is present, not what it is: an optional<bool> holding false is written
    // as false, and only an empty one as null.
    if (value) {
        write(out, *value);
    } else {
        out += "null";
    }
}

// The key is copied without escaping, so it must contain no quotation mark, backslash or control
// character. Separating commas are left to the caller.
void write_key(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
}

// A JSON array of the items, each written by write_item.
template <class Items, class WriteItem>
void write_array(std::string& out, const Items& items, WriteItem write_item) {
    out += '[';
    bool first = true;
    // The comma goes before each item except the first, so none trails: levels 100 and 80 give
    // [100,80], and an empty list gives [].
    for (const auto& item : items) {
        if (!first) {
            out += ',';
        }
        first = false;
        write_item(out, item);
    }
    out += ']';
}

// For the enumeration names, which consist of plain letters. Free text has to go through
// write_json_string, since nothing is escaped here.
void write_name(std::string& out, std::string_view name) {
    out += '"';
    out += name;
    out += '"';
}

}  // namespace

// Works byte by byte. Every byte of a multi-byte UTF-8 character is 0x80 or above, so it matches
// no escape and the character is copied whole. The text is not checked for valid UTF-8; the caller
// has to supply it.
void write_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        // char may be signed, and then a byte such as 0xD0 would be negative, pass the "below
        // 0x20" test and be escaped by mistake.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// Appends a field, not a complete value: the caller supplies the braces around it and the comma
// before it.
void write_channels_field(std::string& out, const std::vector<std::uint8_t>& channels) {
    write_key(out, "channels");
    write_array(out, channels,
                [](std::string& o, std::uint8_t level) { write_integer(o, unsigned{level}); });
}

// Commas can be written unconditionally because no field is ever left out; an empty optional still
// yields its key with null.
void write_endpoint_state_json(std::string& out, const EndpointState& state) {
    out += '{';
    write_key(out, "active");
    write_bool(out, state.active);
    out += ',';
    write_key(out, "writable");
    write_bool(out, state.writable);
    out += ',';
    write_key(out, "volume");
    write_optional(out, state.volume,
                   [](std::string& o, std::uint8_t v) { write_integer(o, unsigned{v}); });
    out += ',';
    write_key(out, "muted");
    write_optional(out, state.muted, write_bool);
    out += ',';
    write_channels_field(out, state.channels);
    out += ',';
    write_key(out, "surround");
    write_optional(out, state.surround, write_bool);
    out += '}';
}

void write_audio_state_json(std::string& out, const AudioState& state) {
    out += '{';
    write_key(out, "speakers");
    write_optional(out, state.speakers, write_endpoint_state_json);
    out += ',';
    write_key(out, "microphone");
    write_optional(out, state.microphone, write_endpoint_state_json);
    out += '}';
}

void write_parameter_json(std::string& out, Parameter parameter) {
    write_name(out, name_of(parameter));
}

void write_setting_json(std::string& out, const Setting& setting) {
    out += '{';
    write_key(out, "parameter");
    write_parameter_json(out, setting.parameter);
    out += ',';
    write_key(out, "value");
    write_integer(out, setting.value);
    out += '}';
}

// Unlike write_parameter_json, this includes the key, so it is valid only inside an object that
// the caller has opened.
void write_effect_json(std::string& out, Effect effect) {
    write_key(out, "effect");
    write_name(out, name_of(effect));
}

void write_effect_state_json(std::string& out, const EffectState& state) {
    out += '{';
    write_effect_json(out, state.effect);
    out += ',';
    write_key(out, "enabled");
    write_optional(out, state.enabled, write_bool);
    out += ',';
    write_key(out, "unavailable");
    // The message is free text that may hold quotation marks or line breaks, so it is escaped,
    // unlike the effect's name.
    write_optional(out, state.unavailable,
                   [](std::string& o, const std::string& t) { write_json_string(o, t); });
    out += ',';
    write_key(out, "settings");
    write_array(out, state.settings, write_setting_json);
    out += '}';
}

void write_hid_collection_json(std::string& out, const HidCollection& collection) {
    out += '{';
    write_key(out, "page");
    write_integer(out, unsigned{collection.page});
    out += ',';
    write_key(out, "usage");
    write_integer(out, unsigned{collection.usage});
    out += ',';
    write_key(out, "revision");
    write_integer(out, unsigned{collection.revision});
    out += '}';
}

void write_hid_result_json(std::string& out,
                           const std::variant<std::vector<HidCollection>, std::string>& hid) {
    out += '{';
    // get_if gives null unless the list is the alternative held, and the error text is then read
    // below. An empty list still counts as success and is written as {"Ok":[]}.
    if (const auto* collections = std::get_if<std::vector<HidCollection>>(&hid)) {
        write_key(out, "Ok");
        write_array(out, *collections, write_hid_collection_json);
    } else {
        write_key(out, "Err");
        write_json_string(out, std::get<std::string>(hid));
    }
    out += '}';
}

void write_audio_result_json(std::string& out, const std::variant<AudioState, std::string>& audio) {
    out += '{';
    // A state with neither endpoint is still a success, with both of its fields null inside "Ok".
    if (const auto* state = std::get_if<AudioState>(&audio)) {
        write_key(out, "Ok");
        write_audio_state_json(out, *state);
    } else {
        write_key(out, "Err");
        write_json_string(out, std::get<std::string>(audio));
    }
    out += '}';
}

std::string write_equalizer_json(const Equalizer& equalizer) {
    std::string out;
    out.reserve(kReplyReserve);
    out += '{';
    write_key(out, "enabled");
    write_bool(out, equalizer.enabled);
    out += ',';
    write_key(out, "bands");
    // The template argument is spelled out because write_array deduces its callback's type and
    // cannot do so from a bare function template name.
    write_array(out, equalizer.bands, write_integer<std::int32_t>);
    out += '}';
    return out;
}

// Each half chooses "Ok" or "Err" for itself, so a failure in one does not hide the result of the
// other.
std::string write_diagnostics_json(const DiagnosticsReport& report) {
    std::string out;
    out.reserve(kReplyReserve);
    out += '{';
    write_key(out, "hid");
    write_hid_result_json(out, report.hid);
    out += ',';
    write_key(out, "audio");
    write_audio_result_json(out, report.audio);
    out += '}';
    return out;
}

std::string write_audio_state_reply(const AudioState& state) {
    std::string out;
    out.reserve(kReplyReserve);
    write_audio_state_json(out, state);
    return out;
}

// The reply is a bare array with no enclosing object, in the order of the vector.
std::string write_effect_states_reply(const std::vector<EffectState>& states) {
    std::string out;
    out.reserve(kReplyReserve);
    write_array(out, states, write_effect_state_json);
    return out;
}

}  // namespace sonvexa::audio
