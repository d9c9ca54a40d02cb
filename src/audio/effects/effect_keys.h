// The keys of the audio-effects property stores that the station's effects component reads: one
// row per effect (its endpoint, component, key set and switch), one row per effect parameter (its
// key and the values a write accepts), and the equalizer's eleven keys.
#ifndef SRC_AUDIO_EFFECTS_EFFECT_KEYS_H_
#define SRC_AUDIO_EFFECTS_EFFECT_KEYS_H_

#include <cstdint>
#include <span>

#include <mmdeviceapi.h>
#include <propkeydef.h>

#include "audio/records.h"

namespace sonvexa::audio::effects {

struct EffectRow {
    Effect effect;
    EDataFlow flow;    // the endpoint: eRender (speakers) or eCapture (microphone)
    CLSID component;   // the effects component, passed at activation
    GUID fmtid;        // shared by every key of the effect
    DWORD switch_pid;  // the on/off key: 0 off, 1 on
    // A key (fmtid, pid 0) that must hold 1 before the effect is read or written; only the
    // microphone's noise reduction has one.
    bool has_master_key;
    std::span<const Parameter> parameters;  // in reply order
};

struct ParameterRow {
    Parameter parameter;
    Effect effect;
    DWORD pid;  // under the effect's fmtid
    // The values a write accepts, compared as unsigned 32-bit: the range [min, max], or, when
    // `allowed` is not empty, exactly one of those.
    uint32_t min;
    uint32_t max;
    std::span<const uint32_t> allowed;
};

// REQUIRES: effect and parameter are valid enumeration values.
const EffectRow& effect_row(Effect effect);
const ParameterRow& parameter_row(Parameter parameter);

// True when a write of `value` to `parameter` is within the driver's scale.
bool parameter_accepts(Parameter parameter, int32_t value);

inline constexpr DWORD kMasterKeyPid = 0;

inline PROPERTYKEY effect_key(const EffectRow& row, DWORD pid) {
    return PROPERTYKEY{row.fmtid, pid};
}

// The equalizer, on the speakers endpoint: pid 0 the mode (0 off, 1 on), pids 1 to 10 the band
// gains in whole dB, lowest band first.
// {4C6C316B-C24F-421C-A266-690540CABD11}
inline constexpr CLSID kEqualizerComponent = {
    0x4C6C316B, 0xC24F, 0x421C, {0xA2, 0x66, 0x69, 0x05, 0x40, 0xCA, 0xBD, 0x11}};
// {BD341FFB-9FD1-4ED4-8159-7999D546EA8A}
inline constexpr GUID kEqualizerFmtid = {
    0xBD341FFB, 0x9FD1, 0x4ED4, {0x81, 0x59, 0x79, 0x99, 0xD5, 0x46, 0xEA, 0x8A}};
inline constexpr DWORD kEqualizerModePid = 0;
inline constexpr DWORD kEqualizerBandCount = 10;
inline constexpr DWORD kEqualizerKeyCount = kEqualizerBandCount + 1;  // mode and bands

}  // namespace sonvexa::audio::effects

#endif  // SRC_AUDIO_EFFECTS_EFFECT_KEYS_H_
