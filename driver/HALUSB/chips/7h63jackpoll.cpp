// 7h63jackpoll.cpp - CHal7H63's Start and Stop and the jack poll thread: every 50 ms the chip's
// status report gives one jack sample; 30 samples of history decide whether the render streams
// pass (plugged for 1.5 s), attenuate (changing) or fall silent (unplugged for 1.5 s), and
// whether feature unit 11 is force-muted.
#include "7h63hal.h"

#include <usbdlib.h>

namespace {

constexpr UCHAR HID_GET_REPORT = 0x01;
constexpr USHORT HID_INPUT_REPORT_0 = 0x0100;
// Three bytes are requested, but only the first is needed for a jack sample.
constexpr ULONG STATUS_REPORT_BYTES = 3;
constexpr UCHAR JACK_BIT = 0x10;
constexpr LONG JACK_PLUGGED = 0;
constexpr LONG JACK_CHANGING = 1;
constexpr LONG JACK_UNPLUGGED = 2;

// The URB and its data buffer share one nonpaged allocation. Urb has to stay the first member,
// because ReadStatusReport casts the URB pointer back to this block.
struct STATUS_READ_BLOCK {
    struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST Urb;
    UCHAR Data[STATUS_REPORT_BYTES];
};

}  // namespace

#pragma code_seg("PAGE")
NTSTATUS CHal7H63::Start() {
    PAGED_CODE();
    // A second Start without a Stop in between must not create another thread: both would share
    // one timer, one pair of events and m_pPollThread.
    if (!m_bJackPolling || m_bPollRunning) {
        return STATUS_SUCCESS;
    }
    // Both events and the counter are reset before the thread exists. A stop signal left over
    // would end the new thread, and a later reset of the counter could wipe out its first sample.
    KeClearEvent(&m_StopEvent);
    KeClearEvent(&m_ThreadExitEvent);
    WriteNoFence(&m_lJackSamples, 0);
    HANDLE handle = NULL;
    NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, NULL, NULL, NULL,
                                           JackPollThreadStart, this);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PVOID thread = NULL;
    status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                       &thread, NULL);
    // The handle served only to get the object reference, which keeps the thread object valid for
    // EndPollThread even after the thread has ended.
    ZwClose(handle);
    if (!NT_SUCCESS(status)) {
        // The thread runs without an object to wait on: stop it through its events.
        KeSetEvent(&m_StopEvent, IO_NO_INCREMENT, FALSE);
        // This wait ends because JackPollThread sets the exit event on every path, a failed
        // allocation included.
        KeWaitForSingleObject(&m_ThreadExitEvent, Executive, KernelMode, FALSE, NULL);
        KeClearEvent(&m_StopEvent);
        KeClearEvent(&m_ThreadExitEvent);
        return status;
    }
    KeSetPriorityThread(static_cast<PKTHREAD>(thread), C7H63_POLL_THREAD_PRIORITY);
    m_pPollThread = thread;
    // Set last, so a TRUE flag implies a referenced m_pPollThread. It stays TRUE when the thread
    // ends after a failed read, and EndPollThread still has to release the object.
    m_bPollRunning = TRUE;
    return STATUS_SUCCESS;
}

NTSTATUS CHal7H63::Stop() {
    PAGED_CODE();
    EndPollThread();
    return STATUS_SUCCESS;
}

VOID CHal7H63::EndPollThread() {
    PAGED_CODE();
    if (!m_bPollRunning) {
        return;
    }
    // The thread sees this event only at its next wait, so a report transfer under way is finished
    // first.
    KeSetEvent(&m_StopEvent, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&m_ThreadExitEvent, Executive, KernelMode, FALSE, NULL);
    // The thread object too, so that the thread has left the HAL's code when Stop returns.
    KeWaitForSingleObject(m_pPollThread, Executive, KernelMode, FALSE, NULL);
    // Gives back the reference that Start took.
    ObDereferenceObject(m_pPollThread);
    m_pPollThread = NULL;
    m_bPollRunning = FALSE;
    KeClearEvent(&m_StopEvent);
    KeClearEvent(&m_ThreadExitEvent);
}

