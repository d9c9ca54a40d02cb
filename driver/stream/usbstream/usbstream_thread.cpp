// usbstream_thread.cpp - the stream thread and the recovery after failed transfers.
//
// Completions run at DISPATCH_LEVEL and may not wait, reselect or reset ports: a failed transfer
// sets the work flag to 2 and wakes this thread (once per burst). The thread takes the stream
// lock and recovers: every transfer home, the port checked, zero bandwidth, the running client
// told that the stream reconfigures, the setting selected again and the transfers restarted at
// the current frame + 2; the port is cycled when the selection or the restart fails. A device
// that is gone ends the thread.
#include "usbstream.h"

namespace {
constexpr LONGLONG kRecoveryDelay100ns = -100LL * 10000;  // relative: 100 ms
constexpr ULONG kRestartFrameLead = 2;
constexpr ULONG kWorkEventIndex = 0;
constexpr ULONG kExitEventIndex = 1;
}  // namespace

#pragma code_seg("PAGE")
VOID CUSBStream::StreamThreadStart(PVOID Context) {
    PAGED_CODE();
    // Not through the table of functions: the thread may first run while a derived class's
    // destructor is already under way, and the body is this class's for every stream.
    static_cast<PCUSBSTREAM>(Context)->CUSBStream::StreamThread();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

VOID CUSBStream::StreamThread() {
    PAGED_CODE();
    PVOID events[2];
    events[kWorkEventIndex] = &m_WorkEvent;
    events[kExitEventIndex] = &m_ExitEvent;
    for (;;) {
        const NTSTATUS woken =
            KeWaitForMultipleObjects(2, events, WaitAny, Executive, KernelMode, FALSE, NULL, NULL);
        const BOOLEAN exit = woken == STATUS_WAIT_0 + kExitEventIndex;
        {
            CStreamLockScope lock(m_Lock);
            if (!exit) {
                DoThreadWork();
            }
        }
        if (exit) {
            KeSetEvent(&m_ThreadExitedEvent, IO_SOUND_INCREMENT, FALSE);
            return;
        }
    }
}

VOID CUSBStream::DoThreadWork() {
    PAGED_CODE();
    if (GetStreamState() != USB_STREAM_STATE_RUNNING) {
        return;
    }
    const LONG work =
        InterlockedCompareExchange(&m_lWorkFlag, USB_STREAM_WORK_NONE, USB_STREAM_WORK_SUBMIT);
    if (work == USB_STREAM_WORK_SUBMIT) {
        // Submit while transfers go down; a submission that sent nothing (the device gone, the
        // stream stopping) ends the loop as a full pipe does.
        for (;;) {
            const LONG before = InterlockedCompareExchange(&m_lSubmitted, 0, 0);
            const NTSTATUS status = SubmitNextTransfer();
            if (!NT_SUCCESS(status) || GetStreamState() != USB_STREAM_STATE_RUNNING ||
                InterlockedCompareExchange(&m_lSubmitted, 0, 0) == before) {
                break;
            }
        }
    } else if (work == USB_STREAM_WORK_ERROR) {
        const LONG state = GetStreamState();
        DPF(DPF_LEVEL_ERROR, "Error_ErrorOccur, m_StreamState = %d\n", state);
        if (state == USB_STREAM_STATE_RUNNING) {
            const NTSTATUS status = RecoverFromError();
            if (status == STATUS_DEVICE_NOT_CONNECTED) {
                KeSetEvent(&m_ExitEvent, IO_NO_INCREMENT, FALSE);
            }
            DPF(DPF_LEVEL_ERROR, "Error_ErrorOccur ntStatus = %x\n", ULONG(status));
        }
    }
}

VOID CUSBStream::WaitAllBack() {
    PAGED_CODE();
    KeWaitForSingleObject(&m_AllBackEvent, Executive, KernelMode, FALSE, NULL);
    InterlockedExchange(&m_lWorkFlag, USB_STREAM_WORK_NONE);
}

NTSTATUS CUSBStream::SubmitTransfers(ULONG Count) {
    PAGED_CODE();
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < Count && NT_SUCCESS(status); ++i) {
        status = SubmitNextTransfer();
    }
    return status == STATUS_BUFFER_TOO_SMALL ? STATUS_SUCCESS : status;
}

// Every path gives back what it took: the device-object reference and IUSBDevice.
NTSTATUS CUSBStream::RecoverFromError() {
    PAGED_CODE();
    if (m_pOwner == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    PVOID common = NULL;
    NTSTATUS status = m_pOwner->QueryInterface(IID_IAdapterCommon, &common);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PDEVICE_OBJECT deviceObject = static_cast<PADAPTERCOMMON>(common)->GetDeviceObject();
    static_cast<PADAPTERCOMMON>(common)->Release();
    if (deviceObject != NULL) {
        ObReferenceObject(deviceObject);
    }
    PUSBDEVICE device = QueryUsbDevice();
    if (device == NULL) {
        status = STATUS_INVALID_DEVICE_STATE;
    } else {
        status = RecoverWith(device);
        device->Release();
    }
    if (deviceObject != NULL) {
        ObDereferenceObject(deviceObject);
    }
    return status;
}

NTSTATUS CUSBStream::RecoverWith(PUSBDEVICE Device) {
    PAGED_CODE();
    WaitAllBack();
    if (Device->ResetPort()) {
        m_bDeviceGone = TRUE;
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    LARGE_INTEGER delay;
    delay.QuadPart = kRecoveryDelay100ns;
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    // A cycled port comes back as a new device, if at all: this one streams no more.
    NTSTATUS status = SelectZeroBandwidth();
    if (!NT_SUCCESS(status)) {
        m_bDeviceGone = Device->CyclePort();
        return status;
    }
    NotifyStart(m_pRunningClient, TRUE);
    status = RestartStreaming();
    if (!NT_SUCCESS(status)) {
        m_bDeviceGone = Device->CyclePort();
    }
    return status;
}

NTSTATUS CUSBStream::RestartStreaming() {
    PAGED_CODE();
    PUSBDEVICE device = QueryUsbDevice();
    if (device == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    PUSB_STREAM_CLIENT client = m_pRunningClient;
    UCHAR alternate = 0;
    NTSTATUS status = client != NULL ? FindAlternateSetting(&client->Format.Format, &alternate)
                                     : STATUS_INVALID_DEVICE_STATE;
    if (NT_SUCCESS(status)) {
        status = SelectAlternateSetting(alternate, client);
    }
    if (NT_SUCCESS(status)) {
        m_ulRingRead = 0;
        m_ulRingWrite = 0;
        KeClearEvent(&m_WorkEvent);
        ULONG frame = 0;
        device->QueryBusTime(&frame);
        m_ulNextStartFrame = frame + kRestartFrameLead;
        InterlockedExchange(&m_lWorkFlag, USB_STREAM_WORK_NONE);
        ResetPacing();
        // The priming counter stays as it is: start frames follow on from current + 2.
        status = SubmitTransfers(m_ulTransfersInFlight);
    }
    device->Release();
    return status;
}
#pragma code_seg()
