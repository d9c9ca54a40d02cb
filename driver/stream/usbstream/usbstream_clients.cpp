// usbstream_clients.cpp - the clients of a stream object: registration, the ranked lists of
// acquired and started clients, and the hand-over between them.
//
// Model: the highest-ranked acquired client decides the format the stream is open with, the
// highest-ranked started client is the running client, to which the transfer notifications go. A
// change at the top of either list stops the stream, closes it, reopens it in the new top's format
// and restarts it; whenever the stream is reopened while a client is started, that client runs
// again (code 2 with the reconfigure bit, Run at the frame Open read + 5), so no started client is
// left silent. Every operation holds the stream lock for its whole work; the lists are changed
// under the engine spin lock by the engine's list operations. Client values come from user mode
// (the ASIO interface) and are checked before a record exists.
#include "usbstream.h"

#include "memory.h"

namespace {

constexpr ULONG USB_STREAM_RESTART_FRAME_LEAD = 5;  // Run at the frame Open read + 5

// Runs Body with the stream lock held.
template <class Body>
NTSTATUS UnderStreamLock(CMutexLock& Lock, Body body) {
    Lock.Lock();
    NTSTATUS status = body();
    Lock.Unlock();
    return status;
}

BOOLEAN SameClient(const STREAM_CLIENT_HEAD* a, const STREAM_CLIENT_HEAD* b) {
    return a != NULL && b != NULL && a->Key == b->Key;
}

PUSB_STREAM_CLIENT AsClient(PSTREAM_CLIENT_HEAD Head) {
    return reinterpret_cast<PUSB_STREAM_CLIENT>(Head);  // the head is the record's first field
}
static_assert(offsetof(USB_STREAM_CLIENT, Head) == 0, "a client record starts with its head");

}  // namespace

#pragma code_seg("PAGE")

