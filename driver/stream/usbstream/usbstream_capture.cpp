// usbstream_capture.cpp - the capture streams: isochronous IN transfers kept in flight on the
// data endpoint (at least 10 ms queued), each completed transfer's packets appended to a ring,
// empty packets as silence, and every whole frame the ring then holds processed by the engine and
// handed to the running client (code 4 with the data, code 1 with its byte count).
//
// Sizes: L = the endpoint's wMaxPacketSize cut to whole frames, transfers of P = p x m packets of
// L bytes, a ring of at least 40 ms and of two transfers. An empty packet becomes the nominal
// frames of that packet (rate / s, one more whenever the remainder adds up to s, at most L), so
// silence keeps the stream's pace; the fixed-silence class makes it one maximum packet. No packet
// is taken longer than L. A partial frame stays in the ring for the next transfer.
//
// Completions run at DISPATCH_LEVEL; the ring and its offsets are guarded by the capture spin
// lock, with which the client's code-4 and code-1 callbacks are called.
#include "usbstream.h"

#include "memory.h"

namespace {
constexpr ULONG kRingMsDivisor = 25;                 // a 25th of a second (40 ms)
constexpr ULONG kSamplesPerPacketWithoutDevice = 6;  // beyond the nominal
constexpr USHORT kMaxPacketSizeMask = 0x07FF;
constexpr ULONG kAdditionalTransactionsShift = 11;
constexpr ULONG kAdditionalTransactionsMask = 0x3;
constexpr ULONG kRingCopiesOfATransfer = 2;
}  // namespace

#pragma code_seg("PAGE")
CUSBStream10Capture::CUSBStream10Capture(PUNKNOWN UnknownOuter, ULONG InterfaceNumber,
                                         ULONG TerminalNodeId)
    : CUSBStream(UnknownOuter, InterfaceNumber, TerminalNodeId),
      m_ulCaptureOptions(0),
      m_ulMaxPacketBytes(0),
      m_ulSampleRate(0),
      m_ulSilenceAccumulator(0) {
    PAGED_CODE();
    m_ulMsPerTransfer = USB_STREAM_MS_PER_TRANSFER;
    KeInitializeSpinLock(&m_CaptureSpinLock);
}

ULONG CUSBStream10Capture::GetSamplesPerPacket(UCHAR AlternateSetting, const WAVEFORMATEX* Format) {
    PAGED_CODE();
    if (Format->nBlockAlign == 0) {
        return 0;
    }
    PUSBDEVICE device = QueryUsbDevice();
    if (device == NULL) {
        const ULONG packetsPerMs = GetPacketsPerMs(AlternateSetting);
        return packetsPerMs == 0 ? 0
                                 : Format->nSamplesPerSec / (packetsPerMs * 1000) +
                                       kSamplesPerPacketWithoutDevice;
    }
    ULONG samples = 0;
    PUSB_CONFIGURATION_DESCRIPTOR config = device->GetConfigurationDescriptor();
    PUSB_INTERFACE_DESCRIPTOR interface = FindStreamingInterface(device, AlternateSetting);
    if (config != NULL && interface != NULL) {
        const PUCHAR end = reinterpret_cast<PUCHAR>(config) + config->wTotalLength;
        auto* endpoint = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(USBD_ParseDescriptors(
            config, config->wTotalLength, reinterpret_cast<PUCHAR>(interface) + interface->bLength,
            USB_ENDPOINT_DESCRIPTOR_TYPE));
        PVOID next = USBD_ParseDescriptors(config, config->wTotalLength,
                                           reinterpret_cast<PUCHAR>(interface) + interface->bLength,
                                           USB_INTERFACE_DESCRIPTOR_TYPE);
        if (endpoint != NULL && endpoint->bLength >= sizeof(USB_ENDPOINT_DESCRIPTOR) &&
            reinterpret_cast<PUCHAR>(endpoint) + sizeof(USB_ENDPOINT_DESCRIPTOR) <= end &&
            (next == NULL || next > static_cast<PVOID>(endpoint))) {
            // A high-speed endpoint may carry up to three transactions a microframe.
            const ULONG size = endpoint->wMaxPacketSize & kMaxPacketSizeMask;
            const ULONG transactions =
                1 + ((endpoint->wMaxPacketSize >> kAdditionalTransactionsShift) &
                     kAdditionalTransactionsMask);
            samples = size * (device->IsHighSpeed() ? transactions : 1) / Format->nBlockAlign;
        }
    }
    device->Release();
    return samples;
}

