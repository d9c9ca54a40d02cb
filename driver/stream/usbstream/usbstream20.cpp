// usbstream20.cpp - the class 2.0 stream classes: the valid-alternate-settings control.
#include "usbstream20.h"

#include <usbdlib.h>

#include "memory.h"
#include "usbinterfaces.h"

namespace {

// Shared by the class request for valid settings and the vendor request in AbortPipe; both build
// the same URB structure, so the assertion below covers both allocations.
constexpr ULONG kRequestUrbBytes = 136;
constexpr UCHAR kRequestCur = 0x01;
constexpr USHORT kValidAlternateSettingsControl = 0x0200;
constexpr ULONG kValidAlternateSettingsBytes = 5;  // bControlSize, then the bitmap
static_assert(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST) <= kRequestUrbBytes,
              "the request URB holds a class request");

}  // namespace

#pragma code_seg("PAGE")
// Every failure path answers FALSE, so a setting counts as usable only when the interface has
// confirmed it. The device reference taken here is released before returning.
BOOLEAN IsStream20AlternateSettingValid(PADAPTERCOMMON Owner, ULONG InterfaceNumber,
                                        UCHAR AlternateSetting) {
    PAGED_CODE();
    // Setting 0 is answered before the owner is looked at, so it is valid even with a NULL Owner.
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
        // Both the answer and its length live on the stack, so SubmitUrbSync must be done with the
        // buffer when it returns.
        UCHAR answer[kValidAlternateSettingsBytes] = {0, 0, 0, 0, 0};
        UsbBuildVendorRequest(urb, URB_FUNCTION_CLASS_INTERFACE,
                              USHORT(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST)),
                              USBD_TRANSFER_DIRECTION_IN, 0, kRequestCur,
                              kValidAlternateSettingsControl, USHORT(InterfaceNumber), answer, NULL,
                              sizeof(answer), NULL);
        if (NT_SUCCESS(device->SubmitUrbSync(urb))) {
            // Only the bitmap bytes that arrived, and no more than bControlSize announces.
            ULONG received = urb->UrbControlVendorClassRequest.TransferBufferLength;
            // After completion this field holds the count the transfer reported; the clamp keeps
            // the index below inside the five-byte array.
            if (received > sizeof(answer)) {
                received = sizeof(answer);
            }
            // The first byte is bControlSize, not bitmap. Testing for more than 1 also keeps an
            // empty answer from wrapping the unsigned subtraction.
            ULONG bitmapBytes = received > 1 ? received - 1 : 0;
            if (answer[0] < bitmapBytes) {
                bitmapBytes = answer[0];
            }
            // Setting 10 gives byte 1 and mask 0x04, so answer[2] is tested, and only if at least
            // two bitmap bytes count. With bControlSize 1 it is FALSE whatever arrived.
            ULONG byte = AlternateSetting / 8;
            valid = byte < bitmapBytes && (answer[1 + byte] & (1u << (AlternateSetting % 8))) != 0;
        }
        ExFreePoolWithTag(urb, POOL_TAG_USB_STREAM20);
    }
    device->Release();
    return valid;
}
#pragma code_seg()

