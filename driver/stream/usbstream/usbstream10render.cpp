// usbstream10render.cpp - CUSBStream10Render, the class 1.0 render stream: Open with the
// transfer geometry, the alternate setting with the endpoint's sampling frequency, and the
// isochronous OUT transfers.
//
// Geometry: p packets a millisecond (1 at full speed, 8 >> (bInterval - 1) at high speed), s = p x
// 1000 packets a second, N = rate / s nominal frames a packet. The rate accumulator A adds d = R -
// s x N each packet and moves whole frames into the packet once it reaches s, so at 44.1 kHz full
// speed every tenth packet carries 45 frames and the other nine 44. Every packet's share of the
// transfer buffer holds N + 1 frames, and no packet is made longer, whatever R is.
#include "usbstream.h"

#include "memory.h"

namespace {
constexpr UCHAR kSetCur = 0x01;
constexpr USHORT kSamplingFrequencyControl = 0x0100;  // wValue: control selector 1 << 8
constexpr ULONG kSamplingFrequencyBytes = 3;
constexpr ULONG kRingMsDivisor = 25;  // ring buffer: a 25th of a second (40 ms)
}  // namespace

#pragma code_seg("PAGE")
CUSBStream10Render::CUSBStream10Render(PUNKNOWN UnknownOuter, ULONG InterfaceNumber,
                                       ULONG TerminalNodeId)
    : CUSBStream(UnknownOuter, InterfaceNumber, TerminalNodeId),
      m_ulPacketsPerSecond(0),
      m_ulCurrentRate(0),
      m_lRateAccumulator(0),
      m_ulPacketRoomFrames(0) {
    PAGED_CODE();
    m_ulMsPerTransfer = USB_STREAM_MS_PER_TRANSFER;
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
    if (rate == 0 || blockAlign == 0) {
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

    // Sizes in 64 bits; every one must fit the 32-bit fields that carry it.
    const ULONGLONG packets = ULONGLONG(packetsPerMs) * ms;
    const ULONGLONG framesPerMs = rate / 1000;
    const ULONGLONG bufferBytes =
        (framesPerMs - framesPerMs % packetsPerMs + packetsPerMs) * blockAlign * ms;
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
    m_ulPacketRoomFrames = m_ulSamplesPerPacket + 1;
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
    for (ULONG i = 0; i < USB_STREAM_TRANSFER_SLOTS; ++i) {
        m_InFlight[i] = NULL;
        PUSB_TRANSFER_CONTEXT context = NULL;
        status = AllocateTransferContext(&context);
        IF_FAILED_JUMP(status, Failed, "CUSBStream10Render::Open transfer context");
        context->Index = i;
        m_Idle[i] = context;
    }
    m_pRingBuffer = static_cast<PUCHAR>(
        AllocateZeroedPool(m_ulRingBytes, NonPagedPoolNx, POOL_TAG_USB_STREAM10_RING));
    if (m_pRingBuffer == NULL) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        goto Failed;
    }
    status = SelectAlternateSetting(alternate, Client);
    IF_FAILED_JUMP(status, Failed, "CUSBStream10Render::Open SelectAlternateSetting");

    m_lRateAccumulator = 0;
    m_ulRingRead = 0;
    m_ulRingWrite = 0;
    m_lOutstanding = 0;
    *CurrentFrame = QueryCurrentFrame();
    return STATUS_SUCCESS;

Failed:
    if (m_bListsCreated) {
        FreeTransfers();
        DeleteLookasideLists();
    }
    FreeOpenResources();
    InterlockedExchange(&m_StreamState, USB_STREAM_STATE_CLOSED);
    return status;
}

