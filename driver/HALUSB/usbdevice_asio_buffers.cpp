// usbdevice_asio_buffers.cpp - CUSBDevice's ASIO buffers and streaming: shared buffers mapped
// into the owner's process, stream clients, start at one frame, the transfer callback and its
// rings, Stop (held while out of D0), and the power pause and resume.
//
// Locks: the interface mutex around every operation; the ASIO spin lock around the slots' ring
// state, their client and block pointers as the callback sees them, and the buffer-switch event.
// The shared header is written from the slot with aligned 32-bit stores and never read back.
#include "memory.h"
#include "usbdevice.h"
#include "usbdevice_asio.h"
#include "usbstream.h"
#include "wavertformat.h"

namespace {

// Carries audio between a client process and the device's streams through one shared ring per
// stream. CreateBuffers makes a handle the owner, maps a ring for each ASIO stream and adds a
// stream client for each active one. Start resets the rings and starts the clients at a common
// frame; from then on the streams call OnStreamEvent, which copies to or from a ring or signals
// progress. EndAsioSession takes the session down again. Code holding the ASIO spin lock runs at
// DISPATCH_LEVEL, so it must stay out of pageable sections.
constexpr ULONG ASIO_START_FRAME_LEAD = 5;
constexpr UCHAR ASIO_PCM_SILENCE = 0x00;
constexpr UCHAR ASIO_DSD_SILENCE = 0x96;
constexpr UCHAR ASIO_DSD_IDLE = 0x69;
// Ring length in time, whatever period the client asks for. AsioGeometryOf never makes a transfer
// longer than 5 ms, so a ring holds several. At 48000 Hz with 8-byte frames it is 8 * 48000 * 40 /
// 1000 = 15360 bytes.
constexpr ULONG ASIO_BUFFER_MS = 40;
constexpr ULONG ASIO_DSD_WORD_BITS = 64;

// Each field is stored whole, so the client never sees half a value. The relaxed order promises
// nothing between fields: a reader may see a new position next to an old counter.
VOID StoreHeader(const AsioStreamSlot& Slot, ULONG Offset, ULONG Value) {
    __atomic_store_n(reinterpret_cast<ULONG*>(Slot.Block + Offset), Value, __ATOMIC_RELAXED);
}

VOID StoreWholeHeader(const AsioStreamSlot& Slot) {
    StoreHeader(Slot, ASIO_HEADER_ACTIVE, Slot.Active);
    StoreHeader(Slot, ASIO_HEADER_IS_INPUT, Slot.IsInput);
    StoreHeader(Slot, ASIO_HEADER_CHANNELS, Slot.Channels);
    StoreHeader(Slot, ASIO_HEADER_FIRST_CHANNEL, Slot.FirstChannel);
    StoreHeader(Slot, ASIO_HEADER_DATA_BYTES, Slot.DataBytes);
    StoreHeader(Slot, ASIO_HEADER_RING_POSITION, Slot.RingPosition);
    StoreHeader(Slot, ASIO_HEADER_START_POSITION, Slot.StartPosition);
    StoreHeader(Slot, ASIO_HEADER_LATENCY_BYTES, Slot.LatencyBytes);
    StoreHeader(Slot, ASIO_HEADER_MARKER, Slot.Marker);
    StoreHeader(Slot, ASIO_HEADER_COUNTER, Slot.Counter);
}

// Frames per millisecond of the owner's rate (64-bit words for DSD); 0 refuses the rate.
ULONG FramesPerMs(ULONG Rate, ULONG IoFormat) {
    // 48000 Hz gives 48. DSD at 2822400 Hz gives 2822400 / 64000 = 44 words, the fraction dropped.
    // BuildAsioBuffers refuses 0, so later divisions by this value are defined.
    return IoFormat == ASIO_IO_FORMAT_DSD ? Rate / 64000 : Rate / 1000;
}

// Bytes per sample of the handle's own type (DSD: 8); 0 for a type that has none.
ULONG SampleBytesOf(const AsioClientContext* Context) {
    return Context->IoFormat == ASIO_IO_FORMAT_DSD ? 8 : AsioPcmSampleBytes(Context->SampleType);
}

}  // namespace

AsioStreamSlot* CUSBDevice::AsioSlots() {
    return static_cast<AsioStreamSlot*>(m_pAsioSlots);
}

// Unmaps (in the owner's process), frees and clears every slot's buffer. The clients must be
// gone already; the pointers are cleared under the ASIO spin lock before anything is freed.
VOID CUSBDevice::FreeAsioBuffers() {
    PAGED_CODE();
    ULONG count = GetStreamCount();
    for (ULONG i = 0; i < count; ++i) {
        AsioStreamSlot* slot = &AsioSlots()[i];
        if (slot->Block == NULL || slot->Client != NULL) {
            continue;  // a client RemoveClient refused keeps its buffer until it goes
        }
        KIRQL irql;
        KeAcquireSpinLock(&m_AsioSpinLock, &irql);
        // Taking a copy and clearing the slot in one locked step means the callback finds either a
        // complete slot or none. The slow work below then runs without the lock, since a user
        // mapping cannot be removed at DISPATCH_LEVEL.
        AsioStreamSlot old = *slot;
        RtlZeroMemory(slot, sizeof(*slot));
        KeReleaseSpinLock(&m_AsioSpinLock, irql);
        if (old.UserAddress != NULL) {
            // The user address means something only in the process it was mapped into, so another
            // process's context has to be attached first. The reference on that process is dropped
            // after the unmap for the same reason.
            BOOLEAN attach = old.Process != PsGetCurrentProcess();
            KAPC_STATE apc;
            if (attach) {
                KeStackAttachProcess(old.Process, &apc);
            }
            MmUnmapLockedPages(old.UserAddress, old.Mdl);
            if (attach) {
                KeUnstackDetachProcess(&apc);
            }
        }
        if (old.Process != NULL) {
            ObDereferenceObject(old.Process);
        }
        // The MDL describes the mapping and the pages, so it is freed after the unmap and before
        // the pool block.
        if (old.Mdl != NULL) {
            IoFreeMdl(old.Mdl);
        }
        ExFreePoolWithTag(old.Block, POOL_TAG_USB_DESCRIPTOR);
    }
}

