// wavertstream_position.cpp - CWaveRTStream on the audio path: the stream object's notifications
// (bytes done, transfer configuration, render fill, capture data), the position, the presentation
// position and the packets of packet mode.
//
// Everything here runs at up to DISPATCH_LEVEL under m_SpinLock and allocates nothing: under the
// lock the handlers copy at most two pieces per transfer and keep the transfer lengths in a fixed
// ring of WAVERT_PACKET_RING_ENTRIES.
#include "wavertstream.h"

namespace {

ULONG MinUlong(ULONG a, ULONG b) {
    return a < b ? a : b;
}

// The ring counts as empty when the read and write indices are equal, so both must advance through
// this function to wrap the same way.
ULONG NextRingIndex(ULONG index) {
    return (index + 1) % WAVERT_PACKET_RING_ENTRIES;
}

}  // namespace

#pragma code_seg()

// Returns a time in WAVERT_TIME_UNITS_PER_SECOND, cut to 32 bits, so it wraps. Only the unsigned
// difference of two results has a meaning, which is how BytesSinceCompletion uses it.
ULONG WaveRtTimeNow() {
    LARGE_INTEGER frequency;
    const ULONGLONG counter = ULONGLONG(KeQueryPerformanceCounter(&frequency).QuadPart);
    const ULONGLONG hz = frequency.QuadPart > 0 ? ULONGLONG(frequency.QuadPart) : 1;
    // Whole seconds and the rest apart, so that counter x 100000 cannot overflow.
    return ULONG((counter / hz) * WAVERT_TIME_UNITS_PER_SECOND +
                 (counter % hz) * WAVERT_TIME_UNITS_PER_SECOND / hz);
}

// Positions are reset under the spin lock (or before the stream is shared).
VOID CWaveRTStream::ResetPositions() {
    m_ulPosition = 0;
    m_ulTransferOffset = 0;
    m_ulCurrentPacketLength = 0;
    m_ullReportedPlayOffset = 0;
    m_ullReportedWriteOffset = 0;
    m_ullPacketCount = 0;
    m_ullTotalBytes = 0;
    m_ulNotificationAccumulator = 0;
    m_bEoSReceived = FALSE;
    m_ulEndOffset = 0;
    RtlZeroMemory(m_PacketLengths, sizeof(m_PacketLengths));
    m_ulRingRead = 0;
    m_ulRingWrite = 0;
    // Set to a value that stands for no packet. With 0 here, GetReadPacket would take packet 0 for
    // one already read.
    m_ulLastReadPacket = WAVERT_NO_PACKET;
    m_ulLastWrittenPacket = WAVERT_NO_PACKET;
}

// Called through the stream object's callback object: code 2 at PASSIVE_LEVEL, the others at
// DISPATCH_LEVEL from its transfer path.
VOID CWaveRTStream::NotificationCallback(PVOID Context, PVOID Argument1, PVOID Argument2) {
    UNREFERENCED_PARAMETER(Argument2);
    auto* self = static_cast<CWaveRTStream*>(Context);
    auto* notification = static_cast<const StreamNotification*>(Argument1);
    if (self == NULL || notification == NULL) {
        return;
    }
    KIRQL irql;
    // The lock is held across the whole dispatch: the handlers below neither take nor release it,
    // and the position and packet calls read the same fields under it.
    KeAcquireSpinLock(&self->m_SpinLock, &irql);
    if (self->m_pClient != NULL) {
        // The transfer configuration is taken even while the client is not yet Running. The other
        // codes need a running client.
        if (notification->Code == USB_STREAM_NOTIFY_START) {
            // These conditions are the preconditions of the three handlers: they use n->Client
            // without a check and take offsets modulo m_ulBufferSize, which would divide by zero
            // without a buffer.
            self->OnTransferConfig(notification);
        } else if (self->m_pClient->Running && notification->Client != NULL &&
                   self->m_ulBufferSize != 0) {
            switch (notification->Code) {
                case USB_STREAM_NOTIFY_BYTES_DONE:
                    self->OnBytesDone(notification);
                    break;
                case USB_STREAM_NOTIFY_FILL:
                    self->OnRenderFill(notification);
                    break;
                case USB_STREAM_NOTIFY_CAPTURED:
                    self->OnCaptureData(notification);
                    break;
                default:
                    break;
            }
        }
    }
    KeReleaseSpinLock(&self->m_SpinLock, irql);
}

