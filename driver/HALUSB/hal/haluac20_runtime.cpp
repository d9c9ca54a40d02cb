// haluac20_runtime.cpp - CHalUAC20 at run time: Start and Stop, the thread that reads the class
// 2.0 interrupt messages of the AudioControl interface and keeps its bulk IN endpoint drained,
// power changes and the re-registration of WaveRT subdevices after an endpoint-type change.
//
// The thread owns both transfers: each completion only sets its event, the thread re-arms or
// cancels, and it waits for both before it frees them. Stop and the destructor wait only for a
// thread that exists, then dereference its object.
#include "haluac20.h"

#include <ntstrsafe.h>
#include <usbdlib.h>

#include "adapter.h"
#include "memory.h"
#include "nodechangenotice.h"
#include "settings.h"
#include "streamengine.h"

namespace {

constexpr UCHAR kMessageInfoMask = 0x03;  // bit 0 vendor-specific, bit 1 endpoint
constexpr UCHAR kAttributeCur = 0x01;
constexpr ULONG kConnectorControl = 0x02;
constexpr LONGLONG kHundredNsPerMs = 10000;

BOOLEAN EventIsSet(PKEVENT Event) {
    return KeReadStateEvent(Event) != 0;
}

}  // namespace

#pragma code_seg("PAGE")
NTSTATUS CHalUAC20::Start() {
    PAGED_CODE();
    if (m_pInterruptThread != NULL) {
        return STATUS_SUCCESS;
    }
    PUSBDEVICE device = NULL;
    NTSTATUS status = QueryUsbDevice(&device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUSB_CONFIGURATION_DESCRIPTOR config = device->GetConfigurationDescriptor();
    PUSB_INTERFACE_DESCRIPTOR control =
        config == NULL
            ? NULL
            : USBD_ParseConfigurationDescriptorEx(config, config, m_ControlInterfaceNumber, 0, 1,
                                                  AUDIO_SUBCLASS_CONTROL, -1);
    ULONG count = 0;
    if (control == NULL || control->bNumEndpoints == 0) {
        goto Done;  // no endpoint: no thread
    }
    status = SelectControlInterface(device, control, &count);
    if (!NT_SUCCESS(status) || m_pInterruptPipeInfo == NULL) {
        goto Done;
    }
    m_InterruptPipeIndex = HAL_NO_INTERRUPT_PIPE;
    m_BulkPipeIndex = HAL_NO_INTERRUPT_PIPE;
    for (ULONG i = 0; i < count; ++i) {
        const USBD_PIPE_INFORMATION& pipe = m_pInterruptPipeInfo->Pipes[i];
        if ((pipe.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) == 0) {
            continue;
        }
        BOOLEAN interrupt = pipe.PipeType == UsbdPipeTypeInterrupt &&
                            pipe.MaximumPacketSize == HAL20_INTERRUPT_MESSAGE_BYTES;
        BOOLEAN bulk = pipe.PipeType == UsbdPipeTypeBulk;
        if ((interrupt && m_InterruptPipeIndex != HAL_NO_INTERRUPT_PIPE) ||
            (bulk && m_BulkPipeIndex != HAL_NO_INTERRUPT_PIPE)) {
            break;  // a second pipe of a kind already found ends the scan
        }
        if (interrupt) {
            m_InterruptPipeIndex = UCHAR(i);
        } else if (bulk) {
            m_BulkPipeIndex = UCHAR(i);
        }
    }
    if (m_InterruptPipeIndex == HAL_NO_INTERRUPT_PIPE) {
        // A bulk pipe alone is not used.
        ForgetInterruptPipe();
        m_BulkPipeIndex = HAL_NO_INTERRUPT_PIPE;
        goto Done;
    }
    status = CreateInterruptThread(InterruptThread20Start, static_cast<PCHALUAC20>(this),
                                   HAL20_INTERRUPT_THREAD_PRIORITY);
    if (!NT_SUCCESS(status)) {
        m_BulkPipeIndex = HAL_NO_INTERRUPT_PIPE;
    }
Done:
    device->Release();
    return status;
}

NTSTATUS CHalUAC20::Stop() {
    PAGED_CODE();
    EndInterruptThread();
    m_BulkPipeIndex = HAL_NO_INTERRUPT_PIPE;
    return STATUS_SUCCESS;
}

VOID CHalUAC20::InterruptThread20Start(PVOID Context) {
    PAGED_CODE();
    static_cast<PCHALUAC20>(Context)->InterruptThread20();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

VOID CHalUAC20::InterruptThread20() {
    PAGED_CODE();
    UCHAR message[HAL20_INTERRUPT_MESSAGE_BYTES] = {0, 0, 0, 0, 0, 0};
    const BOOLEAN hasBulk = m_BulkPipeIndex != HAL_NO_INTERRUPT_PIPE;
    USBD_PIPE_HANDLE interruptPipe = m_pInterruptPipeInfo->Pipes[m_InterruptPipeIndex].PipeHandle;
    USBD_PIPE_HANDLE bulkPipe =
        hasBulk ? m_pInterruptPipeInfo->Pipes[m_BulkPipeIndex].PipeHandle : NULL;
    auto* interruptDone = static_cast<PKEVENT>(
        AllocateZeroedPool(sizeof(KEVENT), NonPagedPoolNx, POOL_TAG_HAL_UAC20));
    auto* bulkDone = static_cast<PKEVENT>(
        AllocateZeroedPool(sizeof(KEVENT), NonPagedPoolNx, POOL_TAG_HAL_UAC20));
    PUSBDEVICE device = NULL;
    PUCHAR bulkBuffer = NULL;
    PURB bulkUrb = NULL;
    PURB interruptUrb = NULL;
    PIRP bulkIrp = NULL;
    PIRP interruptIrp = NULL;
    if (interruptDone != NULL) {
        KeInitializeEvent(interruptDone, NotificationEvent, TRUE);
    }
    if (bulkDone != NULL) {
        KeInitializeEvent(bulkDone, NotificationEvent, TRUE);
    }
    if (interruptDone == NULL || bulkDone == NULL || !NT_SUCCESS(QueryUsbDevice(&device))) {
        goto Done;
    }
    if (hasBulk) {
        bulkBuffer = static_cast<PUCHAR>(
            AllocateZeroedPool(HAL20_BULK_BUFFER_BYTES, NonPagedPoolNx, POOL_TAG_HAL_UAC20));
        bulkUrb = static_cast<PURB>(AllocateZeroedPool(
            sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), NonPagedPoolNx, POOL_TAG_HAL_UAC20));
        bulkIrp = device->AllocateIrp();
        if (bulkBuffer == NULL || bulkUrb == NULL || bulkIrp == NULL) {
            goto Done;
        }
        ArmInTransfer(bulkIrp, bulkUrb, bulkPipe, bulkBuffer, HAL20_BULK_BUFFER_BYTES, bulkDone);
        if (!NT_SUCCESS(device->CallLowerDriver(bulkIrp))) {
            goto Done;
        }
    }
    interruptUrb = static_cast<PURB>(AllocateZeroedPool(
        sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), NonPagedPoolNx, POOL_TAG_HAL_UAC20));
    interruptIrp = interruptUrb != NULL ? device->AllocateIrp() : NULL;
    if (interruptIrp != NULL) {
        ArmInTransfer(interruptIrp, interruptUrb, interruptPipe, message, sizeof(message),
                      interruptDone);
    }
    if (interruptIrp == NULL || !NT_SUCCESS(device->CallLowerDriver(interruptIrp))) {
        goto Cancel;
    }

    for (;;) {
        PVOID objects[3] = {interruptDone, &m_StopEvent, bulkDone};
        NTSTATUS woke = KeWaitForMultipleObjects(hasBulk ? 3 : 2, objects, WaitAny, Executive,
                                                 KernelMode, FALSE, NULL, NULL);
        if (woke == STATUS_WAIT_0) {
            if (!NT_SUCCESS(interruptIrp->IoStatus.Status)) {
                break;  // the device is gone or the pipe failed: the next Start begins anew
            }
            // Only a whole message names a control; a short one leaves nothing to act on.
            if (interruptUrb->UrbBulkOrInterruptTransfer.TransferBufferLength ==
                    HAL20_INTERRUPT_MESSAGE_BYTES &&
                (message[0] & kMessageInfoMask) == 0 && message[1] == kAttributeCur &&
                message[4] == m_ControlInterfaceNumber) {
                OnInterrupt(message[5], message[3], message[2]);
            }
            IoReuseIrp(interruptIrp, STATUS_NOT_SUPPORTED);
            ArmInTransfer(interruptIrp, interruptUrb, interruptPipe, message, sizeof(message),
                          interruptDone);
            if (!NT_SUCCESS(device->CallLowerDriver(interruptIrp))) {
                break;
            }
        } else if (woke == STATUS_WAIT_2) {
            if (!NT_SUCCESS(bulkIrp->IoStatus.Status)) {
                break;
            }
            // The data only keeps the endpoint serviced.
            IoReuseIrp(bulkIrp, STATUS_NOT_SUPPORTED);
            ArmInTransfer(bulkIrp, bulkUrb, bulkPipe, bulkBuffer, HAL20_BULK_BUFFER_BYTES,
                          bulkDone);
            if (!NT_SUCCESS(device->CallLowerDriver(bulkIrp))) {
                break;
            }
        } else {
            break;  // the stop event (or an unexpected wait result)
        }
    }

Cancel:
    // Whatever is still outstanding is taken back, so nothing is waited for that nothing will
    // complete.
    if (interruptIrp != NULL && !EventIsSet(interruptDone)) {
        IoCancelIrp(interruptIrp);
    }
    if (bulkIrp != NULL && !EventIsSet(bulkDone)) {
        IoCancelIrp(bulkIrp);
    }

Done:
    if (interruptDone != NULL) {
        KeWaitForSingleObject(interruptDone, Executive, KernelMode, FALSE, NULL);
    }
    if (bulkDone != NULL) {
        KeWaitForSingleObject(bulkDone, Executive, KernelMode, FALSE, NULL);
    }
    if (interruptIrp != NULL) {
        device->FreeIrp(interruptIrp);
    }
    if (bulkIrp != NULL) {
        device->FreeIrp(bulkIrp);
    }
    if (device != NULL) {
        device->Release();
    }
    FreePoolIfSet(interruptUrb, POOL_TAG_HAL_UAC20);
    FreePoolIfSet(bulkUrb, POOL_TAG_HAL_UAC20);
    FreePoolIfSet(bulkBuffer, POOL_TAG_HAL_UAC20);
    FreePoolIfSet(interruptDone, POOL_TAG_HAL_UAC20);
    FreePoolIfSet(bulkDone, POOL_TAG_HAL_UAC20);
    KeSetEvent(&m_ThreadExitEvent, IO_NO_INCREMENT, FALSE);
}

