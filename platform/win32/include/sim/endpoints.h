// sim/endpoints.h: the audio endpoints of the simulated world, keyed by endpoint id.
//
// IMMDeviceEnumerator::EnumAudioEndpoints lists them in the order they were added (an endpoint
// replaced by add_endpoint keeps its place). Each endpoint's properties live in a PropertyBag that
// its IPropertyStore reads live: a key absent from the bag reads as VT_EMPTY, a failing value makes
// GetValue fail. Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_ENDPOINTS_H_
#define PLATFORM_WIN32_INCLUDE_SIM_ENDPOINTS_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#include <sim/property_store.h>
#include <sim/property_value.h>

namespace sim::win32 {

// {B3F8FA53-0004-438E-9003-51A46E139BFC}, 2: the device instance path of the device carrying the
// endpoint.
DEFINE_PROPERTYKEY(kDeviceInstancePathKey, 0xB3F8FA53, 0x0004, 0x438E, 0x90, 0x03, 0x51, 0xA4, 0x6E,
                   0x13, 0x9B, 0xFC, 2);

// The station's endpoints in the program's default world (built when no test called reset()).
inline constexpr char16_t kDefaultSpeakersId[] =
    u"{0.0.0.00000000}.{4f1b7c2e-9a35-4d8e-b6c1-2e470519a001}";
inline constexpr char16_t kDefaultMicrophoneId[] =
    u"{0.0.1.00000000}.{8d3e5a71-c24b-4f90-a7d2-2e470519a002}";

struct Endpoint {
    std::u16string id;
    EDataFlow flow = eRender;
    DWORD state = DEVICE_STATE_ACTIVE;
    std::map<PROPERTYKEY, PropertyValue> properties;

    Endpoint& with_device_path(std::u16string path);    // kDeviceInstancePathKey as VT_LPWSTR
    Endpoint& with_friendly_name(std::u16string name);  // PKEY_Device_FriendlyName as VT_LPWSTR
    Endpoint& with_property(const PROPERTYKEY& key, PropertyValue value);
};

// Adds the endpoint, or replaces the one with the same id (its property bag is replaced too).
void add_endpoint(Endpoint endpoint);
// Removes it; IMMDevice objects already handed out stay valid but no longer find their endpoint.
void remove_endpoint(const std::u16string& id);
void set_endpoint_state(const std::u16string& id, DWORD state);
// Sets a property "as Windows would"; PropertyValue::failing makes reading it fail.
void set_endpoint_property(const std::u16string& id, const PROPERTYKEY& key, PropertyValue value);
void remove_endpoint_property(const std::u16string& id, const PROPERTYKEY& key);
// The default endpoint of a flow for every role; without one it is the first active endpoint.
void set_default_endpoint(EDataFlow flow, const std::u16string& id);

bool has_endpoint(const std::u16string& id);
std::vector<std::u16string> endpoint_ids();  // in enumeration order
// The endpoint's flow, state and current properties, or nothing for an unknown id.
std::optional<Endpoint> find_endpoint(const std::u16string& id);
// The live property bag of the endpoint (shared with its stores), or null for an unknown id.
std::shared_ptr<PropertyBag> endpoint_properties(const std::u16string& id);

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_ENDPOINTS_H_
