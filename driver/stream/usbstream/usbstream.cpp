// usbstream.cpp - CUSBStream: construction, interfaces, Init, the format list, the device
// queries, notifications, content forwarding and destruction.
#include "usbstream.h"

#include <drmk.h>
#include <ntstrsafe.h>

#include "memory.h"

namespace {
// Sets up and tears down a USB audio stream and answers questions about its formats, packet rate,
// bus frame and data pipe. The constructor only puts the members into an idle state; Init makes
// the callback object, the worker thread and the limiter, and the destructor stops the thread and
// the transfers before it frees the rest. AddFormat pairs a format with an alternate setting, and
// FindAlternateSetting searches those pairs. QueryUsbDevice hands out a device reference that its
// caller must release, and DataPipe yields the pipe that abort requests and content forwarding
// name.
constexpr ULONG kStreamCallbackNameChars = 98;
constexpr UCHAR kAudioInterfaceClass = 1;
constexpr UCHAR kAudioStreamingSubclass = 2;
// In an endpoint's bmAttributes, bits 0 and 1 hold the transfer type and, for isochronous
// endpoints, bits 4 and 5 the usage. 0x05 is therefore an isochronous data endpoint and 0x11 an
// isochronous feedback endpoint.
constexpr UCHAR kEndpointTypeMask = 0x03;
constexpr UCHAR kEndpointTypeIsochronous = 0x01;
constexpr UCHAR kEndpointUsageMask = 0x30;  // 0: data endpoint
}  // namespace

#pragma code_seg("PAGE")
// Nothing here can fail, and the pointers start as NULL so that the destructor can tell what was
// made, even if Init was not called or failed.
CUSBStream::CUSBStream(PUNKNOWN UnknownOuter, ULONG InterfaceNumber, ULONG TerminalNodeId)
    : CStreamEngine(UnknownOuter, InterfaceNumber),
      m_ulTerminalNodeId(TerminalNodeId),
      m_pOwner(NULL),
      m_pUsbDevice(NULL),
      m_StreamState(USB_STREAM_STATE_CLOSED),
      m_bDeviceGone(FALSE),
      m_ulPacketsPerMs(0),
      m_ulMsPerTransfer(0),
      m_ulTransfersInFlight(USB_STREAM_TRANSFERS_IN_FLIGHT),
      m_ulSamplesPerPacket(0),
      m_ulPacketsPerTransfer(0),
      m_ulTransferBufferBytes(0),
      m_ulUrbBytes(0),
      m_ulBlockAlign(0),
      m_pSelectedInterface(NULL),
      m_ucDataPipe(0),
      m_ucFeedbackPipe(0),
      m_bActiveStreamCounted(FALSE),
      m_ulNextStartFrame(0),
      m_bExplicitFrames(0),
      m_pRingBuffer(NULL),
      m_ulRingTag(POOL_TAG_USB_STREAM10_RING),
      m_ulRingBytes(0),
      m_ulRingRead(0),
      m_ulRingWrite(0),
      m_lOutstanding(0),
      m_lSubmitted(0),
      m_lWorkFlag(USB_STREAM_WORK_NONE),
      m_bListsCreated(FALSE),
      m_lPriming(0),
      m_pRunningClient(NULL),
      m_pAcquiredClient(NULL),
      m_pStreamCallback(NULL),
      m_pLimiter(NULL),
      m_pThread(NULL) {
    PAGED_CODE();
    m_FormatList.Init();
    KeInitializeSpinLock(&m_SubmitSpinLock);
    KeInitializeSpinLock(&m_SlotSpinLock);
    RtlZeroMemory(const_cast<PUSB_TRANSFER_CONTEXT*>(m_InFlight), sizeof(m_InFlight));
    RtlZeroMemory(m_Idle, sizeof(m_Idle));
    // Starts signalled because nothing is in flight yet; a wait for the transfers to come back
    // then returns at once on a stream that has submitted none.
    KeInitializeEvent(&m_AllBackEvent, NotificationEvent, TRUE);
    // The two exit events are notification events and stay set, so a wait that begins after the
    // signal still succeeds. The work event resets itself after releasing one wait.
    KeInitializeEvent(&m_ExitEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_ThreadExitedEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_WorkEvent, SynchronizationEvent, FALSE);
}