VOID CHal7H63::JackPollThreadStart(PVOID Context) {
    PAGED_CODE();
    static_cast<CHal7H63*>(Context)->JackPollThread();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Takes one jack sample through the caller's block. The sample is inverted: a first byte with bit
// 0x10 set gives 0 (plugged), without it 1. On failure JackSample is left alone.
NTSTATUS CHal7H63::ReadStatusReport(PURB Urb, PUCHAR JackSample) {
    PAGED_CODE();
    PUSBDEVICE device = NULL;
    NTSTATUS status = QueryUsbDevice(&device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* block = reinterpret_cast<STATUS_READ_BLOCK*>(Urb);
    // The same block serves each poll, so the URB fields and data of the previous transfer are
    // wiped first.
    RtlZeroMemory(block, sizeof(*block));
    UsbBuildVendorRequest(Urb, URB_FUNCTION_CLASS_INTERFACE,
                          USHORT(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST)),
                          USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, HID_GET_REPORT,
                          HID_INPUT_REPORT_0, C7H63_HID_INTERFACE, block->Data, NULL,
                          STATUS_REPORT_BYTES, NULL);
    status = device->SubmitUrbSync(Urb);
    device->Release();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A report without its first byte is no reading.
    if (block->Urb.TransferBufferLength < 1) {
        // USBD_SHORT_TRANSFER_OK lets an empty answer succeed. Without this check the zeroed
        // Data[0] would pass for a clear jack bit, that is, for unplugged.
        return STATUS_DEVICE_DATA_ERROR;
    }
    *JackSample = (block->Data[0] & JACK_BIT) == 0 ? 1 : 0;
    return STATUS_SUCCESS;
}

VOID CHal7H63::SetForcedMuteOfJackUnit(UCHAR Value) {
    PAGED_CODE();
    // Without unit 11 (its mixer path or the line input disabled) there is nothing to mute; the
    // gate still follows the jack.
    if (m_pForcedMuteUnit != NULL) {
        (void)m_pForcedMuteUnit->SetForcedMute(Value);
    }
}

VOID CHal7H63::JackPollThread() {
    PAGED_CODE();
    // All zeros means plugged, so the slots not yet filled count as plugged samples; silence
    // therefore needs 30 real unplugged ones.
    UCHAR history[C7H63_JACK_HISTORY] = {};
    BOOLEAN timerSet = FALSE;
    auto* urb = static_cast<PURB>(
        AllocateZeroedPool(sizeof(STATUS_READ_BLOCK), NonPagedPoolNx, POOL_TAG_CHIP_7H63));
    UCHAR sample = 0;
    // If the allocation or this first read fails, the thread skips to the cleanup without having
    // set the timer.
    if (urb != NULL && NT_SUCCESS(ReadStatusReport(urb, &sample))) {
        history[0] = sample;
        ULONG next = 1;
        LONG state = JACK_PLUGGED;
        WriteNoFence(&m_lJackState, state);
        LARGE_INTEGER due;
        KeQuerySystemTime(&due);
        // A positive due time is absolute, in units of 100 ns: 50 ms is 500000 units from now. The
        // repeat period passed to KeSetTimerEx is in milliseconds.
        due.QuadPart += LONGLONG(C7H63_POLL_PERIOD_MS) * 10000;
        KeSetTimerEx(&m_PollTimer, due, C7H63_POLL_PERIOD_MS, NULL);
        timerSet = TRUE;
        if (m_pJackGate != NULL) {
            SetForcedMuteOfJackUnit(1);
        }
        InterlockedIncrement(&m_lJackSamples);
        PVOID objects[2] = {&m_PollTimer, &m_StopEvent};
        for (;;) {
            // Two objects fit into the wait blocks built into the thread, so no array is passed.
            // Index 0 is the timer, and any other result ends the loop.
            NTSTATUS wait = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode,
                                                     FALSE, NULL, NULL);
            if (wait != STATUS_WAIT_0) {
                break;  // the stop event, or a failed wait
            }
            if (!NT_SUCCESS(ReadStatusReport(urb, &sample))) {
                // Polling ends for good until the next Start; the gate and the forced mute keep
                // what was last set.
                break;
            }
            history[next] = sample;
            // The history is a ring whose oldest sample is overwritten. Only the sum matters, so
            // the order of the slots does not.
            next = (next + 1) % C7H63_JACK_HISTORY;
            if (m_pJackGate == NULL) {
                InterlockedIncrement(&m_lJackSamples);
                continue;
            }
            ULONG set = 0;
            for (UCHAR s : history) {
                set += s;
            }
            // Only a uniform history enters plugged or unplugged, and a mixed one only leads out
            // of plugged. From unplugged, a sum of 29 down to 1 matches no branch, so the silence
            // holds until the sum is 0.
            if (set == 0 && state != JACK_PLUGGED) {
                state = JACK_PLUGGED;
                SetForcedMuteOfJackUnit(1);
                m_pJackGate->SetMode(JACK_GATE_PASS);
            } else if (set == C7H63_JACK_HISTORY && state != JACK_UNPLUGGED) {
                state = JACK_UNPLUGGED;
                SetForcedMuteOfJackUnit(0);
                m_pJackGate->SetMode(JACK_GATE_SILENCE);
            } else if (set != 0 && set != C7H63_JACK_HISTORY && state == JACK_PLUGGED) {
                state = JACK_CHANGING;
                SetForcedMuteOfJackUnit(0);
                m_pJackGate->SetMode(JACK_GATE_ATTENUATE);
            }
            WriteNoFence(&m_lJackState, state);
            // Raised after the state, the mute and the gate are set, so whoever sees the new count
            // sees the outcome of that sample.
            InterlockedIncrement(&m_lJackSamples);
        }
    }
    if (timerSet) {
        // The timer is periodic and belongs to the HAL object, so it would go on firing after the
        // thread has ended.
        KeCancelTimer(&m_PollTimer);
    }
    if (urb != NULL) {
        ExFreePoolWithTag(urb, POOL_TAG_CHIP_7H63);
    }
    // Signaled last, after the timer and the block are dealt with, because Start's error path
    // waits for nothing else.
    KeSetEvent(&m_ThreadExitEvent, IO_NO_INCREMENT, FALSE);
}
#pragma code_seg()