NTSTATUS CUSBStream10Capture::Open(PUSB_STREAM_CLIENT Client, PULONG CurrentFrame) {
    PAGED_CODE();
    if (Client == NULL || CurrentFrame == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *CurrentFrame = 0;
    CStreamLockScope lock(m_Lock);

    WAVEFORMATEXTENSIBLE format = Client->Format;
    NTSTATUS status = FindFormat(&format.Format);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UCHAR alternate = 0;
    status = FindAlternateSetting(&format.Format, &alternate);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG ms = Client->MsPerTransfer;
    ULONG inFlight = Client->TransfersInFlight;
    if (ms < USB_STREAM_MIN_MS_PER_TRANSFER || ms > USB_STREAM_MAX_MS_PER_TRANSFER ||
        inFlight < USB_STREAM_MIN_TRANSFERS_IN_FLIGHT ||
        inFlight > USB_STREAM_MAX_TRANSFERS_IN_FLIGHT) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG blockAlign = format.Format.nBlockAlign;
    if (format.Format.nSamplesPerSec == 0 || blockAlign == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG packetsPerMs = GetPacketsPerMs(alternate);
    const ULONG samplesPerPacket = GetSamplesPerPacket(alternate, &format.Format);
    if (packetsPerMs == 0 || samplesPerPacket == 0) {
        DPF(DPF_LEVEL_ERROR, "CUSBStream10Capture::Open no usable data endpoint on setting %u\n",
            ULONG(alternate));
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }

    // Sizes in 64 bits; every one must fit the 32-bit fields that carry it.
    const ULONGLONG packets = ULONGLONG(packetsPerMs) * ms;
    const ULONGLONG maxPacket = ULONGLONG(samplesPerPacket) * blockAlign;
    const ULONGLONG bufferBytes = packets * maxPacket;
    const ULONGLONG urbBytes = GET_ISO_URB_SIZE(packets);
    ULONGLONG ringBytes = format.Format.nAvgBytesPerSec / kRingMsDivisor;
    if (ringBytes % blockAlign != 0) {
        ringBytes += blockAlign - ringBytes % blockAlign;
    }
    if (ringBytes < kRingCopiesOfATransfer * bufferBytes) {
        ringBytes = kRingCopiesOfATransfer * bufferBytes;  // a transfer never overruns the ring
    }
    if (bufferBytes > MAXULONG || urbBytes > MAXUSHORT || ringBytes > MAXULONG) {
        return STATUS_INVALID_PARAMETER;
    }

    if (InterlockedCompareExchange(&m_StreamState, USB_STREAM_STATE_OPEN,
                                   USB_STREAM_STATE_CLOSED) != USB_STREAM_STATE_CLOSED) {
        return STATUS_INSUFFICIENT_RESOURCES;  // already open: left as it was
    }
    // At least 10 ms queued: the client's record shows the number it gets.
    if (ULONGLONG(ms) * inFlight < USB_CAPTURE_MIN_QUEUED_MS) {
        inFlight = (USB_CAPTURE_MIN_QUEUED_MS + ms - 1) / ms;
        Client->TransfersInFlight = inFlight;
    }
    m_ulPacketsPerMs = packetsPerMs;
    m_ulMsPerTransfer = ms;
    m_ulTransfersInFlight = inFlight;
    m_ulPacketsPerTransfer = ULONG(packets);
    m_ulSamplesPerPacket = samplesPerPacket;
    m_ulMaxPacketBytes = ULONG(maxPacket);
    m_ulBlockAlign = blockAlign;
    m_ulSampleRate = format.Format.nSamplesPerSec;
    m_ulTransferBufferBytes = ULONG(bufferBytes);
    m_ulUrbBytes = ULONG(urbBytes);
    m_ulRingBytes = ULONG(ringBytes);
    BOOLEAN selectTried = FALSE;

    PVOID device = NULL;
    status = m_pOwner != NULL ? m_pOwner->QueryInterface(IID_IUSBDevice, &device)
                              : STATUS_INVALID_DEVICE_STATE;
    IF_FAILED_JUMP(status, Failed, "CUSBStream10Capture::Open IUSBDevice");
    m_pUsbDevice = static_cast<PUSBDEVICE>(device);

    status = CreateLookasideLists(m_ulUrbBytes, m_ulTransferBufferBytes);
    IF_FAILED_JUMP(status, Failed, "CUSBStream10Capture::Open lookaside lists");
    for (ULONG i = 0; i < USB_STREAM_TRANSFER_SLOTS; ++i) {
        m_InFlight[i] = NULL;
        PUSB_TRANSFER_CONTEXT context = NULL;
        status = AllocateTransferContext(&context);
        IF_FAILED_JUMP(status, Failed, "CUSBStream10Capture::Open transfer context");
        context->Index = i;
        m_Idle[i] = context;
    }
    m_pRingBuffer =
        static_cast<PUCHAR>(AllocateZeroedPool(m_ulRingBytes, NonPagedPoolNx, m_ulRingTag));
    if (m_pRingBuffer == NULL) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        goto Failed;
    }
    status = PrepareClock(m_ulSampleRate);
    IF_FAILED_JUMP(status, Failed, "CUSBStream10Capture::Open clock");
    selectTried = TRUE;
    status = SelectAlternateSetting(alternate, Client);
    IF_FAILED_JUMP(status, Failed, "CUSBStream10Capture::Open SelectAlternateSetting");

    m_ulRingRead = 0;
    m_ulRingWrite = 0;
    m_lOutstanding = 0;
    m_ulSilenceAccumulator = 0;
    *CurrentFrame = QueryCurrentFrame();
    return STATUS_SUCCESS;

Failed:
    if (selectTried && m_pUsbDevice != NULL) {
        SelectAlternateSetting(0, NULL);  // a failed Open leaves no bandwidth behind
    }
    return AbandonOpen(status);
}

NTSTATUS CUSBStream10Capture::SelectAlternateSetting(UCHAR AlternateSetting,
                                                     PUSB_STREAM_CLIENT Client) {
    PAGED_CODE();
    PUSBDEVICE device = QueryUsbDevice();
    if (device == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = SelectStreamSetting(device, AlternateSetting);
    if (!NT_SUCCESS(status)) {
        device->Release();
        return status;
    }
    // Only IN endpoints carry capture data: the last IN pipe is the data pipe.
    if (m_pSelectedInterface != NULL) {
        for (ULONG i = 0; i < m_pSelectedInterface->NumberOfPipes; ++i) {
            if ((m_pSelectedInterface->Pipes[i].EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) !=
                0) {
                m_ucDataPipe = UCHAR(i);
            }
        }
    }
    PUSBD_PIPE_INFORMATION pipe = DataPipe();
    if (Client != NULL && pipe != NULL && (m_ulCaptureOptions & USB_CAPTURE_CLASS2) == 0) {
        status =
            SetEndpointRate(device, pipe->EndpointAddress, Client->Format.Format.nSamplesPerSec);
        if (!NT_SUCCESS(status) &&
            !HasSamplingFrequencyControl(device, AlternateSetting, pipe->EndpointAddress)) {
            status = STATUS_SUCCESS;  // a fixed-rate endpoint: nothing to set
        }
    }
    CountActiveStream(device, AlternateSetting);
    device->Release();
    return status;
}
#pragma code_seg()

// Non-paged from here: transfers are built and completed at DISPATCH_LEVEL.
NTSTATUS CUSBStream10Capture::SubmitNextTransfer() {
    KIRQL irql;
    KeAcquireSpinLock(&m_SubmitSpinLock, &irql);
    PUSBDEVICE device = m_pUsbDevice;
    NTSTATUS status = STATUS_SUCCESS;
    if (device == NULL) {
        status = STATUS_INVALID_DEVICE_STATE;
    } else if (!m_bDeviceGone && GetStreamState() == USB_STREAM_STATE_RUNNING) {
        PUSB_TRANSFER_CONTEXT context = GetFreeTransfer();
        if (context == NULL) {
            status = STATUS_BUFFER_TOO_SMALL;
        } else {
            struct _URB_ISOCH_TRANSFER* iso =
                BeginIsochTransfer(context, m_ulUrbBytes, DataPipe(),
                                   USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK |
                                       (m_bExplicitFrames ? 0 : USBD_START_ISO_TRANSFER_ASAP));
            for (ULONG k = 0; k < m_ulPacketsPerTransfer; ++k) {
                iso->IsoPacket[k].Offset = k * m_ulMaxPacketBytes;
                iso->IsoPacket[k].Length = 0;
            }
            iso->TransferBufferLength = m_ulTransferBufferBytes;
            iso->NumberOfPackets = m_ulPacketsPerTransfer;
            context->Bytes = m_ulTransferBufferBytes;
            status = SendTransfer(device, context);
        }
    }
    KeReleaseSpinLock(&m_SubmitSpinLock, irql);
    return status;
}

NTSTATUS CUSBStream10Capture::TransferComplete(PDEVICE_OBJECT, PIRP Irp,
                                               PUSB_TRANSFER_CONTEXT Context) {
    const NTSTATUS status = Irp->IoStatus.Status;
    if (GetStreamState() == USB_STREAM_STATE_RUNNING) {
        if (status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE) {
            m_bDeviceGone = TRUE;
        }
        if (NT_SUCCESS(status)) {
            CaptureData(Context);
            const USBD_STATUS urbStatus = Context->Urb->UrbIsochronousTransfer.Hdr.Status;
            RecycleTransfer(Context);
            if (USBD_ERROR(urbStatus)) {
                HandToThread(status, urbStatus, FALSE);
            } else if (InterlockedCompareExchange(&m_lWorkFlag, USB_STREAM_WORK_SUBMIT,
                                                  USB_STREAM_WORK_NONE) == USB_STREAM_WORK_NONE) {
                // Only 1 goes back to 0: a 2 another completion set meanwhile stays.
                InterlockedCompareExchange(&m_lWorkFlag, USB_STREAM_WORK_NONE,
                                           USB_STREAM_WORK_SUBMIT);
                SubmitNextTransfer();
            }
        } else {
            RecycleTransfer(Context);
            if (status != STATUS_CANCELLED) {
                HandToThread(status, Context->Urb->UrbIsochronousTransfer.Hdr.Status, FALSE);
            }
        }
    } else {
        if (NT_SUCCESS(status)) {
            CaptureData(Context);  // data that arrives while stopping still reaches the client
        }
        RecycleTransfer(Context);
    }
    TransferReturned();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

ULONG CUSBStream10Capture::NextNominalFrames() {
    const ULONG packetsPerSecond = m_ulPacketsPerMs * 1000;
    ULONG frames = m_ulSampleRate / packetsPerSecond;
    m_ulSilenceAccumulator += m_ulSampleRate % packetsPerSecond;
    if (m_ulSilenceAccumulator >= packetsPerSecond) {
        m_ulSilenceAccumulator -= packetsPerSecond;
        ++frames;
    }
    return frames;
}

VOID CUSBStream10Capture::CaptureData(PUSB_TRANSFER_CONTEXT Context) {
    KIRQL irql;
    KeAcquireSpinLock(&m_CaptureSpinLock, &irql);
    struct _URB_ISOCH_TRANSFER* iso = &Context->Urb->UrbIsochronousTransfer;
    const ULONG maxPacket = m_ulMaxPacketBytes;
    const ULONG blockAlign = m_ulBlockAlign;
    const ULONG ringBytes = m_ulRingBytes;
    const BOOLEAN class2 = (m_ulCaptureOptions & USB_CAPTURE_CLASS2) != 0;
    const ULONG packets = iso->NumberOfPackets <= m_ulPacketsPerTransfer ? iso->NumberOfPackets : 0;
    for (ULONG k = 0; k < packets; ++k) {
        USBD_ISO_PACKET_DESCRIPTOR& packet = iso->IsoPacket[k];
        const ULONG offset = k * maxPacket;  // where this stream put the packet
        const ULONG nominal = NextNominalFrames() * blockAlign;
        ULONG length = packet.Length;
        if (length == 0 && !USBD_ERROR(packet.Status)) {
            length = (m_ulCaptureOptions & USB_CAPTURE_FIXED_SILENCE) != 0 ? maxPacket : nominal;
            if (length > maxPacket) {
                length = maxPacket;
            }
            RtlZeroMemory(Context->Buffer + offset, length);
        }
        if (length > maxPacket) {
            length = maxPacket;  // never past the packet's share of the buffer
        }
        if (!class2 && (length & 1) != 0) {
            DPF(DPF_LEVEL_ERROR, "IsoPacket[Idx].Length = %d\n", LONG(length));
        }
        // Into the ring at the write offset, wrapping at its end.
        const ULONG first =
            length <= ringBytes - m_ulRingWrite ? length : ringBytes - m_ulRingWrite;
        RtlCopyMemory(m_pRingBuffer + m_ulRingWrite, Context->Buffer + offset, first);
        RtlCopyMemory(m_pRingBuffer, Context->Buffer + offset + first, length - first);
        m_ulRingWrite = (m_ulRingWrite + length) % ringBytes;
    }

    ULONG available = (m_ulRingWrite + ringBytes - m_ulRingRead) % ringBytes;
    if (available % blockAlign != 0) {
        if (!class2) {
            DPF(DPF_LEVEL_ERROR, "CaptureDataLen = %d\n", LONG(available));
        }
        available -= available % blockAlign;  // the partial frame waits for the next transfer
    }
    if (available > 0) {
        PUCHAR data = m_pRingBuffer + m_ulRingRead;
        if (m_ulRingRead + available > ringBytes) {
            // Linearised into the transfer buffer: never more than it holds; the rest stays.
            if (available > Context->Bytes) {
                DPF(DPF_LEVEL_ERROR, "CaptureDataLen(%d) > TransferLen(%d)\n", LONG(available),
                    LONG(Context->Bytes));
                available = Context->Bytes - Context->Bytes % blockAlign;
            }
            if (m_ulRingRead + available > ringBytes) {
                const ULONG first = ringBytes - m_ulRingRead;
                RtlCopyMemory(Context->Buffer, m_pRingBuffer + m_ulRingRead, first);
                RtlCopyMemory(Context->Buffer + first, m_pRingBuffer, available - first);
                data = Context->Buffer;
            }
        }
        ProcessBuffer(data, available);
        StreamNotification captured = {};
        captured.Client = m_pRunningClient;
        captured.Code = USB_STREAM_NOTIFY_CAPTURED;
        captured.Buffer = data;
        captured.Bytes = available;
        if (m_pStreamCallback != NULL) {
            ExNotifyCallback(m_pStreamCallback, &captured, NULL);
        }
        NotifyValues(m_pRunningClient, USB_STREAM_NOTIFY_BYTES_DONE, available, 0);
        m_ulRingRead = (m_ulRingRead + available) % ringBytes;
    }
    KeReleaseSpinLock(&m_CaptureSpinLock, irql);
}