NTSTATUS CUSBStream::ReopenForClient(PUSB_STREAM_CLIENT Client) {
    PAGED_CODE();
    ULONG frame = 0;
    NTSTATUS status = Open(Client, &frame);
    if (!NT_SUCCESS(status)) {
        Close();
        return status;
    }
    m_CurrentWaveFormat = Client->Format;
    PUSB_STREAM_CLIENT started = AsClient(PeekActiveRanked());
    if (started != NULL) {
        m_pRunningClient = started;
        NotifyStart(started, TRUE);
        if (!NT_SUCCESS(Run(frame + USB_STREAM_RESTART_FRAME_LEAD, TRUE))) {
            Close();  // the started client stays the running client
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUSBStream::AddClient(ULONG Rank, const WAVEFORMATEXTENSIBLE* Format, ULONG MsPerTransfer,
                               ULONG TransfersInFlight, PCALLBACK_FUNCTION Callback, PVOID Context,
                               PUSB_STREAM_CLIENT* Client) {
    PAGED_CODE();
    if (Client == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Client = NULL;
    if (Format == NULL || Callback == NULL ||
        TransfersInFlight < USB_STREAM_MIN_TRANSFERS_IN_FLIGHT ||
        TransfersInFlight > USB_STREAM_MAX_TRANSFERS_IN_FLIGHT ||
        MsPerTransfer < USB_STREAM_MIN_MS_PER_TRANSFER ||
        MsPerTransfer > USB_STREAM_MAX_MS_PER_TRANSFER) {
        return STATUS_INVALID_PARAMETER;
    }
    return UnderStreamLock(m_Lock, [&]() -> NTSTATUS {
        // 1. One of the stream's formats (a plain format comes back as the stream has it).
        WAVEFORMATEXTENSIBLE format = *Format;
        NTSTATUS status = FindFormat(&format.Format);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // 2. The record.
        auto* record = static_cast<PUSB_STREAM_CLIENT>(
            AllocateZeroedPool(sizeof(USB_STREAM_CLIENT), NonPagedPoolNx, POOL_TAG_USB_STREAM));
        if (record == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        record->Head.Rank = Rank;
        record->MsPerTransfer = MsPerTransfer;
        record->TransfersInFlight = TransfersInFlight;
        record->Format = format;
        record->Direction = m_ulDirection;
        // 3. The callback's registration is the key.
        PVOID key = m_pStreamCallback != NULL
                        ? ExRegisterCallback(m_pStreamCallback, Callback, Context)
                        : NULL;
        if (key == NULL) {
            ExFreePoolWithTag(record, POOL_TAG_USB_STREAM);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        record->Head.Key = key;
        // 4. and 5.
        status = AddRegistration(&record->Head);
        if (!NT_SUCCESS(status)) {
            ExUnregisterCallback(key);
            ExFreePoolWithTag(record, POOL_TAG_USB_STREAM);
            return status;
        }
        *Client = record;
        return STATUS_SUCCESS;
    });
}

NTSTATUS CUSBStream::RemoveClient(PVOID Key) {
    PAGED_CODE();
    return UnderStreamLock(m_Lock, [&]() -> NTSTATUS {
        PSTREAM_CLIENT_HEAD record = RemoveRegistration(Key);
        if (record == NULL) {
            return STATUS_UNSUCCESSFUL;  // unknown, or acquired
        }
        ExUnregisterCallback(record->Key);
        ExFreePoolWithTag(record, POOL_TAG_USB_STREAM);
        return STATUS_SUCCESS;
    });
}

NTSTATUS CUSBStream::AcquireClient(PVOID Key, PULONG MsPerTransfer, PULONG CurrentFrame) {
    PAGED_CODE();
    if (MsPerTransfer == NULL || CurrentFrame == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    return UnderStreamLock(m_Lock, [&]() -> NTSTATUS {
        // 1.
        PSTREAM_CLIENT_HEAD record = FindRegistration(Key);
        if (record == NULL) {
            return STATUS_INVALID_PARAMETER;
        }
        NTSTATUS status = InsertRanked(record);
        if (!NT_SUCCESS(status)) {
            return status;  // the record stays registered
        }
        // 2.
        PUSB_STREAM_CLIENT top = AsClient(PeekRanked());
        ULONG frame = 0;
        if (!SameClient(&top->Head, m_pAcquiredClient != NULL ? &m_pAcquiredClient->Head : NULL)) {
            // 3. The new top's format.
            PUSB_STREAM_CLIENT previous = m_pAcquiredClient;
            if (previous != NULL) {
                if (GetStreamState() == USB_STREAM_STATE_RUNNING) {
                    Stop();
                }
                Close();
            }
            status = Open(top, &frame);
            if (!NT_SUCCESS(status)) {
                // 4. The caller stays registered only; the previous client gets its stream back.
                RemoveRanked(Key);
                if (previous != NULL) {
                    ReopenForClient(previous);
                }
                return status;
            }
            // 5.
            m_pAcquiredClient = top;
            m_CurrentWaveFormat = top->Format;
        }
        // 6. Only now does the record leave the registration list.
        *MsPerTransfer = m_pAcquiredClient->MsPerTransfer;
        *CurrentFrame = frame;
        RemoveRegistration(Key);
        return STATUS_SUCCESS;
    });
}

NTSTATUS CUSBStream::ReleaseClient(PVOID Key) {
    PAGED_CODE();
    return UnderStreamLock(m_Lock, [&]() -> NTSTATUS {
        // 1. An acquired record that is not running.
        PSTREAM_CLIENT_HEAD record = FindRanked(Key);
        if (record == NULL) {
            return STATUS_INVALID_PARAMETER;
        }
        if (FindByKey(m_pActiveRankedList, Key, FALSE) != NULL) {
            return STATUS_INVALID_DEVICE_STATE;  // the stream still notifies it: stop it first
        }
        RemoveRanked(Key);
        // 2. to 5.
        NTSTATUS status = STATUS_SUCCESS;
        PUSB_STREAM_CLIENT top = AsClient(PeekRanked());
        if (top == NULL) {
            Close();
            m_pAcquiredClient = NULL;
        } else if (SameClient(&top->Head,
                              m_pAcquiredClient != NULL ? &m_pAcquiredClient->Head : NULL) ||
                   GetStreamState() != USB_STREAM_STATE_OPEN) {
            m_pAcquiredClient = top;
        } else {
            Close();
            m_pAcquiredClient = top;
            status = ReopenForClient(top);
        }
        // 6. Back to the registration list in every case.
        NTSTATUS added = AddRegistration(record);
        if (!NT_SUCCESS(added)) {
            ExUnregisterCallback(record->Key);
            ExFreePoolWithTag(record, POOL_TAG_USB_STREAM);
            return added;
        }
        return status;
    });
}

NTSTATUS CUSBStream::StartClient(PVOID Key, ULONG StartFrame, PULONG MsPerTransfer,
                                 PCLIENTBLOCKPROCESSOR Processor) {
    PAGED_CODE();
    if (MsPerTransfer == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    return UnderStreamLock(m_Lock, [&]() -> NTSTATUS {
        // 1. and 2.
        const LONG state = GetStreamState();
        if (state != USB_STREAM_STATE_OPEN && state != USB_STREAM_STATE_RUNNING) {
            return STATUS_INVALID_PARAMETER;
        }
        PUSB_STREAM_CLIENT caller = AsClient(FindRanked(Key));
        if (caller == NULL) {
            return STATUS_INVALID_PARAMETER;
        }
        NTSTATUS status = InsertActiveRanked(&caller->Head);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // 3.
        PUSB_STREAM_CLIENT top = AsClient(PeekActiveRanked());
        PUSB_STREAM_CLIENT previous = m_pRunningClient;
        if (SameClient(&top->Head, previous != NULL ? &previous->Head : NULL)) {
            // 4. The running client goes on; it hears its configuration again.
            NotifyStart(previous, FALSE);
            caller->Running = 1;
        } else {
            // 5. and 6. The new top runs.
            m_pRunningClient = top;
            m_CurrentWaveFormat = top->Format;
            NotifyStart(top, TRUE);
            caller->Running = 1;
            status = Run(StartFrame, TRUE);
            if (!NT_SUCCESS(status)) {
                Close();
                RemoveActiveRanked(top->Head.Key);
                caller->Running = 0;
                m_pRunningClient = previous;
                if (previous != NULL) {
                    // The previous client runs again on a stream reopened in its format.
                    m_pAcquiredClient = previous;
                    ReopenForClient(previous);
                }
                return status;
            }
        }
        // 7. A processing object joins the list its direction and rank choose.
        if (Processor != NULL) {
            const BOOLEAN capture = m_ulDirection != 0;
            if (caller->Head.Rank == 1) {
                status = capture ? AddType1Object(Processor) : AddType2Object(Processor);
            } else if (caller->Head.Rank == 2) {
                status = capture ? AddType2Object(Processor) : AddType1Object(Processor);
            }
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        // 8.
        *MsPerTransfer = m_pRunningClient->MsPerTransfer;
        return STATUS_SUCCESS;
    });
}

NTSTATUS CUSBStream::StopClient(PVOID Key, PCLIENTBLOCKPROCESSOR Processor) {
    PAGED_CODE();
    return UnderStreamLock(m_Lock, [&]() -> NTSTATUS {
        // 1. and 2.
        PUSB_STREAM_CLIENT record = AsClient(RemoveActiveRanked(Key));
        if (record == NULL) {
            return STATUS_INVALID_PARAMETER;
        }
        if (Processor != NULL) {
            const BOOLEAN capture = m_ulDirection != 0;
            NTSTATUS status;
            if (record->Head.Rank == 1) {
                status = capture ? RemoveType1Object(Processor) : RemoveType2Object(Processor);
            } else if (record->Head.Rank == 2) {
                status = capture ? RemoveType2Object(Processor) : RemoveType1Object(Processor);
            } else {
                status = STATUS_INVALID_PARAMETER;
            }
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        // 3. to 6.
        PUSB_STREAM_CLIENT top = AsClient(PeekActiveRanked());
        if (top == NULL) {
            Stop();
            record->Running = 0;
            m_pRunningClient = NULL;
        } else if (SameClient(&top->Head,
                              m_pRunningClient != NULL ? &m_pRunningClient->Head : NULL)) {
            record->Running = 0;
        } else {
            // The running client stopped while another is started: that one runs in its format.
            Stop();
            record->Running = 0;
            Close();
            m_pRunningClient = top;
            return ReopenForClient(top);
        }
        return STATUS_SUCCESS;
    });
}
#pragma code_seg()
