// usb_isoch_testing.h - what the isochronous tests share: a transfer as a driver keeps it (IRP,
// URB, buffer), filling and submitting it, and a URB sent and waited for.
#pragma once

#include <sim/wdk/io.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include <atomic>
#include <functional>
#include <vector>

namespace sim::wdk::usb_testing {

// One isochronous transfer with its IRP, URB and buffer, as a driver keeps them.
struct Iso {
    std::vector<uint8_t> urbBytes;
    std::vector<uint8_t> data;
    PURB urb = nullptr;
    PIRP irp = nullptr;
    std::atomic<int> completions{0};
    std::atomic<int> irql{-1};
    std::atomic<bool> duringCall{false};
    std::function<void(Iso&)> resubmit;  // run by the completion routine when set

    _URB_ISOCH_TRANSFER& t() { return urb->UrbIsochronousTransfer; }
    ~Iso() {
        if (irp != nullptr) {
            IoFreeIrp(irp);
        }
    }
};

inline NTSTATUS IsoCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
    auto* iso = static_cast<Iso*>(context);
    iso->irql = KeGetCurrentIrql();
    iso->completions += 1;
    if (iso->resubmit) {
        iso->resubmit(*iso);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Fills an ASAP isochronous URB with packets of the given lengths (byte i = seed + i).
inline void BuildPackets(Iso& iso, USBD_PIPE_HANDLE pipe, const std::vector<ULONG>& lengths,
                         uint8_t seed = 0) {
    size_t urbSize = GET_ISO_URB_SIZE(lengths.size());
    iso.urbBytes.assign(urbSize, 0);
    iso.urb = reinterpret_cast<PURB>(iso.urbBytes.data());
    ULONG total = 0;
    for (ULONG length : lengths) {
        total += length;
    }
    iso.data.assign(total, 0);
    for (size_t i = 0; i < iso.data.size(); ++i) {
        iso.data[i] = uint8_t(seed + i);
    }
    auto& t = iso.t();
    t.Hdr.Length = USHORT(urbSize);
    t.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    t.PipeHandle = pipe;
    t.TransferFlags = USBD_START_ISO_TRANSFER_ASAP;
    t.TransferBuffer = iso.data.data();
    t.TransferBufferLength = total;
    t.NumberOfPackets = ULONG(lengths.size());
    ULONG offset = 0;
    for (size_t k = 0; k < lengths.size(); ++k) {
        t.IsoPacket[k].Offset = offset;
        t.IsoPacket[k].Length = lengths[k];
        offset += lengths[k];
    }
}

// Fills the URB: `packets` packets of `length` bytes (byte i of the buffer = seed + i).
inline void Build(Iso& iso, USBD_PIPE_HANDLE pipe, ULONG packets, ULONG length, bool asap,
                  ULONG startFrame = 0, uint8_t seed = 0) {
    BuildPackets(iso, pipe, std::vector<ULONG>(packets, length), seed);
    iso.t().TransferFlags = asap ? USBD_START_ISO_TRANSFER_ASAP : 0;
    iso.t().StartFrame = startFrame;
}

inline NTSTATUS Submit(PDEVICE_OBJECT pdo, Iso& iso) {
    if (iso.irp == nullptr) {
        iso.irp = IoAllocateIrp(CCHAR(pdo->StackSize + 1), FALSE);
    } else {
        IoReuseIrp(iso.irp, STATUS_NOT_SUPPORTED);
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(iso.irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = iso.urb;
    IoSetCompletionRoutine(iso.irp, IsoCompletion, &iso, TRUE, TRUE, TRUE);
    int before = iso.completions;
    NTSTATUS status = IoCallDriver(pdo, iso.irp);
    iso.duringCall = iso.completions != before;
    return status;
}

struct Sent {
    KEVENT done;
};

inline NTSTATUS SignalSent(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(&static_cast<Sent*>(context)->done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// A URB sent and waited for.
inline NTSTATUS SubmitSync(PDEVICE_OBJECT pdo, PURB urb) {
    PIRP irp = IoAllocateIrp(CCHAR(pdo->StackSize + 1), FALSE);
    Sent sent;
    KeInitializeEvent(&sent.done, NotificationEvent, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, SignalSent, &sent, TRUE, TRUE, TRUE);
    IoCallDriver(pdo, irp);
    KeWaitForSingleObject(&sent.done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

}  // namespace sim::wdk::usb_testing
