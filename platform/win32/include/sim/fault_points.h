// sim/fault_points.h: the names of the layer's fault-injection points.
//
// Every name a test may arm with fail_call, return_null or fail_call_with_error_info
// (sim/faults.h, sim/error_info.h) stands in kFaultInjectionPoints, and every facet opens its
// methods with one of them. Arming a name outside the table, or a facet injecting under one,
// aborts the test: a rule that can never fire would let the test pass for the wrong reason.
// Calls the layer only logs (CoUninitialize, FormatMessageW, GetDC ...) are not injection points.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_FAULT_POINTS_H_
#define PLATFORM_WIN32_INCLUDE_SIM_FAULT_POINTS_H_

#include <string_view>

namespace sim::win32 {

inline constexpr std::string_view kFaultInjectionPoints[] = {
    // COM and property values.
    "CoCreateInstance",
    "CoInitializeEx",
    "InitPropVariantFromCLSID",
    "PropVariantClear",
    "PropVariantToString",
    // kernel32, user32, shell32.
    "CreateEventW",
    "CreateFileW",
    "GetModuleFileNameW",
    "LoadImageW",
    "GetIconInfo",
    "GetDIBits",
    "SHGetKnownFolderPath",
    // Registry.
    "RegOpenKeyExW",
    "RegCreateKeyExW",
    "RegQueryValueExW",
    "RegSetValueExW",
    "RegDeleteValueW",
    "RegCloseKey",
    // Configuration manager and HID.
    "CM_Get_Device_Interface_List_SizeW",
    "CM_Get_Device_Interface_ListW",
    "CM_Get_Device_Interface_PropertyW",
    "CM_Locate_DevNodeW",
    "CM_Get_DevNode_PropertyW",
    "HidD_GetAttributes",
    "HidD_GetPreparsedData",
    "HidP_GetCaps",
    // Endpoints.
    "IMMDeviceEnumerator::EnumAudioEndpoints",
    "IMMDeviceEnumerator::GetDefaultAudioEndpoint",
    "IMMDeviceEnumerator::GetDevice",
    "IMMDeviceCollection::GetCount",
    "IMMDeviceCollection::Item",
    "IMMDevice::Activate",
    "IMMDevice::OpenPropertyStore",
    "IMMDevice::GetId",
    "IMMDevice::GetState",
    "IMMEndpoint::GetDataFlow",
    // Property stores: an endpoint's, and an effects component's.
    "IPropertyStore::GetCount",
    "IPropertyStore::GetAt",
    "IPropertyStore::GetValue",
    "IPropertyStore::SetValue",
    "IPropertyStore::Commit",
    "IPropertyStore(effects)::GetCount",
    "IPropertyStore(effects)::GetAt",
    "IPropertyStore(effects)::GetValue",
    "IPropertyStore(effects)::SetValue",
    "IPropertyStore(effects)::Commit",
    "IAudioSystemEffectsPropertyStore::OpenDefaultPropertyStore",
    "IAudioSystemEffectsPropertyStore::OpenUserPropertyStore",
    "IAudioSystemEffectsPropertyStore::OpenVolatilePropertyStore",
    "IAudioSystemEffectsPropertyStore::ResetUserPropertyStore",
    "IAudioSystemEffectsPropertyStore::ResetVolatilePropertyStore",
    // Endpoint volume.
    "IAudioEndpointVolume::GetChannelCount",
    "IAudioEndpointVolume::SetMasterVolumeLevelScalar",
    "IAudioEndpointVolume::GetMasterVolumeLevelScalar",
    "IAudioEndpointVolume::SetMute",
    "IAudioEndpointVolume::GetMute",
    // Audio streams.
    "IAudioClient::Initialize",
    "IAudioClient::GetBufferSize",
    "IAudioClient::GetStreamLatency",
    "IAudioClient::GetCurrentPadding",
    "IAudioClient::IsFormatSupported",
    "IAudioClient::GetMixFormat",
    "IAudioClient::GetDevicePeriod",
    "IAudioClient::Start",
    "IAudioClient::Stop",
    "IAudioClient::Reset",
    "IAudioClient::SetEventHandle",
    "IAudioClient::GetService",
    "IAudioRenderClient::GetBuffer",
    "IAudioRenderClient::ReleaseBuffer",
    // Audio sessions.
    "IAudioSessionManager2::GetSessionEnumerator",
    "IAudioSessionEnumerator::GetCount",
    "IAudioSessionEnumerator::GetSession",
    "IAudioSessionControl::GetState",
    "IAudioSessionControl2::GetSessionIdentifier",
    "IAudioSessionControl2::GetSessionInstanceIdentifier",
    "QueryInterface(IAudioSessionControl2)",
    "QueryInterface(IChannelAudioVolume)",
    "IChannelAudioVolume::GetChannelCount",
    "IChannelAudioVolume::SetAllVolumes",
    "IChannelAudioVolume::GetAllVolumes",
};

constexpr bool is_fault_injection_point(std::string_view function) {
    for (std::string_view name : kFaultInjectionPoints) {
        if (name == function) {
            return true;
        }
    }
    return false;
}

// Aborts the test, naming `caller` and the function, when the function is not in the table.
void require_fault_injection_point(std::string_view caller, std::string_view function);

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_FAULT_POINTS_H_
