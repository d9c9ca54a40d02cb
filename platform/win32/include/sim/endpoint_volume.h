// sim/endpoint_volume.h: the endpoints' volume controls behind IAudioEndpointVolume, for tests and
// tools only.
//
// Each endpoint id has one control: a master level scalar, a mute and a channel count. An endpoint
// whose control was never set starts at full level (1.0), unmuted, with 2 channels. A level set
// here is set "as another program" and may be any float, NaN included, so a test can show what the
// product does with a value Windows should never report; the product's own
// SetMasterVolumeLevelScalar accepts 0.0 to 1.0 only. IMMDevice::Activate of the control fails as
// that call's injected fault says; the control's calls are logged and can fail by their names
// "IAudioEndpointVolume::GetChannelCount", "::SetMasterVolumeLevelScalar" (detail "level=L"),
// "::GetMasterVolumeLevelScalar", "::SetMute" (detail "mute=0|1") and "::GetMute". A control handed
// out for an endpoint that is no longer active fails its calls with AUDCLNT_E_DEVICE_INVALIDATED.
// Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_ENDPOINT_VOLUME_H_
#define PLATFORM_WIN32_INCLUDE_SIM_ENDPOINT_VOLUME_H_

#include <string>

#include <windows.h>

namespace sim::win32 {

struct EndpointVolume {
    float level = 1.0f;  // master volume scalar
    bool muted = false;
    UINT channels = 2;
};

// Sets the whole control of the endpoint (which need not exist yet).
void set_endpoint_volume(const std::u16string& endpoint_id, EndpointVolume volume);
// Sets the master level alone, as another program would; any float is kept as given.
void set_endpoint_volume_level(const std::u16string& endpoint_id, float level);
void set_endpoint_mute(const std::u16string& endpoint_id, bool muted);
// The control as it stands now (the defaults for an endpoint nobody set).
EndpointVolume endpoint_volume(const std::u16string& endpoint_id);

// The station's controls as the program's default world has them: the speakers at 35 % with the
// 7.1 layout's 8 channels, the microphone at 80 % with 1 channel, both unmuted.
void seed_station_volumes(const std::u16string& speakers_id, const std::u16string& microphone_id);

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_ENDPOINT_VOLUME_H_
