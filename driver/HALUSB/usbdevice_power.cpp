// usbdevice_power.cpp - CUSBDevice's adapter power management, USB selective suspend and the
// system timer resolution that follows the power state.
//
// Model: Port Class delivers device power changes to PowerChangeState, which forwards them to the
// HAL under the interface mutex and the HAL power mutex (innermost), and records the new state. A
// work item of its own (one at a time) brings the 1 ms timer resolution in line with the recorded
// state; the power path only queues it and never waits for it.
//
// Selective suspend: a periodic 5 s timer's DPC queues one idle work item at a time; when the
// device is idle (I/O count exactly 1, no active stream) the work item submits the hub's idle
// notification. The hub's callback asks for D2; the request ends when the device must wake (a D0
// request reached the bus), when ExitIdle cancels it or when the device goes. Its completion asks
// for D0 when needed and re-arms the timer. The idle IRP carries two references (the completion's
// and a canceller's); whoever drops the last frees it and signals the idle-request-done event.
//
// Teardown: under the idle spin lock the device is marked removing; from then on nothing re-arms
// the timer, queues a work item or publishes an idle IRP. Then the timer is cancelled, queued DPCs
// flushed, both work items awaited and the idle IRP cancelled and awaited.
#include <wdm.h>

#include <usbioctl.h>

#include "memory.h"
#include "usbdevice.h"

namespace {

constexpr LONG IDLE_TIMER_PERIOD_MS = 5000;
constexpr ULONG IDLE_EXIT_WAIT_MS = 500;
constexpr ULONG TIMER_RESOLUTION_1MS = 10000;  // in 100 ns units

// The context of one idle work item (16 bytes).
struct IDLE_WORK_CONTEXT {
    CUSBDevice* Device;
    PIO_WORKITEM WorkItem;
};
static_assert(sizeof(IDLE_WORK_CONTEXT) == 16, "IDLE_WORK_CONTEXT");

// The context of the D2 request made from the idle callback (16 bytes).
struct D2_REQUEST_CONTEXT {
    CUSBDevice* Device;
    PKEVENT Done;
};
static_assert(sizeof(D2_REQUEST_CONTEXT) == 16, "D2_REQUEST_CONTEXT");

LARGE_INTEGER RelativeMs(LONG Milliseconds) {
    LARGE_INTEGER due;
    due.QuadPart = -LONGLONG(Milliseconds) * HNSTIME_PER_MILLISECOND;
    return due;
}

}  // namespace

#pragma code_seg("PAGE")
VOID CUSBDevice::InitializeIdle() {
    PAGED_CODE();
    KeInitializeSpinLock(&m_IdleSpinLock);
    KeInitializeDpc(&m_IdleTimerDpc, IdleTimerDpc, this);
    KeInitializeTimerEx(&m_IdleTimer, NotificationTimer);
    KeInitializeEvent(&m_IdleRequestDoneEvent, NotificationEvent, TRUE);
    KeInitializeEvent(&m_PowerRequestEvent, NotificationEvent, TRUE);
    KeInitializeEvent(&m_IdleWorkItemEvent, NotificationEvent, TRUE);
    KeInitializeEvent(&m_TimerResolutionEvent, NotificationEvent, TRUE);
    m_bIdleInitialised = TRUE;
}

VOID CUSBDevice::StartSelectiveSuspend(NTSTATUS InitStatus) {
    PAGED_CODE();
    ULONG value = 0;
    if (!NT_SUCCESS(ReadSelectiveSuspendValue(sizeof(value), &value))) {
        value = 0;  // no value: selective suspend stays off
    }
    m_bSelectiveSuspendEnabled = value != 0 ? TRUE : FALSE;
    InterlockedExchange(&m_lIdleIrpReferences, 0);
    InterlockedExchange(&m_lIoCount, 1);
    if (NT_SUCCESS(InitStatus) && m_bSelectiveSuspendEnabled && m_bSelectiveSuspendPermitted) {
        KeSetTimerEx(&m_IdleTimer, RelativeMs(IDLE_TIMER_PERIOD_MS), IDLE_TIMER_PERIOD_MS,
                     &m_IdleTimerDpc);
    }
}

