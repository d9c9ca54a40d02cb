// hid_devices.h: the HID enumeration facility: every HID device interface present in the system,
// read through the configuration manager and hid.dll.
//
// Thread-safe: a process-wide lock serialises listings, so two listings made at the same time run
// one after the other. Needs no COM apartment.
#ifndef SRC_AUDIO_HID_DEVICES_H_
#define SRC_AUDIO_HID_DEVICES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/expected.h"

namespace sonvexa::audio {

// One HID device interface (one top-level collection of a device).
struct HidDeviceInfo {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint16_t release_number = 0;
    std::uint16_t usage_page = 0;  // 0 when the capabilities could not be read
    std::uint16_t usage = 0;
    bool operator==(const HidDeviceInfo&) const = default;
};

// Why the interfaces could not be listed, as a text for the user.
struct HidListError {
    std::string text;
};

// Every present HID interface, in the configuration manager's order, without any filter. An
// interface that cannot be opened for queries, or whose attributes cannot be read, is left out.
// The release number is the attributes' version number or, when that is 0, the hexadecimal number
// after "REV_" in the device's hardware identifiers (0 when none can be read). Fails only when
// the list of interfaces cannot be had.
Expected<std::vector<HidDeviceInfo>, HidListError> list_hid_devices();

// The release number that a list of hardware identifiers names: the 1 to 4 hexadecimal digits
// after the first "REV_" (ASCII case folded) that is followed by such digits; nothing when no
// identifier has one. A run of more than 4 digits names no 16-bit release and is passed over.
std::optional<std::uint16_t> release_from_hardware_ids(const std::vector<std::u16string>& ids);

}  // namespace sonvexa::audio

#endif  // SRC_AUDIO_HID_DEVICES_H_
