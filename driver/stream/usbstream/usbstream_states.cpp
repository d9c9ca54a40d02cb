// usbstream_states.cpp - CUSBStream's states: Run, Stop and Close (the classes open), and the
// interface selection with the device's active-stream count that the classes' settings share.
#include "usbstream.h"

#include <controlinterfaces.h>

#include "memory.h"

#pragma code_seg("PAGE")
// This version opens nothing: it zeroes the caller's frame number, if one was passed, and reports
// failure. That leaves m_StreamState untouched, so Run, Stop and Close go on refusing a stream
// that nothing else has opened.
NTSTATUS CUSBStream::Open(PUSB_STREAM_CLIENT, PULONG CurrentFrame) {
    PAGED_CODE();
    if (CurrentFrame != NULL) {
        *CurrentFrame = 0;
    }
    return STATUS_UNSUCCESSFUL;
}

// Takes an open stream to running by submitting its first m_ulTransfersInFlight transfers under
// m_Lock. If one cannot be submitted, the stream is put back to open and Run returns only once the
// earlier ones have come back, so the caller can call Run again or Close.
NTSTATUS CUSBStream::Run(ULONG StartFrame, UCHAR ExplicitFrames) {
    PAGED_CODE();
    CStreamLockScope lock(m_Lock);
    // Exchanging OPEN for OPEN changes nothing and serves as an atomic read of the state. A closed
    // stream and one already running are both turned away here, before anything is altered.
    if (InterlockedCompareExchange(&m_StreamState, USB_STREAM_STATE_OPEN, USB_STREAM_STATE_OPEN) !=
        USB_STREAM_STATE_OPEN) {
        return STATUS_UNSUCCESSFUL;
    }
    if (m_pLimiter != NULL) {
        m_pLimiter->SetFormat(&m_CurrentWaveFormat);
    }
    // The work flag and event are cleared before the state turns to running, so that nothing left
    // from an earlier run is taken for work of this one.
    InterlockedExchange(&m_lWorkFlag, USB_STREAM_WORK_NONE);
    m_ulNextStartFrame = StartFrame;
    m_bExplicitFrames = ExplicitFrames;
    KeClearEvent(&m_WorkEvent);
    // The state must be running before the first submission: a transfer can complete while the
    // loop below is still submitting, and a completion that finds another state does not resubmit.
    LONG previous = InterlockedExchange(&m_StreamState, USB_STREAM_STATE_RUNNING);

    // A processor that refuses the format does not stop the stream.
    POBJECT_LIST_NODE cursor = m_pProcessorList != NULL ? m_pProcessorList->GetHeadNode() : NULL;
    PVOID item;
    while (CObjectList::GetNext(&cursor, &item)) {
        // The first refusal ends the walk, so the processors after it in the list are not given
        // the format either.
        if (!NT_SUCCESS(
                static_cast<PSTREAMPROCESSOR>(item)->SetStreamFormat(&m_CurrentWaveFormat))) {
            break;
        }
    }

    // Set before the first submission, so the count is in place before any of these transfers can
    // complete.
    m_lPriming = LONG(m_ulTransfersInFlight);
    NTSTATUS status = STATUS_SUCCESS;
    // The loop stops at the first status that is not a success. With three transfers in flight and
    // the second refused, the third is never tried and only the first has to come back.
    for (ULONG i = 0; i < m_ulTransfersInFlight && NT_SUCCESS(status); ++i) {
        status = SubmitNextTransfer();
    }
    if (status == STATUS_BUFFER_TOO_SMALL) {
        return STATUS_SUCCESS;  // every slot busy: the pipe is full
    }
    if (!NT_SUCCESS(status)) {
        // Completions stop resubmitting; the transfers already down come home first.
        InterlockedExchange(&m_StreamState, previous);
        // m_Lock is held during this wait, so nothing that brings a transfer home may need it. The
        // wait also relies on the event being signalled when no transfer is out, as when the very
        // first submission fails.
        KeWaitForSingleObject(&m_AllBackEvent, Executive, KernelMode, FALSE, NULL);
        return status;
    }
    return STATUS_SUCCESS;
}