// Splits each byte rate into whole bytes per millisecond and a remainder in thousandths of a byte,
// for the rate path of OnBytesDone. At 176400 B/s that is 176 and 400. The accumulators restart,
// since leftovers of an earlier rate mean nothing here.
VOID CWaveRTStream::OnTransferConfig(const StreamNotification* n) {
    const ULONG ownRate = m_Format.Format.nAvgBytesPerSec;
    m_ulOwnBytesPerMs = ownRate / WAVERT_BYTES_PER_MS_DIVISOR;
    m_ulOwnRemainder = ownRate % WAVERT_BYTES_PER_MS_DIVISOR;
    m_ulOwnRemainderAccumulator = 0;
    // With equal rates OnBytesDone takes the ring path and never reads the client fields, so they
    // may keep their old values.
    if (n->Client != NULL && n->Client->Format.Format.nAvgBytesPerSec != ownRate) {
        const ULONG clientRate = n->Client->Format.Format.nAvgBytesPerSec;
        m_ulClientBytesPerMs = clientRate / WAVERT_BYTES_PER_MS_DIVISOR;
        m_ulClientRemainder = clientRate % WAVERT_BYTES_PER_MS_DIVISOR;
        m_ulClientCarry = 0;
        m_ulClientRemainderAccumulator = 0;
    }
    // The reconfigure flag travels in the same value as the period and must be masked off before
    // it is stored.
    m_ulTransferPeriodMs = n->Values.First & ~USB_STREAM_NOTIFY_RECONFIGURE;
}

VOID CWaveRTStream::OnRenderFill(const StreamNotification* n) {
    if (n->Client->Format.Format.nAvgBytesPerSec != m_Format.Format.nAvgBytesPerSec) {
        return;  // another client's format: nothing of ours goes out
    }
    const ULONG bytes = n->Bytes;
    // A transfer as long as the buffer or longer is skipped whole, with no ring entry. Shorter
    // ones wrap at most once, so two copies are enough.
    if (bytes >= m_ulBufferSize) {
        return;
    }
    // Only our own client's transfer gets data. For another client at the same byte rate the copy
    // is skipped, but the offset and the ring still advance, so the position keeps moving.
    if (n->Client->Head.Key == m_pClientKey && n->Buffer != NULL) {
        // The first piece runs to the buffer's end, the second starts again at offset 0. With a
        // 9600-byte buffer, offset 7680 and 2880 bytes, the pieces are 1920 and 960, and the next
        // offset is 960.
        const ULONG first = MinUlong(bytes, m_ulBufferSize - m_ulTransferOffset);
        RtlCopyMemory(n->Buffer, m_pBuffer + m_ulTransferOffset, first);
        RtlCopyMemory(static_cast<PUCHAR>(n->Buffer) + first, m_pBuffer, bytes - first);
    }
    m_ulTransferOffset = ULONG((ULONGLONG(m_ulTransferOffset) + bytes) % m_ulBufferSize);
    // The length is queued in the order of filling; OnBytesDone takes the entries out in the same
    // order.
    m_PacketLengths[m_ulRingWrite] = bytes;
    m_ulRingWrite = NextRingIndex(m_ulRingWrite);
}

