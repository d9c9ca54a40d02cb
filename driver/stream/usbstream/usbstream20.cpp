// usbstream20.cpp - the class 2.0 stream classes: the valid-alternate-settings control.
#include "usbstream20.h"

#include <usbdlib.h>

#include "memory.h"
#include "usbinterfaces.h"

namespace {

constexpr ULONG kRequestUrbBytes = 136;
constexpr UCHAR kRequestCur = 0x01;
constexpr USHORT kValidAlternateSettingsControl = 0x0200;
constexpr ULONG kValidAlternateSettingsBytes = 5;  // bControlSize, then the bitmap
static_assert(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST) <= kRequestUrbBytes,
              "the request URB holds a class request");

}  // namespace

#pragma code_seg("PAGE")
BOOLEAN IsStream20AlternateSettingValid(PADAPTERCOMMON Owner, ULONG InterfaceNumber,
                                        UCHAR AlternateSetting) {
    PAGED_CODE();
    if (AlternateSetting == 0) {
        return TRUE;
    }
    PUSBDEVICE device = NULL;
    if (Owner == NULL ||
        !NT_SUCCESS(Owner->QueryInterface(IID_IUSBDevice, reinterpret_cast<PVOID*>(&device)))) {
        return FALSE;
    }
    auto* urb = static_cast<PURB>(
        AllocateZeroedPool(kRequestUrbBytes, NonPagedPoolNx, POOL_TAG_USB_STREAM20));
    BOOLEAN valid = FALSE;
    if (urb != NULL) {
        UCHAR answer[kValidAlternateSettingsBytes] = {0, 0, 0, 0, 0};
        UsbBuildVendorRequest(urb, URB_FUNCTION_CLASS_INTERFACE,
                              USHORT(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST)),
                              USBD_TRANSFER_DIRECTION_IN, 0, kRequestCur,
                              kValidAlternateSettingsControl, USHORT(InterfaceNumber), answer, NULL,
                              sizeof(answer), NULL);
        if (NT_SUCCESS(device->SubmitUrbSync(urb))) {
            // Only the bitmap bytes that arrived, and no more than bControlSize announces.
            ULONG received = urb->UrbControlVendorClassRequest.TransferBufferLength;
            if (received > sizeof(answer)) {
                received = sizeof(answer);
            }
            ULONG bitmapBytes = received > 1 ? received - 1 : 0;
            if (answer[0] < bitmapBytes) {
                bitmapBytes = answer[0];
            }
            ULONG byte = AlternateSetting / 8;
            valid = byte < bitmapBytes && (answer[1 + byte] & (1u << (AlternateSetting % 8))) != 0;
        }
        ExFreePoolWithTag(urb, POOL_TAG_USB_STREAM20);
    }
    device->Release();
    return valid;
}
#pragma code_seg()