NTSTATUS CHalUAC20::OnInterrupt(ULONG EntityId, ULONG ControlSelector, ULONG Channel) {
    PAGED_CODE();
    PCUSBUAUNIT unit = NULL;
    NTSTATUS status = FindUnit(EntityId, &unit);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG nodeId = 0;
    status = unit->GetControlNodeId(ControlSelector, Channel, &nodeId);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG kind = unit->GetKind();
    if (kind != USB_AUDIO_AC_INPUT_TERMINAL && kind != USB_AUDIO_AC_OUTPUT_TERMINAL) {
        NotifyNodeChange(CAudioHal::GetCallbackObject(), nodeId);
        return STATUS_SUCCESS;
    }
    if (ControlSelector != kConnectorControl) {
        return STATUS_SUCCESS;
    }
    ULONG streams = GetStreamCount();
    for (ULONG i = 0; i < streams; ++i) {
        PSTREAMENGINE stream = NULL;
        status = GetStream(i, &stream);
        if (NT_SUCCESS(status)) {
            status = stream->InstallSubdevice(m_pDeviceObject, NULL, Common());
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CHalUAC20::PowerChangeState(POWER_STATE NewState) {
    PAGED_CODE();
    DPF(DPF_LEVEL_INFO, "%s DeviceState[%x]\n", "CHalUAC20::PowerChangeState",
        ULONG(NewState.DeviceState));
    // The class 1.0 steps; this class restores no chip registers on D0.
    CHalUAC10::PowerChangeState(NewState);
}

NTSTATUS CHalUAC20::UpdateMiniport(ULONG NodeId) {
    PAGED_CODE();
    return SwitchChangedStreams(SwitchStep, NodeId);
}

NTSTATUS CHalUAC20::SwitchStep(PVOID Context, PSTREAMENGINE Stream, NTSTATUS RemoveStatus) {
    PAGED_CODE();
    // The context is the HAL as a CHalUAC10 (SwitchChangedStreams).
    return static_cast<PCHALUAC20>(static_cast<PCHALUAC10>(Context))
        ->RenameSwitchedStream(Stream, RemoveStatus);
}

// Between the removal and the installation of a switched stream's subdevice: its new name, then
// the "UpdateMiniportDelay" wait, which the device may need also after a failed step.
NTSTATUS CHalUAC20::RenameSwitchedStream(PSTREAMENGINE Stream, NTSTATUS RemoveStatus) {
    PAGED_CODE();
    ULONG index = 0;
    const BOOLEAN found = FindStreamIndex(Stream, &index);
    auto* name = static_cast<PWSTR>(
        AllocateZeroedPool(STREAM_NAME_BUFFER_BYTES, PagedPool, POOL_TAG_HAL_UAC20));
    auto* other = static_cast<PWSTR>(
        AllocateZeroedPool(STREAM_NAME_BUFFER_BYTES, PagedPool, POOL_TAG_HAL_UAC20));
    NTSTATUS status = RemoveStatus;
    if (NT_SUCCESS(status)) {
        status = (name == NULL || other == NULL || !found)
                     ? STATUS_UNSUCCESSFUL
                     : NumberSwitchedStream(Stream, index, name, other);
    }
    ULONG delayMs = 0;
    if (NT_SUCCESS(SettingsValue(m_pDeviceObject, SETTINGS_READ, &delayMs, sizeof(delayMs),
                                 u"UpdateMiniportDelay"))) {
        LARGE_INTEGER interval;
        interval.QuadPart = -LONGLONG(delayMs) * kHundredNsPerMs;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    FreePoolIfSet(name, POOL_TAG_HAL_UAC20);
    FreePoolIfSet(other, POOL_TAG_HAL_UAC20);
    return status;
}

// Whether a stream other than Index of endpoint kind Kind carries Number in its name, each
// compared with the name formatted in its own direction. Name and Other are work buffers.
NTSTATUS CHalUAC20::IsStreamNumberTaken(ULONG Kind, ULONG Index, ULONG Number, PWSTR Name,
                                        PWSTR Other, PBOOLEAN Taken) {
    PAGED_CODE();
    *Taken = FALSE;
    ULONG streams = GetStreamCount();
    for (ULONG j = 0; j < streams && !*Taken; ++j) {
        PSTREAMENGINE peer = NULL;
        if (j == Index || !NT_SUCCESS(GetStream(j, &peer)) || peer->GetEndpointKind() != Kind ||
            !NT_SUCCESS(peer->GetName(Other))) {
            continue;
        }
        NTSTATUS status =
            RtlStringCbPrintfW(Name, STREAM_NAME_BUFFER_BYTES - 2 * sizeof(WCHAR),
                               peer->GetDirection() != 0 ? u"%hsIn%02u" : u"%hsOut%02u",
                               g_EndpointKindNames[Kind], Number);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        UNICODE_STRING mine;
        UNICODE_STRING theirs;
        RtlInitUnicodeString(&mine, Name);
        RtlInitUnicodeString(&theirs, Other);
        *Taken = RtlEqualUnicodeString(&mine, &theirs, FALSE);
    }
    return STATUS_SUCCESS;
}

// Names the stream "<kind>Out<nn>" or "<kind>In<nn>": the smallest number below the adapter's
// counter of its kind and direction (the capture counter for a capture stream) that no other
// stream of that kind carries; with every such number taken, the counter itself, or the next
// number no stream carries when the counter is taken too (two subdevices never share a name).
NTSTATUS CHalUAC20::NumberSwitchedStream(PSTREAMENGINE Stream, ULONG Index, PWSTR Name,
                                         PWSTR Other) {
    PAGED_CODE();
    ULONG kind = Stream->GetEndpointKind();
    if (kind >= MAX_ENDPOINT_KINDS || m_pDeviceObject == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    BOOLEAN capture = Stream->GetDirection() != 0;
    PADAPTER_EXTENSION extension = GetAdapterExtension(m_pDeviceObject);
    ULONG counter =
        capture ? extension->CaptureNameCounters[kind] : extension->RenderNameCounters[kind];
    ULONG number = 0;
    BOOLEAN taken = TRUE;
    NTSTATUS status = STATUS_SUCCESS;
    for (; number < counter && taken; number += taken ? 1 : 0) {
        status = IsStreamNumberTaken(kind, Index, number, Name, Other, &taken);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    for (; taken && number < HAL20_MAX_STREAM_NUMBER; number += taken ? 1 : 0) {
        status = IsStreamNumberTaken(kind, Index, number, Name, Other, &taken);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    if (taken) {
        return STATUS_UNSUCCESSFUL;  // every two-digit number is carried
    }
    status = RtlStringCbPrintfW(Name, STREAM_NAME_BUFFER_BYTES - 2 * sizeof(WCHAR),
                                capture ? u"%hsIn%02u" : u"%hsOut%02u", g_EndpointKindNames[kind],
                                number);
    return NT_SUCCESS(status) ? Stream->SetName(Name) : status;
}
#pragma code_seg()