// Stores the data at once but leaves m_ulPosition alone: the length goes into the ring and
// OnBytesDone moves the position later.
VOID CWaveRTStream::OnCaptureData(const StreamNotification* n) {
    // Data in another client's format is not ours to keep (the render fill's rule).
    if (n->Client->Format.Format.nAvgBytesPerSec != m_Format.Format.nAvgBytesPerSec) {
        return;
    }
    const ULONG bytes = n->Bytes;
    if (bytes >= m_ulBufferSize || n->Buffer == NULL) {
        return;
    }
    const ULONG first = MinUlong(bytes, m_ulBufferSize - m_ulTransferOffset);
    RtlCopyMemory(m_pBuffer + m_ulTransferOffset, n->Buffer, first);
    RtlCopyMemory(m_pBuffer, static_cast<const UCHAR*>(n->Buffer) + first, bytes - first);
    m_ulTransferOffset = ULONG((ULONGLONG(m_ulTransferOffset) + bytes) % m_ulBufferSize);
    m_PacketLengths[m_ulRingWrite] = bytes;
    m_ulRingWrite = NextRingIndex(m_ulRingWrite);
}

// Turns a completion into progress of m_ulPosition. With equal byte rates the progress is a length
// from the ring; otherwise it is computed from the client's bytes. Packet counting and the events
// follow at the end.
VOID CWaveRTStream::OnBytesDone(const StreamNotification* n) {
    ULONG completed = 0;
    if (n->Client->Format.Format.nAvgBytesPerSec == m_Format.Format.nAvgBytesPerSec) {
        // The ring path: the transfer that came back is the oldest one handed out.
        m_ulLastCompletionTime = WaveRtTimeNow();
        if (!m_bCapture) {
            // An empty ring has no transfer of ours outstanding: nothing completed.
            completed = m_ulRingRead != m_ulRingWrite ? m_PacketLengths[m_ulRingRead] : 0;
            if (m_ulRingRead != m_ulRingWrite) {
                m_ulRingRead = NextRingIndex(m_ulRingRead);
                m_ulCurrentPacketLength =
                    m_ulRingRead != m_ulRingWrite ? m_PacketLengths[m_ulRingRead] : 0;
            } else {
                m_ulCurrentPacketLength = 0;
            }
        } else {
            // Capture runs one completion behind: the length taken from the ring now is counted by
            // the next call. With transfers of 960 bytes the first call completes 0 and the sixth
            // brings the total to 4800.
            completed = m_ulCurrentPacketLength;
            if (m_ulRingRead != m_ulRingWrite) {
                m_ulCurrentPacketLength = m_PacketLengths[m_ulRingRead];
                m_ulRingRead = NextRingIndex(m_ulRingRead);
            } else {
                m_ulCurrentPacketLength = 0;
            }
        }
        m_ulPosition = ULONG((ULONGLONG(m_ulPosition) + completed) % m_ulBufferSize);
    } else {
        // The rate path: another client runs the device in its own format; whole milliseconds of
        // its bytes advance ours. A client rate below 1000 B/s has no whole byte per millisecond
        // and advances nothing.
        ULONGLONG advance = 0;
        if (m_ulClientBytesPerMs != 0) {
            // Bytes short of a whole millisecond are carried to the next call. At 576 B/ms, 5860
            // bytes give 10 ms and carry 100; another 476 then complete one more millisecond.
            const ULONGLONG pending = ULONGLONG(m_ulClientCarry) + n->Values.First;
            const ULONGLONG ms = pending / m_ulClientBytesPerMs;
            const ULONGLONG clientTotal = ms * m_ulClientRemainder + m_ulClientRemainderAccumulator;
            const ULONGLONG used = ms * m_ulClientBytesPerMs + clientTotal / 1000;
            // The fractional bytes can push used above pending: at 176400 B/s, 880 pending bytes
            // give 5 ms and 882 used. The carry is then 0, as the unsigned subtraction would wrap.
            m_ulClientCarry = pending > used ? ULONG(pending - used) : 0;
            m_ulClientRemainderAccumulator = ULONG(clientTotal % 1000);
            // Our own fraction is kept across calls so that rounding does not add up. At 176400
            // B/s, 5 ms give 5 x 176 bytes plus 2000 / 1000, which is 882.
            const ULONGLONG ownTotal = ms * m_ulOwnRemainder + m_ulOwnRemainderAccumulator;
            advance = ms * m_ulOwnBytesPerMs + ownTotal / 1000;
            m_ulOwnRemainderAccumulator = ULONG(ownTotal % 1000);
        }
        m_ulPosition = ULONG((ULONGLONG(m_ulPosition) + advance) % m_ulBufferSize);
        m_ulLastCompletionTime = WaveRtTimeNow();
        if (m_bCapture) {
            // For capture this length becomes the limit up to which BytesSinceCompletion may move
            // the position before the next completion.
            m_ulCurrentPacketLength = ULONG(advance < MAXULONG ? advance : MAXULONG);
        } else if (m_ulRingRead != m_ulRingWrite) {
            m_ulRingRead = NextRingIndex(m_ulRingRead);
        }
    }
    if (m_bCounted) {
        m_ullTotalBytes += completed;
        m_ulNotificationAccumulator += completed;
        if (m_ulBytesPerNotification != 0 &&
            m_ulNotificationAccumulator >= m_ulBytesPerNotification) {
            // After the end of stream the packet count stands still, while the events are still
            // set.
            if (!m_bEoSReceived) {
                ++m_ullPacketCount;
            }
            SetNotificationEvents();
            // Subtracting instead of clearing keeps the bytes beyond the packet boundary. With
            // 4800 bytes per notification, three transfers of 1920 make 5760: one packet, and 960
            // stay for the next.
            m_ulNotificationAccumulator -= m_ulBytesPerNotification;
        }
    }
}

