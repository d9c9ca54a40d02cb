// usb_device_model.h - a device of the kernel layer's USB bus built from an lsusb -v dump, for
// tests and tools: the dump's descriptors, its strings in US English, its speed.
#ifndef TOOLS_USB_DESCRIPTORS_USB_DEVICE_MODEL_H_
#define TOOLS_USB_DESCRIPTORS_USB_DEVICE_MODEL_H_

#include <sim/wdk/usb.h>

#include <optional>
#include <string>

#include "lsusb_dump.h"

namespace usb_descriptors {

constexpr uint16_t kLanguageEnglishUs = 0x0409;

sim::wdk::usb::DeviceModel ToDeviceModel(const DeviceDump& dump);

// Reads and converts a dump file; nullopt (with the reason in *error) when it cannot.
std::optional<DeviceDump> LoadDumpFile(const std::string& path, DumpError* error);

}  // namespace usb_descriptors

#endif  // TOOLS_USB_DESCRIPTORS_USB_DEVICE_MODEL_H_
