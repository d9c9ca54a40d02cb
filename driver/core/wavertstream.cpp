// wavertstream.cpp - CWaveRTStream: creation, the interfaces, the format, the states with the
// stream object's client operations, the cyclic buffer and the notification events.
#include "wavertstream.h"

#include "memory.h"
#include "wavertformat.h"

namespace {

// Pages of the cyclic buffer lie below 4 GB.
constexpr LONGLONG WAVERT_HIGHEST_BUFFER_ADDRESS = 0xFFFFFFFF;

}  // namespace

#pragma code_seg("PAGE")

// The new object starts with a count of zero, so a local reference is taken before Init and
// dropped at the end on either path. On success the caller's reference is added first and the
// object survives. When Init fails, the last release runs the destructor, which undoes whatever
// Init had already taken. *Stream stays NULL on every failure.
NTSTATUS NewWaveRTStream(PMINIPORTWAVERTSTREAM* Stream, PCWAVERTMINIPORT Miniport,
                         PPORTWAVERTSTREAM PortStream, ULONG Pin, BOOLEAN Capture,
                         PKSDATAFORMAT DataFormat, PSTREAMENGINE StreamEngine) {
    PAGED_CODE();
    *Stream = NULL;
    CWaveRTStream* stream =
        NewPoolObject<CWaveRTStream>(NonPagedPoolNx, POOL_TAG_WAVERT, PUNKNOWN(NULL));
    if (stream == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    stream->NonDelegatingAddRef();
    NTSTATUS status = stream->Init(Miniport, PortStream, Pin, Capture, DataFormat, StreamEngine);
    if (NT_SUCCESS(status)) {
        *Stream = static_cast<IMiniportWaveRTStreamNotification*>(stream);
        (*Stream)->AddRef();
    }
    stream->NonDelegatingRelease();
    return status;
}

CWaveRTStream::CWaveRTStream(PUNKNOWN UnknownOuter)
    : CUnknown(UnknownOuter),
      m_pMiniport(NULL),
      m_pStreamEngine(NULL),
      m_ulPin(0),
      m_KsState(KSSTATE_STOP),
      m_ulTransferPeriodMs(WAVERT_INITIAL_TRANSFER_PERIOD_MS),
      m_pClientKey(NULL),
      m_pClient(NULL),
      m_pPortStream(NULL),
      m_pMdl(NULL),
      m_pBuffer(NULL),
      m_ulBufferSize(0),
      m_bCapture(FALSE),
      m_bCounted(FALSE),
      m_ulNotificationCount(0),
      m_pEvents(NULL),
      m_ulBytesPerNotification(0) {
    PAGED_CODE();
    // A zeroed format has nBlockAlign 0, a value both buffer allocators test for before they
    // divide by it.
    RtlZeroMemory(&m_Format, sizeof(m_Format));
    KeInitializeSpinLock(&m_SpinLock);
    ResetPositions();
    m_ulClientCarry = m_ulClientBytesPerMs = m_ulClientRemainder = 0;
    m_ulClientRemainderAccumulator = 0;
    m_ulOwnBytesPerMs = m_ulOwnRemainder = m_ulOwnRemainderAccumulator = 0;
    m_ulLastCompletionTime = 0;
}

// The order of the teardown matters. LeaveClient needs the stream engine and ReleaseBuffer needs
// the port stream, so both references are dropped only after those steps. StreamDestroyed comes
// last because the miniport is held without a reference and only waits for its counted streams.
CWaveRTStream::~CWaveRTStream() {
    PAGED_CODE();
    // A registration that outlived leaving RUN (a failed RemoveClient) still has this stream as
    // its callback's context: end it before the object goes.
    if (m_pClientKey != NULL && m_pStreamEngine != NULL) {
        // The stream keeps no IUSBStream pointer of its own. It is queried from the engine for
        // each use and released straight after.
        PUSBSTREAM usbStream = NULL;
        if (NT_SUCCESS(m_pStreamEngine->QueryInterface(IID_IUSBStream,
                                                       reinterpret_cast<PVOID*>(&usbStream)))) {
            LeaveClient(usbStream);
            usbStream->Release();
        }
    }
    ReleaseBuffer();
    while (m_pEvents != NULL) {
        WAVERT_EVENT_NODE* node = m_pEvents;
        m_pEvents = node->pNext;
        ExFreePoolWithTag(node, POOL_TAG_WAVERT_EVENT);
    }
    SAFE_RELEASE(m_pStreamEngine);
    SAFE_RELEASE(m_pPortStream);
    // The flag is set only at the end of a successful Init, so a stream that failed earlier does
    // not lower a count it never raised.
    if (m_bCounted) {
        m_bCounted = FALSE;
        m_pMiniport->StreamDestroyed();
    }
}

NTSTATUS CWaveRTStream::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (Interface == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // Several bases derive from IUnknown, so the cast has to name one of them. Using the
    // notification interface for all three identifiers gives one stable identity pointer. The
    // input and output interfaces depend on m_bCapture, so a stream offers packet mode for its own
    // direction only.
    if (IsEqualGUID(InterfaceId, IID_IUnknown) ||
        IsEqualGUID(InterfaceId, IID_IMiniportWaveRTStream) ||
        IsEqualGUID(InterfaceId, IID_IMiniportWaveRTStreamNotification)) {
        *Interface = static_cast<IMiniportWaveRTStreamNotification*>(this);
    } else if (IsEqualGUID(InterfaceId, IID_IDrmAudioStream)) {
        *Interface = static_cast<IDrmAudioStream*>(this);
    } else if (m_bCapture && IsEqualGUID(InterfaceId, IID_IMiniportWaveRTInputStream)) {
        *Interface = static_cast<IMiniportWaveRTInputStream*>(this);
    } else if (!m_bCapture && IsEqualGUID(InterfaceId, IID_IMiniportWaveRTOutputStream)) {
        *Interface = static_cast<IMiniportWaveRTOutputStream*>(this);
    } else {
        *Interface = NULL;
        return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
}

// References are taken before the format is checked, and an early return leaves them in place for
// the destructor to release. The miniport counts the stream only once nothing can fail any more.
NTSTATUS CWaveRTStream::Init(PCWAVERTMINIPORT Miniport, PPORTWAVERTSTREAM PortStream, ULONG Pin,
                             BOOLEAN Capture, PKSDATAFORMAT DataFormat,
                             PSTREAMENGINE StreamEngine) {
    PAGED_CODE();
    if (Miniport == NULL || PortStream == NULL || StreamEngine == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    m_pMiniport = Miniport;
    m_pStreamEngine = StreamEngine;
    m_pStreamEngine->AddRef();
    m_pPortStream = PortStream;
    m_pPortStream->AddRef();
    m_ulPin = Pin;
    m_bCapture = Capture;
    m_ulTransferPeriodMs = WAVERT_INITIAL_TRANSFER_PERIOD_MS;
    m_KsState = KSSTATE_STOP;
    ResetPositions();
    NTSTATUS status = ReadWaveDataFormat(DataFormat, m_pStreamEngine, &m_Format);
    if (NT_SUCCESS(status)) {
        status = CheckDataFormatAttributes(DataFormat, NULL);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_pMiniport->StreamCreated();
    m_bCounted = TRUE;
    return STATUS_SUCCESS;
}

// The format is refused while running because EnterRun has registered the client with m_Format.
// Parsing goes into a local copy, so a rejected format leaves the current one untouched.
NTSTATUS CWaveRTStream::SetFormat(PKSDATAFORMAT DataFormat) {
    PAGED_CODE();
    if (m_KsState == KSSTATE_RUN) {
        return STATUS_UNSUCCESSFUL;
    }
    WAVEFORMATEXTENSIBLE format;
    NTSTATUS status = ReadWaveDataFormat(DataFormat, m_pStreamEngine, &format);
    if (NT_SUCCESS(status)) {
        status = CheckDataFormatAttributes(DataFormat, NULL);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (format.Format.nSamplesPerSec != m_Format.Format.nSamplesPerSec ||
        format.Format.nChannels != m_Format.Format.nChannels ||
        format.Format.wBitsPerSample != m_Format.Format.wBitsPerSample) {
        KIRQL irql;
        // Notifications may come at DISPATCH_LEVEL, so the whole structure is replaced under the
        // lock and a handler cannot see half of each format.
        KeAcquireSpinLock(&m_SpinLock, &irql);
        m_Format = format;
        KeReleaseSpinLock(&m_SpinLock, irql);
    }
    return STATUS_SUCCESS;
}

// Only changes into or out of RUN reach the stream object; moves between the other states merely
// record the new value. Leaving RUN keeps the positions, so a pause can resume where it was, and
// they return to the start only when STOP is entered from a state other than RUN. The new state is
// stored only on success, so a repeated request after a failure takes the same branch again.
NTSTATUS CWaveRTStream::SetState(KSSTATE State) {
    PAGED_CODE();
    PUSBSTREAM usbStream = NULL;
    NTSTATUS status =
        m_pStreamEngine->QueryInterface(IID_IUSBStream, reinterpret_cast<PVOID*>(&usbStream));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (State == m_KsState) {
        usbStream->Release();
        return STATUS_SUCCESS;
    }
    if (m_KsState == KSSTATE_RUN) {
        // Leaving RUN (Port Class steps to PAUSE).
        status = LeaveClient(usbStream);
    } else if (State == KSSTATE_RUN) {
        status = EnterRun(usbStream);
    } else if (State == KSSTATE_STOP) {
        KIRQL irql;
        KeAcquireSpinLock(&m_SpinLock, &irql);
        ResetPositions();
        KeReleaseSpinLock(&m_SpinLock, irql);
    }
    usbStream->Release();
    if (NT_SUCCESS(status)) {
        m_KsState = State;
    }
    return status;
}

// Brings the client up in three steps: add, acquire, start. A failure after the first is undone
// through LeaveClient, whose own result is dropped so that the caller sees the original error.
NTSTATUS CWaveRTStream::EnterRun(PUSBSTREAM Stream) {
    PAGED_CODE();
    // Without a buffer the transfers have nothing to copy from or to. The test precedes
    // registration, so there is nothing to undo.
    if (m_pBuffer == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    ULONG period = m_pStreamEngine->GetInitParameter();
    PUSB_STREAM_CLIENT client = NULL;
    NTSTATUS status = Stream->AddClient(
        USB_CLIENT_RANK_WAVERT, &m_Format, period,
        m_bCapture ? WAVERT_CAPTURE_TRANSFERS_IN_FLIGHT : WAVERT_RENDER_TRANSFERS_IN_FLIGHT,
        NotificationCallback, this, &client);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    {
        KIRQL irql;
        // The key must be stored before the next two steps, because LeaveClient does nothing when
        // it is NULL and a failed acquire would then leave the callback registered.
        KeAcquireSpinLock(&m_SpinLock, &irql);
        m_ulTransferPeriodMs = period;
        m_pClient = client;
        m_pClientKey = client->Head.Key;
        KeReleaseSpinLock(&m_SpinLock, irql);
    }
    ULONG startFrame = 0;
    status = Stream->AcquireClient(m_pClientKey, &period, &startFrame);
    if (!NT_SUCCESS(status)) {
        LeaveClient(Stream);  // the record is only registered: the removal applies
        return status;
    }
    // The start lies a few frames after the acquired one: with startFrame 1000 the client starts
    // at 1005. The period is passed by address here and in AcquireClient, so the value may differ
    // from the one requested.
    status = Stream->StartClient(m_pClientKey, startFrame + WAVERT_START_FRAME_LEAD, &period, NULL);
    if (!NT_SUCCESS(status)) {
        // The record is acquired: release it before it can be removed.
        LeaveClient(Stream);
        return status;
    }
    KIRQL irql;
    // The period is stored again as the calls left it. The completion time starts from now, since
    // the position between completions is estimated from the time elapsed since then, and an old
    // value would count time before the start.
    KeAcquireSpinLock(&m_SpinLock, &irql);
    m_ulTransferPeriodMs = period;
    m_ulLastCompletionTime = WaveRtTimeNow();
    KeReleaseSpinLock(&m_SpinLock, irql);
    return STATUS_SUCCESS;
}

NTSTATUS CWaveRTStream::LeaveClient(PUSBSTREAM Stream) {
    PAGED_CODE();
    // A NULL key means nothing is registered, which makes repeated calls harmless. If stopping
    // failed but removal succeeded, SetState reports the failure and stays in RUN; the next
    // attempt ends here with success and the state can move on.
    if (m_pClientKey == NULL) {
        return STATUS_SUCCESS;
    }
    // Each step runs whatever the one before returned; the operations refuse a record that is not
    // in the list they expect, so the record ends up removed from wherever it was.
    NTSTATUS status = STATUS_SUCCESS;
    // A client that was added or acquired but never started is not running, so the stop is skipped
    // and its refusal does not become the reported status.
    if (m_pClient != NULL && m_pClient->Running) {
        status = Stream->StopClient(m_pClientKey, NULL);
    }
    NTSTATUS releaseStatus = Stream->ReleaseClient(m_pClientKey);
    if (NT_SUCCESS(status)) {
        status = releaseStatus;
    }
    // While removal fails, the key and record are kept, so a later SetState or the destructor can
    // try again.
    NTSTATUS removeStatus = Stream->RemoveClient(m_pClientKey);
    if (NT_SUCCESS(removeStatus)) {
        // The callback is unregistered: no notification names the record any more.
        KIRQL irql;
        KeAcquireSpinLock(&m_SpinLock, &irql);
        m_pClient = NULL;
        m_pClientKey = NULL;
        KeReleaseSpinLock(&m_SpinLock, irql);
    }
    // The first failure in the order stop, release, remove is the one reported.
    return NT_SUCCESS(status) ? removeStatus : status;
}

// Shared end of both allocators, which have already rounded and checked Size. The members and the
// output values are set only after both pages and mapping exist; a failed mapping gives the pages
// back.
NTSTATUS CWaveRTStream::AllocateAndMap(ULONG Size, PMDL* AudioBufferMdl, ULONG* ActualSize,
                                       ULONG* OffsetFromFirstPage, MEMORY_CACHING_TYPE* CacheType) {
    PAGED_CODE();
    PHYSICAL_ADDRESS highest;
    highest.QuadPart = WAVERT_HIGHEST_BUFFER_ADDRESS;
    PMDL mdl = m_pPortStream->AllocatePagesForMdl(highest, Size);
    if (mdl == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    PVOID mapping = m_pPortStream->MapAllocatedPages(mdl, MmCached);
    if (mapping == NULL) {
        m_pPortStream->FreePagesFromMdl(mdl);
        return STATUS_UNSUCCESSFUL;
    }
    KIRQL irql;
    // MDL, mapping and size are published together, so a handler holding the lock does not pair a
    // new pointer with an old size.
    KeAcquireSpinLock(&m_SpinLock, &irql);
    m_pMdl = mdl;
    m_pBuffer = static_cast<PUCHAR>(mapping);
    m_ulBufferSize = Size;
    KeReleaseSpinLock(&m_SpinLock, irql);
    *AudioBufferMdl = mdl;
    *ActualSize = Size;
    *OffsetFromFirstPage = 0;
    *CacheType = MmCached;
    return STATUS_SUCCESS;
}

NTSTATUS CWaveRTStream::AllocateAudioBuffer(ULONG RequestedSize, PMDL* AudioBufferMdl,
                                            ULONG* ActualSize, ULONG* OffsetFromFirstPage,
                                            MEMORY_CACHING_TYPE* CacheType) {
    PAGED_CODE();
    const ULONGLONG frame = m_Format.Format.nBlockAlign;
    // Rounds up to whole pages, then up to whole frames, so that a frame does not straddle the
    // wrap. A request of 1000 bytes becomes 4096; with 6-byte frames that becomes 683 frames, or
    // 4098 bytes.
    ULONGLONG size = (ULONGLONG(RequestedSize) + WAVERT_BUFFER_PAGE_BYTES - 1) /
                     WAVERT_BUFFER_PAGE_BYTES * WAVERT_BUFFER_PAGE_BYTES;
    if (frame != 0) {
        size = (size + frame - 1) / frame * frame;
    }
    // The rounding is done in 64 bits: a size near 4 GB does not wrap to a small buffer.
    if (size == 0 || size > MAXULONG) {
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status =
        AllocateAndMap(ULONG(size), AudioBufferMdl, ActualSize, OffsetFromFirstPage, CacheType);
    if (NT_SUCCESS(status)) {
        // Without a notification count the whole buffer forms one period.
        m_ulBytesPerNotification = ULONG(size);
    }
    return status;
}

NTSTATUS CWaveRTStream::AllocateBufferWithNotification(ULONG NotificationCount, ULONG RequestedSize,
                                                       PMDL* AudioBufferMdl, ULONG* ActualSize,
                                                       ULONG* OffsetFromFirstPage,
                                                       MEMORY_CACHING_TYPE* CacheType) {
    PAGED_CODE();
    const ULONG frame = m_Format.Format.nBlockAlign;
    // A request smaller than one frame would round down to an empty buffer.
    if (RequestedSize == 0 || frame == 0 || RequestedSize < frame) {
        return STATUS_UNSUCCESSFUL;
    }
    // Unlike AllocateAudioBuffer, this rounds down and ignores pages. With 4-byte frames, 1922
    // bytes become 1920, which allows at most 480 notifications; a count of 2 gives periods of 960
    // bytes.
    const ULONG size = RequestedSize / frame * frame;
    // Every notification period holds at least one frame.
    if (NotificationCount == 0 || NotificationCount > size / frame) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status =
        AllocateAndMap(size, AudioBufferMdl, ActualSize, OffsetFromFirstPage, CacheType);
    if (NT_SUCCESS(status)) {
        m_ulBytesPerNotification = size / NotificationCount;
        m_ulNotificationCount = NotificationCount;
    }
    return status;
}

// Detaches the buffer under the lock and gives it back afterwards. Taking the lock waits for a
// handler that is still copying, and later ones find NULL. The unmap and free calls then run with
// the lock dropped, and the mapping goes before the pages it refers to.
VOID CWaveRTStream::ReleaseBuffer() {
    PAGED_CODE();
    if (m_pMdl == NULL) {
        return;
    }
    PMDL mdl;
    PUCHAR mapping;
    {
        KIRQL irql;
        KeAcquireSpinLock(&m_SpinLock, &irql);
        mdl = m_pMdl;
        mapping = m_pBuffer;
        m_pMdl = NULL;
        m_pBuffer = NULL;
        m_ulBufferSize = 0;
        KeReleaseSpinLock(&m_SpinLock, irql);
    }
    if (mapping != NULL) {
        m_pPortStream->UnmapAllocatedPages(mapping, mdl);
    }
    m_pPortStream->FreePagesFromMdl(mdl);
}

VOID CWaveRTStream::FreeAudioBuffer(PMDL AudioBufferMdl, ULONG BufferSize) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(BufferSize);
    // Only the MDL currently held is released; NULL or one that no longer matches is ignored. The
    // size is not needed, as the MDL describes its own pages.
    if (AudioBufferMdl != NULL && AudioBufferMdl == m_pMdl) {
        ReleaseBuffer();
    }
}

VOID CWaveRTStream::FreeBufferWithNotification(PMDL AudioBufferMdl, ULONG BufferSize) {
    PAGED_CODE();
    FreeAudioBuffer(AudioBufferMdl, BufferSize);
    // Zero marks a buffer without notifications, so a later AllocateAudioBuffer does not inherit
    // this count.
    m_ulNotificationCount = 0;
}

NTSTATUS CWaveRTStream::RegisterNotificationEvent(PKEVENT NotificationEvent) {
    PAGED_CODE();
    if (NotificationEvent == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // The node is allocated before the lock is taken, which keeps pool work out of the locked
    // section. A duplicate costs one allocation that is freed again.
    auto* node = static_cast<WAVERT_EVENT_NODE*>(
        AllocateZeroedPool(sizeof(WAVERT_EVENT_NODE), NonPagedPoolNx, POOL_TAG_WAVERT_EVENT));
    if (node == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Only the pointer is stored and no reference is taken here, so the event has to outlive its
    // registration.
    node->pEvent = NotificationEvent;
    BOOLEAN known = FALSE;
    KIRQL irql;
    KeAcquireSpinLock(&m_SpinLock, &irql);
    // The walk goes on to the end even after a match, so tail finishes at the last NULL link. An
    // empty list needs no special case, since tail then points at m_pEvents itself.
    WAVERT_EVENT_NODE** tail = &m_pEvents;
    for (; *tail != NULL; tail = &(*tail)->pNext) {
        known = known || (*tail)->pEvent == NotificationEvent;
    }
    if (!known) {
        *tail = node;
    }
    KeReleaseSpinLock(&m_SpinLock, irql);
    if (known) {
        ExFreePoolWithTag(node, POOL_TAG_WAVERT_EVENT);
        return STATUS_UNSUCCESSFUL;  // the first registration stays
    }
    return STATUS_SUCCESS;
}

NTSTATUS CWaveRTStream::UnregisterNotificationEvent(PKEVENT NotificationEvent) {
    PAGED_CODE();
    WAVERT_EVENT_NODE* found = NULL;
    KIRQL irql;
    KeAcquireSpinLock(&m_SpinLock, &irql);
    // Walking the links rather than the nodes lets the head be removed like any other entry. The
    // first match is enough because registration refuses duplicates.
    for (WAVERT_EVENT_NODE** link = &m_pEvents; *link != NULL; link = &(*link)->pNext) {
        if ((*link)->pEvent == NotificationEvent) {
            found = *link;
            *link = found->pNext;
            break;
        }
    }
    KeReleaseSpinLock(&m_SpinLock, irql);
    if (found == NULL) {
        return STATUS_NOT_FOUND;
    }
    // The node was unlinked under the lock, so no handler can reach it by the time it is freed.
    ExFreePoolWithTag(found, POOL_TAG_WAVERT_EVENT);
    return STATUS_SUCCESS;
}

// The content ID is passed on to the stream engine's DRM interface and not kept here. If the
// engine does not offer that interface, the query's status goes back to the caller.
NTSTATUS CWaveRTStream::SetContentId(ULONG ContentId, PCDRMRIGHTS DrmRights) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(DrmRights);
    PUSBSTREAMDRM drm = NULL;
    NTSTATUS status =
        m_pStreamEngine->QueryInterface(IID_IUSBStreamDrm, reinterpret_cast<PVOID*>(&drm));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = drm->SetContentId(ContentId);
    drm->Release();
    return status;
}

#pragma code_seg()

// The values are constants that do not depend on the format or the transfer period. The codec
// delay is in 100 ns units, so 4 means 400 ns.
VOID CWaveRTStream::GetHWLatency(KSRTAUDIO_HWLATENCY* hwLatency) {
    hwLatency->FifoSize = WAVERT_FIFO_BYTES;
    hwLatency->ChipsetDelay = 0;
    hwLatency->CodecDelay = WAVERT_CODEC_DELAY_HNS;
}

// Progress is known from completed transfers and elapsed time rather than from a register that
// could be mapped, so callers have to use GetPosition.
NTSTATUS CWaveRTStream::GetPositionRegister(KSRTAUDIO_HWREGISTER* Register) {
    UNREFERENCED_PARAMETER(Register);
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CWaveRTStream::GetClockRegister(KSRTAUDIO_HWREGISTER* Register) {
    UNREFERENCED_PARAMETER(Register);
    return STATUS_NOT_IMPLEMENTED;
}