// Called with m_SpinLock held, which is why KeSetEvent gets FALSE for Wait: the thread must not go
// on to wait at DISPATCH_LEVEL.
VOID CWaveRTStream::SetNotificationEvents() {
    for (WAVERT_EVENT_NODE* node = m_pEvents; node != NULL; node = node->pNext) {
        KeSetEvent(node->pEvent, IO_NO_INCREMENT, FALSE);
    }
}

ULONG CWaveRTStream::TransferInProgress() const {
    if (m_bCapture) {
        return m_ulCurrentPacketLength;
    }
    return m_ulRingRead != m_ulRingWrite ? m_PacketLengths[m_ulRingRead] : 0;
}

// Estimates the progress since the last completion from elapsed time and byte rate, capped at the
// transfer in progress. At 192000 B/s, 5 ms give 960 bytes; 25 ms would give 4800, but a transfer
// of 1920 holds it at 1920.
ULONG CWaveRTStream::BytesSinceCompletion(ULONG Now) const {
    // Unsigned 32-bit difference: correct across the counter's wrap. The product is 64-bit: at
    // 3 MB/s a 32-bit one overflows after about 14 ms.
    const ULONGLONG elapsed = ULONG(Now - m_ulLastCompletionTime);
    const ULONGLONG bytes =
        elapsed * m_Format.Format.nAvgBytesPerSec / WAVERT_TIME_UNITS_PER_SECOND;
    const ULONG limit = TransferInProgress();
    return bytes < limit ? ULONG(bytes) : limit;
}