namespace {
constexpr UCHAR kVendorRequestMakerFormat = 0x10;
// {00002E47-0000-0010-8000-00AA00389B71}: the maker's own SubFormat.
constexpr GUID kMakerSubFormat = {
    0x00002E47, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr LONGLONG kRecoveryRestartLead = 2;
}  // namespace

#pragma code_seg("PAGE")
// The options and the ring tag are inherited members, so they are assigned in the body, after the
// base constructor has run.
CUSBStream20Render::CUSBStream20Render(PUNKNOWN UnknownOuter, ULONG InterfaceNumber,
                                       ULONG TerminalNodeId, ULONG ClockNodeId)
    : CUSBStream10Render(UnknownOuter, InterfaceNumber, TerminalNodeId),
      m_ulClockNodeId(ClockNodeId) {
    PAGED_CODE();
    m_ulRenderOptions = USB_RENDER20_OPTIONS;
    m_ulRingTag = POOL_TAG_USB_STREAM20;
}

NTSTATUS CUSBStream20Render::SelectAlternateSetting(UCHAR AlternateSetting, PUSB_STREAM_CLIENT) {
    PAGED_CODE();
    PUSBDEVICE device = QueryUsbDevice();
    if (device == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = SelectStreamSetting(device, AlternateSetting);
    // A failed selection leaves the active-stream count untouched.
    if (NT_SUCCESS(status)) {
        CountActiveStream(device, AlternateSetting);
    }
    device->Release();
    return status;
}

// The URB is a zeroed local rather than a pool block, which relies on the submission being
// synchronous. Pipe must not be NULL; RecoverFromError checks that before calling.
NTSTATUS CUSBStream20Render::ResetPipe(PUSBDEVICE Device, PUSBD_PIPE_INFORMATION Pipe) {
    PAGED_CODE();
    struct _URB_PIPE_REQUEST request = {};
    request.Hdr.Length = sizeof(request);
    request.Hdr.Function = URB_FUNCTION_RESET_PIPE;
    request.PipeHandle = Pipe->PipeHandle;
    return Device->SubmitUrbSync(reinterpret_cast<PURB>(&request));
}

NTSTATUS CUSBStream20Render::RecoverFromError() {
    PAGED_CODE();
    PUSBDEVICE device = QueryUsbDevice();
    if (device == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = STATUS_SUCCESS;
    // Comes before the port and pipe resets, which act on the endpoints those transfers use.
    WaitAllBack();
    // A TRUE result marks the device as gone and ends the recovery: no pipe is reset and nothing
    // is resubmitted.
    if (device->ResetPort()) {
        m_bDeviceGone = TRUE;
        status = STATUS_DEVICE_NOT_CONNECTED;
    } else {
        PUSBD_PIPE_INFORMATION data = DataPipe();
        // The data pipe is required, while a missing feedback pipe is simply skipped. The first
        // failure is kept and prevents the restart.
        status = data != NULL ? ResetPipe(device, data) : STATUS_INVALID_DEVICE_STATE;
        PUSBD_PIPE_INFORMATION feedback = FeedbackPipe();
        if (NT_SUCCESS(status) && feedback != NULL) {
            status = ResetPipe(device, feedback);
        }
        ULONG frame = 0;
        device->QueryBusTime(&frame);
        // Set before the restart below. A bus frame of 1000 gives a start frame of 1002.
        m_ulNextStartFrame = frame + ULONG(kRecoveryRestartLead);
        if (NT_SUCCESS(status)) {
            status = SubmitTransfers(USB_RENDER20_RESTART_TRANSFERS);
        }
    }
    device->Release();
    return status;
}

// Aborts no transfer itself: for a client in the maker's SubFormat it sends a vendor request to
// the streaming interface. With no acquired client, or another format, it succeeds without
// querying the device.
NTSTATUS CUSBStream20Render::AbortPipe() {
    PAGED_CODE();
    PUSB_STREAM_CLIENT client = m_pAcquiredClient;
    if (client == NULL || !IsEqualGUID(client->Format.SubFormat, kMakerSubFormat)) {
        return STATUS_SUCCESS;
    }
    PUSBDEVICE device = QueryUsbDevice();
    if (device == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    auto* urb = static_cast<PURB>(
        AllocateZeroedPool(kRequestUrbBytes, NonPagedPoolNx, POOL_TAG_USB_STREAM20_VENDOR));
    // Stands as the result if the pool allocation fails; otherwise the submission's status
    // replaces it.
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (urb != NULL) {
        // An OUT request without a data stage: value 0, the interface number as index, and neither
        // buffer nor MDL.
        UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_INTERFACE,
                              USHORT(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST)),
                              USBD_TRANSFER_DIRECTION_OUT, 0, kVendorRequestMakerFormat, 0,
                              USHORT(GetInterfaceNumber()), NULL, NULL, 0, NULL);
        status = device->SubmitUrbSync(urb);
        ExFreePoolWithTag(urb, POOL_TAG_USB_STREAM20_VENDOR);
    }
    device->Release();
    return status;
}
#pragma code_seg()