VOID CUSBDevice::ShutDownIdle() {
    PAGED_CODE();
    if (!m_bIdleInitialised) {
        return;
    }
    KIRQL irql;
    KeAcquireSpinLock(&m_IdleSpinLock, &irql);
    __atomic_store_n(&m_bRemoving, TRUE, __ATOMIC_RELEASE);  // tests read it without the lock
    KeReleaseSpinLock(&m_IdleSpinLock, irql);

    // A DPC already queued or running is not stopped by the cancel: flush it.
    KeCancelTimer(&m_IdleTimer);
    KeFlushQueuedDpcs();
    KeWaitForSingleObject(&m_IdleWorkItemEvent, Executive, KernelMode, FALSE, NULL);
    KeWaitForSingleObject(&m_TimerResolutionEvent, Executive, KernelMode, FALSE, NULL);
    CancelIdleRequest();
    KeWaitForSingleObject(&m_IdleRequestDoneEvent, Executive, KernelMode, FALSE, NULL);
    KeWaitForSingleObject(&m_PowerRequestEvent, Executive, KernelMode, FALSE, NULL);
    // Whoever signalled last did so under the spin lock: once it is free again they are gone.
    KeAcquireSpinLock(&m_IdleSpinLock, &irql);
    KeReleaseSpinLock(&m_IdleSpinLock, irql);
}

NTSTATUS CUSBDevice::ReadSelectiveSuspendValue(ULONG Size, PVOID Buffer) {
    PAGED_CODE();
    PWSTR ids = NULL;
    ULONG idBytes = 0;
    PWSTR instance = NULL;
    PWSTR path = NULL;
    PKEY_VALUE_PARTIAL_INFORMATION value = NULL;
    ULONG valueBytes = ULONG(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data)) + Size;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, u"SelectiveSuspendEnabled");

    NTSTATUS status = QueryHardwareIdsAndInstance(&ids, &idBytes, &instance);
    IF_FAILED_JUMP(status, Done, "CUSBDevice::ReadSelectiveSuspendValue hardware IDs");
    path = static_cast<PWSTR>(AllocateZeroedPool(REGISTRY_PATH_CHARS * sizeof(WCHAR), PagedPool,
                                                 POOL_TAG_USB_REGISTRY_PATH));
    value = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(
        AllocateZeroedPool(valueBytes, PagedPool, POOL_TAG_USB_VALUE_INFO));
    if (path == NULL || value == NULL) {
        status = STATUS_NO_MEMORY;
        goto Done;
    }

    // Every hardware ID in turn until one key holds the value.
    status = STATUS_OBJECT_NAME_NOT_FOUND;
    {
        PWSTR id = ids;
        PWSTR end = ids + idBytes / sizeof(WCHAR);
        while (id < end && *id != 0) {
            HANDLE key = NULL;
            status = OpenInstanceKey(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum", id,
                                     instance, u"\\Device Parameters", path, &key);
            if (!NT_SUCCESS(status)) {
                status = OpenInstanceKey(u"\\Registry\\Machine\\Enum", id, instance,
                                         u"\\Device Parameters", path, &key);
            }
            if (NT_SUCCESS(status)) {
                ULONG got = 0;
                status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, value,
                                         valueBytes, &got);
                ZwClose(key);
                if (NT_SUCCESS(status)) {
                    if (value->DataLength <= Size) {
                        RtlCopyMemory(Buffer, value->Data, value->DataLength);
                        break;  // the first ID that holds the value wins
                    }
                    status = STATUS_UNSUCCESSFUL;
                } else if (status == STATUS_BUFFER_OVERFLOW) {
                    status = STATUS_UNSUCCESSFUL;  // larger than the caller's buffer
                }
            }
            while (id < end && *id != 0) {
                ++id;
            }
            ++id;  // past this ID's NUL
        }
    }

Done:
    FreePoolIfSet(value, POOL_TAG_USB_VALUE_INFO);
    FreePoolIfSet(path, POOL_TAG_USB_REGISTRY_PATH);
    FreePoolIfSet(instance, POOL_TAG_USB_INSTANCE_NAME);
    FreePoolIfSet(ids, POOL_TAG_USB_HARDWARE_IDS);
    return status;
}

VOID CUSBDevice::HalPowerChangeState(DEVICE_POWER_STATE State) {
    PAGED_CODE();
    if (m_pHalPowerManagement == NULL) {
        return;
    }
    POWER_STATE state;
    state.DeviceState = State;
    m_HalPowerMutex.Lock();
    m_pHalPowerManagement->PowerChangeState(state);
    m_HalPowerMutex.Unlock();
}

