// The HID world as the simulated configuration manager and hid.dll see it.
#ifndef PLATFORM_WIN32_SRC_INTERNAL_HID_WORLD_H_
#define PLATFORM_WIN32_SRC_INTERNAL_HID_WORLD_H_

#include <optional>
#include <string_view>
#include <vector>

#include <sim/hid.h>

namespace sim::win32::internal {

// Snapshots, taken under the world's lock.
std::vector<HidInterface> list_hid_interfaces();
std::optional<HidInterface> hid_interface_by_path(std::u16string_view path);

// Device nodes: a present interface's instance id has a stable number for the life of the world.
std::optional<DEVINST> locate_hid_devnode(std::u16string_view instance_id);
std::optional<HidInterface> hid_interface_by_devnode(DEVINST devnode);

// Windows compares device paths and instance ids without regard to ASCII case.
bool same_device_name(std::u16string_view a, std::u16string_view b);

}  // namespace sim::win32::internal

#endif  // PLATFORM_WIN32_SRC_INTERNAL_HID_WORLD_H_
