// haluac10_runtime.cpp - CHalUAC10 at run time: Start and Stop, the interrupt thread that reads
// the AudioControl interface's status endpoint, power changes and the re-registration of WaveRT
// subdevices after an endpoint-type change.
#include "haluac10.h"

#include <ntstrsafe.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include "memory.h"
#include "nodechangenotice.h"
#include "streamengine.h"

namespace {

// Keeps the low four bits: 0x80 gives 0 and is handled, 0x81 gives 1 and is ignored.
constexpr UCHAR kStatusOriginatorMask = 0x0F;  // bStatusType bits 3-0: 0 = AudioControl interface
// NameSwitchedStream tries 0 to 99, so the number in a name stays two digits wide.
constexpr ULONG kMaxStreamNameNumber = 100;    // "%02d"

}  // namespace

// The thread owns the IRP: the completion only wakes it.
NTSTATUS CHalUAC10::InterruptTransferDone(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
    UNREFERENCED_PARAMETER(DeviceObject);
    UNREFERENCED_PARAMETER(Irp);
    KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
    // Stops the I/O manager from completing the IRP any further, so the thread can still read its
    // status and then reuse or free it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Prepares one transfer but does not send it; the caller passes the IRP to CallLowerDriver. Urb,
// Buffer and Done must stay valid until the completion has run, because the lower drivers and
// InterruptTransferDone still use them.
VOID CHalUAC10::ArmInTransfer(PIRP Irp, PURB Urb, USBD_PIPE_HANDLE Pipe, PVOID Buffer, ULONG Length,
                              PKEVENT Done) {
    RtlZeroMemory(Urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER));
    Urb->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    Urb->UrbHeader.Length = USHORT(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER));
    Urb->UrbBulkOrInterruptTransfer.PipeHandle = Pipe;
    // With short transfers allowed, a one-byte answer also ends in success, so InterruptThread has
    // to check the length itself.
    Urb->UrbBulkOrInterruptTransfer.TransferFlags =
        USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    Urb->UrbBulkOrInterruptTransfer.TransferBuffer = Buffer;
    // The bus driver overwrites this field with the number of bytes received, so it must be set
    // anew for each transfer.
    Urb->UrbBulkOrInterruptTransfer.TransferBufferLength = Length;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = Urb;
    // The three TRUE values ask for the call on success, error and cancel. If one were missing, a
    // transfer ending that way would leave Done unset and the thread waiting at its exit.
    IoSetCompletionRoutine(Irp, InterruptTransferDone, Done, TRUE, TRUE, TRUE);
    // Cleared before the send. Clearing it afterwards could wipe out a completion that had already
    // run.
    KeClearEvent(Done);
}

