// usbstream10render.cpp - CUSBStream10Render, the class 1.0 render stream: Open with the
// transfer geometry, the alternate setting with the endpoint's sampling frequency, and the
// isochronous OUT transfers.
//
// Geometry: p packets a millisecond (1 at full speed, 8 >> (bInterval - 1) at high speed), s = p x
// 1000 packets a second, N = rate / s nominal frames a packet. The rate accumulator A adds d = R -
// s x N each packet and moves whole frames into the packet once it reaches s, so at 44.1 kHz full
// speed every tenth packet carries 45 frames and the other nine 44. R follows the feedback
// endpoint within 1000 Hz of the nominal rate, so every packet's share of the transfer buffer
// holds floor((nominal + 1000) / s) + 1 frames; no packet is made longer, nor longer than the
// data pipe's MaximumPacketSize, whatever R is.
#include "usbstream.h"

#include "memory.h"

namespace {
constexpr ULONG kRingMsDivisor = 25;  // ring buffer: a 25th of a second (40 ms)
}  // namespace

#pragma code_seg("PAGE")
CUSBStream10Render::CUSBStream10Render(PUNKNOWN UnknownOuter, ULONG InterfaceNumber,
                                       ULONG TerminalNodeId)
    : CUSBStream(UnknownOuter, InterfaceNumber, TerminalNodeId),
      m_ulRenderOptions(USB_RENDER_DEFAULT_OPTIONS),
      m_ulPacketsPerSecond(0),
      m_ulCurrentRate(0),
      m_lRateAccumulator(0),
      m_ulPacketRoomFrames(0),
      m_ulFoldFactor(1),
      m_ulModeValue(0) {
    PAGED_CODE();
    m_ulMsPerTransfer = USB_STREAM_MS_PER_TRANSFER;
    KeInitializeSpinLock(&m_FeedbackSpinLock);
    RtlZeroMemory(const_cast<PUSB_TRANSFER_CONTEXT*>(m_FeedbackInFlight),
                  sizeof(m_FeedbackInFlight));
    RtlZeroMemory(m_FeedbackIdle, sizeof(m_FeedbackIdle));
}

// A stream its clients left open: its feedback contexts go before the base frees the rest.
CUSBStream10Render::~CUSBStream10Render() {
    PAGED_CODE();
    if (m_bListsCreated) {
        InterlockedExchange(&m_StreamState, USB_STREAM_STATE_OPEN);
        KeWaitForSingleObject(&m_AllBackEvent, Executive, KernelMode, FALSE, NULL);
        FreeTransfers();
    }
}

VOID CUSBStream10Render::ReadModeValue() {
    PAGED_CODE();
    if ((m_ulRenderOptions & USB_RENDER_MODE_GATE) != 0) {
        m_ulModeValue = m_pOwner != NULL ? m_pOwner->GetModeValue() : 0;
    }
}

BOOLEAN CUSBStream10Render::AcceptsFormat(const WAVEFORMATEX* Format) const {
    PAGED_CODE();
    if ((m_ulRenderOptions & USB_RENDER_FOLD) == 0) {
        return TRUE;
    }
    // The fold keeps channels 0 and 1 of whole 16-, 24- or 32-bit frames: C / 2 must be whole.
    const ULONG bits = Format->wBitsPerSample;
    return Format->nChannels >= 2 && Format->nChannels % 2 == 0 &&
           (bits == 16 || bits == 24 || bits == 32) &&
           Format->nBlockAlign == Format->nChannels * (bits / 8);
}