STDMETHODIMP_(void) CUSBDevice::PowerChangeState(POWER_STATE NewState) {
    PAGED_CODE();
    DEVICE_POWER_STATE state = NewState.DeviceState;
    // Nothing to do for the state the device is in.
    if (state == m_PowerState) {
        return;
    }
    // ASIO operations and power changes never interleave.
    m_InterfaceMutex.Lock();
    if (state == PowerDeviceD0) {
        // Back to D0: the ASIO streams paused by a power-down resume at one frame.
        HalPowerChangeState(PowerDeviceD0);
        ResumeAsioForPower();
    } else {
        // Down: the HAL hears of it only when the port check finds the device present.
        if (!ResetPort()) {
            HalPowerChangeState(state);
        }
        PauseAsioForPower();
    }
    // The recorded state; the timer resolution follows it from its own work item.
    m_PowerState = state;
    InterlockedExchange(&m_lPowerState, state);
    QueueTimerResolutionUpdate();
    m_InterfaceMutex.Unlock();
    // A Stop held while out of D0 runs now (it takes the interface mutex itself).
    if (state == PowerDeviceD0) {
        RunHeldAsioStop();
    }
}

VOID CUSBDevice::QueueTimerResolutionUpdate() {
    PAGED_CODE();
    PIO_WORKITEM item = IoAllocateWorkItem(m_pDeviceObject);
    if (item == NULL) {
        DPF(DPF_LEVEL_ERROR, "CUSBDevice::QueueTimerResolutionUpdate no work item\n");
        return;  // the next power change tries again; teardown withdraws what was applied
    }
    BOOLEAN queue = FALSE;
    KIRQL irql;
    KeAcquireSpinLock(&m_IdleSpinLock, &irql);
    if (!m_bRemoving && !m_bTimerResolutionQueued) {
        m_bTimerResolutionQueued = TRUE;
        m_pTimerResolutionWorkItem = item;
        KeClearEvent(&m_TimerResolutionEvent);
        queue = TRUE;
    }
    KeReleaseSpinLock(&m_IdleSpinLock, irql);
    if (queue) {
        IoQueueWorkItem(item, TimerResolutionWorkItem, DelayedWorkQueue, this);
    } else {
        IoFreeWorkItem(item);  // the queued one reads the state when it runs
    }
}

VOID CUSBDevice::TimerResolutionWorkItem(PDEVICE_OBJECT DeviceObject, PVOID Context) {
    PAGED_CODE();
    static_cast<CUSBDevice*>(Context)->ApplyTimerResolution();
}

// Applies what the recorded state asks for, and again while the state changed meanwhile, so late
// or reordered runs converge on the last state. The event is signalled with the queued flag cleared
// under the spin lock: after that the device is not touched again.
VOID CUSBDevice::ApplyTimerResolution() {
    PAGED_CODE();
    PIO_WORKITEM item = m_pTimerResolutionWorkItem;
    for (;;) {
        BOOLEAN wanted = CurrentPowerState() == PowerDeviceD0 ? TRUE : FALSE;
        if (wanted != m_bTimerResolutionApplied) {
            ExSetTimerResolution(wanted ? TIMER_RESOLUTION_1MS : 0, wanted);
            m_bTimerResolutionApplied = wanted;
        }
        KIRQL irql;
        KeAcquireSpinLock(&m_IdleSpinLock, &irql);
        BOOLEAN again = !m_bRemoving && (CurrentPowerState() == PowerDeviceD0 ? TRUE : FALSE) !=
                                            m_bTimerResolutionApplied;
        if (!again) {
            m_bTimerResolutionQueued = FALSE;
            m_pTimerResolutionWorkItem = NULL;
            KeSetEvent(&m_TimerResolutionEvent, IO_NO_INCREMENT, FALSE);
        }
        KeReleaseSpinLock(&m_IdleSpinLock, irql);
        if (!again) {
            break;
        }
    }
    IoFreeWorkItem(item);
}

NTSTATUS CUSBDevice::ExitIdle(PIRP Irp) {
    PAGED_CODE();
    // Not idle from here on.
    InterlockedIncrement(&m_lIoCount);
    // A pending idle request is cancelled.
    CancelIdleRequest();
    // Bounded waits for the request and for a D0 request its completion made.
    LARGE_INTEGER timeout = RelativeMs(IDLE_EXIT_WAIT_MS);
    KeWaitForSingleObject(&m_IdleRequestDoneEvent, Executive, KernelMode, FALSE, &timeout);
    timeout = RelativeMs(IDLE_EXIT_WAIT_MS);
    KeWaitForSingleObject(&m_PowerRequestEvent, Executive, KernelMode, FALSE, &timeout);
    InterlockedDecrement(&m_lIoCount);
    return STATUS_SUCCESS;
}