#pragma code_seg("PAGE")
// Starts the interrupt thread first and the common HAL second. A missing configuration, a missing
// AudioControl interface or one without endpoints is no error: the thread is left out and the rest
// starts.
NTSTATUS CHalUAC10::Start() {
    PAGED_CODE();
    PUSBDEVICE device = NULL;
    NTSTATUS status = QueryUsbDevice(&device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUSB_CONFIGURATION_DESCRIPTOR config = device->GetConfigurationDescriptor();
    // Looks for alternate setting 0 with class 1 (audio) and subclass 1 (audio control); -1
    // accepts any protocol.
    PUSB_INTERFACE_DESCRIPTOR control =
        config == NULL ? NULL
                       : USBD_ParseConfigurationDescriptorEx(config, config,
                                                             m_ControlInterfaceNumber, 0, 1, 1, -1);
    // The check for an existing thread keeps a second Start without a Stop between from creating
    // another one.
    if (control != NULL && control->bNumEndpoints != 0 && m_pInterruptThread == NULL) {
        status = StartInterruptThread(device, control);
    }
    device->Release();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return CAudioHal::Start();
}

// Selects alternate setting 0 so that the USB stack returns pipe handles, and keeps a copy of the
// answer in m_pInterruptPipeInfo. PipeCount gets the number of entries that may be read from that
// copy.
NTSTATUS CHalUAC10::SelectControlInterface(PUSBDEVICE Device, PUSB_INTERFACE_DESCRIPTOR Interface,
                                           PULONG PipeCount) {
    PAGED_CODE();
    *PipeCount = 0;
    ULONG pipes = Interface->bNumEndpoints;
    ULONG urbBytes = GET_SELECT_INTERFACE_REQUEST_SIZE(pipes);
    auto* urb = static_cast<PURB>(AllocateZeroedPool(urbBytes, NonPagedPoolNx, POOL_TAG_HAL_URB));
    if (urb == NULL) {
        return STATUS_SUCCESS;  // no interrupt endpoint then: the rest still starts
    }
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    urb->UrbHeader.Length = USHORT(urbBytes);
    urb->UrbSelectInterface.ConfigurationHandle = Device->GetConfigurationHandle();
    PUSBD_INTERFACE_INFORMATION request = &urb->UrbSelectInterface.Interface;
    request->Length = USHORT(GET_USBD_INTERFACE_SIZE(pipes));
    request->InterfaceNumber = m_ControlInterfaceNumber;
    request->AlternateSetting = 0;
    NTSTATUS status = Device->SubmitUrbSync(urb);
    IF_FAILED_JUMP(status, Done, "CHalUAC10::Start SELECT_INTERFACE");
    {
        // The answer is the device stack's; it is kept only within the request's own bytes.
        ULONG length = request->Length;
        // Bytes from the embedded interface structure to the end of the URB's allocation, the most
        // that may be copied from it.
        ULONG room =
            urbBytes - ULONG(reinterpret_cast<PUCHAR>(request) - reinterpret_cast<PUCHAR>(urb));
        // USBD_INTERFACE_INFORMATION already contains one pipe entry, so the smallest valid length
        // is its size without that entry. A length above room would make the copy read past the
        // URB.
        if (length < sizeof(USBD_INTERFACE_INFORMATION) - sizeof(USBD_PIPE_INFORMATION) ||
            length > room) {
            status = STATUS_DEVICE_DATA_ERROR;
            goto Done;
        }
        FreePoolIfSet(m_pInterruptPipeInfo, POOL_TAG_HAL_URB);
        m_pInterruptPipeInfo = static_cast<PUSBD_INTERFACE_INFORMATION>(
            AllocateZeroedPool(length, NonPagedPoolNx, POOL_TAG_HAL_URB));
        if (m_pInterruptPipeInfo == NULL) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            goto Done;
        }
        RtlCopyMemory(m_pInterruptPipeInfo, request, length);
        // Whole pipe entries that fit in the copied bytes. If the length covers one entry but
        // NumberOfPipes says 3, held is 1 and count becomes 1.
        ULONG held =
            (length - (sizeof(USBD_INTERFACE_INFORMATION) - sizeof(USBD_PIPE_INFORMATION))) /
            sizeof(USBD_PIPE_INFORMATION);
        // The result is also capped at HAL_NO_INTERRUPT_PIPE, so that a real index stays below the
        // value that marks "no pipe".
        ULONG count =
            m_pInterruptPipeInfo->NumberOfPipes < held ? m_pInterruptPipeInfo->NumberOfPipes : held;
        *PipeCount = count < HAL_NO_INTERRUPT_PIPE ? count : HAL_NO_INTERRUPT_PIPE;
    }
Done:
    ExFreePoolWithTag(urb, POOL_TAG_HAL_URB);
    return status;
}