// Takes a running stream back to open, keeping its transfers and buffers for another Run; Close is
// what frees them. A processor's failure is returned, but the stream has stopped all the same.
NTSTATUS CUSBStream::Stop() {
    PAGED_CODE();
    CStreamLockScope lock(m_Lock);
    // Test and change are one atomic step, so completions see the stream as stopped from here on
    // and the transfers that are out drain instead of being renewed.
    if (InterlockedCompareExchange(&m_StreamState, USB_STREAM_STATE_OPEN,
                                   USB_STREAM_STATE_RUNNING) != USB_STREAM_STATE_RUNNING) {
        return STATUS_UNSUCCESSFUL;
    }
    // The processors and the limiter are reset only after the last transfer is back, since a
    // completion still building a transfer would be using their state.
    KeWaitForSingleObject(&m_AllBackEvent, Executive, KernelMode, FALSE, NULL);
    NTSTATUS status = STATUS_SUCCESS;
    POBJECT_LIST_NODE cursor = m_pProcessorList != NULL ? m_pProcessorList->GetHeadNode() : NULL;
    PVOID item;
    while (CObjectList::GetNext(&cursor, &item)) {
        status = static_cast<PSTREAMPROCESSOR>(item)->ResetState();
        if (!NT_SUCCESS(status)) {
            break;
        }
    }
    if (m_pLimiter != NULL) {
        m_pLimiter->Reset();
    }
    return status;
}

// Accepts only an open stream, so a running one has to be stopped first. Once past that check the
// teardown runs to its end whatever setting 0 answers; the answer only decides the returned
// status, and a device that is gone counts as success.
NTSTATUS CUSBStream::Close() {
    PAGED_CODE();
    CStreamLockScope lock(m_Lock);
    if (InterlockedCompareExchange(&m_StreamState, USB_STREAM_STATE_OPEN, USB_STREAM_STATE_OPEN) !=
        USB_STREAM_STATE_OPEN) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = SelectAlternateSetting(0, NULL);
    if (status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE) {
        m_bDeviceGone = TRUE;
    }
    // This has to come before FreeOpenResources, which releases the device and clears the pointer.
    if (m_bDeviceGone && m_bActiveStreamCounted && m_pUsbDevice != NULL) {
        CountActiveStream(m_pUsbDevice, 0);  // a device that is gone streams nothing
    }
    // The transfers are freed while the lookaside lists still exist; AbandonOpen keeps the same
    // order.
    FreeTransfers();
    InterlockedExchange(&m_StreamState, USB_STREAM_STATE_CLOSED);
    DeleteLookasideLists();
    FreeOpenResources();
    return m_bDeviceGone ? STATUS_SUCCESS : status;
}

// Shared by Close and AbandonOpen. Each pointer is cleared once its object is let go, so the
// method copes with a half-finished open and with being called twice. The device reference goes
// last.
VOID CUSBStream::FreeOpenResources() {
    PAGED_CODE();
    if (m_pRingBuffer != NULL) {
        ExFreePoolWithTag(m_pRingBuffer, m_ulRingTag);
        m_pRingBuffer = NULL;
    }
    FreeSelectedInterface();
    if (m_pUsbDevice != NULL) {
        m_pUsbDevice->Release();
        m_pUsbDevice = NULL;
    }
}

VOID CUSBStream::FreeSelectedInterface() {
    PAGED_CODE();
    if (m_pSelectedInterface != NULL) {
        ExFreePoolWithTag(m_pSelectedInterface, POOL_TAG_USB_URB);
        m_pSelectedInterface = NULL;
    }
    // Zero is also a valid pipe index, so an index of 0 does not by itself show that a pipe of
    // that direction exists.
    m_ucDataPipe = 0;
    m_ucFeedbackPipe = 0;
}