VOID CUSBDevice::CancelIdleRequest() {
    PAGED_CODE();
    PIRP irp = NULL;
    KIRQL irql;
    KeAcquireSpinLock(&m_IdleSpinLock, &irql);
    if (m_bRemoving || !IsIdle()) {
        irp = static_cast<PIRP>(
            InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_pIdleIrp), NULL));
    }
    KeReleaseSpinLock(&m_IdleSpinLock, irql);
    if (irp != NULL) {
        IoCancelIrp(irp);
        ReleaseIdleIrpReference(irp);
    }
}

NTSTATUS CUSBDevice::SubmitIdleRequest() {
    PAGED_CODE();
    // Only a device in D0 goes idle.
    if (CurrentPowerState() != PowerDeviceD0) {
        return STATUS_POWER_STATE_INVALID;
    }
    // One idle request at a time.
    KIRQL irql;
    KeAcquireSpinLock(&m_IdleSpinLock, &irql);
    if (m_bRemoving) {
        KeReleaseSpinLock(&m_IdleSpinLock, irql);
        return STATUS_DELETE_PENDING;
    }
    if (InterlockedExchange(&m_lIdleRequestPending, 1) == 1) {
        KeReleaseSpinLock(&m_IdleSpinLock, irql);
        return STATUS_DEVICE_BUSY;
    }
    KeClearEvent(&m_IdleRequestDoneEvent);
    KeReleaseSpinLock(&m_IdleSpinLock, irql);

    // The callback record and the IRP.
    auto* info = static_cast<PUSB_IDLE_CALLBACK_INFO>(AllocateZeroedPool(
        sizeof(USB_IDLE_CALLBACK_INFO), NonPagedPoolNx, POOL_TAG_USB_IDLE_CALLBACK));
    PIRP irp = info != NULL ? IoAllocateIrp(m_cIrpStackSize, FALSE) : NULL;
    if (irp == NULL) {
        FreePoolIfSet(info, POOL_TAG_USB_IDLE_CALLBACK);
        InterlockedExchange(&m_lIdleRequestPending, 0);
        KeSetEvent(&m_IdleRequestDoneEvent, IO_NO_INCREMENT, FALSE);
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    // Build and publish.
    info->IdleCallback = IdleCallback;
    info->IdleContext = this;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION;
    next->Parameters.DeviceIoControl.Type3InputBuffer = info;
    next->Parameters.DeviceIoControl.InputBufferLength = sizeof(USB_IDLE_CALLBACK_INFO);
    IoSetCompletionRoutine(irp, IdleRequestCompletion, this, TRUE, TRUE, TRUE);
    KeAcquireSpinLock(&m_IdleSpinLock, &irql);
    BOOLEAN removing = m_bRemoving;
    if (!removing) {
        m_pIdleCallbackInfo = info;
        InterlockedExchange(&m_lIdleIrpReferences, 2);
        InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_pIdleIrp), irp);
    }
    KeReleaseSpinLock(&m_IdleSpinLock, irql);
    if (removing) {
        ExFreePoolWithTag(info, POOL_TAG_USB_IDLE_CALLBACK);
        IoFreeIrp(irp);
        InterlockedExchange(&m_lIdleRequestPending, 0);
        KeSetEvent(&m_IdleRequestDoneEvent, IO_NO_INCREMENT, FALSE);
        return STATUS_DELETE_PENDING;
    }

    // Re-check. A canceller may have taken the published IRP already: then it owns one
    // reference and drops it after its cancel; ours (the completion's, which never comes for an
    // IRP never sent) is dropped here.
    if (!IsIdle() || CurrentPowerState() != PowerDeviceD0) {
        KeAcquireSpinLock(&m_IdleSpinLock, &irql);
        PIRP stored = static_cast<PIRP>(
            InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_pIdleIrp), NULL));
        m_pIdleCallbackInfo = NULL;
        InterlockedExchange(&m_lIdleRequestPending, 0);
        KeReleaseSpinLock(&m_IdleSpinLock, irql);
        ExFreePoolWithTag(info, POOL_TAG_USB_IDLE_CALLBACK);
        if (stored != NULL) {
            InterlockedDecrement(&m_lIdleIrpReferences);  // the canceller's, never taken
        }
        ReleaseIdleIrpReference(irp);
        return STATUS_UNSUCCESSFUL;
    }

    // The timer rests while the request is out; the completion re-arms it.
    if (m_bSelectiveSuspendEnabled) {
        KeCancelTimer(&m_IdleTimer);
    }
    return IoCallDriver(m_pLowerDeviceObject, irp);
}

