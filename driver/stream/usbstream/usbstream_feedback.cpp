// usbstream_feedback.cpp - the explicit feedback endpoint of the render streams: one small IN
// transfer before each data transfer, and the values it brings back turned into the rate R that
// paces the packets.
//
// Values: 10.14 samples a frame in 3 bytes (full speed; v = value x 4 is 16.16), 16.16 samples a
// (micro)frame in 4 bytes (high speed). A few values the 10.14 form cannot carry exactly are
// corrected by table. f = v x s / 65536 Hz (s the data endpoint's packets a second); the rates
// within 1000 Hz of nominal are averaged into R. Only packets that succeeded with exactly one
// value count: a short, empty or failed packet (the transfer allows short packets, and its
// buffer is not zeroed) carries none.
//
// Completions run at DISPATCH_LEVEL: they write R with an interlocked store (the data path reads
// it once per transfer), recycle the context and only then count it home, so Stop, Close and the
// last Release never free a context that is still being handed back.
#include "usbstream.h"

namespace {

struct FeedbackCorrection {
    ULONG Received;
    ULONG Used;
};

// 44.1, 88.2 and 176.4 kHz families and their neighbours half a sample a frame away.
constexpr FeedbackCorrection kThreeByteCorrections[] = {
    {0x2B9900, 0x2B99A0}, {0x2C1900, 0x2C199A}, {0x2C9900, 0x2C99A0},
    {0x57B300, 0x57B338}, {0x583300, 0x583338}, {0x58B300, 0x58B338},
    {0xAFE600, 0xAFE668}, {0xB06600, 0xB06668}, {0xB0E600, 0xB0E668},
};
constexpr FeedbackCorrection kFourByteCorrections[] = {
    {0x57380, 0x57334},   {0x58380, 0x58334},   {0x59380, 0x59334},
    {0xAF640, 0xAF667},   {0xB0640, 0xB0667},   {0xB1640, 0xB1667},
    {0x15FC60, 0x15FCCD}, {0x160C60, 0x160CCD}, {0x161C60, 0x161CCD},
};
constexpr ULONG kThreeByteValue = 3;
constexpr ULONG kFourByteValue = 4;
constexpr LONG kClass2DoublingSpanHz = 500;  // divided by the milliseconds per transfer

template <size_t Count>
ULONG Corrected(ULONG Value, const FeedbackCorrection (&Table)[Count]) {
    for (const FeedbackCorrection& row : Table) {
        if (row.Received == Value) {
            return row.Used;
        }
    }
    return Value;
}

}  // namespace

PUSBD_PIPE_INFORMATION CUSBStream10Render::FeedbackPipe() {
    if (m_pSelectedInterface == NULL || m_pSelectedInterface->NumberOfPipes != 2 ||
        m_ucFeedbackPipe >= m_pSelectedInterface->NumberOfPipes ||
        m_ucFeedbackPipe == m_ucDataPipe) {
        return NULL;
    }
    return &m_pSelectedInterface->Pipes[m_ucFeedbackPipe];
}

ULONG CUSBStream10Render::FeedbackValueBytes(PUSBDEVICE Device) {
    PUSBD_PIPE_INFORMATION pipe = FeedbackPipe();
    if (pipe != NULL &&
        (pipe->MaximumPacketSize == kThreeByteValue || pipe->MaximumPacketSize == kFourByteValue)) {
        return pipe->MaximumPacketSize;
    }
    return Device->IsHighSpeed() ? kFourByteValue : kThreeByteValue;
}

PUSB_TRANSFER_CONTEXT CUSBStream10Render::GetFreeFeedbackTransfer() {
    PUSB_TRANSFER_CONTEXT claimed = NULL;
    KIRQL irql;
    KeAcquireSpinLock(&m_FeedbackSpinLock, &irql);
    const ULONG slots = m_ulTransfersInFlight <= USB_STREAM_TRANSFER_SLOTS
                            ? m_ulTransfersInFlight
                            : USB_STREAM_TRANSFER_SLOTS;
    for (ULONG i = 0; i < slots && claimed == NULL; ++i) {
        PUSB_TRANSFER_CONTEXT idle = m_FeedbackIdle[i];
        if (idle != NULL &&
            InterlockedCompareExchangePointer(
                reinterpret_cast<PVOID volatile*>(&m_FeedbackInFlight[i]), idle, NULL) == NULL) {
            claimed = idle;
        }
    }
    KeReleaseSpinLock(&m_FeedbackSpinLock, irql);
    return claimed;
}

VOID CUSBStream10Render::RecycleFeedbackTransfer(PUSB_TRANSFER_CONTEXT Context) {
    IoReuseIrp(Context->Irp, STATUS_NOT_SUPPORTED);
    KIRQL irql;
    KeAcquireSpinLock(&m_FeedbackSpinLock, &irql);
    m_FeedbackIdle[Context->Index] = Context;
    m_FeedbackInFlight[Context->Index] = NULL;
    KeReleaseSpinLock(&m_FeedbackSpinLock, irql);
}

