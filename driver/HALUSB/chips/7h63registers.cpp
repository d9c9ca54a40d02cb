// 7h63registers.cpp - CHal7H63's chip registers: the HID register write and the restore after
// power-up.
#include "7h63hal.h"

#include <usbdlib.h>

namespace {

// Writes the chip's 16-bit registers as four-byte HID output reports and keeps a shadow copy of
// what the chip accepted. Public writes and the restore both end in WriteRegister, which merges
// masked bits with the shadow, waits for the request and stores the value only on success. The
// restore first pulses two bits of register 5, then resends those of registers 0 to 4 that are
// flagged for it.
constexpr UCHAR HID_SET_REPORT = 0x09;
constexpr USHORT HID_OUTPUT_REPORT_0 = 0x0200;
constexpr UCHAR REGISTER_WRITE_TAG = 0x20;
constexpr ULONG REGISTER_WRITE_BYTES = 4;
constexpr ULONG RESTORE_PULSE_REGISTER = 5;
constexpr USHORT RESTORE_PULSE_MASK = 0x3000;
constexpr ULONG RESTORE_LAST_REGISTER = 4;

// The request block and its 4 data bytes in one non-paged allocation.
struct REGISTER_WRITE_BLOCK {
    // Data is the transfer buffer of Urb, so the block must stay allocated until the synchronous
    // submit has returned.
    struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST Urb;
    UCHAR Data[REGISTER_WRITE_BYTES];
};

}  // namespace

#pragma code_seg("PAGE")
NTSTATUS CHal7H63::WriteHidRegister(ULONG Index, USHORT Value, USHORT Mask) {
    PAGED_CODE();
    return WriteRegister(Index, Value, Mask, FALSE);
}

NTSTATUS CHal7H63::WriteRegister(ULONG Index, USHORT Value, USHORT Mask, BOOLEAN FromShadow) {
    PAGED_CODE();
    // The range check comes before the mask check, so a bad index fails even when there is nothing
    // to write.
    if (Index >= C7H63_REGISTER_COUNT) {
        return STATUS_UNSUCCESSFUL;
    }
    if (Mask == 0) {
        return STATUS_SUCCESS;
    }
    PUSBDEVICE device = NULL;
    NTSTATUS status = QueryUsbDevice(&device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // From here on the device reference is held, and each way out has to release it.
    auto* block = static_cast<REGISTER_WRITE_BLOCK*>(
        AllocateZeroedPool(sizeof(REGISTER_WRITE_BLOCK), NonPagedPoolNx, POOL_TAG_CHIP_7H63));
    if (block == NULL) {
        device->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The merge with the shadow, the request and the store are one step: two writers of one
    // register under different masks keep each other's bits.
    m_RegisterLock.Lock();
    USHORT value = FromShadow ? m_Registers[Index].Value : Value;
    // A full mask replaces the register without consulting the shadow. Otherwise bits outside the
    // mask are kept: value 0x0002 under mask 0x0002 over a shadow of 0x1230 sends 0x1232.
    if (!FromShadow && Mask != 0xFFFF) {
        value = USHORT((Value & Mask) | (m_Registers[Index].Value & ~Mask));
    }
    // The value goes low byte first and the index last: 0xE000 for register 2 is sent as 20 00 E0
    // 02.
    block->Data[0] = REGISTER_WRITE_TAG;
    block->Data[1] = UCHAR(value);
    block->Data[2] = UCHAR(value >> 8);
    block->Data[3] = UCHAR(Index);
    PURB urb = reinterpret_cast<PURB>(&block->Urb);
    UsbBuildVendorRequest(urb, URB_FUNCTION_CLASS_INTERFACE,
                          USHORT(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST)), 0, 0,
                          HID_SET_REPORT, HID_OUTPUT_REPORT_0, C7H63_HID_INTERFACE, block->Data,
                          NULL, REGISTER_WRITE_BYTES, NULL);
    status = device->SubmitUrbSync(urb);
    // A refused write leaves the shadow and the pending flag alone, so later merges build on the
    // last value the chip accepted.
    if (NT_SUCCESS(status)) {
        m_Registers[Index].Value = value;
        m_Registers[Index].Flags &= USHORT(~C7H63_REGISTER_PENDING);
    }
    m_RegisterLock.Unlock();
    ExFreePoolWithTag(block, POOL_TAG_CHIP_7H63);
    device->Release();
    return status;
}

NTSTATUS CHal7H63::RestoreHardware() {
    PAGED_CODE();
    (void)WriteHidRegister(RESTORE_PULSE_REGISTER, 0, RESTORE_PULSE_MASK);
    LARGE_INTEGER oneMs;
    // A negative time is relative, in units of 100 ns: 10000 of them make 1 ms between the low and
    // high halves of the pulse.
    oneMs.QuadPart = -10000;
    KeDelayExecutionThread(KernelMode, FALSE, &oneMs);
    (void)WriteHidRegister(RESTORE_PULSE_REGISTER, RESTORE_PULSE_MASK, RESTORE_PULSE_MASK);
    for (ULONG i = 0; i <= RESTORE_LAST_REGISTER; ++i) {
        m_RegisterLock.Lock();
        // The lock is dropped again before the write because WriteRegister takes it itself.
        const BOOLEAN restore = (m_Registers[i].Flags & C7H63_REGISTER_RESTORE) != 0;
        m_RegisterLock.Unlock();
        if (!restore) {
            continue;
        }
        // The shadow's value as it stands when the request goes out.
        NTSTATUS status = WriteRegister(i, 0, 0xFFFF, TRUE);
        // The first failure ends the restore and leaves the higher registers unwritten, whereas
        // failures of the pulse are ignored.
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}
#pragma code_seg()