// The shared pages of one stream: whole pages, zeroed, holding nothing else, mapped into the
// calling process. For a 32-bit caller the address must fit 32 bits.
NTSTATUS CUSBDevice::MapAsioBuffer(AsioStreamSlot* Slot, ULONG DataBytes, BOOLEAN Dsd) {
    PAGED_CODE();
    // A mapping exposes whole pages, so the size is rounded up: 15360 data bytes plus the 40-byte
    // header become 16384 with 4 KB pages. BuildAsioBuffers limits DataBytes so that the result
    // still fits a ULONG.
    ULONG bytes = ULONG(ROUND_TO_PAGES(SIZE_T(DataBytes) + ASIO_HEADER_BYTES));
    PUCHAR block =
        static_cast<PUCHAR>(AllocateZeroedPool(bytes, NonPagedPoolNx, POOL_TAG_USB_DESCRIPTOR));
    if (block == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (Dsd) {
        RtlFillMemory(block + ASIO_HEADER_BYTES, DataBytes, ASIO_DSD_IDLE);
    }
    PMDL mdl = IoAllocateMdl(block, bytes, FALSE, FALSE, NULL);
    if (mdl == NULL) {
        ExFreePoolWithTag(block, POOL_TAG_USB_DESCRIPTOR);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Nonpaged pool is always resident, so the MDL is only filled in; there are no pages to lock
    // here or to unlock in FreeAsioBuffers.
    MmBuildMdlForNonPagedPool(mdl);
    PVOID user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, NULL, FALSE,
                                              HighPagePriority | MdlMappingNoExecute);
    if (user != NULL && IoIs32bitProcess(NULL) && (ULONG_PTR(user) >> 32) != 0) {
        MmUnmapLockedPages(user, mdl);
        user = NULL;
    }
    if (user == NULL) {
        IoFreeMdl(mdl);
        ExFreePoolWithTag(block, POOL_TAG_USB_DESCRIPTOR);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The reference keeps the process object valid until FreeAsioBuffers has unmapped the address,
    // which may happen while another process is current.
    PEPROCESS process = PsGetCurrentProcess();
    ObReferenceObject(process);
    KIRQL irql;
    KeAcquireSpinLock(&m_AsioSpinLock, &irql);
    Slot->Block = block;
    Slot->BlockBytes = bytes;
    Slot->UserAddress = user;
    Slot->Mdl = mdl;
    Slot->Process = process;
    KeReleaseSpinLock(&m_AsioSpinLock, irql);
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CUSBDevice::CreateBuffers(PFILE_OBJECT FileObject, PVOID Input, ULONG InputLength, PVOID Output,
                          PULONG OutputLength) {
    PAGED_CODE();
    if (ResetPort()) {
        return STATUS_INVALID_PARAMETER;  // the device is gone
    }
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    if (context == NULL || Input == NULL || Output == NULL || OutputLength == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // The request whole, checked in 64 bits before anything is allocated.
    if (InputLength < ASIO_CREATE_REQUEST_HEADER_BYTES) {
        return STATUS_INVALID_PARAMETER;
    }
    const UCHAR* request = static_cast<const UCHAR*>(Input);
    ULONG entries = ReadAsioU32(request + 4);
    ULONG frames = ReadAsioU32(request + 8);
    // A 32-bit product could wrap: 0x20000000 entries of 8 bytes would come out as 0 and pass as a
    // 12-byte request. With this check BuildAsioBuffers can read every entry without testing the
    // length again. The header's first word is not used.
    if (ULONGLONG(ASIO_CREATE_REQUEST_HEADER_BYTES) + 8ull * entries > InputLength) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG streamCount = GetStreamCount();
    ULONG asioStreams = 0;
    for (ULONG i = 0; i < streamCount; ++i) {
        asioStreams += IsAsioStream(i) ? 1 : 0;
    }
    // The reply is one 8-byte address per ASIO stream, active or not, and the size must match
    // exactly: 16 bytes for two streams.
    if (asioStreams == 0 || ULONGLONG(*OutputLength) != 8ull * asioStreams) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_pAsioOwner == NULL) {
        m_pAsioOwner = context;
        m_bAsioInUse = TRUE;
    } else if (m_pAsioOwner != context) {
        return STATUS_INVALID_PARAMETER;
    } else if (context->State != 0) {
        // The owner's second call: its first buffers go first.
        EndAsioSession(context);
        // EndAsioSession cleared the owner and the in-use flag, so this handle has to claim both
        // again.
        m_pAsioOwner = context;
        m_bAsioInUse = TRUE;
    }
    BOOLEAN dsd = context->IoFormat == ASIO_IO_FORMAT_DSD;
    // Format and rate are set by separate calls and can disagree, for instance after SetIoFormat
    // without a matching SetSampleRate.
    if (dsd != (context->SampleRate >= ASIO_DSD_MIN_RATE_HZ)) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = BuildAsioBuffers(context, request, entries, frames);
    if (NT_SUCCESS(status)) {
        // The request has been read whole: now the addresses may overwrite it.
        PUCHAR out = static_cast<PUCHAR>(Output);
        ULONG at = 0;
        for (ULONG i = 0; i < streamCount; ++i) {
            // Addresses follow in stream index order, packed without gaps for streams that are not
            // ASIO. Each points to the start of the header; the data begins ASIO_HEADER_BYTES
            // later.
            if (AsioSlots()[i].Block != NULL) {
                ULONGLONG address = ULONGLONG(ULONG_PTR(AsioSlots()[i].UserAddress));
                RtlCopyMemory(out + 8 * at++, &address, sizeof(address));
            }
        }
        status = PrepareAsioStreams();
    }
    if (!NT_SUCCESS(status)) {
        m_bAsioInUse = FALSE;
        // A failing PrepareAsioStreams has already released its clients, so the slots are free to
        // go, including those mapped before the stream that failed.
        FreeAsioBuffers();
        return status;
    }
    // Set only when everything succeeded: Start refuses a handle in state 0, and SetSampleRate
    // takes state 1 to mean that the handle's rate is fixed.
    context->State = 1;
    return STATUS_SUCCESS;
}

// Steps of CreateBuffers between the checks and the output: the geometry of every ASIO stream,
// its shared pages and header, the active channels and the signal marker.
NTSTATUS CUSBDevice::BuildAsioBuffers(AsioClientContext* Context, const UCHAR* Request,
                                      ULONG Entries, ULONG Frames) {
    PAGED_CODE();
    BOOLEAN dsd = Context->IoFormat == ASIO_IO_FORMAT_DSD;
    ULONG rate = Context->SampleRate;
    ULONG perMs = FramesPerMs(rate, Context->IoFormat);
    ULONG sampleBytes = SampleBytesOf(Context);
    if (perMs == 0 || sampleBytes == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // Frames are turned into whole milliseconds: 480 frames at 48 per ms are 10 ms, which gives
    // five transfers of 2 ms with four in flight. At 44100 Hz, 441 / 44 is also 10.
    AsioGeometry geometry = AsioGeometryOf(Frames / perMs);
    ULONG sums[2] = {0, 0};
    const ULONG count = GetStreamCount();
    PSTREAMENGINE stream = NULL;
    NTSTATUS walk;
    for (ULONG i = 0; (walk = NextAsioStream(&i, &stream)) == STATUS_SUCCESS; ++i) {
        ULONG channels = AsioChannelCount(stream, Context->IoFormat);
        ULONG input = stream->GetDirection() != 0 ? 1 : 0;
        ULONGLONG frameBytes = ULONGLONG(channels) * sampleBytes;
        ULONGLONG data = dsd ? (ULONGLONG(rate / 64) * frameBytes * ASIO_BUFFER_MS) / 1000
                             : (frameBytes * rate * ASIO_BUFFER_MS) / 1000;
        // Trimming to whole frames lets the ring wrap between two frames, not inside one. A stream
        // without channels for this format has a frame size of 0 and is refused below.
        data = frameBytes == 0 ? 0 : data - data % frameBytes;
        // One transfer must fit the ring with room to spare.
        ULONGLONG transfer = frameBytes * geometry.MsPerTransfer * perMs;
        // The upper bound leaves room for the header and for rounding up to a page. A render
        // transfer must be smaller than the ring because AsioRingCopyOut refuses a request of the
        // whole ring or more, and ResetAsioStreams subtracts the transfer from the ring size.
        if (data == 0 || data > MAXULONG - PAGE_SIZE - ASIO_HEADER_BYTES ||
            (input == 0 && transfer >= data)) {
            return STATUS_INVALID_PARAMETER;
        }
        AsioStreamSlot* slot = &AsioSlots()[i];
        NTSTATUS status = MapAsioBuffer(slot, ULONG(data), dsd);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        slot->IsInput = input;
        slot->Channels = channels;
        // Channels are numbered through all streams of a direction, the same way GetChannelInfo
        // counts them. Two render streams with 2 and 4 channels start at 0 and 2; capture has its
        // own count.
        slot->FirstChannel = sums[input];
        slot->DataBytes = ULONG(data);
        sums[input] += channels;
    }
    if (walk != STATUS_NO_MORE_ENTRIES) {
        return walk;
    }
    m_ulAsioBufferFrames = Frames;
    for (ULONG e = 0; e < Entries; ++e) {
        const UCHAR* entry = Request + ASIO_CREATE_REQUEST_HEADER_BYTES + 8 * e;
        ULONG input = ReadAsioU32(entry) != 0 ? 1 : 0;
        ULONG channel = ReadAsioU32(entry + 4);
        for (ULONG i = 0; i < count; ++i) {
            AsioStreamSlot* slot = &AsioSlots()[i];
            // The lower bound is tested first, so the subtraction cannot wrap. Channel 3 misses a
            // slot covering 0 and 1 and hits the next, which starts at 2 with 4 channels, since 3
            // - 2 < 4.
            if (slot->Block != NULL && slot->IsInput == input && channel >= slot->FirstChannel &&
                channel - slot->FirstChannel < slot->Channels) {
                // Activity belongs to the whole stream, so one requested channel is enough and
                // repeats change nothing. An entry that matches no slot has no effect.
                slot->Active = 1;
                break;
            }
        }
    }
    // The signal marker: the highest active capture slot, else the highest active slot.
    LONG marker = -1;
    for (LONG i = LONG(count) - 1; i >= 0 && marker < 0; --i) {
        if (AsioSlots()[i].Block != NULL && AsioSlots()[i].Active && AsioSlots()[i].IsInput) {
            marker = i;
        }
    }
    for (LONG i = LONG(count) - 1; i >= 0 && marker < 0; --i) {
        if (AsioSlots()[i].Block != NULL && AsioSlots()[i].Active) {
            marker = i;
        }
    }
    // Only the marked slot sets the buffer-switch event, so the client is not woken once per
    // stream. With no active slot there is no marker and no event.
    if (marker >= 0) {
        AsioSlots()[marker].Marker = 1;
    }
    for (ULONG i = 0; i < count; ++i) {
        if (AsioSlots()[i].Block != NULL) {
            // The headers are written last because Active and Marker are known only after all
            // slots exist.
            StoreWholeHeader(AsioSlots()[i]);
        }
    }
    return STATUS_SUCCESS;
}

// Finds the stream format that matches the owner's settings exactly in channels, rate, container
// bits, valid bits and subtype; a near match is not taken. It reads the slot's channel count, so
// BuildAsioBuffers must have run first.
NTSTATUS CUSBDevice::BuildAsioWaveFormat(ULONG StreamIndex, WAVEFORMATEXTENSIBLE* Format) {
    PAGED_CODE();
    const AsioClientContext* owner = m_pAsioOwner;
    PSTREAMENGINE stream = NULL;
    if (owner == NULL || !NT_SUCCESS(GetStream(StreamIndex, &stream)) || stream == NULL) {
        return STATUS_NO_MATCH;
    }
    USHORT bits = 0, valid = 0;
    ULONG rate = owner->SampleRate;
    const GUID* subtype = &KSDATAFORMAT_SUBTYPE_PCM;
    if (owner->IoFormat == ASIO_IO_FORMAT_DSD) {
        // DSD travels in 64-bit words, so the rate to look for is the word rate: 2822400 / 64 =
        // 44100.
        bits = valid = ASIO_DSD_WORD_BITS;
        rate /= ASIO_DSD_WORD_BITS;
        subtype = &KSDATAFORMAT_SUBTYPE_PRIVATE_STREAM;
    } else {
        switch (owner->SampleType) {
            case 16:
                bits = 16;
                valid = 16;
                break;
            case 17:
                bits = 24;
                valid = 24;
                break;
            case 18:
                bits = 32;
                valid = 32;
                break;
            case 24:
                bits = 32;
                valid = 16;
                break;
            case 25:
                bits = 32;
                valid = 18;
                break;
            case 26:
                bits = 32;
                valid = 20;
                break;
            case 27:
                bits = 32;
                valid = 24;
                break;
            default:
                return STATUS_NO_MATCH;
        }
    }
    ULONG count = stream->GetFormatCount();
    for (ULONG i = 0; i < count; ++i) {
        WAVEFORMATEXTENSIBLE candidate;
        if (!NT_SUCCESS(stream->GetFormat(i, &candidate))) {
            continue;
        }
        if (candidate.Format.nChannels == AsioSlots()[StreamIndex].Channels &&
            candidate.Format.nSamplesPerSec == rate && candidate.Format.wBitsPerSample == bits &&
            candidate.Samples.wValidBitsPerSample == valid &&
            IsEqualGUID(candidate.SubFormat, *subtype)) {
            *Format = candidate;
            m_ulAsioBytesPerSample = bits / 8;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_NO_MATCH;
}

// On success the caller holds a reference to the interface and must Release it.
NTSTATUS CUSBDevice::AsioStreamInterface(ULONG StreamIndex, IUSBStream** Stream) {
    PAGED_CODE();
    PSTREAMENGINE engine = NULL;
    NTSTATUS status = GetStream(StreamIndex, &engine);
    if (!NT_SUCCESS(status) || engine == NULL) {
        return NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
    }
    return engine->QueryInterface(IID_IUSBStream, reinterpret_cast<PVOID*>(Stream));
}

NTSTATUS CUSBDevice::PrepareAsioStreams() {
    PAGED_CODE();
    const AsioClientContext* owner = m_pAsioOwner;
    AsioGeometry geometry =
        AsioGeometryOf(m_ulAsioBufferFrames / FramesPerMs(owner->SampleRate, owner->IoFormat));
    NTSTATUS status = STATUS_SUCCESS;
    ULONG count = GetStreamCount();
    for (ULONG i = 0; i < count && NT_SUCCESS(status); ++i) {
        AsioStreamSlot* slot = &AsioSlots()[i];
        // A stream without a requested channel keeps its mapped buffer but gets no client, so it
        // never transfers.
        if (slot->Block == NULL || !slot->Active) {
            continue;
        }
        WAVEFORMATEXTENSIBLE format;
        status = BuildAsioWaveFormat(i, &format);
        IUSBStream* stream = NULL;
        if (NT_SUCCESS(status)) {
            status = AsioStreamInterface(i, &stream);
        }
        if (NT_SUCCESS(status)) {
            PUSB_STREAM_CLIENT client = NULL;
            status = stream->AddClient(USB_CLIENT_RANK_ASIO, &format, geometry.MsPerTransfer,
                                       geometry.InFlight, StreamCallback, this, &client);
            stream->Release();
            KIRQL irql;
            KeAcquireSpinLock(&m_AsioSpinLock, &irql);
            // The callback finds its slot through this pointer, so it is published under the spin
            // lock. A notification arriving before this point matches no slot and is dropped.
            slot->Client = NT_SUCCESS(status) ? client : NULL;
            KeReleaseSpinLock(&m_AsioSpinLock, irql);
        }
    }
    if (!NT_SUCCESS(status)) {
        // Streams prepared before the failing one already have clients; these must go before
        // CreateBuffers frees the buffers.
        ReleaseAsioStreams();
    }
    return status;
}

VOID CUSBDevice::ReleaseAsioStreams() {
    PAGED_CODE();
    ULONG count = GetStreamCount();
    for (ULONG i = 0; i < count; ++i) {
        AsioStreamSlot* slot = &AsioSlots()[i];
        if (slot->Client == NULL) {
            continue;
        }
        IUSBStream* stream = NULL;
        if (!NT_SUCCESS(AsioStreamInterface(i, &stream))) {
            break;
        }
        // The slot forgets its client only once the stream has let it go, so no callback can
        // still reach a buffer about to be freed.
        if (NT_SUCCESS(stream->RemoveClient(slot->Client->Head.Key))) {
            KIRQL irql;
            KeAcquireSpinLock(&m_AsioSpinLock, &irql);
            slot->Client = NULL;
            KeReleaseSpinLock(&m_AsioSpinLock, irql);
        }
        stream->Release();
    }
}

// Stops and releases the acquired clients (those in Acquired).
VOID CUSBDevice::UndoAsioAcquisitions(const BOOLEAN* Acquired) {
    PAGED_CODE();
    ULONG count = GetStreamCount();
    for (ULONG i = 0; i < count; ++i) {
        if (!Acquired[i]) {
            continue;
        }
        IUSBStream* stream = NULL;
        if (!NT_SUCCESS(AsioStreamInterface(i, &stream))) {
            continue;
        }
        // The key comes from the slot's client, so acquisitions must be undone while the clients
        // are still attached, before ReleaseAsioStreams clears them.
        PVOID key = AsioSlots()[i].Client->Head.Key;
        (void)stream->StopClient(key, NULL);
        (void)stream->ReleaseClient(key);
        stream->Release();
    }
}

NTSTATUS CUSBDevice::StartAsioStreams() {
    PAGED_CODE();
    ULONG count = GetStreamCount();
    BOOLEAN acquired[ASIO_MAX_STREAMS] = {};
    // The local array has room for ASIO_MAX_STREAMS flags and is indexed by stream number, so a
    // larger device is refused before the first access.
    if (count > ASIO_MAX_STREAMS) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG frame = 0;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < count && NT_SUCCESS(status); ++i) {
        AsioStreamSlot* slot = &AsioSlots()[i];
        if (slot->Block == NULL || !slot->Active || slot->Client == NULL) {
            continue;
        }
        WAVEFORMATEXTENSIBLE format;
        status = BuildAsioWaveFormat(i, &format);
        IUSBStream* stream = NULL;
        if (NT_SUCCESS(status)) {
            status = AsioStreamInterface(i, &stream);
        }
        if (NT_SUCCESS(status)) {
            ULONG ms = 0;
            status = stream->AcquireClient(slot->Client->Head.Key, &ms, &frame);
            // Records which clients hold an acquisition, so that the two start passes touch only
            // those and a failure releases exactly those.
            acquired[i] = NT_SUCCESS(status);
            stream->Release();
        }
    }
    // frame is what the last successful AcquireClient reported. A lead of 5 turns 1000 into 1005,
    // which leaves time to start every client before the common frame arrives.
    ULONG start = frame + ASIO_START_FRAME_LEAD;
    // Capture first, then render, all at one frame; any failure undoes every start.
    for (ULONG pass = 0; pass < 2 && NT_SUCCESS(status); ++pass) {
        for (ULONG i = 0; i < count && NT_SUCCESS(status); ++i) {
            AsioStreamSlot* slot = &AsioSlots()[i];
            if (!acquired[i] || slot->IsInput != (pass == 0 ? 1u : 0u)) {
                continue;
            }
            IUSBStream* stream = NULL;
            status = AsioStreamInterface(i, &stream);
            if (NT_SUCCESS(status)) {
                ULONG ms = 0;
                status = stream->StartClient(slot->Client->Head.Key, start, &ms, NULL);
                stream->Release();
            }
        }
    }
    if (!NT_SUCCESS(status)) {
        UndoAsioAcquisitions(acquired);
        return status;
    }
    m_bAsioRunning = TRUE;
    return STATUS_SUCCESS;
}

// Works through the active slots that have a client. The callers ignore the result, because a
// session must end whether or not a stream objects.
NTSTATUS CUSBDevice::StopAsioStreams() {
    PAGED_CODE();
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    ULONG count = GetStreamCount();
    for (ULONG i = 0; i < count; ++i) {
        AsioStreamSlot* slot = &AsioSlots()[i];
        if (slot->Block == NULL || !slot->Active || slot->Client == NULL) {
            continue;
        }
        IUSBStream* stream = NULL;
        status = AsioStreamInterface(i, &stream);
        if (!NT_SUCCESS(status)) {
            break;
        }
        PVOID key = slot->Client->Head.Key;
        status = stream->StopClient(key, NULL);
        // The client is released even if stopping it failed, so the acquisition from
        // StartAsioStreams is not left behind. Of the two results, the stop failure is the one
        // kept.
        NTSTATUS released = stream->ReleaseClient(key);
        status = NT_SUCCESS(status) ? released : status;
        stream->Release();
    }
    m_bAsioRunning = FALSE;
    return status;
}

VOID CUSBDevice::ResetAsioStreams(PKEVENT Event) {
    const AsioClientContext* owner = m_pAsioOwner;
    ULONG perMs = owner == NULL ? 0 : FramesPerMs(owner->SampleRate, owner->IoFormat);
    ULONG sampleBytes = owner == NULL ? 0 : SampleBytesOf(owner);
    // Without an owner perMs is 0, and the check keeps the division from being reached. The slots
    // are still reset, with a transfer size of 0.
    AsioGeometry geometry = AsioGeometryOf(perMs == 0 ? 0 : m_ulAsioBufferFrames / perMs);
    KIRQL irql;
    KeAcquireSpinLock(&m_AsioSpinLock, &irql);
    ULONG count = GetStreamCount();
    for (ULONG i = 0; i < count; ++i) {
        AsioStreamSlot* slot = &AsioSlots()[i];
        if (slot->Block == NULL) {
            continue;
        }
        // The positions change under the spin lock together with the event pointer, so the
        // callback cannot work from a half-reset ring.
        slot->RingPosition = slot->StartPosition = slot->LatencyBytes = slot->Counter = 0;
        if (!slot->IsInput) {
            ULONGLONG transfer =
                ULONGLONG(slot->Channels) * sampleBytes * geometry.MsPerTransfer * perMs;
            if (transfer < slot->DataBytes) {  // checked at creation; kept inside the ring
                if (geometry.Transfers <= 2) {
                    // With two transfers per period, reading starts one transfer before the ring's
                    // end. At 48000 Hz with 8-byte frames and 96 frames per buffer, a transfer is
                    // 384 bytes: reading starts at 15360 - 384 = 14976, wraps to 0 after the first
                    // transfer, and the latency is 768 bytes.
                    slot->RingPosition = slot->StartPosition = ULONG(slot->DataBytes - transfer);
                    slot->LatencyBytes = ULONG(2 * transfer);
                } else {
                    // Longer periods start at position 0 and count all transfers but one as
                    // latency. For 480 frames in the same format a transfer is 768 bytes, and four
                    // of them make 3072.
                    slot->LatencyBytes = ULONG((geometry.Transfers - 1) * transfer);
                }
            }
        }
        StoreWholeHeader(*slot);
    }
    m_pAsioSwitchEvent = Event;
    KeReleaseSpinLock(&m_AsioSpinLock, irql);
}

VOID CUSBDevice::InstallAsioSwitchEvent(PKEVENT Event) {
    KIRQL irql;
    KeAcquireSpinLock(&m_AsioSpinLock, &irql);
    m_pAsioSwitchEvent = Event;
    KeReleaseSpinLock(&m_AsioSpinLock, irql);
}

// Context is the device pointer that PrepareAsioStreams gave to AddClient.
VOID CUSBDevice::StreamCallback(PVOID Context, PVOID Argument1, PVOID) {
    static_cast<CUSBDevice*>(Context)->OnStreamEvent(static_cast<PStreamNotification>(Argument1));
}

VOID CUSBDevice::OnStreamEvent(PStreamNotification Notification) {
    if (Notification == NULL || Notification->Client == NULL) {
        return;
    }
    KIRQL irql;
    KeAcquireSpinLock(&m_AsioSpinLock, &irql);
    AsioStreamSlot* slot = NULL;
    ULONG count = GetStreamCount();
    for (ULONG i = 0; i < count && slot == NULL; ++i) {
        // The slot is found by client pointer while the lock is held, so it cannot be cleared or
        // freed during the copy. A client whose slot is already cleared matches nothing, and its
        // notification is ignored.
        if (AsioSlots()[i].Client == Notification->Client && AsioSlots()[i].Block != NULL) {
            slot = &AsioSlots()[i];
        }
    }
    // Notifications for a client that is no longer running are dropped, so late completions
    // neither move the ring nor set the event.
    if (slot != NULL && slot->Client->Running) {
        switch (Notification->Code) {
            case USB_STREAM_NOTIFY_BYTES_DONE:
                SignalAsioEvent(slot);
                break;
            case USB_STREAM_NOTIFY_FILL:
                ReadAsioRing(slot, static_cast<PUCHAR>(Notification->Buffer), Notification->Bytes);
                break;
            case USB_STREAM_NOTIFY_CAPTURED:
                WriteAsioRing(slot, static_cast<PUCHAR>(Notification->Buffer), Notification->Bytes);
                break;
            default:
                break;
        }
    }
    KeReleaseSpinLock(&m_AsioSpinLock, irql);
}

VOID CUSBDevice::SignalAsioEvent(AsioStreamSlot* Slot) {
    // Each slot counts its own completions, while only the marked one sets the event. Wait must
    // stay FALSE in the KeSetEvent call, because the caller holds the spin lock.
    ++Slot->Counter;
    StoreWholeHeader(*Slot);  // whatever the client wrote over it, it reads the driver's state
    if (Slot->Marker && m_pAsioSwitchEvent != NULL) {
        KeSetEvent(m_pAsioSwitchEvent, 8, FALSE);
    }
}

VOID CUSBDevice::ReadAsioRing(AsioStreamSlot* Slot, PUCHAR Buffer, ULONG Bytes) {
    // The copy starts from the slot's own position, so nothing the client writes into the shared
    // header can move it. With 360 bytes left before the end, a 768-byte request takes 360, then
    // 408 from the start, and the new position is 408.
    if (Buffer != NULL && AsioRingCopyOut(Slot->Block + ASIO_HEADER_BYTES, Slot->DataBytes,
                                          &Slot->RingPosition, Buffer, Bytes)) {
        StoreHeader(*Slot, ASIO_HEADER_RING_POSITION, Slot->RingPosition);
    }
}

VOID CUSBDevice::WriteAsioRing(AsioStreamSlot* Slot, const UCHAR* Buffer, ULONG Bytes) {
    // The capture counterpart copies the other way and wraps alike. If the copy is refused,
    // neither the position nor the header changes.
    if (Buffer != NULL && AsioRingCopyIn(Slot->Block + ASIO_HEADER_BYTES, Slot->DataBytes,
                                         &Slot->RingPosition, Buffer, Bytes)) {
        StoreHeader(*Slot, ASIO_HEADER_RING_POSITION, Slot->RingPosition);
    }
}

// Takes the buffer-switch event away (not signalled) and drops its reference.
VOID CUSBDevice::DropAsioSwitchEvent() {
    PAGED_CODE();
    KIRQL irql;
    KeAcquireSpinLock(&m_AsioSpinLock, &irql);
    // The pointer is taken out under the lock. The callback reads it under the same lock, so it
    // cannot set the event after this, and the reset below is the last change made to it.
    PKEVENT event = m_pAsioSwitchEvent;
    m_pAsioSwitchEvent = NULL;
    KeReleaseSpinLock(&m_AsioSpinLock, irql);
    if (event != NULL) {
        KeResetEvent(event);
        ObDereferenceObject(event);
    }
}

// Under the interface mutex: the owner's streams stop and its buffers go (Close, Cleanup, a second
// CreateBuffers, DisposeBuffers).
VOID CUSBDevice::EndAsioSession(AsioClientContext* Context) {
    PAGED_CODE();
    // Other handles reach this through Close and Cleanup; they must not end a session that is not
    // theirs.
    if (m_pAsioOwner != Context) {
        return;
    }
    if (m_bAsioRunning) {
        (void)StopAsioStreams();
    }
    m_bAsioPausedByPower = FALSE;
    DropAsioSwitchEvent();
    // Clients go before buffers, because FreeAsioBuffers skips a slot that still has one. Stopping
    // comes earlier still, since it needs the client keys held in the slots.
    ReleaseAsioStreams();
    FreeAsioBuffers();
    Context->State = 0;
    m_bAsioInUse = FALSE;
    m_pAsioOwner = NULL;
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::DisposeBuffers(PFILE_OBJECT FileObject) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    if (context == NULL || m_pAsioOwner != context) {
        return STATUS_INVALID_PARAMETER;
    }
    EndAsioSession(context);
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::Start(PFILE_OBJECT FileObject, const ULONGLONG* Handle) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    // An installed event means Start has already succeeded, so a second Start is refused until
    // Stop has removed it. This also holds while the streams are paused for power.
    if (context == NULL || m_pAsioOwner != context || context->State == 0 ||
        m_pAsioSwitchEvent != NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    PKEVENT event = NULL;
    NTSTATUS status = ReferenceUserEvent(*Handle, &event);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The rings are reset before the start, so the transfers the start fills read the reset
    // ring; the event is installed once the streams run.
    ResetAsioStreams(NULL);
    status = StartAsioStreams();
    if (!NT_SUCCESS(status)) {
        ObDereferenceObject(event);  // nothing runs: the event is not kept
        return status;
    }
    // The reference obtained above passes to m_pAsioSwitchEvent; DropAsioSwitchEvent returns it.
    InstallAsioSwitchEvent(event);
    return STATUS_SUCCESS;
}

VOID CUSBDevice::AsioStopCancel(PDEVICE_OBJECT, PIRP Irp) {
    // Windows calls a cancel routine with the system cancel spin lock held. It is released before
    // the ASIO lock is taken, so the two are never nested here.
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    auto* device = static_cast<CUSBDevice*>(Irp->Tail.Overlay.DriverContext[0]);
    KIRQL irql;
    KeAcquireSpinLock(&device->m_AsioSpinLock, &irql);
    // Stop may not have stored this IRP, so the pointer is cleared only if it is this one. After
    // that the routine owns the IRP and completes it.
    if (device->m_pHeldAsioStopIrp == Irp) {
        device->m_pHeldAsioStopIrp = NULL;
    }
    KeReleaseSpinLock(&device->m_AsioSpinLock, irql);
    Irp->IoStatus.Status = STATUS_CANCELLED;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
}

// Takes the held Stop back from its cancel routine; NULL when there is none or it is being
// cancelled. Only for FileObject when one is given.
PIRP CUSBDevice::ClaimHeldAsioStop(PFILE_OBJECT FileObject) {
    KIRQL irql;
    KeAcquireSpinLock(&m_AsioSpinLock, &irql);
    PIRP irp = m_pHeldAsioStopIrp;
    // A NULL result from IoSetCancelRoutine means cancellation has begun and that routine will
    // complete the IRP. Reading the IRP here is still valid, because the cancel routine must take
    // this same spin lock before it can complete it.
    if (irp != NULL &&
        (FileObject == NULL || IoGetCurrentIrpStackLocation(irp)->FileObject == FileObject) &&
        IoSetCancelRoutine(irp, NULL) != NULL) {
        m_pHeldAsioStopIrp = NULL;
    } else {
        irp = NULL;
    }
    KeReleaseSpinLock(&m_AsioSpinLock, irql);
    return irp;
}

VOID CUSBDevice::CancelHeldAsioStop(PFILE_OBJECT FileObject) {
    PAGED_CODE();
    PIRP irp = ClaimHeldAsioStop(FileObject);
    if (irp != NULL) {
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        // Completed after the spin lock is released; the successful claim guarantees that the
        // cancel routine will not complete it as well.
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::Stop(PFILE_OBJECT FileObject, PIRP Irp) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    if (context == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (CurrentPowerState() != PowerDeviceD0) {
        KIRQL irql;
        KeAcquireSpinLock(&m_AsioSpinLock, &irql);
        // There is room for a single held Stop, so a second one outside D0 is refused.
        if (m_pHeldAsioStopIrp != NULL) {
            KeReleaseSpinLock(&m_AsioSpinLock, irql);
            return STATUS_INVALID_PARAMETER;
        }
        Irp->Tail.Overlay.DriverContext[0] = this;
        // The IRP must be marked pending, and its context slot filled, before a cancel routine is
        // set, because from then on another thread may complete it.
        IoMarkIrpPending(Irp);
        IoSetCancelRoutine(Irp, AsioStopCancel);
        if (__atomic_load_n(&Irp->Cancel, __ATOMIC_SEQ_CST) &&
            IoSetCancelRoutine(Irp, NULL) != NULL) {
            KeReleaseSpinLock(&m_AsioSpinLock, irql);
            return STATUS_CANCELLED;  // cancelled before it was held
        }
        // If a cancellation has already taken the cancel routine, it is waiting for this spin
        // lock. Storing the IRP before the lock is released lets that routine find and clear the
        // pointer.
        m_pHeldAsioStopIrp = Irp;
        KeReleaseSpinLock(&m_AsioSpinLock, irql);
        return STATUS_PENDING;
    }
    return StopLocked(context);
}

NTSTATUS CUSBDevice::StopLocked(AsioClientContext* Context) {
    PAGED_CODE();
    // No event means nothing was started, or it has been stopped already, so a repeated Stop is
    // refused.
    if (m_pAsioOwner != Context || m_pAsioSwitchEvent == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // Goes before the streams stop, so completions that arrive during the stop no longer wake the
    // client.
    DropAsioSwitchEvent();
    if (m_bAsioPausedByPower) {
        m_bAsioPausedByPower = FALSE;  // the power-down stopped the streams
    } else {
        (void)StopAsioStreams();
    }
    UCHAR silence = Context->IoFormat == ASIO_IO_FORMAT_DSD ? ASIO_DSD_SILENCE : ASIO_PCM_SILENCE;
    ULONG count = GetStreamCount();
    for (ULONG i = 0; i < count; ++i) {
        AsioStreamSlot* slot = &AsioSlots()[i];
        if (slot->Block != NULL && slot->Active) {
            // Start resets the positions but not the data, so old audio would be played at the
            // next start without this. Only the data area is filled; the header keeps its values.
            RtlFillMemory(slot->Block + ASIO_HEADER_BYTES, slot->DataBytes, silence);
        }
    }
    return STATUS_SUCCESS;
}

// Power, under the interface mutex: leaving D0 pauses running streams; D0 resumes them at one
// frame with fresh rings.
VOID CUSBDevice::PauseAsioForPower() {
    PAGED_CODE();
    if (!m_bAsioRunning) {
        return;
    }
    (void)StopAsioStreams();
    KIRQL irql;
    KeAcquireSpinLock(&m_AsioSpinLock, &irql);
    // The event stays installed and is only reset, so the session still counts as started: Start
    // is refused and Stop is accepted while the power is down.
    if (m_pAsioSwitchEvent != NULL) {
        KeResetEvent(m_pAsioSwitchEvent);
    }
    KeReleaseSpinLock(&m_AsioSpinLock, irql);
    m_bAsioPausedByPower = TRUE;
}

VOID CUSBDevice::ResumeAsioForPower() {
    PAGED_CODE();
    if (!m_bAsioPausedByPower) {
        return;
    }
    if (m_pAsioOwner != NULL) {
        KIRQL irql;
        KeAcquireSpinLock(&m_AsioSpinLock, &irql);
        // ResetAsioStreams(NULL) removes the event, so the pointer is kept here and put back
        // afterwards. No reference changes hands; the interface mutex keeps Stop and Close from
        // dropping it in between.
        PKEVENT event = m_pAsioSwitchEvent;
        KeReleaseSpinLock(&m_AsioSpinLock, irql);
        ResetAsioStreams(NULL);
        (void)StartAsioStreams();
        InstallAsioSwitchEvent(event);
    }
    m_bAsioPausedByPower = FALSE;
}

// After a return to D0, outside the interface mutex: the held Stop runs and completes.
VOID CUSBDevice::RunHeldAsioStop() {
    PAGED_CODE();
    // The IRP is claimed before the mutex is taken, so from here on neither cancellation nor
    // Cleanup can complete it.
    PIRP irp = ClaimHeldAsioStop(NULL);
    if (irp == NULL) {
        return;
    }
    NTSTATUS status;
    {
        CInterfaceLock lock(m_InterfaceMutex);
        // The handle may have lost its context while the Stop was held, so it is looked up again
        // and not remembered.
        AsioClientContext* context = FindAsioContext(IoGetCurrentIrpStackLocation(irp)->FileObject);
        status = context == NULL ? STATUS_INVALID_PARAMETER : StopLocked(context);
    }
    // The inner scope has released the mutex by now, so completion runs without it.
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}
