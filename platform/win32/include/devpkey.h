// devpkey.h: the device property keys this layer answers.
#ifndef PLATFORM_WIN32_INCLUDE_DEVPKEY_H_
#define PLATFORM_WIN32_INCLUDE_DEVPKEY_H_

#include <devpropdef.h>

// DEVPROP_TYPE_STRING_LIST: the device's hardware identifiers, most specific first.
DEFINE_DEVPROPKEY(DEVPKEY_Device_HardwareIds, 0xA45C254E, 0xDF1C, 0x4EFD, 0x80, 0x20, 0x67, 0xD1,
                  0x46, 0xA8, 0x50, 0xE0, 3);
// DEVPROP_TYPE_STRING: the device instance id of a device, or of the device that exposes an
// interface.
DEFINE_DEVPROPKEY(DEVPKEY_Device_InstanceId, 0x78C34FC8, 0x104A, 0x4ACA, 0x9E, 0xA4, 0x52, 0x4D,
                  0x52, 0x99, 0x6E, 0x57, 256);

#endif  // PLATFORM_WIN32_INCLUDE_DEVPKEY_H_