CUSBStream::~CUSBStream() {
    PAGED_CODE();
    PVOID item;
    // The list holds bare pointers to nodes that AddFormat allocated, so each one is freed here
    // with the same tag.
    while (m_FormatList.PopFront(&item)) {
        ExFreePoolWithTag(item, POOL_TAG_USB_STREAM);
    }
    // The thread was started with this object as its context, so it must be gone before the
    // transfers, the callback object and the limiter are released.
    if (m_pThread != NULL) {
        KeSetEvent(&m_ExitEvent, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(&m_ThreadExitedEvent, Executive, KernelMode, FALSE, NULL);
        // The thread object is signalled once the thread has left its routine.
        KeWaitForSingleObject(m_pThread, Executive, KernelMode, FALSE, NULL);
        ObDereferenceObject(m_pThread);
        m_pThread = NULL;
    }
    // A stream its clients left open: nothing is in flight once the all-back event is set.
    if (m_bListsCreated) {
        // Leaving the running state comes before the wait, since completions that kept
        // resubmitting would keep the all-back event from being set.
        InterlockedExchange(&m_StreamState, USB_STREAM_STATE_OPEN);
        KeWaitForSingleObject(&m_AllBackEvent, Executive, KernelMode, FALSE, NULL);
        FreeTransfers();
        // The lists go after the transfers, because a lookaside list may be deleted only when its
        // entries have been freed.
        DeleteLookasideLists();
    }
    FreeOpenResources();
    if (m_pStreamCallback != NULL) {
        ObDereferenceObject(m_pStreamCallback);
        m_pStreamCallback = NULL;
    }
    if (m_pLimiter != NULL) {
        m_pLimiter->FreeBuffers();
        m_pLimiter->~CPeakLimiter();
        ExFreePoolWithTag(m_pLimiter, POOL_TAG_USB_STREAM);
        m_pLimiter = NULL;
    }
}

ULONG CUSBStream::NonDelegatingRelease() {
    // The extra reference is a probe: with one reference left the count goes from 1 to 2, so 2
    // identifies the last release, while 3 or more means that others still hold the stream. It
    // also keeps the object alive during the wait. Without lists there are no transfers to wait
    // for.
    if (NonDelegatingAddRef() == 2 && m_bListsCreated) {
        // The caller's reference is the last one: completions stop resubmitting and come home.
        InterlockedExchange(&m_StreamState, USB_STREAM_STATE_OPEN);
        KeWaitForSingleObject(&m_AllBackEvent, Executive, KernelMode, FALSE, NULL);
    }
    // The first release takes back the probe and the second is the caller's own. The second may
    // delete the object, so no member may be touched after it.
    CUnknown::NonDelegatingRelease();
    return CUnknown::NonDelegatingRelease();
}

NTSTATUS CUSBStream::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    // IUnknown is answered through the IStreamEngine base, so that the cast is unambiguous and a
    // caller gets the same identity pointer each time.
    if (IsEqualGUID(InterfaceId, IID_IUnknown) || IsEqualGUID(InterfaceId, IID_IStreamEngine)) {
        *Interface = static_cast<IStreamEngine*>(this);
    } else if (IsEqualGUID(InterfaceId, IID_IUSBStream)) {
        *Interface = static_cast<IUSBStream*>(this);
    } else if (IsEqualGUID(InterfaceId, IID_IUSBStreamDrm)) {
        *Interface = static_cast<IUSBStreamDrm*>(this);
    } else {
        *Interface = NULL;
        return STATUS_INVALID_PARAMETER;
    }
    // The pointer handed out carries a reference, which the caller has to release.
    AddRef();
    return STATUS_SUCCESS;
}