// Creates the thread and keeps a referenced thread object in m_pInterruptThread. On failure no
// thread is left running, the pipe information is freed and both events are clear, so a later
// Start finds a fresh state.
NTSTATUS CHalUAC10::CreateInterruptThread(PKSTART_ROUTINE StartRoutine, PVOID Context,
                                          KPRIORITY Priority) {
    PAGED_CODE();
    // Must precede the creation, since the new thread may run at once: a stop event still set
    // would end it, and an exit event still set would let a waiter go on too early.
    KeClearEvent(&m_StopEvent);
    KeClearEvent(&m_ThreadExitEvent);
    HANDLE thread = NULL;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, NULL, OBJ_KERNEL_HANDLE, NULL, NULL);
    NTSTATUS status = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, &attributes, NULL, NULL,
                                           StartRoutine, Context);
    if (NT_SUCCESS(status)) {
        // The object reference outlives the handle closed below, and EndInterruptThread waits on
        // it.
        status = ObReferenceObjectByHandle(thread, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                           &m_pInterruptThread, NULL);
        if (NT_SUCCESS(status)) {
            KeSetPriorityThread(static_cast<PKTHREAD>(m_pInterruptThread), Priority);
        } else {
            // Without its object the thread is ended through its events.
            m_pInterruptThread = NULL;
            KeSetEvent(&m_StopEvent, IO_NO_INCREMENT, FALSE);
            // The thread reads m_pInterruptPipeInfo when it starts, so it has to be finished
            // before ForgetInterruptPipe frees that memory.
            KeWaitForSingleObject(&m_ThreadExitEvent, Executive, KernelMode, FALSE, NULL);
        }
        ZwClose(thread);
    }
    if (!NT_SUCCESS(status)) {
        DPF(DPF_LEVEL_ERROR, "CHalUAC10::Start interrupt thread, 0x%08x\n", ULONG(status));
        ForgetInterruptPipe();
        KeClearEvent(&m_StopEvent);
        KeClearEvent(&m_ThreadExitEvent);
    }
    return status;
}

// Call this when no interrupt thread is running, because the thread takes its pipe handle from
// this memory.
VOID CHalUAC10::ForgetInterruptPipe() {
    PAGED_CODE();
    FreePoolIfSet(m_pInterruptPipeInfo, POOL_TAG_HAL_URB);
    m_pInterruptPipeInfo = NULL;
    m_InterruptPipeIndex = HAL_NO_INTERRUPT_PIPE;
}

