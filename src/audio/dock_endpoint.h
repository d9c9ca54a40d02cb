// dock_endpoint.h: the device enumerator, endpoint properties as text and the strict endpoint
// lookup.
//
// Every interface returned is owned by the caller (a ComPtr) and must be released before the
// operation's ComScope ends. Nothing is cached: each call asks Windows again.
#ifndef SRC_AUDIO_DOCK_ENDPOINT_H_
#define SRC_AUDIO_DOCK_ENDPOINT_H_

#include <string>

#include <mmdeviceapi.h>
#include <propkeydef.h>
#include <wrl/client.h>

#include "audio/app_error.h"

namespace sonvexa::audio {

// {B3F8FA53-0004-438E-9003-51A46E139BFC}, 2: the device instance path of the device carrying an
// endpoint.
DEFINE_PROPERTYKEY(DEVICE_PATH_KEY, 0xB3F8FA53, 0x0004, 0x438E, 0x90, 0x03, 0x51, 0xA4, 0x6E, 0x13,
                   0x9B, 0xFC, 2);

// The Windows device enumerator. REQUIRES: an entered ComScope on this thread.
Result<Microsoft::WRL::ComPtr<IMMDeviceEnumerator>> create_device_enumerator();

// The property as UTF-8 text, read into a fixed buffer of 1024 UTF-16 units (a longer text is
// STRSAFE_E_INSUFFICIENT_BUFFER). A key the store does not hold reads as "".
Result<std::string> read_property_string(IPropertyStore* store, const PROPERTYKEY& key);

// An enumeration of the endpoints of one flow and state mask, walked in Windows' order.
class EndpointWalk {
  public:
    // One endpoint with its property store, opened for reading.
    struct Entry {
        Microsoft::WRL::ComPtr<IMMDevice> device;
        Microsoft::WRL::ComPtr<IPropertyStore> store;
    };

    // EnumAudioEndpoints and GetCount; a failure, or no collection handed back, is the error.
    static Result<EndpointWalk> start(IMMDeviceEnumerator* enumerator, EDataFlow flow,
                                      DWORD state_mask);

    UINT count() const { return count_; }

    // Item(index) and OpenPropertyStore(STGM_READ); a failure, or no interface handed back, is
    // the error. REQUIRES: index < count().
    Result<Entry> item(UINT index) const;

  private:
    EndpointWalk(Microsoft::WRL::ComPtr<IMMDeviceCollection> collection, UINT count)
        : collection_(std::move(collection)), count_(count) {}

    Microsoft::WRL::ComPtr<IMMDeviceCollection> collection_;
    UINT count_;
};

// The one active endpoint of the flow whose device instance path is the station's. Fails with
// E_INVALIDARG when there is none or when a second one is met; a failure of Windows is its own
// error.
Result<Microsoft::WRL::ComPtr<IMMDevice>> find_dock_endpoint(IMMDeviceEnumerator* enumerator,
                                                             EDataFlow flow);

}  // namespace sonvexa::audio

#endif  // SRC_AUDIO_DOCK_ENDPOINT_H_