NTSTATUS CUSBStream10Render::CreateContexts() {
    PAGED_CODE();
    for (ULONG i = 0; i < USB_STREAM_TRANSFER_SLOTS; ++i) {
        m_InFlight[i] = NULL;
        m_FeedbackInFlight[i] = NULL;
        PUSB_TRANSFER_CONTEXT context = NULL;
        NTSTATUS status = AllocateTransferContext(&context);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        context->Index = i;
        m_Idle[i] = context;
        if ((m_ulRenderOptions & USB_RENDER_FEEDBACK_POOL) != 0) {
            status = AllocateTransferContext(&context);
            if (!NT_SUCCESS(status)) {
                return status;
            }
            context->Index = i;
            m_FeedbackIdle[i] = context;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUSBStream10Render::FreeTransfers() {
    PAGED_CODE();
    CUSBStream::FreeTransfers();
    KIRQL irql;
    for (ULONG i = 0; i < USB_STREAM_TRANSFER_SLOTS; ++i) {
        KeAcquireSpinLock(&m_FeedbackSpinLock, &irql);
        PUSB_TRANSFER_CONTEXT context = m_FeedbackIdle[i];
        m_FeedbackIdle[i] = NULL;
        m_FeedbackInFlight[i] = NULL;
        KeReleaseSpinLock(&m_FeedbackSpinLock, irql);
        if (context != NULL) {
            FreeTransferContext(context);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUSBStream10Render::Open(PUSB_STREAM_CLIENT Client, PULONG CurrentFrame) {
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
    const ULONG inFlight = Client->TransfersInFlight;
    if (ms < USB_STREAM_MIN_MS_PER_TRANSFER || ms > USB_STREAM_MAX_MS_PER_TRANSFER ||
        inFlight < USB_STREAM_MIN_TRANSFERS_IN_FLIGHT ||
        inFlight > USB_STREAM_MAX_TRANSFERS_IN_FLIGHT) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG rate = format.Format.nSamplesPerSec;
    const ULONG blockAlign = format.Format.nBlockAlign;
    if (rate == 0 || blockAlign == 0 || !AcceptsFormat(&format.Format)) {
        return STATUS_INVALID_PARAMETER;
    }
    // A data endpoint whose interval gives no whole packet count is refused here, before any
    // geometry divides by it.
    const ULONG packetsPerMs = GetPacketsPerMs(alternate);
    if (packetsPerMs == 0) {
        DPF(DPF_LEVEL_ERROR, "CUSBStream10Render::Open no usable data endpoint on setting %u\n",
            ULONG(alternate));
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }

    // Sizes in 64 bits; every one must fit the 32-bit fields that carry it. Each packet has room
    // for the most frames a rate the feedback may report (nominal + 1000 Hz) makes, plus one.
    const ULONGLONG packets = ULONGLONG(packetsPerMs) * ms;
    const ULONGLONG packetsPerSecond = ULONGLONG(packetsPerMs) * 1000;
    const ULONGLONG roomFrames = (ULONGLONG(rate) + USB_FEEDBACK_WINDOW_HZ) / packetsPerSecond + 1;
    const ULONGLONG bufferBytes = roomFrames * blockAlign * packets;
    const ULONGLONG urbBytes = GET_ISO_URB_SIZE(packets);
    ULONGLONG ringBytes = format.Format.nAvgBytesPerSec / kRingMsDivisor;
    if (ringBytes % blockAlign != 0) {
        ringBytes += blockAlign - ringBytes % blockAlign;
    }
    if (ringBytes == 0) {
        ringBytes = blockAlign;
    }
    if (bufferBytes > MAXULONG || urbBytes > MAXUSHORT || ringBytes > MAXULONG) {
        return STATUS_INVALID_PARAMETER;
    }

    if (InterlockedCompareExchange(&m_StreamState, USB_STREAM_STATE_OPEN,
                                   USB_STREAM_STATE_CLOSED) != USB_STREAM_STATE_CLOSED) {
        return STATUS_INSUFFICIENT_RESOURCES;  // already open: left as it was
    }
    m_ulPacketsPerMs = packetsPerMs;
    m_ulMsPerTransfer = ms;
    m_ulTransfersInFlight = inFlight;
    m_ulPacketsPerTransfer = ULONG(packets);
    m_ulPacketsPerSecond = packetsPerMs * 1000;
    m_ulSamplesPerPacket = rate / m_ulPacketsPerSecond;
    m_ulPacketRoomFrames = ULONG(roomFrames);
    if ((m_ulRenderOptions & (USB_RENDER_FOLD | USB_RENDER_DIVIDE_ONLY)) != 0) {
        m_ulFoldFactor =
            (m_ulRenderOptions & USB_RENDER_FOLD) != 0 ? format.Format.nChannels / 2 : 1;
    } else {
        m_ulFoldFactor = 1;
    }
    m_ulCurrentRate = rate;
    m_ulBlockAlign = blockAlign;
    m_ulTransferBufferBytes = ULONG(bufferBytes);
    m_ulUrbBytes = ULONG(urbBytes);
    m_ulRingBytes = ULONG(ringBytes);

    PVOID device = NULL;
    status = m_pOwner != NULL ? m_pOwner->QueryInterface(IID_IUSBDevice, &device)
                              : STATUS_INVALID_DEVICE_STATE;
    IF_FAILED_JUMP(status, Failed, "CUSBStream10Render::Open IUSBDevice");
    m_pUsbDevice = static_cast<PUSBDEVICE>(device);

    status = CreateLookasideLists(m_ulUrbBytes, m_ulTransferBufferBytes);
    IF_FAILED_JUMP(status, Failed, "CUSBStream10Render::Open lookaside lists");
    status = CreateContexts();
    IF_FAILED_JUMP(status, Failed, "CUSBStream10Render::Open transfer contexts");
    m_pRingBuffer =
        static_cast<PUCHAR>(AllocateZeroedPool(m_ulRingBytes, NonPagedPoolNx, m_ulRingTag));
    if (m_pRingBuffer == NULL) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        goto Failed;
    }
    status = PrepareClock(rate);
    IF_FAILED_JUMP(status, Failed, "CUSBStream10Render::Open clock");
    status = SelectAlternateSetting(alternate, Client);
    IF_FAILED_JUMP(status, Failed, "CUSBStream10Render::Open SelectAlternateSetting");

    m_lRateAccumulator = 0;
    ReadModeValue();
    m_ulRingRead = 0;
    m_ulRingWrite = 0;
    m_lOutstanding = 0;
    *CurrentFrame = QueryCurrentFrame();
    return STATUS_SUCCESS;

Failed:
    return AbandonOpen(status);
}

NTSTATUS CUSBStream10Render::SelectAlternateSetting(UCHAR AlternateSetting,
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
    PUSBD_PIPE_INFORMATION pipe = DataPipe();
    if (Client != NULL && pipe != NULL) {
        // The device may stall it (a fixed-rate endpoint); the stream runs at the format's rate
        // all the same.
        SetEndpointRate(device, pipe->EndpointAddress, Client->Format.Format.nSamplesPerSec);
    }
    CountActiveStream(device, AlternateSetting);
    device->Release();
    return STATUS_SUCCESS;
}
#pragma code_seg()

// Non-paged from here: transfers are built at DISPATCH_LEVEL under the submission spin lock.
ULONG CUSBStream10Render::BuildTransfer(PUSB_TRANSFER_CONTEXT Context) {
    // Read once: the feedback completions may move it.
    const ULONG rate =
        ULONG(InterlockedCompareExchange(reinterpret_cast<LONG volatile*>(&m_ulCurrentRate), 0, 0));
    const LONG packetsPerSecond = LONG(m_ulPacketsPerSecond);
    const LONG nominal = LONG(m_ulSamplesPerPacket);
    const LONG remainder = LONG(LONGLONG(rate) - LONGLONG(packetsPerSecond) * nominal);
    const ULONG packets = m_ulPacketsPerTransfer;

    PUSBD_PIPE_INFORMATION pipe = DataPipe();
    struct _URB_ISOCH_TRANSFER* iso = BeginIsochTransfer(
        Context, m_ulUrbBytes, pipe,
        USBD_TRANSFER_DIRECTION_OUT | (m_bExplicitFrames ? 0 : USBD_START_ISO_TRANSFER_ASAP));

    // No packet longer than its share of the buffer, nor than the pipe takes (the device's frames
    // are the client's divided by the fold factor).
    ULONG capFrames = m_ulPacketRoomFrames;
    if (pipe != NULL && pipe->MaximumPacketSize != 0) {
        const ULONG pipeFrames =
            ULONG((ULONGLONG(pipe->MaximumPacketSize) * m_ulFoldFactor) / m_ulBlockAlign);
        if (pipeFrames < capFrames) {
            capFrames = pipeFrames;
        }
    }
    ULONG offset = 0;
    for (ULONG k = 0; k < packets; ++k) {
        m_lRateAccumulator += remainder;
        const LONG carry = m_lRateAccumulator / packetsPerSecond;
        m_lRateAccumulator %= packetsPerSecond;
        LONG frames = nominal + carry;
        if (frames < 0) {
            frames = 0;
        } else if (ULONG(frames) > capFrames) {
            frames = LONG(capFrames);
        }
        const ULONG length = ULONG(frames) * m_ulBlockAlign;
        iso->IsoPacket[k].Offset = offset;
        iso->IsoPacket[k].Length = length;
        offset += length;
    }
    iso->TransferBufferLength = offset;
    iso->NumberOfPackets = packets;
    return offset;
}

NTSTATUS CUSBStream10Render::SubmitNextTransfer() {
    KIRQL irql;
    KeAcquireSpinLock(&m_SubmitSpinLock, &irql);
    PUSBDEVICE device = m_pUsbDevice;  // held from Open to Close
    NTSTATUS status = STATUS_SUCCESS;
    if (device == NULL) {
        status = STATUS_INVALID_DEVICE_STATE;
    } else if (!m_bDeviceGone && GetStreamState() == USB_STREAM_STATE_RUNNING) {
        // The feedback transfer goes first; only a device that is gone stops the data.
        const NTSTATUS feedback = SubmitFeedbackUrb(device);
        if (feedback == STATUS_DEVICE_NOT_CONNECTED || feedback == STATUS_NO_SUCH_DEVICE) {
            KeReleaseSpinLock(&m_SubmitSpinLock, irql);
            return feedback;
        }
        PUSB_TRANSFER_CONTEXT context = GetFreeTransfer();
        if (context == NULL) {
            status = STATUS_BUFFER_TOO_SMALL;
        } else {
            const ULONG bytes = BuildTransfer(context);
            RtlZeroMemory(context->Buffer, bytes);
            StreamNotification fill = {};
            fill.Client = m_pRunningClient;
            fill.Code = USB_STREAM_NOTIFY_FILL;
            fill.Buffer = context->Buffer;
            fill.Bytes = bytes;
            if (m_pStreamCallback != NULL) {
                ExNotifyCallback(m_pStreamCallback, &fill, NULL);
            }
            // The stream's own buffer and count, whatever a receiver left in the record. The
            // mode-gated class processes only while the owner's mode value is nonzero.
            if ((m_ulRenderOptions & USB_RENDER_MODE_GATE) == 0 || m_ulModeValue != 0) {
                ProcessBuffer(context->Buffer, bytes);
            }
            context->Bytes = bytes;
            if ((m_ulRenderOptions & USB_RENDER_FOLD) != 0) {
                FoldTransfer(context, bytes);
            }
            if (m_ulFoldFactor > 1) {
                DivideTransfer(context);
            }
            status = SendTransfer(device, context);
        }
    }
    KeReleaseSpinLock(&m_SubmitSpinLock, irql);
    return status;
}

NTSTATUS CUSBStream10Render::SendStartUrb() {
    KIRQL irql;
    KeAcquireSpinLock(&m_SubmitSpinLock, &irql);
    PUSBDEVICE device = m_pUsbDevice;
    NTSTATUS status = device != NULL ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
    for (ULONG i = 0; i < m_ulTransfersInFlight && NT_SUCCESS(status); ++i) {
        PUSB_TRANSFER_CONTEXT context = GetFreeTransfer();
        if (context == NULL) {
            status = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        context->Bytes = BuildTransfer(context);
        RtlZeroMemory(context->Buffer, context->Bytes);
        status = SendTransfer(device, context);
        if (!NT_SUCCESS(status)) {
            DPF(DPF_LEVEL_ERROR, "%s Idx = %d Call USBD failed ntStatus = 0x%08x\n",
                "CUSBStream10Render::SendStartUrb", LONG(i), ULONG(status));
        }
    }
    KeReleaseSpinLock(&m_SubmitSpinLock, irql);
    return status;
}

NTSTATUS CUSBStream10Render::TransferComplete(PDEVICE_OBJECT, PIRP Irp,
                                              PUSB_TRANSFER_CONTEXT Context) {
    const NTSTATUS status = Irp->IoStatus.Status;
    if (GetStreamState() == USB_STREAM_STATE_RUNNING) {
        if (status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE) {
            m_bDeviceGone = TRUE;
        }
        // The client's byte count: the fold sent 1/h of it.
        NotifyValues(m_pRunningClient, USB_STREAM_NOTIFY_BYTES_DONE,
                     Context->Bytes * m_ulFoldFactor, 0);
        if (status == STATUS_CANCELLED) {
            RecycleTransfer(Context);
        } else {
            struct _URB_ISOCH_TRANSFER* iso = &Context->Urb->UrbIsochronousTransfer;
            if ((m_ulRenderOptions & USB_RENDER_IGNORE_PACKET_STATUS) == 0) {
                for (ULONG k = 0; k < iso->NumberOfPackets; ++k) {
                    if (USBD_ERROR(iso->IsoPacket[k].Status)) {
                        iso->Hdr.Status = iso->IsoPacket[k].Status;
                        break;
                    }
                }
            }
            const USBD_STATUS urbStatus = iso->Hdr.Status;
            RecycleTransfer(Context);
            if (!NT_SUCCESS(status) || USBD_ERROR(urbStatus)) {
                // The fold classes print nothing.
                HandToThread(status, urbStatus, (m_ulRenderOptions & USB_RENDER_FOLD) == 0);
            } else if (InterlockedCompareExchange(&m_lWorkFlag, USB_STREAM_WORK_SUBMIT,
                                                  USB_STREAM_WORK_NONE) == USB_STREAM_WORK_NONE) {
                // Claimed; released before submitting, so a completion on another processor
                // meanwhile does its own resubmission. Only 1 goes back to 0: a 2 that a failing
                // completion set stays for the thread.
                InterlockedCompareExchange(&m_lWorkFlag, USB_STREAM_WORK_NONE,
                                           USB_STREAM_WORK_SUBMIT);
                SubmitNextTransfer();
            }
        }
    } else {
        NotifyValues(m_pRunningClient, USB_STREAM_NOTIFY_BYTES_DONE,
                     Context->Bytes * m_ulFoldFactor, 0);
        RecycleTransfer(Context);
    }
    TransferReturned();
    return STATUS_MORE_PROCESSING_REQUIRED;
}
