// usbdlib.cpp - the USBD parse and URB-building helpers over a configuration descriptor block.
//
// Every walk stays inside [descriptor, descriptor + wTotalLength) and ends at a descriptor whose
// bLength is below two or that runs past the end.
#include <wdm.h>

#include <usbdi.h>
#include <usbdlib.h>

#include "internal.h"

namespace {

// Searches a configuration descriptor block and builds the URB that selects a configuration from
// what was found. USBD_ParseConfigurationDescriptorEx calls USBD_ParseDescriptors repeatedly, and
// both depend on WholeDescriptor to reject a descriptor that does not fit. A caller puts the
// interface descriptors it found into a list closed by a null entry.
// USBD_CreateConfigurationRequestEx checks them again, sizes and fills the URB, and returns a pool
// block that the caller frees.
const UCHAR* BlockEnd(PUSB_CONFIGURATION_DESCRIPTOR config) {
    return reinterpret_cast<const UCHAR*>(config) + config->wTotalLength;
}

const UCHAR* Whole(const UCHAR* p, const UCHAR* end) {
    return sim::wdk::internal::WholeDescriptor(p, end);
}

// -1 is the wildcard. The byte is widened to LONG first, so 0xFF compares as 255 and is not
// mistaken for it.
bool Matches(LONG wanted, UCHAR actual) {
    return wanted == -1 || wanted == LONG(actual);
}

}  // namespace

namespace sim::wdk::internal {

// A non-null result promises that length and type can be read and that the descriptor ends within
// the block. With 8 bytes left, a bLength of 9 gives NULL; a bLength of 0 does too, or a walk
// would stand still.
const UCHAR* WholeDescriptor(const UCHAR* p, const UCHAR* end) {
    if (p == NULL || p >= end || end - p < 2 || p[0] < 2 || p[0] > end - p) {
        return NULL;
    }
    return p;
}

// Reads p[0] unchecked, so p must already have passed WholeDescriptor.
const UCHAR* NextDescriptor(const UCHAR* p, const UCHAR* end) {
    return WholeDescriptor(p + p[0], end);
}

}  // namespace sim::wdk::internal

extern "C" PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength,
                                                        PVOID StartPosition, LONG DescriptorType) {
    const UCHAR* begin = static_cast<const UCHAR*>(DescriptorBuffer);
    const UCHAR* end = begin + TotalLength;
    const UCHAR* p = static_cast<const UCHAR*>(StartPosition);
    if (p < begin) {
        return NULL;
    }
    // The start position itself can be the match, so a caller looking for the next one must start
    // past the last result.
    for (p = Whole(p, end); p != NULL; p = Whole(p + p[0], end)) {
        if (LONG(p[1]) == DescriptorType) {
            return reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(const_cast<UCHAR*>(p));
        }
    }
    return NULL;
}

extern "C" PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition,
    LONG InterfaceNumber, LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass,
    LONG InterfaceProtocol) {
    PVOID position = StartPosition;
    for (;;) {
        auto* d =
            USBD_ParseDescriptors(ConfigurationDescriptor, ConfigurationDescriptor->wTotalLength,
                                  position, USB_INTERFACE_DESCRIPTOR_TYPE);
        if (d == NULL) {
            return NULL;
        }
        auto* i = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(d);
        // The length check comes first: a shorter descriptor can pass the walk, yet its later
        // fields could lie beyond the block.
        if (d->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR) &&
            Matches(InterfaceNumber, i->bInterfaceNumber) &&
            Matches(AlternateSetting, i->bAlternateSetting) &&
            Matches(InterfaceClass, i->bInterfaceClass) &&
            Matches(InterfaceSubClass, i->bInterfaceSubClass) &&
            Matches(InterfaceProtocol, i->bInterfaceProtocol)) {
            return i;
        }
        // Steps over the rejected descriptor, otherwise the same one would be found again; bLength
        // is at least 2 here, so the search moves on.
        position = reinterpret_cast<PUCHAR>(d) + d->bLength;
    }
}

extern "C" PURB USBD_CreateConfigurationRequestEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
    PUSBD_INTERFACE_LIST_ENTRY InterfaceList) {
    const UCHAR* end = BlockEnd(ConfigurationDescriptor);
    // Counts up to the first interface block, since the loop adds the size of that block itself.
    size_t size = offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
    ULONG count = 0;
    for (PUSBD_INTERFACE_LIST_ENTRY e = InterfaceList; e->InterfaceDescriptor != NULL; ++e) {
        const UCHAR* d = reinterpret_cast<const UCHAR*>(e->InterfaceDescriptor);
        if (Whole(d, end) == NULL || d[0] < sizeof(USB_INTERFACE_DESCRIPTOR)) {
            return NULL;
        }
        size += GET_USBD_INTERFACE_SIZE(e->InterfaceDescriptor->bNumEndpoints);
        if (size > 0xFFFF || ++count > 0xFF) {
            return NULL;  // a URB's Length is 16 bits
        }
    }
    if (count == 0) {
        return NULL;
    }
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, size, 'DBSU'));
    if (urb == NULL) {
        return NULL;
    }
    RtlZeroMemory(urb, size);
    urb->UrbHeader.Length = USHORT(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    // The URB stores the pointer, so the descriptor block must outlive its use.
    urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;
    PUCHAR block = reinterpret_cast<PUCHAR>(&urb->UrbSelectConfiguration.Interface);
    for (PUSBD_INTERFACE_LIST_ENTRY e = InterfaceList; e->InterfaceDescriptor != NULL; ++e) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(block);
        ULONG pipes = e->InterfaceDescriptor->bNumEndpoints;
        info->Length = USHORT(GET_USBD_INTERFACE_SIZE(pipes));
        info->InterfaceNumber = e->InterfaceDescriptor->bInterfaceNumber;
        info->AlternateSetting = e->InterfaceDescriptor->bAlternateSetting;
        info->NumberOfPipes = pipes;
        for (ULONG p = 0; p < pipes; ++p) {
            info->Pipes[p].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        }
        // Gives the caller the place where pipe handles appear after the request; it is valid
        // until the URB is freed.
        e->Interface = info;
        // Advances by the size the first loop counted, so the blocks fill the allocation exactly.
        block += info->Length;
    }
    return urb;
}
