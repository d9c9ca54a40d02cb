// chipidentify.cpp - the chip identification exchange.
#include "chipidentify.h"

#include <usbdlib.h>

#include "memory.h"
#include "probemutex.h"

namespace {

// One vendor request to the device; *Transferred gets the bytes moved.
NTSTATUS SendChipRequest(PUSBDEVICE Device, PURB Urb, UCHAR Request, BOOLEAN In, PUCHAR Buffer,
                         PULONG Transferred) {
    // One URB serves all three requests in turn, so what the previous request left in it, its
    // status and length among them, is cleared before the next is built.
    RtlZeroMemory(Urb, CHIP_IDENTIFY_URB_BYTES);
    // Short transfers are allowed on IN so that a short answer arrives with its real length and is
    // turned down by CheckChipAnswer.
    ULONG flags =
        In ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : USBD_TRANSFER_DIRECTION_OUT;
    UsbBuildVendorRequest(Urb, URB_FUNCTION_VENDOR_DEVICE,
                          USHORT(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST)), flags, 0,
                          Request, 0, 0, Buffer, NULL, AUTH_BLOCK_BYTES, NULL);
    NTSTATUS status = Device->SubmitUrbSync(Urb);
    // The bus driver writes the number of bytes moved back over the requested length. The count is
    // capped at the block size because CheckChipAnswer takes it as the number of valid bytes in an
    // 8-byte array.
    ULONG moved = Urb->UrbControlVendorClassRequest.TransferBufferLength;
    *Transferred = NT_SUCCESS(status) ? (moved < AUTH_BLOCK_BYTES ? moved : AUTH_BLOCK_BYTES) : 0;
    return status;
}

}  // namespace

static_assert(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST) <= CHIP_IDENTIFY_URB_BYTES,
              "the vendor request fits the identification URB");

VOID FormChipChallenge(LONGLONG SystemTime, PUCHAR Challenge) {
    // Shifting by 8 * i picks byte i: a time of 0x0102030405060708 gives 0x08 in Challenge[0] and
    // 0x01 in Challenge[7].
    ULONGLONG time = ULONGLONG(SystemTime);
    for (ULONG i = 0; i < AUTH_BLOCK_BYTES; ++i) {
        Challenge[i] = UCHAR(time >> (8 * i));
    }
}

BOOLEAN CheckChipAnswer(const UCHAR* Challenge, const UCHAR* Answer, ULONG AnswerBytes,
                        PUCHAR ChipCode) {
    *ChipCode = 0;
    // Tested before the comparison, since bytes past AnswerBytes did not come from the chip.
    if (AnswerBytes < AUTH_BLOCK_BYTES) {
        return FALSE;
    }
    // The last byte is left out of the echo because it carries the code: a challenge byte of 0x01
    // answered with 0x08 gives code 0x09.
    for (ULONG i = 0; i + 1 < AUTH_BLOCK_BYTES; ++i) {
        if (Answer[i] != Challenge[i]) {
            return FALSE;
        }
    }
    *ChipCode = UCHAR(Answer[AUTH_BLOCK_BYTES - 1] ^ Challenge[AUTH_BLOCK_BYTES - 1]);
    return TRUE;
}

NTSTATUS RunChipIdentification(PUSBDEVICE Device, ULONG UrbTag, BOOLEAN UseProbeMutex,
                               PUCHAR ChipCode) {
    PAGED_CODE();
    *ChipCode = 0;
    auto* urb =
        static_cast<PURB>(AllocateZeroedPool(CHIP_IDENTIFY_URB_BYTES, NonPagedPoolNx, UrbTag));
    if (urb == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    LARGE_INTEGER now;
    // The time is read once and the plain challenge is kept, because the answer is compared with
    // it and not with the encrypted block.
    KeQuerySystemTime(&now);
    UCHAR challenge[AUTH_BLOCK_BYTES];
    UCHAR block[AUTH_BLOCK_BYTES];
    UCHAR answer[AUTH_BLOCK_BYTES];
    FormChipChallenge(now.QuadPart, challenge);
    RtlZeroMemory(answer, sizeof(answer));
    // Without the installed key the chip cannot be asked: the identification fails as a wrong
    // answer does.
    NTSTATUS status = EncryptAuthBlock(block, challenge);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(urb, UrbTag);
        return STATUS_UNSUCCESSFUL;
    }

    if (UseProbeMutex) {
        status = LockProbeMutex();
    }
    ULONG answered = 0;
    if (NT_SUCCESS(status)) {
        ULONG moved = 0;
        // The request blocks are the URB's buffers; each request gets its own copy, so a device
        // that writes into an OUT buffer changes nothing that is sent later.
        UCHAR sent[AUTH_BLOCK_BYTES];
        RtlCopyMemory(sent, block, sizeof(sent));
        status = SendChipRequest(Device, urb, CHIP_REQUEST_CHALLENGE, FALSE, sent, &moved);
        if (NT_SUCCESS(status)) {
            RtlCopyMemory(sent, block, sizeof(sent));
            status =
                SendChipRequest(Device, urb, CHIP_REQUEST_CHALLENGE_REPEAT, FALSE, sent, &moved);
        }
        if (NT_SUCCESS(status)) {
            status = SendChipRequest(Device, urb, CHIP_REQUEST_ANSWER, TRUE, answer, &answered);
        }
        // A failed request also gets here, so the mutex is released on each path that took it. A
        // failed lock goes to the else branch, where there is nothing to unlock.
        if (UseProbeMutex) {
            UnlockProbeMutex();
        }
    } else {
        status = STATUS_UNSUCCESSFUL;
    }
    ExFreePoolWithTag(urb, UrbTag);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return CheckChipAnswer(challenge, answer, answered, ChipCode) ? STATUS_SUCCESS
                                                                  : STATUS_UNSUCCESSFUL;
}