// On failure the callback object is given up again at the Failed label and no thread is left
// running. A missing limiter is not a failure.
NTSTATUS CUSBStream::Init(ULONG Direction, PADAPTERCOMMON Owner, ULONG Period) {
    PAGED_CODE();
    NTSTATUS status = CStreamEngine::Init(Direction, Period);
    if (!NT_SUCCESS(status)) {
        return status;
    }

    WCHAR nameText[kStreamCallbackNameChars];
    UNICODE_STRING name;
    OBJECT_ATTRIBUTES attributes;
    HANDLE thread = NULL;
    // The object's address makes the name unique among live streams. The fixed text has 27
    // characters and a 64-bit pointer adds 16, so 43 and the terminator fit well into the 98.
    status = RtlStringCchPrintfW(nameText, kStreamCallbackNameChars,
                                 u"\\Callback\\CyclicControlAddr%p", this);
    IF_FAILED_JUMP(status, Failed, "CUSBStream::Init callback name");
    RtlInitUnicodeString(&name, nameText);
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_PERMANENT, NULL,
                               NULL);
    // The two TRUE arguments create the object if it does not exist and let more than one routine
    // register with it.
    status = ExCreateCallback(&m_pStreamCallback, &attributes, TRUE, TRUE);
    IF_FAILED_JUMP(status, Failed, "CUSBStream::Init ExCreateCallback");

    InitializeObjectAttributes(&attributes, NULL, OBJ_KERNEL_HANDLE, NULL, NULL);
    status = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, &attributes, NULL, NULL,
                                  StreamThreadStart, this);
    IF_FAILED_JUMP(status, Failed, "CUSBStream::Init PsCreateSystemThread");
    // The handle is exchanged for an object reference, which the destructor waits on and then
    // drops; the handle itself is closed once the priority is set.
    status = ObReferenceObjectByHandle(thread, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                       &m_pThread, NULL);
    if (!NT_SUCCESS(status)) {
        // Without the object the thread cannot be waited for: end it through its exit event.
        KeSetEvent(&m_ExitEvent, IO_NO_INCREMENT, FALSE);
        // The thread uses this object, so Init must not return a failure, after which the object
        // may be deleted, before the thread has reported its exit.
        KeWaitForSingleObject(&m_ThreadExitedEvent, Executive, KernelMode, FALSE, NULL);
        ZwClose(thread);
        m_pThread = NULL;
        goto Failed;
    }
    KeSetPriorityThread(static_cast<PKTHREAD>(m_pThread), USB_STREAM_THREAD_START_PRIORITY);
    KeSetPriorityThread(static_cast<PKTHREAD>(m_pThread), USB_STREAM_THREAD_PRIORITY);
    ZwClose(thread);

    m_pOwner = Owner;
    m_bDeviceGone = FALSE;

    // A stream without a limiter works all the same: every use skips it.
    if (void* memory =
            AllocateZeroedPool(sizeof(CPeakLimiter), NonPagedPoolNx, POOL_TAG_USB_STREAM)) {
        m_pLimiter = new (memory) CPeakLimiter();
        if (m_pLimiter->AllocateBuffers()) {
            // Set only when the buffers exist; unity gain and a ceiling of 1.0 are the starting
            // values.
            m_pLimiter->SetMode(0);
            m_pLimiter->SetGain(1.0f);
            m_pLimiter->SetCeiling(1.0f);
        }
    }
    return STATUS_SUCCESS;

Failed:
    if (m_pStreamCallback != NULL) {
        ObDereferenceObject(m_pStreamCallback);
        m_pStreamCallback = NULL;
    }
    return status;
}