NTSTATUS CWaveRTStream::GetPosition(PKSAUDIO_POSITION Position) {
    if (Position == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    KIRQL irql;
    KeAcquireSpinLock(&m_SpinLock, &irql);
    // Outside RUN nothing is computed and the caller gets the last reported offsets again.
    if (m_KsState == KSSTATE_RUN && m_ulBufferSize != 0) {
        const ULONG size = m_ulBufferSize;
        ULONG offset =
            ULONG((ULONGLONG(m_ulPosition) + BytesSinceCompletion(WaveRtTimeNow())) % size);
        if (m_bEoSReceived) {
            // The reported position moves forward from the last one and stops at the end.
            const ULONG last = ULONG(m_ullReportedWriteOffset % size);
            // Both distances are measured forward from the last reported offset, so they hold
            // across the buffer's wrap. With size 9600, end 5760 and last 5760, a new offset of 0
            // lies 3840 ahead and the end 0 ahead, so the position stays at 5760.
            const ULONG toEnd = ULONG((ULONGLONG(m_ulEndOffset) + size - last) % size);
            const ULONG toNew = ULONG((ULONGLONG(offset) + size - last) % size);
            if (toNew > toEnd) {
                // The end can equal the buffer size when the last packet is full; the modulo then
                // reports it as offset 0.
                offset = m_ulEndOffset % size;
            }
        }
        m_ullReportedPlayOffset = offset;
        m_ullReportedWriteOffset = offset;
    }
    Position->PlayOffset = m_ullReportedPlayOffset;
    Position->WriteOffset = m_ullReportedWriteOffset;
    KeReleaseSpinLock(&m_SpinLock, irql);
    return STATUS_SUCCESS;
}

NTSTATUS CWaveRTStream::GetOutputStreamPresentationPosition(
    KSAUDIO_PRESENTATION_POSITION* PresentationPosition) {
    if (PresentationPosition == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_ulNotificationCount == 0) {
        return STATUS_NOT_SUPPORTED;
    }
    KIRQL irql;
    KeAcquireSpinLock(&m_SpinLock, &irql);
    // The counter is read under the same lock as the byte total, so no completion can come between
    // the time and the position reported with it.
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(NULL);
    ULONGLONG bytes = m_ullTotalBytes;
    if (m_KsState == KSSTATE_RUN) {
        bytes += BytesSinceCompletion(WaveRtTimeNow());
    }
    const ULONG frame = m_Format.Format.nBlockAlign;
    PresentationPosition->u64PositionInBlocks = frame != 0 ? bytes / frame : 0;
    PresentationPosition->u64QPCPosition = ULONGLONG(counter.QuadPart);
    KeReleaseSpinLock(&m_SpinLock, irql);
    return STATUS_SUCCESS;
}

NTSTATUS CWaveRTStream::GetPacketCount(ULONG* PacketCount) {
    if (PacketCount == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_ulNotificationCount == 0) {
        return STATUS_NOT_SUPPORTED;
    }
    // The count has 64 bits and changes at DISPATCH_LEVEL; under the lock it cannot be read half
    // updated.
    KIRQL irql;
    KeAcquireSpinLock(&m_SpinLock, &irql);
    *PacketCount = ULONG(m_ullPacketCount);
    KeReleaseSpinLock(&m_SpinLock, irql);
    return STATUS_SUCCESS;
}

NTSTATUS CWaveRTStream::SetWritePacket(ULONG PacketNumber, DWORD Flags, ULONG EosPacketLength) {
    if (m_ulNotificationCount == 0) {
        return STATUS_NOT_SUPPORTED;
    }
    NTSTATUS status = STATUS_SUCCESS;
    BOOLEAN endOfStream = FALSE;
    KIRQL irql;
    KeAcquireSpinLock(&m_SpinLock, &irql);
    const ULONG count = m_ulNotificationCount;
    const ULONG packetBytes = m_ulBufferSize / count;
    // While running, packet m_ullPacketCount is the one being played, so the next one is due;
    // before RUN it is that packet itself. With a count of 0 in RUN, packet 1 is expected, 0 is
    // late and 2 is too early.
    const ULONG expected = ULONG(m_ullPacketCount) + (m_KsState == KSSTATE_RUN ? 1 : 0);
    // The signed difference keeps the order right when the 32-bit packet numbers wrap.
    const LONG distance = LONG(PacketNumber - expected);
    // Packets use the buffer's slots in turn: with 2 packets of 4800 bytes, packet 3 starts at
    // 4800.
    const ULONGLONG start = ULONGLONG(PacketNumber % count) * packetBytes;
    if (m_bEoSReceived) {
        status = STATUS_INVALID_DEVICE_STATE;
    } else if (distance < 0) {
        status = STATUS_DATA_LATE_ERROR;
    } else if (distance > 0) {
        status = STATUS_DATA_OVERRUN;
    } else if ((Flags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM) == 0) {
        m_ulLastWrittenPacket = PacketNumber;
        m_ulEndOffset = ULONG(start);
    } else if (EosPacketLength > packetBytes) {
        status = STATUS_INVALID_PARAMETER;
    } else if (start + EosPacketLength > m_ulBufferSize) {
        status = STATUS_INVALID_DEVICE_REQUEST;  // checked before anything changes
    } else {
        // From here GetPosition stops at this offset and later calls are refused. Packet 1 with
        // 960 final bytes ends at 4800 + 960 = 5760.
        m_ulEndOffset = ULONG(start + EosPacketLength);
        m_bEoSReceived = TRUE;
        endOfStream = TRUE;
    }
    KeReleaseSpinLock(&m_SpinLock, irql);
    if (endOfStream) {
        DbgPrint("m_bEoSReceived \n");
    }
    return status;
}

// Hands out the newest completed packet once, with the counter value at which its first byte was
// captured. Packets completed between two calls are passed over, not queued.
NTSTATUS CWaveRTStream::GetReadPacket(ULONG* PacketNumber, DWORD* Flags,
                                      ULONG64* PerformanceCounterValue, BOOL* MoreData) {
    if (PacketNumber == NULL || Flags == NULL || PerformanceCounterValue == NULL ||
        MoreData == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_ulNotificationCount == 0) {
        return STATUS_NOT_SUPPORTED;
    }
    *Flags = 0;
    if (m_KsState < KSSTATE_PAUSE) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = STATUS_SUCCESS;
    KIRQL irql;
    KeAcquireSpinLock(&m_SpinLock, &irql);
    const ULONG packet = ULONG(m_ullPacketCount - 1);
    const ULONG rate = m_Format.Format.nAvgBytesPerSec;
    // With no packet completed the subtraction above has wrapped, so the count itself is tested
    // too.
    if (packet == m_ulLastReadPacket || m_ullPacketCount == 0) {
        status = STATUS_DEVICE_NOT_READY;
    } else if (rate == 0) {
        status = STATUS_INVALID_DEVICE_STATE;
    } else {
        LARGE_INTEGER frequency;
        const LONGLONG counter = KeQueryPerformanceCounter(&frequency).QuadPart;
        const ULONG now = WaveRtTimeNow();
        const ULONG packetBytes = m_ulBufferSize / m_ulNotificationCount;
        // 64 bits throughout: the packet's first byte lies this many bytes behind the capture.
        const ULONGLONG captured = m_ullTotalBytes + BytesSinceCompletion(now);
        const ULONGLONG packetStart = (m_ullPacketCount - 1) * packetBytes;
        const ULONGLONG behind = captured > packetStart ? captured - packetStart : 0;
        const ULONGLONG hns = behind * HNSTIME_PER_SECOND / rate;
        // The distance in bytes becomes time, then counter ticks. At 192000 B/s, 4800 bytes are
        // 250000 units of 100 ns, or 25 ms, and the packet's time lies that far before the
        // counter.
        const LONGLONG ticks = LONGLONG(hns * ULONGLONG(frequency.QuadPart) / HNSTIME_PER_SECOND);
        *PacketNumber = packet;
        *MoreData = FALSE;
        *PerformanceCounterValue = ULONG64(counter - ticks);
        // Remembered so that another call before the next packet completes returns
        // STATUS_DEVICE_NOT_READY.
        m_ulLastReadPacket = packet;
    }
    KeReleaseSpinLock(&m_SpinLock, irql);
    return status;
}