// Sends the select-interface request for one alternate setting and keeps a pool copy of the
// answer, with its pipe handles, in m_pSelectedInterface. The old selection is dropped first, so
// after any failure none is held. The active-stream count is left to the callers.
NTSTATUS CUSBStream::SelectInterface(PUSBDEVICE Device, UCHAR AlternateSetting) {
    PAGED_CODE();
    FreeSelectedInterface();
    PUSB_INTERFACE_DESCRIPTOR descriptor = FindStreamingInterface(Device, AlternateSetting);
    if (descriptor == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG endpoints = descriptor->bNumEndpoints;
    // The request ends in an array with one entry per pipe, so its size follows the endpoint count
    // of the chosen setting.
    const ULONG urbBytes = ULONG(GET_SELECT_INTERFACE_REQUEST_SIZE(endpoints));
    auto* urb = static_cast<PURB>(AllocateZeroedPool(urbBytes, NonPagedPoolNx, POOL_TAG_USB_URB));
    if (urb == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    urb->UrbHeader.Length = USHORT(urbBytes);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    urb->UrbSelectInterface.ConfigurationHandle = Device->GetConfigurationHandle();
    PUSBD_INTERFACE_INFORMATION info = &urb->UrbSelectInterface.Interface;
    info->Length = USHORT(GET_USBD_INTERFACE_SIZE(endpoints));
    info->InterfaceNumber = UCHAR(m_ulInterfaceNumber);
    info->AlternateSetting = AlternateSetting;
    for (ULONG i = 0; i < endpoints; ++i) {
        info->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    }
    NTSTATUS status = Device->SubmitUrbSync(urb);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(urb, POOL_TAG_USB_URB);
        return status;
    }
    // The stack's answer, kept only within the block this request gave it.
    const ULONG infoBytes = info->Length <= GET_USBD_INTERFACE_SIZE(endpoints)
                                ? info->Length
                                : ULONG(GET_USBD_INTERFACE_SIZE(endpoints));
    // Both the byte count and the pipe count are capped by what was allocated for the descriptor's
    // endpoints. If two endpoints were asked for and three pipes reported, only two are kept, and
    // later loops over NumberOfPipes stay inside the copy.
    const ULONG pipes = info->NumberOfPipes <= endpoints ? info->NumberOfPipes : endpoints;
    m_pSelectedInterface = static_cast<PUSBD_INTERFACE_INFORMATION>(
        AllocateZeroedPool(GET_USBD_INTERFACE_SIZE(endpoints), NonPagedPoolNx, POOL_TAG_USB_URB));
    if (m_pSelectedInterface == NULL) {
        ExFreePoolWithTag(urb, POOL_TAG_USB_URB);
        // The device has already switched by now, so it is asked to return to setting 0. The
        // nested call cannot recurse further, because it passes 0 itself, and whatever selection
        // it stored is dropped again.
        if (AlternateSetting != 0) {
            SelectInterface(Device, 0);
            FreeSelectedInterface();
        }
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(m_pSelectedInterface, info, infoBytes);
    m_pSelectedInterface->NumberOfPipes = pipes;
    ExFreePoolWithTag(urb, POOL_TAG_USB_URB);
    // Pipes are told apart by direction alone, and the last of each direction wins. Endpoints 0x01
    // and 0x81, in that order, give data pipe 0 and feedback pipe 1.
    for (ULONG i = 0; i < pipes; ++i) {
        if ((m_pSelectedInterface->Pipes[i].EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0) {
            m_ucFeedbackPipe = UCHAR(i);
        } else {
            m_ucDataPipe = UCHAR(i);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUSBStream::SelectStreamSetting(PUSBDEVICE Device, UCHAR AlternateSetting) {
    PAGED_CODE();
    NTSTATUS status = SelectInterface(Device, AlternateSetting);
    if (status == STATUS_INSUFFICIENT_RESOURCES && AlternateSetting != 0) {
        CountActiveStream(Device, 0);  // the fallback left the interface at zero bandwidth
    }
    return status;
}

// Undoes a partly finished open and hands Status back, so that a failing step can return this call
// directly. The transfers and lists are touched only if the lists were created.
NTSTATUS CUSBStream::AbandonOpen(NTSTATUS Status) {
    PAGED_CODE();
    if (m_bListsCreated) {
        FreeTransfers();
        DeleteLookasideLists();
    }
    FreeOpenResources();
    InterlockedExchange(&m_StreamState, USB_STREAM_STATE_CLOSED);
    return Status;
}

// The flag lets one stream count at most once on its device. Going from setting 1 to setting 2
// increments nothing further, and selecting 0 twice decrements once.
VOID CUSBStream::CountActiveStream(PUSBDEVICE Device, UCHAR AlternateSetting) {
    PAGED_CODE();
    if (AlternateSetting != 0 && !m_bActiveStreamCounted) {
        Device->IncrementActiveStreams();
        m_bActiveStreamCounted = TRUE;
    } else if (AlternateSetting == 0 && m_bActiveStreamCounted) {
        Device->DecrementActiveStreams();
        m_bActiveStreamCounted = FALSE;
    }
}
#pragma code_seg()

namespace {
constexpr UCHAR kSetCur = 0x01;
constexpr USHORT kSamplingFrequencyControl = 0x0100;  // wValue: control selector 1 << 8
constexpr ULONG kSamplingFrequencyBytes = 3;
constexpr UCHAR kCsEndpointDescriptorType = 0x25;
constexpr UCHAR kCsEndpointMinimumLength = 7;
constexpr UCHAR kCsEndpointAttributesOffset = 3;
// This is a bit in the attributes byte of the class-specific endpoint descriptor, unrelated to the
// control selector above, which also happens to be 1.
constexpr UCHAR kSamplingFrequencyControlBit = 0x01;
}  // namespace

#pragma code_seg("PAGE")
// Sends the rate to the endpoint as three bytes, lowest first: 48000 is 0xBB80 and goes out as 80
// BB 00. Bits above the 24th are dropped. The buffer and the request live on the stack, which
// works only because the submission is synchronous.
NTSTATUS CUSBStream::SetEndpointRate(PUSBDEVICE Device, UCHAR EndpointAddress, ULONG Rate) {
    PAGED_CODE();
    UCHAR rate[kSamplingFrequencyBytes] = {UCHAR(Rate), UCHAR(Rate >> 8), UCHAR(Rate >> 16)};
    struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST request = {};
    UsbBuildVendorRequest(reinterpret_cast<PURB>(&request), URB_FUNCTION_CLASS_ENDPOINT,
                          sizeof(request), USBD_TRANSFER_DIRECTION_OUT, 0, kSetCur,
                          kSamplingFrequencyControl, EndpointAddress, rate, NULL,
                          kSamplingFrequencyBytes, NULL);
    NTSTATUS status = Device->SubmitUrbSync(reinterpret_cast<PURB>(&request));
    if (!NT_SUCCESS(status)) {
        DPF(DPF_LEVEL_INFO, "CUSBStream: rate %u refused, ntStatus = 0x%08x\n", Rate,
            ULONG(status));
    }
    return status;
}

BOOLEAN CUSBStream::HasSamplingFrequencyControl(PUSBDEVICE Device, UCHAR AlternateSetting,
                                                UCHAR EndpointAddress) {
    PAGED_CODE();
    PUSB_CONFIGURATION_DESCRIPTOR config = Device->GetConfigurationDescriptor();
    PUSB_INTERFACE_DESCRIPTOR interface = FindStreamingInterface(Device, AlternateSetting);
    if (config == NULL || interface == NULL) {
        return FALSE;
    }
    // The descriptors after the interface's, within the configuration's bytes, up to the next
    // interface descriptor: the endpoint, then its class-specific descriptor.
    const PUCHAR end = reinterpret_cast<PUCHAR>(config) + config->wTotalLength;
    PUCHAR at = reinterpret_cast<PUCHAR>(interface) + interface->bLength;
    BOOLEAN endpointSeen = FALSE;
    // The order of the tests matters: two bytes must remain before the length is read, and the
    // whole descriptor must fit before it is used. A length below 2 ends the walk, as a length of
    // 0 would never advance it.
    while (at + 2 <= end && at[0] >= 2 && at + at[0] <= end) {
        const UCHAR length = at[0];
        const UCHAR type = at[1];
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
            break;
        }
        if (type == USB_ENDPOINT_DESCRIPTOR_TYPE) {
            if (endpointSeen) {
                break;  // the endpoint had no class-specific descriptor
            }
            // The length test comes first, so a truncated descriptor is not read as an endpoint.
            // For another endpoint the flag stays FALSE, and the class-specific descriptor behind
            // it is passed over.
            endpointSeen =
                length >= sizeof(USB_ENDPOINT_DESCRIPTOR) &&
                reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(at)->bEndpointAddress == EndpointAddress;
        } else if (endpointSeen && type == kCsEndpointDescriptorType) {
            return length >= kCsEndpointMinimumLength &&
                   (at[kCsEndpointAttributesOffset] & kSamplingFrequencyControlBit) != 0;
        }
        at += length;
    }
    return FALSE;
}

// Finds the clock node among the owner's nodes and sets the rate through its clock control
// interface. The reference that QueryInterface returns is given back whether or not SetRate
// succeeds.
NTSTATUS CUSBStream::SetClockRate(ULONG ClockNodeId, ULONG SampleRate) {
    PAGED_CODE();
    if (m_pOwner == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // The last node with the id, as the HAL finds its nodes; no reference is taken by GetNode.
    PTOPOLOGYNODE clock = NULL;
    const ULONG count = m_pOwner->GetNodeCount();
    for (ULONG i = 0; i < count; ++i) {
        PTOPOLOGYNODE node = NULL;
        // A node that cannot be fetched is skipped, and the search goes on past a match, so of two
        // nodes with the same id the later one is used.
        if (NT_SUCCESS(m_pOwner->GetNode(i, &node)) && node != NULL &&
            node->GetId() == ClockNodeId) {
            clock = node;
        }
    }
    if (clock == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    PVOID control = NULL;
    NTSTATUS status = clock->QueryInterface(IID_IClockControl, &control);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = static_cast<PCLOCKCONTROL>(control)->SetRate(SampleRate);
    static_cast<PCLOCKCONTROL>(control)->Release();
    return status;
}
#pragma code_seg()
