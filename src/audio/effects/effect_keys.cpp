/*
 * Holds fixed tables that tie effects and their parameters to component ids, property sets and
 * permitted values. effect_row and parameter_row use the enumeration value as an index, and
 * parameter_accepts builds on parameter_row to judge a value. The tables are constant, so lookups
 * share no changing state.
 */
#include "audio/effects/effect_keys.h"

#include <algorithm>
#include <array>

namespace sonvexa::audio::effects {
namespace {

// {C31A35A5-22EC-425E-9B74-B64700F067DA}: the speakers' sound component (tolvane and bass).
constexpr CLSID kSoundComponent = {
    0xC31A35A5, 0x22EC, 0x425E, {0x9B, 0x74, 0xB6, 0x47, 0x00, 0xF0, 0x67, 0xDA}};
// {5E96E4D9-FF2C-4D84-9BD6-FE10CF815009}
constexpr GUID kSoundFmtid = {
    0x5E96E4D9, 0xFF2C, 0x4D84, {0x9B, 0xD6, 0xFE, 0x10, 0xCF, 0x81, 0x50, 0x09}};
// {9C97FB8F-7C45-4EF3-A5A8-67D0AC630E8F}: the surround component.
constexpr CLSID kSurroundComponent = {
    0x9C97FB8F, 0x7C45, 0x4EF3, {0xA5, 0xA8, 0x67, 0xD0, 0xAC, 0x63, 0x0E, 0x8F}};
// {C020CDBF-756F-4B6D-9031-BE6E20CF1C9F}
constexpr GUID kSurroundFmtid = {
    0xC020CDBF, 0x756F, 0x4B6D, {0x90, 0x31, 0xBE, 0x6E, 0x20, 0xCF, 0x1C, 0x9F}};
// {4C6C316B-C24F-421C-A266-690540CABD11}: the microphone component (the equalizer's, on the
// other endpoint).
constexpr CLSID kMicrophoneComponent = kEqualizerComponent;
// {D9D2C54D-289D-4BF2-8BEF-3270C977AE33}
constexpr GUID kMicrophoneFmtid = {
    0xD9D2C54D, 0x289D, 0x4BF2, {0x8B, 0xEF, 0x32, 0x70, 0xC9, 0x77, 0xAE, 0x33}};

// These lists mirror the effect named in the rows of kParameters, where bassLevel and bassCutoff
// both give Effect::bass. A new parameter has to be entered in both places.
constexpr std::array kTolvaneParameters = {Parameter::tolvaneLevel};
constexpr std::array kBassParameters = {Parameter::bassLevel, Parameter::bassCutoff};
constexpr std::array kSurroundParameters = {Parameter::roomSize, Parameter::surroundMode};

// Indexed by the enumeration's position.
const std::array<EffectRow, 4> kEffects = {{
    {Effect::tolvane, eRender, kSoundComponent, kSoundFmtid, 0, false, kTolvaneParameters},
    {Effect::bass, eRender, kSoundComponent, kSoundFmtid, 5, false, kBassParameters},
    {Effect::surround, eRender, kSurroundComponent, kSurroundFmtid, 0, false, kSurroundParameters},
    {Effect::noiseReduction, eCapture, kMicrophoneComponent, kMicrophoneFmtid, 1, true, {}},
}};

// A closed set, not a range: 200 and 300 are accepted, 250 is not.
constexpr std::array<uint32_t, 5> kBassCutoffs = {100, 150, 200, 300, 400};

// Rows must follow the order of Parameter, because parameter_row goes by position and does not
// compare the row's first field.
const std::array<ParameterRow, 5> kParameters = {{
    {Parameter::tolvaneLevel, Effect::tolvane, 1, 0, 10, {}},
    {Parameter::bassLevel, Effect::bass, 7, 0, 10, {}},
    {Parameter::bassCutoff, Effect::bass, 8, 0, 0, kBassCutoffs},
    {Parameter::roomSize, Effect::surround, 2, 0, 2, {}},
    {Parameter::surroundMode, Effect::surround, 5, 0, 1, {}},
}};

}  // namespace

const EffectRow& effect_row(Effect effect) {
    // A value beyond the table makes at() throw std::out_of_range instead of reading past the end.
    return kEffects.at(static_cast<size_t>(effect));
}

const ParameterRow& parameter_row(Parameter parameter) {
    return kParameters.at(static_cast<size_t>(parameter));
}

bool parameter_accepts(Parameter parameter, int32_t value) {
    const ParameterRow& row = parameter_row(parameter);
    const auto bits = static_cast<uint32_t>(value);  // any negative value lands far above max
    // A list, where there is one, replaces the range, so the 0 and 0 in the bassCutoff row are
    // never compared.
    if (!row.allowed.empty()) {
        return std::find(row.allowed.begin(), row.allowed.end(), bits) != row.allowed.end();
    }
    // For roomSize 0 to 2 pass and 3 fails; -1 turns into 4294967295 and fails as well.
    return bits >= row.min && bits <= row.max;
}

}  // namespace sonvexa::audio::effects