// Picks the first pipe that is IN, of interrupt type and exactly one status word in packet size.
// An endpoint with 4-byte packets does not match; the function then succeeds without a thread.
NTSTATUS CHalUAC10::StartInterruptThread(PUSBDEVICE Device, PUSB_INTERFACE_DESCRIPTOR Interface) {
    PAGED_CODE();
    ULONG count = 0;
    NTSTATUS status = SelectControlInterface(Device, Interface, &count);
    // Success without pipe information means the request could not be allocated; the HAL then runs
    // without status interrupts.
    if (!NT_SUCCESS(status) || m_pInterruptPipeInfo == NULL) {
        return status;
    }
    m_InterruptPipeIndex = HAL_NO_INTERRUPT_PIPE;
    for (ULONG i = 0; i < count; ++i) {
        const USBD_PIPE_INFORMATION& pipe = m_pInterruptPipeInfo->Pipes[i];
        if ((pipe.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0 &&
            pipe.PipeType == UsbdPipeTypeInterrupt &&
            pipe.MaximumPacketSize == HAL_INTERRUPT_STATUS_BYTES) {
            m_InterruptPipeIndex = UCHAR(i);
            break;
        }
    }
    if (m_InterruptPipeIndex == HAL_NO_INTERRUPT_PIPE) {
        ForgetInterruptPipe();
        return STATUS_SUCCESS;
    }
    // The cast fixes the pointer type that InterruptThreadStart and SwitchStep-style callbacks get
    // back from the void pointer.
    return CreateInterruptThread(InterruptThreadStart, static_cast<PCHALUAC10>(this),
                                 HAL_INTERRUPT_THREAD_PRIORITY);
}

NTSTATUS CHalUAC10::Stop() {
    PAGED_CODE();
    // The thread ends whatever the nodes answer: the HAL may be freed right after.
    CAudioHal::Stop();
    EndInterruptThread();
    return STATUS_SUCCESS;
}

// Asks the thread to stop, waits until it is gone and resets the pipe fields and events; without a
// thread just the reset is done. Must not run on the interrupt thread itself, which would then
// wait for its own end.
VOID CHalUAC10::EndInterruptThread() {
    PAGED_CODE();
    if (m_pInterruptThread != NULL) {
        KeSetEvent(&m_StopEvent, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(&m_ThreadExitEvent, Executive, KernelMode, FALSE, NULL);
        // The exit event is set while the thread is still executing this class's code. The thread
        // object is signalled after it has really ended, so this second wait is needed before the
        // HAL can be freed.
        KeWaitForSingleObject(m_pInterruptThread, Executive, KernelMode, FALSE, NULL);
        ObDereferenceObject(m_pInterruptThread);
        m_pInterruptThread = NULL;
    }
    ForgetInterruptPipe();
    KeClearEvent(&m_StopEvent);
    KeClearEvent(&m_ThreadExitEvent);
}

VOID CHalUAC10::InterruptThreadStart(PVOID Context) {
    PAGED_CODE();
    static_cast<PCHALUAC10>(Context)->InterruptThread();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Keeps one transfer pending, waits for it or for the stop event, handles the status word and arms
// again. All ways out pass Done, where the transfer must be finished before its memory is freed.
VOID CHalUAC10::InterruptThread() {
    PAGED_CODE();
    // The transfer writes into this thread's stack, another reason why the function may not return
    // while a transfer is pending.
    UCHAR statusWord[HAL_INTERRUPT_STATUS_BYTES] = {0, 0};
    USBD_PIPE_HANDLE pipe = m_pInterruptPipeInfo->Pipes[m_InterruptPipeIndex].PipeHandle;
    auto* transferDone = static_cast<PKEVENT>(
        AllocateZeroedPool(sizeof(KEVENT), NonPagedPoolNx, POOL_TAG_HAL_UAC10));
    auto* urb = static_cast<PURB>(AllocateZeroedPool(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER),
                                                     NonPagedPoolNx, POOL_TAG_HAL_UAC10));
    auto* abort = static_cast<PURB>(
        AllocateZeroedPool(sizeof(struct _URB_PIPE_REQUEST), NonPagedPoolNx, POOL_TAG_HAL_UAC10));
    PUSBDEVICE device = NULL;
    PIRP irp = NULL;
    if (transferDone != NULL) {
        // Starts out signalled, so the wait at Done returns at once when setup fails before a
        // transfer was armed.
        KeInitializeEvent(transferDone, NotificationEvent, TRUE);
    }
    if (transferDone == NULL || urb == NULL || abort == NULL ||
        !NT_SUCCESS(QueryUsbDevice(&device)) || (irp = device->AllocateIrp()) == NULL) {
        goto Done;
    }

    for (BOOLEAN first = TRUE;; first = FALSE) {
        // Arm: one status word from the interrupt pipe.
        ArmInTransfer(irp, urb, pipe, statusWord, sizeof(statusWord), transferDone);
        NTSTATUS sent;
        if (first) {
            sent = device->CallLowerDriver(irp);
        } else {
            PUSBDEVICE fresh = NULL;
            if (!NT_SUCCESS(QueryUsbDevice(&fresh))) {
                // ArmInTransfer has cleared the event and no completion will come to set it;
                // without this line the wait at Done would not end.
                KeSetEvent(transferDone, IO_NO_INCREMENT, FALSE);  // nothing was sent
                break;
            }
            sent = fresh->CallLowerDriver(irp);
            fresh->Release();
        }
        // STATUS_PENDING, the usual answer while the pipe has no data, counts as success here.
        if (!NT_SUCCESS(sent)) {
            break;
        }
        // Runs after the first transfer was sent, so a change the device reports during the
        // refresh is picked up by that transfer.
        if (first) {
            // Refresh every unit once: the device may have changed while nobody listened.
            POBJECT_LIST_NODE cursor = m_pUnitList->GetHeadNode();
            PVOID item;
            while (CObjectList::GetNext(&cursor, &item)) {
                OnUnitInterrupt(static_cast<PCUSBUAUNIT>(item)->GetId());
            }
        }

        // The order gives the wait results: 0 for the transfer, 1 for the stop. If both are set
        // and the transfer is taken, the stop event stays set and is seen in the next round.
        PVOID objects[2] = {transferDone, &m_StopEvent};
        NTSTATUS woke =
            KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, NULL, NULL);
        if (woke == STATUS_WAIT_0) {
            if (!NT_SUCCESS(irp->IoStatus.Status)) {
                break;  // the device is gone or the pipe failed: the next Start begins anew
            }
            // Only a whole status word names a unit.
            if (urb->UrbBulkOrInterruptTransfer.TransferBufferLength ==
                    HAL_INTERRUPT_STATUS_BYTES &&
                (statusWord[0] & kStatusOriginatorMask) == 0) {
                OnUnitInterrupt(statusWord[1]);
            }
            // Resets the IRP including its stack locations, so it has to come before the next
            // ArmInTransfer, not after it.
            IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
            continue;
        }
        if (woke == STATUS_WAIT_1) {
            // An idle pipe may not answer for a long time. Aborting it completes the pending
            // transfer, which lets the wait at Done return.
            RtlZeroMemory(abort, sizeof(struct _URB_PIPE_REQUEST));
            abort->UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
            abort->UrbHeader.Length = USHORT(sizeof(struct _URB_PIPE_REQUEST));
            abort->UrbPipeRequest.PipeHandle = pipe;
            if (!NT_SUCCESS(device->SubmitUrbSync(abort))) {
                // The abort did not reach the pipe: take the transfer back by cancelling it.
                IoCancelIrp(irp);
            }
        }
        break;
    }

Done:
    if (transferDone != NULL) {
        // Until the completion has run, the lower drivers may still touch the IRP, the URB, the
        // buffer and the event.
        KeWaitForSingleObject(transferDone, Executive, KernelMode, FALSE, NULL);
    }
    if (irp != NULL) {
        device->FreeIrp(irp);
    }
    if (device != NULL) {
        device->Release();
    }
    FreePoolIfSet(transferDone, POOL_TAG_HAL_UAC10);
    FreePoolIfSet(urb, POOL_TAG_HAL_UAC10);
    FreePoolIfSet(abort, POOL_TAG_HAL_UAC10);
    // Set last, after the thread's last use of the HAL's members: the waiting side goes on to free
    // the pipe information.
    KeSetEvent(&m_ThreadExitEvent, IO_NO_INCREMENT, FALSE);
}

// A terminal's interrupt re-evaluates the subdevices of the streams; another unit's interrupt
// re-reads its controls and sends one notice per successful read. With two controls of which one
// reads back, one notice goes out. The interrupt thread ignores the returned status.
NTSTATUS CHalUAC10::OnUnitInterrupt(ULONG UnitId) {
    PAGED_CODE();
    PCUSBUAUNIT unit = NULL;
    NTSTATUS status = FindUnit(UnitId, &unit);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG nodeId = 0;
    // The id itself is not used: the call filters out units that have no node for this control.
    status = unit->GetControlNodeId(0, 0, &nodeId);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG kind = unit->GetKind();
    if (kind == USB_AUDIO_AC_INPUT_TERMINAL || kind == USB_AUDIO_AC_OUTPUT_TERMINAL) {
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
    ULONG controls = 0;
    unit->GetControlCount(&controls);
    for (ULONG i = 0; i < controls; ++i) {
        PTOPOLOGYNODE control = NULL;
        // A control that cannot be read is skipped without a notice, and the loop goes on with the
        // next one.
        if (NT_SUCCESS(unit->GetControlAt(i, &control)) && control != NULL &&
            NT_SUCCESS(control->ReadValues())) {
            NotifyNodeChange(CAudioHal::GetCallbackObject(), control->GetId());
        }
    }
    return STATUS_SUCCESS;
}

// On the way to D0 the hardware and cached node values are restored before the subdevices are
// re-evaluated and the HAL starts again; for D1 to D3 the HAL is stopped, which also ends the
// interrupt thread.
STDMETHODIMP_(void) CHalUAC10::PowerChangeState(POWER_STATE NewState) {
    PAGED_CODE();
    DEVICE_POWER_STATE state = NewState.DeviceState;
    // D0 to D3 are the values 1 to 4, so a state of 5 is ignored, as is a repeat of the current
    // state.
    if (state == m_PowerState || state < PowerDeviceD0 || state > PowerDeviceD3) {
        return;
    }
    if (state == PowerDeviceD0) {
        Family()->RestoreHardware();
        ApplyNodeValues();
    }
    m_PowerState = state;
    ULONG streams = GetStreamCount();
    for (ULONG i = 0; i < streams; ++i) {
        PSTREAMENGINE stream = NULL;
        // An error here ends the walk over the streams, but the Start or Stop below still follows.
        if (!NT_SUCCESS(GetStream(i, &stream)) || !NT_SUCCESS(stream->Reserved())) {
            break;
        }
        if (state == PowerDeviceD0) {
            (void)stream->InstallSubdevice(m_pDeviceObject, NULL, Common());
        }
    }
    if (state == PowerDeviceD0) {
        Common()->Start();
    } else {
        Common()->Stop();
    }
}

// Reads the selector's change flag and clears it, so one change is reported once and a second call
// returns FALSE. A stream without a selector node counts as unchanged.
BOOLEAN CHalUAC10::TakeEndpointTypeChange(PSTREAMENGINE Stream) {
    PAGED_CODE();
    PTOPOLOGYNODE selectorNode = NULL;
    ULONG nodes = Stream->GetNodeCount();
    for (ULONG j = 0; j < nodes; ++j) {
        PTOPOLOGYNODE node = NULL;
        if (!NT_SUCCESS(Stream->GetNode(j, &node)) || node == NULL) {
            break;
        }
        if (node->GetKind() == NODE_KIND_ENDPOINT_TYPE_SELECTOR) {
            selectorNode = node;
            break;
        }
    }
    PVOID out = NULL;
    if (selectorNode == NULL ||
        !NT_SUCCESS(selectorNode->QueryInterface(IID_ITerminalTypeSelector, &out))) {
        return FALSE;
    }
    auto* selector = static_cast<PTERMINALTYPESELECTOR>(out);
    BOOLEAN changed = selector->GetChanged() != 0;
    if (changed) {
        selector->ClearChanged();
    }
    // Gives back the reference that QueryInterface added.
    selector->Release();
    return changed;
}

NTSTATUS CHalUAC10::UpdateMiniport(ULONG NodeId) {
    PAGED_CODE();
    return SwitchChangedStreams(SwitchStep, NodeId);
}

// A message handled meanwhile that re-evaluates the subdevices leaves the installation to the
// switch.
NTSTATUS CHalUAC10::SwitchChangedStreams(NTSTATUS (*Step)(PVOID, PSTREAMENGINE, NTSTATUS),
                                         ULONG NodeId) {
    PAGED_CODE();
    ULONG streams = GetStreamCount();
    // Having no streams is an error, whereas streams without a pending change end in success.
    if (streams == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < streams; ++i) {
        PSTREAMENGINE stream = NULL;
        status = GetStream(i, &stream);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (!TakeEndpointTypeChange(stream)) {
            continue;
        }
        // SwitchStep runs inside this call, with this HAL as its context. An error ends the loop,
        // and the streams not yet visited keep their change flags for a later call.
        status = static_cast<CStreamEngine*>(stream)->SwitchSubdevice(m_pDeviceObject, Common(),
                                                                      Step, this);
        if (NT_SUCCESS(status)) {
            status = FinishSwitchedStream(stream, NodeId);
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return status;
}

NTSTATUS CHalUAC10::FinishSwitchedStream(PSTREAMENGINE Stream, ULONG NodeId) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(Stream);
    UNREFERENCED_PARAMETER(NodeId);
    return STATUS_SUCCESS;
}

// Finds the stream by pointer comparison. Index is 0 when nothing matches, which is also a valid
// index, so callers must check the return value.
BOOLEAN CHalUAC10::FindStreamIndex(PSTREAMENGINE Stream, PULONG Index) {
    PAGED_CODE();
    ULONG streams = GetStreamCount();
    for (ULONG i = 0; i < streams; ++i) {
        PSTREAMENGINE candidate = NULL;
        if (NT_SUCCESS(GetStream(i, &candidate)) && candidate == Stream) {
            *Index = i;
            return TRUE;
        }
    }
    *Index = 0;
    return FALSE;
}

NTSTATUS CHalUAC10::SwitchStep(PVOID Context, PSTREAMENGINE Stream, NTSTATUS RemoveStatus) {
    PAGED_CODE();
    return static_cast<PCHALUAC10>(Context)->RenameSwitchedStream(Stream, RemoveStatus);
}

// Between the removal and the installation of a switched stream's subdevice: its new name.
NTSTATUS CHalUAC10::RenameSwitchedStream(PSTREAMENGINE Stream, NTSTATUS RemoveStatus) {
    PAGED_CODE();
    // Handing the error back leaves the name unchanged when the old subdevice could not be
    // removed.
    if (!NT_SUCCESS(RemoveStatus)) {
        return RemoveStatus;
    }
    ULONG index = 0;
    const BOOLEAN found = FindStreamIndex(Stream, &index);
    auto* name =
        static_cast<PWSTR>(AllocateZeroedPool(STREAM_NAME_BUFFER_BYTES, PagedPool, POOL_TAG_TEMP));
    auto* peerName = static_cast<PWSTR>(
        AllocateZeroedPool(STREAM_NAME_OUT_CHARS * sizeof(WCHAR), PagedPool, POOL_TAG_TEMP));
    NTSTATUS status = (name == NULL || peerName == NULL || !found)
                          ? STATUS_UNSUCCESSFUL
                          : NameSwitchedStream(Stream, index, name, peerName);
    FreePoolIfSet(name, POOL_TAG_TEMP);
    FreePoolIfSet(peerName, POOL_TAG_TEMP);
    return status;
}

// Names the stream after its new endpoint kind with the lowest number that no other stream of
// that kind and direction holds. Name holds STREAM_NAME_BUFFER_BYTES, Other STREAM_NAME_OUT_CHARS
// characters.
NTSTATUS CHalUAC10::NameSwitchedStream(PSTREAMENGINE Stream, ULONG Index, PWSTR Name, PWSTR Other) {
    PAGED_CODE();
    ULONG kind = Stream->GetEndpointKind();
    // kind indexes g_EndpointKindNames below, so it must be in range first.
    if (kind >= MAX_ENDPOINT_KINDS) {
        return STATUS_INVALID_PARAMETER;
    }
    BOOLEAN capture = Stream->GetDirection() != 0;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    {
        ULONG streams = GetStreamCount();
        // With SPKOut00 held by another stream, number 0 is taken and the stream becomes SPKOut01.
        // A number that was given up is found again, because the search starts at 0 each time.
        for (ULONG number = 0; number < kMaxStreamNameNumber; ++number) {
            // The size leaves the last two characters of the zeroed buffer unwritten. %hs is
            // needed because the kind names are narrow strings in a wide format.
            status = RtlStringCbPrintfW(Name, STREAM_NAME_BUFFER_BYTES - 2 * sizeof(WCHAR),
                                        capture ? u"%hsIn%02u" : u"%hsOut%02u",
                                        g_EndpointKindNames[kind], number);
            if (!NT_SUCCESS(status)) {
                break;
            }
            BOOLEAN taken = FALSE;
            for (ULONG j = 0; j < streams && !taken; ++j) {
                PSTREAMENGINE peer = NULL;
                // The stream's own old name must not block a number, so its index is skipped. A
                // peer whose name cannot be read does not block one either.
                if (j == Index || !NT_SUCCESS(GetStream(j, &peer)) ||
                    (peer->GetDirection() != 0) != capture || !NT_SUCCESS(peer->GetName(Other))) {
                    continue;
                }
                UNICODE_STRING mine;
                UNICODE_STRING theirs;
                RtlInitUnicodeString(&mine, Name);
                RtlInitUnicodeString(&theirs, Other);
                taken = RtlEqualUnicodeString(&mine, &theirs, FALSE);
            }
            if (!taken) {
                status = Stream->SetName(Name);
                break;
            }
            // Replaces the success left by the formatting; otherwise a search that found all 100
            // numbers taken would report success without setting a name.
            status = STATUS_UNSUCCESSFUL;
        }
    }
    return status;
}
#pragma code_seg()