NTSTATUS CUSBStream10Render::SelectAlternateSetting(UCHAR AlternateSetting,
                                                    PUSB_STREAM_CLIENT Client) {
    PAGED_CODE();
    PUSBDEVICE device = QueryUsbDevice();
    if (device == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = SelectInterface(device, AlternateSetting);
    if (status == STATUS_INSUFFICIENT_RESOURCES && AlternateSetting != 0) {
        CountActiveStream(device, 0);  // the fallback left the interface at zero bandwidth
    }
    if (!NT_SUCCESS(status)) {
        device->Release();
        return status;
    }
    PUSBD_PIPE_INFORMATION pipe = DataPipe();
    if (Client != NULL && pipe != NULL) {
        // SET_CUR of the endpoint's sampling frequency: 3 bytes, little-endian. The device may
        // stall it (a fixed-rate endpoint); the stream runs at the format's rate all the same.
        UCHAR rate[kSamplingFrequencyBytes] = {UCHAR(Client->Format.Format.nSamplesPerSec),
                                               UCHAR(Client->Format.Format.nSamplesPerSec >> 8),
                                               UCHAR(Client->Format.Format.nSamplesPerSec >> 16)};
        struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST request = {};
        UsbBuildVendorRequest(reinterpret_cast<PURB>(&request), URB_FUNCTION_CLASS_ENDPOINT,
                              sizeof(request), USBD_TRANSFER_DIRECTION_OUT, 0, kSetCur,
                              kSamplingFrequencyControl, pipe->EndpointAddress, rate, NULL,
                              kSamplingFrequencyBytes, NULL);
        NTSTATUS rateStatus = device->SubmitUrbSync(reinterpret_cast<PURB>(&request));
        if (!NT_SUCCESS(rateStatus)) {
            DPF(DPF_LEVEL_INFO, "CUSBStream10Render: rate %u refused, ntStatus = 0x%08x\n",
                Client->Format.Format.nSamplesPerSec, ULONG(rateStatus));
        }
    }
    CountActiveStream(device, AlternateSetting);
    device->Release();
    return STATUS_SUCCESS;
}
#pragma code_seg()

// Non-paged from here: transfers are built at DISPATCH_LEVEL under the submission spin lock.
ULONG CUSBStream10Render::BuildTransfer(PUSB_TRANSFER_CONTEXT Context) {
    const ULONG rate = m_ulCurrentRate;  // read once: the feedback endpoint may move it
    const LONG packetsPerSecond = LONG(m_ulPacketsPerSecond);
    const LONG nominal = LONG(m_ulSamplesPerPacket);
    const LONG remainder = LONG(LONGLONG(rate) - LONGLONG(packetsPerSecond) * nominal);
    const ULONG packets = m_ulPacketsPerTransfer;

    PURB urb = Context->Urb;
    RtlZeroMemory(urb, m_ulUrbBytes);
    struct _URB_ISOCH_TRANSFER* iso = &urb->UrbIsochronousTransfer;
    iso->Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso->Hdr.Length = USHORT(m_ulUrbBytes);
    PUSBD_PIPE_INFORMATION pipe = DataPipe();
    iso->PipeHandle = pipe != NULL ? pipe->PipeHandle : NULL;
    iso->TransferFlags =
        USBD_TRANSFER_DIRECTION_OUT | (m_bExplicitFrames ? 0 : USBD_START_ISO_TRANSFER_ASAP);
    iso->TransferBuffer = Context->Buffer;

    ULONG offset = 0;
    for (ULONG k = 0; k < packets; ++k) {
        m_lRateAccumulator += remainder;
        const LONG carry = m_lRateAccumulator / packetsPerSecond;
        m_lRateAccumulator %= packetsPerSecond;
        LONG frames = nominal + carry;
        if (frames < 0) {
            frames = 0;
        } else if (ULONG(frames) > m_ulPacketRoomFrames) {
            frames = LONG(m_ulPacketRoomFrames);  // the packet's share of the buffer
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

NTSTATUS CUSBStream10Render::SendTransfer(PUSBDEVICE Device, PUSB_TRANSFER_CONTEXT Context) {
    struct _URB_ISOCH_TRANSFER* iso = &Context->Urb->UrbIsochronousTransfer;
    if (!m_bExplicitFrames) {
        iso->StartFrame = 0;  // USBD_START_ISO_TRANSFER_ASAP decides
    } else {
        // The first transfers after Run start no earlier than the current frame + 10.
        if (m_lPriming > 0) {
            ResyncFrameNumber();
            --m_lPriming;
        }
        iso->StartFrame = m_ulNextStartFrame;
        m_ulNextStartFrame += m_ulMsPerTransfer;
    }
    PIRP irp = Context->Irp;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = Context->Urb;
    IoSetCompletionRoutine(irp, IsoCompletionRoutine, Context, TRUE, TRUE, TRUE);
    TransferSent();
    return Device->CallLowerDriver(irp);
}

NTSTATUS CUSBStream10Render::SubmitNextTransfer() {
    KIRQL irql;
    KeAcquireSpinLock(&m_SubmitSpinLock, &irql);
    PUSBDEVICE device = m_pUsbDevice;  // held from Open to Close
    NTSTATUS status = STATUS_SUCCESS;
    if (device == NULL) {
        status = STATUS_INVALID_DEVICE_STATE;
    } else if (!m_bDeviceGone && GetStreamState() == USB_STREAM_STATE_RUNNING) {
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
            // The stream's own buffer and count, whatever a receiver left in the record.
            ProcessBuffer(context->Buffer, bytes);
            context->Bytes = bytes;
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
        NotifyValues(m_pRunningClient, USB_STREAM_NOTIFY_BYTES_DONE, Context->Bytes, 0);
        if (status == STATUS_CANCELLED) {
            RecycleTransfer(Context);
        } else {
            struct _URB_ISOCH_TRANSFER* iso = &Context->Urb->UrbIsochronousTransfer;
            for (ULONG k = 0; k < iso->NumberOfPackets; ++k) {
                if (USBD_ERROR(iso->IsoPacket[k].Status)) {
                    iso->Hdr.Status = iso->IsoPacket[k].Status;
                    break;
                }
            }
            const USBD_STATUS urbStatus = iso->Hdr.Status;
            RecycleTransfer(Context);
            if (!NT_SUCCESS(status) || USBD_ERROR(urbStatus)) {
                HandToThread(status, urbStatus);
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
        NotifyValues(m_pRunningClient, USB_STREAM_NOTIFY_BYTES_DONE, Context->Bytes, 0);
        RecycleTransfer(Context);
    }
    TransferReturned();
    return STATUS_MORE_PROCESSING_REQUIRED;
}
