// chiphal.cpp - CChipHal10: QueryInterface forms, ProbHW patterns and the chip vendor request.
#include "chiphal.h"

#include <usbdlib.h>

#pragma code_seg("PAGE")
// A class that does not answer IUSBHal has to refuse it here, before the base sees the id. All
// other ids go to CHalUAC10.
NTSTATUS CChipHal10::NonDelegatingQueryInterface(REFIID Id, PVOID* Interface) {
    PAGED_CODE();
    if (!m_bAnswersUsbHal && IsEqualGUID(Id, IID_IUSBHal)) {
        *Interface = NULL;
        return STATUS_INVALID_PARAMETER;
    }
    return CHalUAC10::NonDelegatingQueryInterface(Id, Interface);
}

VOID CChipHal10::ApplyCapabilityWords(const CHIP_CAPABILITY_WORDS& Words) {
    PAGED_CODE();
    m_Caps.FeatureBits = Words.FeatureBits;
    m_Caps.FeatureBits2 = Words.FeatureBits2;
    // Without SetFlags the flags word keeps its value, while both feature words are replaced in
    // every case.
    if (Words.SetFlags) {
        m_Caps.Flags = Words.Flags;
    }
}

// The order matters: the hardware is restored only after both parses succeeded, and the first
// failure is returned.
NTSTATUS CChipHal10::ParseAndRestore(BOOLEAN Restore) {
    PAGED_CODE();
    NTSTATUS status = ParseControlInterface();
    IF_FAILED_JUMP(status, Done, "CChipHal10::ProbHW AudioControl interface");
    status = ParseStreamingInterfaces();
    IF_FAILED_JUMP(status, Done, "CChipHal10::ProbHW AudioStreaming interfaces");
    if (Restore) {
        status = Family()->RestoreHardware();
    }
Done:
    return status;
}

// Patterns B and D ignore Words and ExpectedCode and need no IUSBDevice here. A and C fail before
// any parsing if the device interface cannot be had.
NTSTATUS CChipHal10::RunProbePattern(ChipProbePattern Pattern, const CHIP_CAPABILITY_WORDS& Words,
                                     UCHAR ExpectedCode) {
    PAGED_CODE();
    if (Pattern == ChipProbePattern::B || Pattern == ChipProbePattern::D) {
        return ParseAndRestore(Pattern == ChipProbePattern::B);
    }
    PUSBDEVICE device = NULL;
    NTSTATUS status = QueryUsbDevice(&device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Identification comes first, so a wrong chip leaves the capability words and the parse
    // untouched.
    if (Pattern == ChipProbePattern::C) {
        status = Common()->IdentifyChip();
        if (!NT_SUCCESS(status) || GetChipCode() != ExpectedCode) {
            DPF(DPF_LEVEL_ERROR, "CChipHal10::ProbHW chip code 0x%02X, status 0x%08X\n",
                ULONG(GetChipCode()), ULONG(status));
            // A wrong code can come with a successful status, so the failure has to be set here to
            // stop the steps below.
            status = STATUS_UNSUCCESSFUL;
        }
    }
    if (NT_SUCCESS(status)) {
        ApplyCapabilityWords(Words);
        status = ParseAndRestore(TRUE);
    }
    device->Release();
    return status;
}

// Builds a vendor URB, submits it synchronously and reports the byte count through Length. Without
// a buffer the request carries no data stage, whatever Length says.
NTSTATUS CChipHal10::VendorRequest(UCHAR Request, USHORT Value, USHORT Index, ULONG Direction,
                                   PVOID Buffer, PULONG Length) {
    PAGED_CODE();
    if (Length == NULL ||
        (Direction != CHIP_VENDOR_REQUEST_IN && Direction != CHIP_VENDOR_REQUEST_OUT)) {
        return STATUS_INVALID_PARAMETER;
    }
    PUSBDEVICE device = NULL;
    NTSTATUS status = QueryUsbDevice(&device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The URB comes from nonpaged pool because the USB stack may touch it at raised IRQL.
    auto* urb = static_cast<PURB>(AllocateZeroedPool(
        sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), NonPagedPoolNx, POOL_TAG_CHIP_URB));
    if (urb == NULL) {
        device->Release();
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG flags = (Direction == CHIP_VENDOR_REQUEST_IN ? USBD_TRANSFER_DIRECTION_IN : 0) |
                        USBD_SHORT_TRANSFER_OK;
    UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_OTHER,
                          USHORT(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST)), flags, 0,
                          Request, Value, Index, Buffer, NULL, Buffer != NULL ? *Length : 0, NULL);
    status = device->SubmitUrbSync(urb);
    device->Release();
    // After completion this field holds the bytes really moved, so it is read before the URB is
    // freed. The count reported is capped at the caller's size: a 4-byte request answered with 2
    // bytes gives 2.
    ULONG transferred = urb->UrbControlVendorClassRequest.TransferBufferLength;
    *Length = (status == STATUS_SUCCESS && Buffer != NULL)
                  ? (transferred < *Length ? transferred : *Length)
                  : 0;
    ExFreePoolWithTag(urb, POOL_TAG_CHIP_URB);
    return status;
}

USHORT CChipHal10::TerminalTypeOf(const USB_COMMON_DESCRIPTOR* Descriptor) {
    PAGED_CODE();
    const UCHAR* bytes = reinterpret_cast<const UCHAR*>(Descriptor);
    // The type is little-endian in bytes 4 and 5, hence the minimum length of 6. Bytes 0x01, 0x03
    // give 0x0301, the speaker case of CreateSwitchedOutputUnit; the 0 of a short descriptor ends
    // in its default case and fails the parse.
    return Descriptor->bLength >= 6 ? USHORT(bytes[4] | (bytes[5] << 8)) : 0;
}
#pragma code_seg()