// A format is kept in two lists, this one with its alternate setting and the base's without, and
// both must agree. The base's list is filled last, so undoing a failure only concerns the node
// made here.
NTSTATUS CUSBStream::AddFormat(const WAVEFORMATEXTENSIBLE* Format, UCHAR AlternateSetting) {
    PAGED_CODE();
    if (Format == NULL || !AcceptsFormat(&Format->Format)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* node = static_cast<PUSB_STREAM_FORMAT_NODE>(
        AllocateZeroedPool(sizeof(USB_STREAM_FORMAT_NODE), PagedPool, POOL_TAG_USB_STREAM));
    if (node == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    node->AlternateSetting = AlternateSetting;
    // The whole extensible structure is copied, so the caller's record must be a full
    // WAVEFORMATEXTENSIBLE, even though only its leading part is passed to AcceptsFormat.
    RtlCopyMemory(&node->Format, Format, sizeof(node->Format));
    POBJECT_LIST_NODE listNode = m_FormatList.PushBack(node);
    if (listNode == NULL) {
        ExFreePoolWithTag(node, POOL_TAG_USB_STREAM);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = CStreamEngine::AddFormat(Format);
    if (!NT_SUCCESS(status)) {
        m_FormatList.RemoveNode(listNode);  // neither list keeps the format
        ExFreePoolWithTag(node, POOL_TAG_USB_STREAM);
        return status;
    }
    return STATUS_SUCCESS;
}

// The first match in the order of adding wins, so if two alternate settings carry the same format,
// the one added first is returned. The output is written only on success.
NTSTATUS CUSBStream::FindAlternateSetting(const WAVEFORMATEX* Format, PUCHAR AlternateSetting) {
    PAGED_CODE();
    if (Format == NULL || AlternateSetting == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // An extensible record is whole only with cbSize 22: then all its 40 bytes are compared, and
    // never a byte beyond them.
    const BOOLEAN extensible = Format->wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    // cbSize is read only for extensible records, because the other comparison below has no use
    // for it.
    if (extensible && Format->cbSize != sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
        return STATUS_INVALID_PARAMETER;
    }
    POBJECT_LIST_NODE cursor = m_FormatList.GetHeadNode();
    PVOID item;
    // GetNext moves the cursor on as it hands out the item, so the loop ends with the list and an
    // empty list falls through to the failure.
    while (CObjectList::GetNext(&cursor, &item)) {
        auto* node = static_cast<PUSB_STREAM_FORMAT_NODE>(item);
        BOOLEAN match;
        if (extensible) {
            match = RtlCompareMemory(&node->Format, Format, sizeof(node->Format)) ==
                    sizeof(node->Format);
        } else {
            // A plain format has no subformat GUID, but the standard wave subformats carry the
            // format tag in the low 16 bits of Data1. WAVE_FORMAT_PCM, which is 1, therefore
            // matches a stored PCM subformat. Fields such as the channel mask are not compared.
            match = node->Format.Format.nChannels == Format->nChannels &&
                    node->Format.Format.nSamplesPerSec == Format->nSamplesPerSec &&
                    node->Format.Format.wBitsPerSample == Format->wBitsPerSample &&
                    USHORT(node->Format.SubFormat.Data1) == Format->wFormatTag;
        }
        if (match) {
            *AlternateSetting = node->AlternateSetting;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

// The result points into the device's configuration descriptor and is not a copy, so the caller
// must be done with it before giving up its device reference.
PUSB_INTERFACE_DESCRIPTOR CUSBStream::FindStreamingInterface(PUSBDEVICE Device,
                                                             UCHAR AlternateSetting) {
    PAGED_CODE();
    PUSB_CONFIGURATION_DESCRIPTOR config = Device->GetConfigurationDescriptor();
    if (config == NULL) {
        return NULL;
    }
    // The search starts at the beginning of the configuration, and -1 accepts any interface
    // protocol.
    return USBD_ParseConfigurationDescriptorEx(config, config, LONG(m_ulInterfaceNumber),
                                               AlternateSetting, kAudioInterfaceClass,
                                               kAudioStreamingSubclass, -1);
}

// Full speed has one frame per millisecond, hence the starting value of 1; at high speed the data
// endpoint's interval decides. 0 means that there is no device or that the interval is out of
// range, so a caller must not divide by the result unchecked.
ULONG CUSBStream::GetPacketsPerMs(UCHAR AlternateSetting) {
    PAGED_CODE();
    PUSBDEVICE device = QueryUsbDevice();
    if (device == NULL) {
        return 0;
    }
    ULONG packets = 1;
    PUSB_CONFIGURATION_DESCRIPTOR config = device->GetConfigurationDescriptor();
    PUSB_INTERFACE_DESCRIPTOR interface = FindStreamingInterface(device, AlternateSetting);
    // config may be NULL up to here, but then FindStreamingInterface has returned NULL as well and
    // the branch is skipped.
    if (interface != NULL && device->IsHighSpeed()) {
        // The interface's endpoints, in order, within the configuration's bytes.
        const PUCHAR end = reinterpret_cast<PUCHAR>(config) + config->wTotalLength;
        PVOID start = reinterpret_cast<PUCHAR>(interface) + interface->bLength;
        for (UCHAR i = 0; i < interface->bNumEndpoints; ++i) {
            auto* endpoint = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(USBD_ParseDescriptors(
                config, config->wTotalLength, start, USB_ENDPOINT_DESCRIPTOR_TYPE));
            // The length test does two jobs: the fields read below are really present, and start
            // always moves forward, so a descriptor with length 0 cannot hold the loop in place.
            if (endpoint == NULL || endpoint->bLength < sizeof(USB_ENDPOINT_DESCRIPTOR) ||
                reinterpret_cast<PUCHAR>(endpoint) + sizeof(USB_ENDPOINT_DESCRIPTOR) > end) {
                break;
            }
            // An interface descriptor first: the endpoint belongs to the next interface.
            PVOID next = USBD_ParseDescriptors(config, config->wTotalLength, start,
                                               USB_INTERFACE_DESCRIPTOR_TYPE);
            if (next != NULL && next < static_cast<PVOID>(endpoint)) {
                break;
            }
            // A feedback endpoint is isochronous too and may come first, so the usage bits must be
            // tested before its interval is taken for that of the audio data.
            if ((endpoint->bmAttributes & kEndpointTypeMask) == kEndpointTypeIsochronous &&
                (endpoint->bmAttributes & kEndpointUsageMask) == 0) {
                // 8 >> (bInterval - 1) means something only for bInterval 1 to 4.
                UCHAR interval = endpoint->bInterval;
                // Interval 1 gives 8 packets, one in each microframe, 2 gives 4, 3 gives 2 and 4
                // gives 1.
                packets = interval >= USB_HIGH_SPEED_MIN_BINTERVAL &&
                                  interval <= USB_HIGH_SPEED_MAX_BINTERVAL
                              ? USB_HIGH_SPEED_MAX_PACKETS_PER_MS >> (interval - 1)
                              : 0;
                break;
            }
            start = reinterpret_cast<PUCHAR>(endpoint) + endpoint->bLength;
        }
    }
    // Every way out of the loop comes through here, after the last use of the descriptors.
    device->Release();
    return packets;
}

// Passes the content's protection on to the device below by way of PortCls. The result is the
// owner's or that of the forwarding call, and the device reference from QueryInterface is dropped
// before returning.
NTSTATUS CUSBStream::SetContentId(ULONG ContentId) {
    PAGED_CODE();
    PVOID queried = NULL;
    NTSTATUS status = m_pOwner != NULL ? m_pOwner->QueryInterface(IID_IUSBDevice, &queried)
                                       : STATUS_INVALID_DEVICE_STATE;
    if (!NT_SUCCESS(status)) {
        return status;  // as the owner answered
    }
    auto* device = static_cast<PUSBDEVICE>(queried);
    DRMFORWARD forward = {};
    forward.Flags = 0;
    forward.DeviceObject = device->GetLowerDeviceObject();
    PUSBD_PIPE_INFORMATION pipe = DataPipe();
    // The data pipe's handle stands for both while an interface is selected.
    forward.FileObject = pipe != NULL ? static_cast<PFILE_OBJECT>(pipe->PipeHandle) : NULL;
    forward.Context = pipe != NULL ? pipe->PipeHandle : NULL;
    status = PcForwardContentToDeviceObject(ContentId, NULL, &forward);
    device->Release();
    return status;
}

NTSTATUS CUSBStream::AbortPipe() {
    PAGED_CODE();
    PUSBD_PIPE_INFORMATION pipe = DataPipe();
    // The pipe is checked before the device is asked for, so this early return has no reference to
    // give back.
    if (pipe == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    PUSBDEVICE device = QueryUsbDevice();
    if (device == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // The request lives on this stack frame, so the submission must be finished with it when
    // SubmitUrbSync returns.
    struct _URB_PIPE_REQUEST request = {};
    request.Hdr.Length = sizeof(request);
    request.Hdr.Function = URB_FUNCTION_ABORT_PIPE;
    request.PipeHandle = pipe->PipeHandle;
    NTSTATUS status = device->SubmitUrbSync(reinterpret_cast<PURB>(&request));
    device->Release();
    return status;
}

NTSTATUS CUSBStream::SelectZeroBandwidth() {
    PAGED_CODE();
    // Alternate setting 0 is by USB audio convention the one without data endpoints, and no client
    // is attached to it.
    return SelectAlternateSetting(0, NULL);
}

NTSTATUS CUSBStream::SelectAlternateSetting(UCHAR, PUSB_STREAM_CLIENT) {
    PAGED_CODE();
    return STATUS_NOT_IMPLEMENTED;
}

BOOLEAN CUSBStream::IsAlternateSettingValid(UCHAR, ULONG) {
    PAGED_CODE();
    return TRUE;
}

VOID CUSBStream::NotifyStart(PUSB_STREAM_CLIENT Client, BOOLEAN Reconfigure) {
    PAGED_CODE();
    if (Client == NULL) {
        return;
    }
    // The transfer length and the reconfigure flag share one value, so the number of milliseconds
    // must stay clear of the flag's bit.
    ULONG first = Client->MsPerTransfer | (Reconfigure ? USB_STREAM_NOTIFY_RECONFIGURE : 0);
    NotifyValues(Client, USB_STREAM_NOTIFY_START, first, Client->TransfersInFlight);
}

#pragma code_seg()

// Non-paged: the transfer path asks for the frame and notifies at DISPATCH_LEVEL.
PUSBDEVICE CUSBStream::QueryUsbDevice() {
    // A cached device gets a reference of its own for the caller, so callers release the result in
    // the same way whichever branch it came from.
    if (m_pUsbDevice != NULL) {
        m_pUsbDevice->AddRef();
        return m_pUsbDevice;
    }
    // Asking the owner is allowed only at PASSIVE_LEVEL. Above that the method answers NULL unless
    // a device is already cached, so the transfer path depends on m_pUsbDevice being set.
    if (m_pOwner == NULL || KeGetCurrentIrql() > PASSIVE_LEVEL) {
        return NULL;
    }
    PVOID device = NULL;
    return NT_SUCCESS(m_pOwner->QueryInterface(IID_IUSBDevice, &device))
               ? static_cast<PUSBDEVICE>(device)
               : NULL;
}

ULONG CUSBStream::QueryCurrentFrame() {
    PUSBDEVICE device = QueryUsbDevice();
    if (device == NULL) {
        return 0;
    }
    // Stays 0 if the query does not fill it in, so 0 can mean no device or no answer as well as a
    // real frame number.
    ULONG frame = 0;
    device->QueryBusTime(&frame);
    device->Release();
    return frame;
}

// Prepares only what is common to isochronous transfers. The packet count, the packet offsets, the
// buffer length and the start frame are left at zero for the caller to fill in afterwards.
struct _URB_ISOCH_TRANSFER* CUSBStream::BeginIsochTransfer(PUSB_TRANSFER_CONTEXT Context,
                                                           ULONG UrbBytes,
                                                           PUSBD_PIPE_INFORMATION Pipe,
                                                           ULONG Flags) {
    PURB urb = Context->Urb;
    // UrbBytes covers the header and its trailing packet array, so the URB's memory must be at
    // least that large. Clearing it removes what an earlier use of the same context left behind.
    RtlZeroMemory(urb, UrbBytes);
    struct _URB_ISOCH_TRANSFER* iso = &urb->UrbIsochronousTransfer;
    iso->Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    // The header's length field has 16 bits, so UrbBytes must not exceed 65535.
    iso->Hdr.Length = USHORT(UrbBytes);
    iso->PipeHandle = Pipe != NULL ? Pipe->PipeHandle : NULL;
    iso->TransferFlags = Flags;
    iso->TransferBuffer = Context->Buffer;
    return iso;
}

PUSBD_PIPE_INFORMATION CUSBStream::DataPipe() {
    // The pipe index starts at 0 even before an interface is selected, so the index alone proves
    // nothing; both tests are needed before the array is used.
    if (m_pSelectedInterface == NULL || m_ucDataPipe >= m_pSelectedInterface->NumberOfPipes) {
        return NULL;
    }
    // Points into the selected interface's information and must not be kept beyond it.
    return &m_pSelectedInterface->Pipes[m_ucDataPipe];
}

VOID CUSBStream::NotifyValues(PUSB_STREAM_CLIENT Client, ULONG Code, ULONG First, ULONG Second) {
    if (m_pStreamCallback == NULL) {
        return;
    }
    // A local structure is enough because ExNotifyCallback runs the registered routines before it
    // returns. They run at the caller's IRQL and must copy whatever they want to keep.
    StreamNotification notification = {};
    notification.Client = Client;
    notification.Code = Code;
    notification.Values.First = First;
    notification.Values.Second = Second;
    ExNotifyCallback(m_pStreamCallback, &notification, NULL);
}