// Under the submission spin lock, before the data transfer.
NTSTATUS CUSBStream10Render::SubmitFeedbackUrb(PUSBDEVICE Device) {
    if ((m_ulRenderOptions & USB_RENDER_FEEDBACK) == 0) {
        return STATUS_SUCCESS;
    }
    PUSBD_PIPE_INFORMATION pipe = FeedbackPipe();
    if (pipe == NULL) {
        return STATUS_SUCCESS;
    }
    // One value per millisecond of the data transfer; never more packets than the URB holds.
    ULONG packets = m_ulMsPerTransfer;
    if (packets > m_ulPacketsPerTransfer) {
        packets = m_ulPacketsPerTransfer;
    }
    const ULONG valueBytes = FeedbackValueBytes(Device);
    if (packets == 0 || ULONGLONG(valueBytes) * packets > m_ulTransferBufferBytes) {
        return STATUS_SUCCESS;
    }
    PUSB_TRANSFER_CONTEXT context = GetFreeFeedbackTransfer();
    if (context == NULL) {
        return STATUS_SUCCESS;  // the data goes without feedback
    }
    const ULONG urbBytes = ULONG(GET_ISO_URB_SIZE(packets));
    struct _URB_ISOCH_TRANSFER* iso = BeginIsochTransfer(
        context, urbBytes, pipe,
        USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP);
    iso->TransferBufferLength = valueBytes * packets;
    iso->NumberOfPackets = packets;
    iso->StartFrame = 0;
    for (ULONG k = 0; k < packets; ++k) {
        iso->IsoPacket[k].Offset = valueBytes * k;
        iso->IsoPacket[k].Length = valueBytes;
    }
    context->Bytes = valueBytes * packets;

    PIRP irp = context->Irp;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = context->Urb;
    IoSetCompletionRoutine(irp, FeedbackCompletionRoutine, context, TRUE, TRUE, TRUE);
    TransferSent();
    return Device->CallLowerDriver(irp);
}

NTSTATUS CUSBStream10Render::FeedbackCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                                       PVOID Context) {
    auto* context = static_cast<PUSB_TRANSFER_CONTEXT>(Context);
    return static_cast<CUSBStream10Render*>(context->Stream)
        ->FeedbackComplete(DeviceObject, Irp, context);
}

NTSTATUS CUSBStream10Render::FeedbackComplete(PDEVICE_OBJECT, PIRP Irp,
                                              PUSB_TRANSFER_CONTEXT Context) {
    const NTSTATUS status = Irp->IoStatus.Status;
    if (GetStreamState() == USB_STREAM_STATE_RUNNING && status != STATUS_CANCELLED) {
        const USBD_STATUS urbStatus = Context->Urb->UrbIsochronousTransfer.Hdr.Status;
        if (NT_SUCCESS(status) && !USBD_ERROR(urbStatus)) {
            ParseFeedback(Context);
        } else if (InterlockedExchange(&m_lWorkFlag, USB_STREAM_WORK_ERROR) !=
                   USB_STREAM_WORK_ERROR) {
            KeSetEvent(&m_WorkEvent, IO_SOUND_INCREMENT, FALSE);  // the thread recovers
        }
    }
    // Home first, counted second: once the count is 0 the contexts may be freed.
    RecycleFeedbackTransfer(Context);
    TransferReturned();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

VOID CUSBStream10Render::ParseFeedback(PUSB_TRANSFER_CONTEXT Context) {
    const struct _URB_ISOCH_TRANSFER* iso = &Context->Urb->UrbIsochronousTransfer;
    const ULONG packets = iso->NumberOfPackets;
    if (packets == 0 || packets > m_ulPacketsPerTransfer) {
        return;
    }
    const ULONG valueBytes = Context->Bytes / packets;
    if (valueBytes != kThreeByteValue && valueBytes != kFourByteValue) {
        return;
    }
    const ULONGLONG packetsPerSecond = m_ulPacketsPerSecond;
    const LONGLONG nominal = m_CurrentWaveFormat.Format.nSamplesPerSec;
    ULONGLONG sum = 0;
    ULONG count = 0;
    for (ULONG k = 0; k < packets; ++k) {
        const USBD_ISO_PACKET_DESCRIPTOR& packet = iso->IsoPacket[k];
        if (USBD_ERROR(packet.Status) || packet.Length != valueBytes ||
            ULONGLONG(packet.Offset) + valueBytes > Context->Bytes) {
            continue;  // no value in it
        }
        const PUCHAR bytes = Context->Buffer + packet.Offset;
        ULONG value = ULONG(bytes[0]) | ULONG(bytes[1]) << 8 | ULONG(bytes[2]) << 16;
        if (valueBytes == kFourByteValue) {
            value |= ULONG(bytes[3]) << 24;
            value = Corrected(value, kFourByteCorrections);
        } else {
            value = Corrected(value * 4, kThreeByteCorrections);
        }
        const ULONGLONG rate = ((ULONGLONG(value) & 0xFFFF) * packetsPerSecond) / 65536 +
                               (value >> 16) * packetsPerSecond;
        const LONGLONG offset = nominal - LONGLONG(rate);
        if (offset >= -LONGLONG(USB_FEEDBACK_WINDOW_HZ) &&
            offset <= LONGLONG(USB_FEEDBACK_WINDOW_HZ)) {
            sum += rate;
            ++count;
        }
    }
    if (count == 0) {
        return;  // R stays
    }
    LONGLONG rate = LONGLONG(sum / count);
    if ((m_ulRenderOptions & USB_RENDER_CLASS2_FEEDBACK) != 0 && m_ulMsPerTransfer != 0) {
        // A mean exactly 500 / m Hz off nominal counts double.
        const LONGLONG span = kClass2DoublingSpanHz / LONG(m_ulMsPerTransfer);
        if (rate - nominal == span || rate - nominal == -span) {
            rate += rate - nominal;
        }
    }
    InterlockedExchange(reinterpret_cast<LONG volatile*>(&m_ulCurrentRate), LONG(rate));
}