VOID CUSBDevice::IdleCallback(PVOID Context) {
    PAGED_CODE();
    static_cast<CUSBDevice*>(Context)->RequestDeviceD2();
}

VOID CUSBDevice::RequestDeviceD2() {
    PAGED_CODE();
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    auto* context = static_cast<D2_REQUEST_CONTEXT*>(AllocateZeroedPool(
        sizeof(D2_REQUEST_CONTEXT), NonPagedPoolNx, POOL_TAG_USB_SUSPEND_REQUEST));
    if (context == NULL) {
        return;  // not retried: the next idle period asks again
    }
    context->Device = this;
    context->Done = &done;
    POWER_STATE state;
    state.DeviceState = PowerDeviceD2;
    NTSTATUS status = PoRequestPowerIrp(m_pPhysicalDeviceObject, IRP_MN_SET_POWER, state,
                                        D2RequestCompletion, context, NULL);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, NULL);
    } else {
        DPF(DPF_LEVEL_ERROR, "CUSBDevice::RequestDeviceD2 PoRequestPowerIrp 0x%08x\n", status);
        ExFreePoolWithTag(context, POOL_TAG_USB_SUSPEND_REQUEST);
    }
}
#pragma code_seg()

// Timer, work-item queueing and completion paths run at up to DISPATCH_LEVEL.
BOOLEAN CUSBDevice::IsIdle() const {
    return ReadAcquire(&m_lIoCount) == 1 && ReadAcquire(&m_lActiveStreams) == 0 ? TRUE : FALSE;
}

VOID CUSBDevice::IdleTimerDpc(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                              PVOID SystemArgument2) {
    static_cast<CUSBDevice*>(DeferredContext)->QueueIdleWorkItem();
}

VOID CUSBDevice::QueueIdleWorkItem() {
    // One idle work item at a time: a tick while one is queued does nothing.
    if (InterlockedCompareExchange(&m_lIdleWorkItemQueued, 1, 0) != 0) {
        return;
    }
    auto* context = static_cast<IDLE_WORK_CONTEXT*>(
        AllocateZeroedPool(sizeof(IDLE_WORK_CONTEXT), NonPagedPoolNx, POOL_TAG_USB_IDLE_WORK));
    PIO_WORKITEM item = context != NULL && IsIdle() ? IoAllocateWorkItem(m_pDeviceObject) : NULL;
    BOOLEAN queued = FALSE;
    KIRQL irql;
    KeAcquireSpinLock(&m_IdleSpinLock, &irql);
    if (item != NULL && !m_bRemoving) {
        KeClearEvent(&m_IdleWorkItemEvent);
        context->Device = this;
        context->WorkItem = item;
        IoQueueWorkItem(item, IdleWorkItem, DelayedWorkQueue, context);
        queued = TRUE;
    } else {
        InterlockedExchange(&m_lIdleWorkItemQueued, 0);
    }
    KeReleaseSpinLock(&m_IdleSpinLock, irql);
    if (!queued) {
        if (item != NULL) {
            IoFreeWorkItem(item);
        }
        FreePoolIfSet(context, POOL_TAG_USB_IDLE_WORK);
    }
}

#pragma code_seg("PAGE")
VOID CUSBDevice::IdleWorkItem(PDEVICE_OBJECT DeviceObject, PVOID Context) {
    PAGED_CODE();
    auto* context = static_cast<IDLE_WORK_CONTEXT*>(Context);
    CUSBDevice* device = context->Device;
    PIO_WORKITEM item = context->WorkItem;
    if (device->IsIdle()) {
        (void)device->SubmitIdleRequest();  // a refusal is tried again at the next tick
    }
    // The flag and the event change together under the spin lock; the device is not touched after.
    KIRQL irql;
    KeAcquireSpinLock(&device->m_IdleSpinLock, &irql);
    InterlockedExchange(&device->m_lIdleWorkItemQueued, 0);
    KeSetEvent(&device->m_IdleWorkItemEvent, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&device->m_IdleSpinLock, irql);
    IoFreeWorkItem(item);
    ExFreePoolWithTag(context, POOL_TAG_USB_IDLE_WORK);
}
#pragma code_seg()

