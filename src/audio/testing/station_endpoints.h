// Test support: the station's two endpoints in the simulated world, with their volume controls.
// Header-only; tests only.
#ifndef SRC_AUDIO_TESTING_STATION_ENDPOINTS_H_
#define SRC_AUDIO_TESTING_STATION_ENDPOINTS_H_

#include <string>

#include <sim/endpoint_volume.h>
#include <sim/endpoints.h>

namespace sonvexa::audio::testing {

inline const std::u16string kSpeakers = u"{0.0.0.00000000}.{speakers}";
inline const std::u16string kMicrophone = u"{0.0.1.00000000}.{microphone}";
inline constexpr char16_t kStationPath[] = u"USB\\VID_2E47&PID_0519&MI_01\\7&2F1C&0&0001";

// The speakers and the microphone with the station's device path, in `state`.
inline void add_station_endpoints(DWORD state, sim::win32::EndpointVolume speakers,
                                  sim::win32::EndpointVolume microphone) {
    sim::win32::add_endpoint(sim::win32::Endpoint{kSpeakers, eRender, state, {}}
                                 .with_device_path(kStationPath)
                                 .with_friendly_name(u"Speakers (Pellix Varnel)"));
    sim::win32::add_endpoint(sim::win32::Endpoint{kMicrophone, eCapture, state, {}}
                                 .with_device_path(kStationPath)
                                 .with_friendly_name(u"Microphone (Pellix Varnel)"));
    sim::win32::set_endpoint_volume(kSpeakers, speakers);
    sim::win32::set_endpoint_volume(kMicrophone, microphone);
}

}  // namespace sonvexa::audio::testing

#endif  // SRC_AUDIO_TESTING_STATION_ENDPOINTS_H_
