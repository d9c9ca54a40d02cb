// Test support for the effects modules: the station's two endpoints on the simulated layer and
// their effects stores with every key the effects component keeps.
// Header-only; tests only.
#ifndef SRC_AUDIO_EFFECTS_STATION_EFFECTS_TEST_SUPPORT_H_
#define SRC_AUDIO_EFFECTS_STATION_EFFECTS_TEST_SUPPORT_H_

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sim/effects_store.h>
#include <sim/test_support.h>

#include "audio/app_error.h"
#include "audio/effects/effect_keys.h"
#include "audio/testing/result_matchers.h"

namespace sonvexa::audio::effects::test_support {

using audio::test_support::HasCode;
using audio::test_support::IsError;
using audio::test_support::IsOk;

inline const std::u16string kSpeakersId = u"{0.0.0.00000000}.{station-speakers}";
inline const std::u16string kMicrophoneId = u"{0.0.1.00000000}.{station-microphone}";
inline const std::u16string kStationPath = u"USB\\VID_2E47&PID_0519&MI_01\\7&1A2B3C4D&0&0001";

inline const std::u16string& endpoint_of(Effect effect) {
    return effect_row(effect).flow == eRender ? kSpeakersId : kMicrophoneId;
}

// The user store of the effect's component on its endpoint.
inline std::shared_ptr<sim::win32::PropertyBag> store_of(Effect effect) {
    return sim::win32::effects_store(endpoint_of(effect), effect_row(effect).component);
}
inline std::shared_ptr<sim::win32::PropertyBag> equalizer_store() {
    return sim::win32::effects_store(kSpeakersId, kEqualizerComponent);
}

inline PROPERTYKEY key_of(Effect effect, DWORD pid) {
    return effect_key(effect_row(effect), pid);
}
inline PROPERTYKEY equalizer_key(DWORD pid) {
    return PROPERTYKEY{kEqualizerFmtid, pid};
}

// The station's speakers and microphone, active, found by their device path.
inline void add_station_endpoints() {
    sim::win32::add_endpoint(sim::win32::Endpoint{kSpeakersId, eRender, DEVICE_STATE_ACTIVE, {}}
                                 .with_device_path(kStationPath)
                                 .with_friendly_name(u"Speakers (Pellix Varnel)"));
    sim::win32::add_endpoint(sim::win32::Endpoint{kMicrophoneId, eCapture, DEVICE_STATE_ACTIVE, {}}
                                 .with_device_path(kStationPath)
                                 .with_friendly_name(u"Microphone (Pellix Varnel)"));
}

// Every effect key as the driver package installs it (sim::win32::seed_station_effects): tolvane
// off at level 5, bass on at level 4 and 150 Hz, surround off with room 1 and mode 0, noise
// reduction on (master key 1), the equalizer off and flat; all VT_UI4.
inline void seed_effect_keys() {
    sim::win32::seed_station_effects(kSpeakersId, kMicrophoneId);
}

// The details of the effects stores' SetValue calls, in call order.
inline std::vector<std::string> staged_writes() {
    std::vector<std::string> writes;
    for (const sim::win32::CallRecord& call : sim::win32::calls()) {
        if (call.function == std::string(sim::win32::kEffectsStoreInterface) + "::SetValue") {
            writes.push_back(call.detail);
        }
    }
    return writes;
}

inline size_t effects_calls(const char* method) {
    return sim::win32::call_count(std::string(sim::win32::kEffectsStoreInterface) + "::" + method);
}

// "{FMTID},PID vt=T value=V", as the layer logs a SetValue.
inline std::string write_detail(const GUID& fmtid, DWORD pid, bool is_unsigned, int64_t value) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X},%u vt=%d value=%lld",
                  fmtid.Data1, fmtid.Data2, fmtid.Data3, fmtid.Data4[0], fmtid.Data4[1],
                  fmtid.Data4[2], fmtid.Data4[3], fmtid.Data4[4], fmtid.Data4[5], fmtid.Data4[6],
                  fmtid.Data4[7], pid, is_unsigned ? VT_UI4 : VT_I4, static_cast<long long>(value));
    return text;
}

}  // namespace sonvexa::audio::effects::test_support

#endif  // SRC_AUDIO_EFFECTS_STATION_EFFECTS_TEST_SUPPORT_H_
