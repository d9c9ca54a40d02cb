// usb_descriptor_fuzz.cpp - fuzz target over the checks of the descriptor blocks a device sends:
// the configuration block's check and clamp, the interface search, the select-configuration
// request built from it, the descriptor walk and the string-descriptor text.
#include <wdm.h>

#include <usbdi.h>
#include <usbdlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "usbdescriptorwalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFF) {
        return 0;
    }
    std::vector<uint8_t> block(data, data + size);  // exactly the bytes received

    CUsbDescriptorWalk walk(block.data(), ULONG(block.size()));
    while (walk.Next() != NULL) {
    }

    WCHAR text[USB_DEVICE_NAME_CHARS];
    (void)StringDescriptorText(block.data(), ULONG(block.size()), text, USB_DEVICE_NAME_CHARS);

    USHORT usable = 0;
    if (!CheckConfigurationBlock(block.data(), ULONG(block.size()), &usable)) {
        return 0;
    }
    // As the device object keeps it: wTotalLength lowered to the usable bytes.
    block.resize(usable);
    auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(block.data());
    config->wTotalLength = usable;
    ULONG wanted = config->bNumInterfaces;
    std::vector<USBD_INTERFACE_LIST_ENTRY> list(wanted + 1);
    memset(list.data(), 0, list.size() * sizeof(USBD_INTERFACE_LIST_ENTRY));
    ULONG found = 0;
    FindDefaultInterfaces(config, wanted, list.data(), &found);
    if (found > 0) {
        PURB urb = USBD_CreateConfigurationRequestEx(config, list.data());
        if (urb != NULL) {
            ExFreePool(urb);
        }
    }
    return 0;
}
