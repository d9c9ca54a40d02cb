// records.h: the records and enumerations that cross the bridge between the page and the native
// side. Readers are in json_readers.h, writers in json_writers.h. Values only; thread-compatible.
#ifndef SRC_AUDIO_RECORDS_H_
#define SRC_AUDIO_RECORDS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sonvexa::audio {

// Each enumeration's position is its value; its name is its JSON form (compared exactly).
enum class Target : std::uint8_t { speakers = 0, microphone = 1 };
enum class Effect : std::uint8_t { tolvane = 0, bass = 1, surround = 2, noiseReduction = 3 };
enum class Parameter : std::uint8_t {
    tolvaneLevel = 0,
    bassLevel = 1,
    bassCutoff = 2,
    roomSize = 3,
    surroundMode = 4
};

inline constexpr std::array<std::string_view, 2> kTargetNames = {"speakers", "microphone"};
inline constexpr std::array<std::string_view, 4> kEffectNames = {"tolvane", "bass", "surround",
                                                                 "noiseReduction"};
inline constexpr std::array<std::string_view, 5> kParameterNames = {
    "tolvaneLevel", "bassLevel", "bassCutoff", "roomSize", "surroundMode"};

std::string_view name_of(Target target);
std::string_view name_of(Effect effect);
std::string_view name_of(Parameter parameter);

// The one change of a set_audio request. Ranges are enforced by the operations that apply it.
struct VolumeChange {
    std::uint8_t volume = 0;  // percent
    bool operator==(const VolumeChange&) const = default;
};
struct MutedChange {
    bool muted = false;
    bool operator==(const MutedChange&) const = default;
};
struct ChannelChange {
    std::uint32_t index = 0;  // which balance level
    std::uint8_t volume = 0;  // that level in percent
    bool operator==(const ChannelChange&) const = default;
};
struct ResetBalance {
    bool operator==(const ResetBalance&) const = default;
};
// Positions: 0 volume, 1 muted, 2 channel, 3 resetBalance.
using Change = std::variant<VolumeChange, MutedChange, ChannelChange, ResetBalance>;
inline constexpr std::array<std::string_view, 4> kChangeNames = {"volume", "muted", "channel",
                                                                 "resetBalance"};

struct Toggle {
    Effect effect = Effect::tolvane;
    bool enabled = false;
    bool operator==(const Toggle&) const = default;
};

struct Setting {
    Parameter parameter = Parameter::tolvaneLevel;
    std::int32_t value = 0;
    bool operator==(const Setting&) const = default;
};

inline constexpr std::size_t kEqualizerBands = 10;

struct Equalizer {
    bool enabled = false;
    std::array<std::int32_t, kEqualizerBands> bands{};  // dB, lowest frequency first
    bool operator==(const Equalizer&) const = default;
};

struct Edit {
    Equalizer before;  // what the page believes the driver holds
    Equalizer after;   // what it shall hold
    bool operator==(const Edit&) const = default;
};

struct EffectState {
    Effect effect = Effect::tolvane;
    std::optional<bool> enabled;             // nothing when reading the state failed
    std::optional<std::string> unavailable;  // the failure's message, when it failed
    std::vector<Setting> settings;           // in the effect's parameter order; empty on failure
    bool operator==(const EffectState&) const = default;
};

struct EndpointState {
    bool active = false;
    bool writable = false;
    std::optional<std::uint8_t> volume;  // percent
    std::optional<bool> muted;
    std::vector<std::uint8_t> channels;  // index 0 then 1, writable speakers only
    std::optional<bool> surround;        // writable speakers only
    bool operator==(const EndpointState&) const = default;
};

struct AudioState {
    std::optional<EndpointState> speakers;
    std::optional<EndpointState> microphone;
    bool operator==(const AudioState&) const = default;
};

struct HidCollection {
    std::uint16_t page = 0;
    std::uint16_t usage = 0;
    std::uint16_t revision = 0;
    bool operator==(const HidCollection&) const = default;
};

// Each field: its success value, or an error text.
struct DiagnosticsReport {
    std::variant<std::vector<HidCollection>, std::string> hid;
    std::variant<AudioState, std::string> audio;
};

}  // namespace sonvexa::audio

#endif  // SRC_AUDIO_RECORDS_H_