VOID CUSBDevice::ReleaseIdleIrpReference(PIRP Irp) {
    if (InterlockedDecrement(&m_lIdleIrpReferences) != 0) {
        return;
    }
    IoFreeIrp(Irp);
    KIRQL irql;
    KeAcquireSpinLock(&m_IdleSpinLock, &irql);
    KeSetEvent(&m_IdleRequestDoneEvent, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&m_IdleSpinLock, irql);
}

VOID CUSBDevice::RequestDeviceD0() {
    KeClearEvent(&m_PowerRequestEvent);
    POWER_STATE state;
    state.DeviceState = PowerDeviceD0;
    NTSTATUS status = PoRequestPowerIrp(m_pPhysicalDeviceObject, IRP_MN_SET_POWER, state,
                                        PowerIrpCompletion, this, NULL);
    if (status != STATUS_PENDING && !NT_SUCCESS(status)) {
        // No completion comes for a request that was not made: ExitIdle must not wait for it.
        DPF(DPF_LEVEL_ERROR, "CUSBDevice::RequestDeviceD0 PoRequestPowerIrp 0x%08x\n", status);
        KIRQL irql;
        KeAcquireSpinLock(&m_IdleSpinLock, &irql);
        KeSetEvent(&m_PowerRequestEvent, IO_NO_INCREMENT, FALSE);
        KeReleaseSpinLock(&m_IdleSpinLock, irql);
    }
}

NTSTATUS CUSBDevice::IdleRequestCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
    auto* device = static_cast<CUSBDevice*>(Context);
    NTSTATUS status = Irp->IoStatus.Status;
    // A request that ended without the device waking (cancelled, failed) while it is out of
    // D0: ask for D0. A refusal (not supported) leaves the device as it is.
    if (!NT_SUCCESS(status) && status != STATUS_NOT_SUPPORTED &&
        device->CurrentPowerState() != PowerDeviceD0) {
        device->RequestDeviceD0();
    }
    // Take the request back; re-arm the timer before anyone can signal the event that
    // teardown waits for.
    KIRQL irql;
    KeAcquireSpinLock(&device->m_IdleSpinLock, &irql);
    PUSB_IDLE_CALLBACK_INFO info = device->m_pIdleCallbackInfo;
    device->m_pIdleCallbackInfo = NULL;
    PIRP stored = static_cast<PIRP>(
        InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&device->m_pIdleIrp), NULL));
    InterlockedExchange(&device->m_lIdleRequestPending, 0);
    if (device->m_bSelectiveSuspendEnabled && !device->m_bRemoving) {
        KeSetTimerEx(&device->m_IdleTimer, RelativeMs(IDLE_TIMER_PERIOD_MS), IDLE_TIMER_PERIOD_MS,
                     &device->m_IdleTimerDpc);
    }
    KeReleaseSpinLock(&device->m_IdleSpinLock, irql);
    // Without a canceller both references are ours.
    FreePoolIfSet(info, POOL_TAG_USB_IDLE_CALLBACK);
    if (stored != NULL) {
        InterlockedDecrement(&device->m_lIdleIrpReferences);
    }
    device->ReleaseIdleIrpReference(Irp);
    // The driver owns the IRP.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

VOID CUSBDevice::D2RequestCompletion(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                                     POWER_STATE PowerState, PVOID Context,
                                     PIO_STATUS_BLOCK IoStatus) {
    auto* context = static_cast<D2_REQUEST_CONTEXT*>(Context);
    PKEVENT done = context->Done;
    ExFreePoolWithTag(context, POOL_TAG_USB_SUSPEND_REQUEST);
    KeSetEvent(done, IO_NO_INCREMENT, FALSE);
}

VOID CUSBDevice::PowerIrpCompletion(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                                    POWER_STATE PowerState, PVOID Context,
                                    PIO_STATUS_BLOCK IoStatus) {
    auto* device = static_cast<CUSBDevice*>(Context);
    KIRQL irql;
    KeAcquireSpinLock(&device->m_IdleSpinLock, &irql);
    KeSetEvent(&device->m_PowerRequestEvent, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&device->m_IdleSpinLock, irql);
}
