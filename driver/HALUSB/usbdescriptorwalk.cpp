// usbdescriptorwalk.cpp - bounded checks of the descriptor blocks the USB device object keeps.
#include "usbdescriptorwalk.h"

// Called from the paged set-up code of the device object; touches only the caller's buffers.
BOOLEAN CheckConfigurationBlock(const UCHAR* Block, ULONG Received, PUSHORT UsableLength) {
    *UsableLength = 0;
    // The length test comes first so that Block[0] and Block[1] are read only when those bytes
    // arrived. *UsableLength stays 0 on each FALSE return.
    if (Block == NULL || Received < USB_CONFIGURATION_HEADER_BYTES ||
        Block[0] < USB_CONFIGURATION_HEADER_BYTES ||
        Block[1] != USB_CONFIGURATION_DESCRIPTOR_TYPE) {
        return FALSE;
    }
    ULONG total = ULONG(Block[2]) | ULONG(Block[3]) << 8;
    if (total > Received) {
        total = Received;
    }
    CUsbDescriptorWalk walk(Block, total);
    ULONG usable = 0;
    while (const USB_COMMON_DESCRIPTOR* d = walk.Next()) {
        // The end offset of the latest whole descriptor. With a total of 32, descriptors of 9 and
        // 9 bytes followed by a bLength of 20 at offset 18 give 18, since only 14 bytes are left.
        usable = ULONG(reinterpret_cast<const UCHAR*>(d) - Block) + d->bLength;
    }
    // A wTotalLength below 9 ends here: the walk cannot hand out even the first descriptor, so
    // usable is still 0.
    if (usable < USB_CONFIGURATION_HEADER_BYTES) {
        return FALSE;
    }
    *UsableLength = USHORT(usable);
    return TRUE;
}

VOID FindDefaultInterfaces(PUSB_CONFIGURATION_DESCRIPTOR Configuration, ULONG Wanted,
                           PUSBD_INTERFACE_LIST_ENTRY List, PULONG Found) {
    ULONG found = 0;
    // Numbers may have gaps: with interfaces 0 and 2 and Wanted 2, number 1 gives NULL and List
    // receives 0 and 2 side by side.
    for (ULONG number = 0; number <= USB_MAX_INTERFACE_NUMBER && found < Wanted; ++number) {
        PUSB_INTERFACE_DESCRIPTOR d = USBD_ParseConfigurationDescriptorEx(
            Configuration, Configuration, LONG(number), 0, -1, -1, -1);
        if (d != NULL) {
            List[found++].InterfaceDescriptor = d;
        }
    }
    *Found = found;
}

ULONG StringDescriptorText(const UCHAR* Descriptor, ULONG Received, PWSTR Text, ULONG TextChars) {
    Text[0] = 0;
    if (Descriptor == NULL || Received < 2 || Descriptor[1] != USB_STRING_DESCRIPTOR_TYPE ||
        Descriptor[0] < 2) {
        return 0;
    }
    ULONG bytes = Descriptor[0];
    if (bytes > Received) {
        bytes = Received;
    }
    // An odd last byte is dropped: 9 bytes hold 3 characters.
    ULONG chars = (bytes - 2) / 2;
    if (chars > TextChars - 1) {
        chars = TextChars - 1;
    }
    for (ULONG i = 0; i < chars; ++i) {
        Text[i] = WCHAR(Descriptor[2 + 2 * i] | Descriptor[3 + 2 * i] << 8);
        if (Text[i] == 0) {
            chars = i;  // the name ends at an embedded NUL, as its length is measured
            break;
        }
    }
    while (chars > 0 && Text[chars - 1] == u' ') {
        --chars;
    }
    Text[chars] = 0;
    return chars;
}
