// usbdevice_asio.cpp - CUSBDevice's private ASIO interface: handle contexts, the configuration
// operations (name, channels, channel information, sample types, latencies, rates, buffer sizes,
// I/O format, reset events, in-use flag). Every operation runs under the interface mutex.
#include <ntstrsafe.h>

#include "memory.h"
#include "settings.h"
#include "usbdescriptorwalk.h"
#include "usbdevice.h"
#include "usbdevice_asio.h"
#include "wavertformat.h"

#pragma code_seg("PAGE")
namespace {

// Keeps a context for each open ASIO handle and answers its configuration calls. Open links a
// context into m_AsioContextList with copies of the device-wide settings; later calls find it
// again by file object and combine its values with the device's. Questions about streams share one
// walk, NextAsioStream, which ends with STATUS_NO_MORE_ENTRIES when it has seen them all and with
// another code on failure. Changes of sample type or latency, and of rate while buffers exist, set
// the registered reset events. The code lies in a pageable section, so it must not run at
// DISPATCH_LEVEL or take a spin lock.
const char kDefaultDriverName[] = "Q-Varda USB ASIO Device";

// Copying bytes means Offset needs no alignment. Nothing is checked here: the caller must have
// made sure that Offset + 4 lies inside Buffer, as GetChannels does by demanding exactly 16 bytes.
VOID WriteU32(PVOID Buffer, ULONG Offset, ULONG Value) {
    RtlCopyMemory(static_cast<PUCHAR>(Buffer) + Offset, &Value, sizeof(Value));
}

// The list is circular with Head as sentinel, so an empty list needs no special case. Head->Blink
// changes last because the step before it still needs the old tail. The caller holds the interface
// mutex.
VOID LinkAtTail(PLIST_ENTRY Head, PLIST_ENTRY Entry) {
    Entry->Flink = Head;
    Entry->Blink = Head->Blink;
    Head->Blink->Flink = Entry;
    Head->Blink = Entry;
}

// The removed entry keeps its stale links, so it must not be walked or unlinked again; Close frees
// it right after.
VOID Unlink(PLIST_ENTRY Entry) {
    Entry->Blink->Flink = Entry->Flink;
    Entry->Flink->Blink = Entry->Blink;
}

}  // namespace

// The pointer returned stays valid only while the interface mutex is held, because Close unlinks
// and frees the context under that mutex. NULL means no context is open for this file object, and
// the operations refuse the call.
AsioClientContext* CUSBDevice::FindAsioContext(PFILE_OBJECT FileObject) {
    PAGED_CODE();
    for (PLIST_ENTRY e = m_AsioContextList.Flink; e != &m_AsioContextList; e = e->Flink) {
        AsioClientContext* context = CONTAINING_RECORD(e, AsioClientContext, Link);
        if (context->FileObject == FileObject) {
            return context;
        }
    }
    return NULL;
}

// A stream whose information cannot be read counts as not ASIO, so walks pass over it instead of
// failing. The capabilities are zeroed first, so the flag test never sees uninitialized stack.
BOOLEAN CUSBDevice::IsAsioStream(ULONG Index) {
    PAGED_CODE();
    EndpointCapabilities caps;
    RtlZeroMemory(&caps, sizeof(caps));
    return NT_SUCCESS(GetStreamInfo(Index, &caps)) && (caps.Flags & ENDPOINT_CAPS_FLAG_ASIO) != 0;
}

// Index is both the starting point and the result, so a caller's own ++i moves past the stream
// just found. With ASIO streams at 1 and 3 out of four, calls starting at 0, 2 and 4 give 1, 3 and
// STATUS_NO_MORE_ENTRIES.
NTSTATUS CUSBDevice::NextAsioStream(PULONG Index, PSTREAMENGINE* Stream) {
    PAGED_CODE();
    *Stream = NULL;
    ULONG count = GetStreamCount();
    for (ULONG i = *Index; i < count; ++i) {
        if (!IsAsioStream(i)) {
            continue;
        }
        PSTREAMENGINE stream = NULL;
        NTSTATUS status = GetStream(i, &stream);
        // Success with a NULL stream is turned into an error, so callers may use the stream
        // unchecked after STATUS_SUCCESS. An error ends the walk early, which is why callers
        // compare the final code with STATUS_NO_MORE_ENTRIES before they trust their totals.
        if (!NT_SUCCESS(status) || stream == NULL) {
            return NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
        }
        *Index = i;
        *Stream = stream;
        return STATUS_SUCCESS;
    }
    *Index = count;
    return STATUS_NO_MORE_ENTRIES;
}

// Takes the widest format of the wanted subtype: a stream offering PCM with 2 and with 6 channels
// counts as 6. The result is 0 when no format matches; CheckAsioIoFormat uses that as its test for
// support.
ULONG CUSBDevice::AsioChannelCount(PSTREAMENGINE Stream, ULONG IoFormat) {
    PAGED_CODE();
    const GUID& subtype = IoFormat == ASIO_IO_FORMAT_DSD ? KSDATAFORMAT_SUBTYPE_PRIVATE_STREAM
                                                         : KSDATAFORMAT_SUBTYPE_PCM;
    ULONG channels = 0;
    ULONG count = Stream->GetFormatCount();
    for (ULONG i = 0; i < count; ++i) {
        WAVEFORMATEXTENSIBLE format;
        if (NT_SUCCESS(Stream->GetFormat(i, &format)) && IsEqualGUID(format.SubFormat, subtype) &&
            format.Format.nChannels > channels) {
            channels = format.Format.nChannels;
        }
    }
    return channels;
}

// Every handle with an event is told, including the one that made the change. The walk needs the
// interface mutex, which also keeps ClearResetEvent and Close from dropping an event while it is
// being set.
VOID CUSBDevice::SignalAsioResetEvents() {
    PAGED_CODE();
    for (PLIST_ENTRY e = m_AsioContextList.Flink; e != &m_AsioContextList; e = e->Flink) {
        AsioClientContext* context = CONTAINING_RECORD(e, AsioClientContext, Link);
        if (context->ResetEvent != NULL) {
            KeSetEvent(context->ResetEvent, 8, FALSE);
        }
    }
}

// Close calls this, SetSampleType does not, so a newly set type reaches neither the stored
// settings nor later handles until a Close persists it. The result of the write is ignored; the
// default for new handles changes even if storing fails.
VOID CUSBDevice::PersistAsioSampleType() {
    PAGED_CODE();
    ULONG value = m_ulAsioSampleType;
    (void)SettingsValue(m_pDeviceObject, SETTINGS_WRITE, &value, sizeof(value),
                        u"ASIOMLDataBitDepth");
    // New handles open in PCM: a DSD type stored by a DSD handle falls back, as it does at start.
    m_ulAsioDefaultSampleType = AsioSampleTypeFor(m_ulAsioSampleType, ASIO_IO_FORMAT_PCM);
}

// The handle is resolved in the current process with user-mode access checks, so this must run in
// the requesting process's context. The type argument refuses handles to anything but an event.
// Success gives the caller one reference, which must be returned with ObDereferenceObject.
NTSTATUS CUSBDevice::ReferenceUserEvent(ULONGLONG Handle, PKEVENT* Event) {
    PAGED_CODE();
    return ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(ULONG_PTR(Handle)),
                                     EVENT_MODIFY_STATE, *ExEventObjectType, UserMode,
                                     reinterpret_cast<PVOID*>(Event), NULL);
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::Open(PFILE_OBJECT FileObject) {
    PAGED_CODE();
    auto* context = static_cast<AsioClientContext*>(
        AllocateZeroedPool(sizeof(AsioClientContext), NonPagedPoolNx, POOL_TAG_USB_ASIO_CONTEXT));
    if (context == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    CInterfaceLock lock(m_InterfaceMutex);
    // Zeroed memory already means no buffers and no reset event. The rate copied here changes
    // later only through this handle's own SetSampleRate, whereas the latency index is refreshed
    // from the device whenever the handle asks for latencies or buffer sizes.
    context->FileObject = FileObject;
    context->SampleType = m_ulAsioDefaultSampleType;
    context->LatencyIndex = m_ulAsioLatencyIndex;
    context->SampleRate = m_ulAsioSampleRate;
    context->IoFormat = ASIO_IO_FORMAT_PCM;
    LinkAtTail(&m_AsioContextList, &context->Link);
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::Reserved(PFILE_OBJECT) {
    return STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::Close(PFILE_OBJECT FileObject) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    if (context == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    // Must come before the context is freed: for the owner it stops the streams, frees the buffers
    // and clears m_pAsioOwner, which would otherwise point into freed pool. For a handle that is
    // not the owner it does nothing.
    EndAsioSession(context);
    if (m_pAsioOwner == context) {
        m_pAsioOwner = NULL;
        m_bAsioInUse = FALSE;
        PersistAsioSampleType();
    } else if (!m_bAsioInUse) {
        // While another handle has the device in use, its sample type is left unwritten; the type
        // is stored when a handle closes with the in-use flag clear.
        PersistAsioSampleType();
    }
    if (context->ResetEvent != NULL) {
        ObDereferenceObject(context->ResetEvent);
    }
    Unlink(&context->Link);
    ExFreePoolWithTag(context, POOL_TAG_USB_ASIO_CONTEXT);
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::Cleanup(PFILE_OBJECT FileObject) {
    PAGED_CODE();
    // Windows closes a file object only after its outstanding IRPs are done, so a Stop left
    // pending would keep the handle's context alive. Claiming that IRP needs the ASIO spin lock
    // but not the interface mutex, so it is done first.
    CancelHeldAsioStop(FileObject);
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    if (context == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // Only the session ends here. The context and its reset event stay on the list until Close.
    EndAsioSession(context);
    return STATUS_SUCCESS;
}

// A device with a product string index reports that string, any other the built-in name. The two
// treat a short buffer differently: the product string is refused with STATUS_BUFFER_TOO_SMALL and
// the size it needs, the built-in name is cut to fit. Length includes the terminating NUL in both
// cases.
STDMETHODIMP_(NTSTATUS)
CUSBDevice::GetDriverName(PFILE_OBJECT FileObject, PVOID Buffer, PULONG Length) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    if (FindAsioContext(FileObject) == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    char name[USB_DEVICE_NAME_CHARS + 1];
    ULONG chars = 0;
    if (m_ucProductIndex != 0) {
        PUCHAR descriptor = static_cast<PUCHAR>(
            AllocateZeroedPool(USB_STRING_BUFFER_BYTES, NonPagedPoolNx, POOL_TAG_USB_DESCRIPTOR));
        if (descriptor == NULL) {
            return STATUS_INVALID_PARAMETER;
        }
        ULONG received = 0;
        NTSTATUS status =
            GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, m_ucProductIndex, USB_LANGUAGE_ENGLISH_US,
                          descriptor, USB_STRING_REQUEST_BYTES, &received);
        if (NT_SUCCESS(status)) {
            // The bounded reader: a bLength below 2 or past the bytes received gives no more.
            WCHAR text[USB_DEVICE_NAME_CHARS];
            chars = StringDescriptorText(descriptor, received, text, USB_DEVICE_NAME_CHARS);
            for (ULONG i = 0; i < chars; ++i) {
                // Each character outside ASCII becomes one '?', so the character count stays the
                // same and the extra element of name is left for the NUL.
                name[i] = text[i] < 0x80 ? char(text[i]) : '?';
            }
        }
        ExFreePoolWithTag(descriptor, POOL_TAG_USB_DESCRIPTOR);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        name[chars] = 0;
        // The caller's size is saved before Length is overwritten with the size needed. A name of
        // 5 characters needs 6 bytes: a caller offering 5 gets STATUS_BUFFER_TOO_SMALL and reads 6
        // in Length.
        ULONG given = *Length;
        *Length = chars + 1;
        if (given == 0 || Buffer == NULL) {
            return STATUS_BUFFER_OVERFLOW;
        }
        if (given < chars + 1) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        RtlCopyMemory(Buffer, name, chars + 1);
        return STATUS_SUCCESS;
    }
    ULONG given = *Length;
    if (given == 0 || Buffer == NULL) {
        *Length = sizeof(kDefaultDriverName);
        return STATUS_BUFFER_OVERFLOW;
    }
    // given is at least 1 here, so the subtraction cannot wrap and one byte is always left for the
    // NUL. A 10-byte buffer gets 9 characters and Length 10; a 100-byte buffer gets all 23 and
    // Length 24.
    ULONG written =
        given - 1 < sizeof(kDefaultDriverName) - 1 ? given - 1 : sizeof(kDefaultDriverName) - 1;
    RtlCopyMemory(Buffer, kDefaultDriverName, written);
    static_cast<char*>(Buffer)[written] = 0;
    *Length = written + 1;
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CUSBDevice::GetChannels(PFILE_OBJECT FileObject, PVOID Buffer, ULONG OutputLength) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    if (context == NULL || Buffer == NULL || OutputLength != 16) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG streams = 0, outputs = 0, inputs = 0;
    PSTREAMENGINE stream = NULL;
    NTSTATUS walk;
    for (ULONG i = 0; (walk = NextAsioStream(&i, &stream)) == STATUS_SUCCESS; ++i) {
        ++streams;
        ULONG channels = AsioChannelCount(stream, context->IoFormat);
        (stream->GetDirection() == 0 ? outputs : inputs) += channels;
    }
    if (walk != STATUS_NO_MORE_ENTRIES) {
        return walk;
    }
    if (streams == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // Written only after the whole walk succeeded, so a failed call leaves the buffer alone. A
    // stereo render stream and a 4-channel capture stream give 2, 2, 4 and a last word of 0.
    RtlZeroMemory(Buffer, 16);
    WriteU32(Buffer, 0, streams);
    WriteU32(Buffer, 4, outputs);
    WriteU32(Buffer, 8, inputs);
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CUSBDevice::GetChannelInfo(PFILE_OBJECT FileObject, PVOID Buffer, ULONG OutputLength) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    if (context == NULL || Buffer == NULL || OutputLength != 52) {
        return STATUS_INVALID_PARAMETER;
    }
    // The record serves both ways: channel number at 0 and direction at 4 are read, then in-use
    // flag at 8, group at 12, sample type at 16 and a 32-byte name at 20 are filled in. That adds
    // up to the 52 bytes demanded above.
    PUCHAR record = static_cast<PUCHAR>(Buffer);
    LONG channel = LONG(ReadAsioU32(record));
    BOOLEAN input = ReadAsioU32(record + 4) != 0;
    WriteU32(record, 12, 0);  // channel group
    if (channel < 0) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG sum = 0;
    PSTREAMENGINE stream = NULL;
    NTSTATUS walk;
    for (ULONG i = 0; (walk = NextAsioStream(&i, &stream)) == STATUS_SUCCESS; ++i) {
        if ((stream->GetDirection() != 0) != input) {
            continue;
        }
        ULONG channels = AsioChannelCount(stream, context->IoFormat);
        // Channels are numbered across all streams of one direction. With streams of 2 and 4
        // channels, channel 3 is past the first (3 >= 2), so sum becomes 2; 3 < 6 then selects the
        // second, and the name carries 3 - 2 = 1.
        if (ULONG(channel) >= sum + channels) {
            sum += channels;
            continue;
        }
        WCHAR wide[STREAM_NAME_OUT_CHARS];
        RtlZeroMemory(wide, sizeof(wide));
        (void)stream->GetName(wide);
        // With the array cleared before the call and its last element forced to 0, the conversion
        // ends even if GetName fails or fills every place. An empty name yields just the suffix,
        // such as "_01 ch".
        wide[STREAM_NAME_OUT_CHARS - 1] = 0;
        char name[32];
        // All 32 bytes go to the caller, so the part behind the text has to be cleared.
        // RtlStringCbPrintfA cuts a longer name and still terminates it.
        RtlZeroMemory(name, sizeof(name));
        char ansi[STREAM_NAME_OUT_CHARS];
        ULONG n = 0;
        for (; n < STREAM_NAME_OUT_CHARS - 1 && wide[n] != 0; ++n) {
            ansi[n] = wide[n] < 0x80 ? char(wide[n]) : '?';
        }
        ansi[n] = 0;
        (void)RtlStringCbPrintfA(name, sizeof(name), "%s_%02d ch", ansi, int(ULONG(channel) - sum));
        WriteU32(record, 8, m_bAsioInUse ? 1 : 0);
        WriteU32(record, 16,
                 context->IoFormat == ASIO_IO_FORMAT_DSD ? ASIO_SAMPLE_TYPE_DSD
                                                         : m_ulAsioDefaultSampleType);
        RtlCopyMemory(record + 20, name, sizeof(name));
        return STATUS_SUCCESS;
    }
    if (walk != STATUS_NO_MORE_ENTRIES) {
        return walk;
    }
    return STATUS_INVALID_PARAMETER;  // no stream covers the channel
}

STDMETHODIMP_(NTSTATUS)
CUSBDevice::SetResetEvent(PFILE_OBJECT FileObject, const ULONGLONG* Handle) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    // One event per handle: a second is refused until ClearResetEvent has run, since overwriting
    // the pointer would lose the reference it holds.
    if (context == NULL || context->ResetEvent != NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    return ReferenceUserEvent(*Handle, &context->ResetEvent);
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::ClearResetEvent(PFILE_OBJECT FileObject) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    if (context == NULL || context->ResetEvent == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    ObDereferenceObject(context->ResetEvent);
    context->ResetEvent = NULL;
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::IsInUse(PFILE_OBJECT FileObject, PVOID Buffer) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    if (FindAsioContext(FileObject) == NULL || Buffer == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    WriteU32(Buffer, 0, m_bAsioInUse ? 1 : 0);
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CUSBDevice::GetSampleTypes(PFILE_OBJECT FileObject, PVOID Buffer, PULONG Length) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    if (context == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // A type is reported only if every ASIO stream offers it: the list starts all TRUE and is
    // reduced by each stream's own list. If one stream has 16-bit and 24-bit formats and another
    // only 24-bit, index 1 (type 17) is what remains.
    BOOLEAN supported[ASIO_SAMPLE_TYPE_CANDIDATE_COUNT] = {TRUE, TRUE, TRUE, TRUE, TRUE};
    ULONG streams = 0;
    PSTREAMENGINE stream = NULL;
    NTSTATUS walk;
    for (ULONG i = 0; (walk = NextAsioStream(&i, &stream)) == STATUS_SUCCESS; ++i) {
        ++streams;
        BOOLEAN offered[ASIO_SAMPLE_TYPE_CANDIDATE_COUNT] = {};
        ULONG formats = stream->GetFormatCount();
        for (ULONG f = 0; f < formats; ++f) {
            WAVEFORMATEXTENSIBLE format;
            if (!NT_SUCCESS(stream->GetFormat(f, &format))) {
                continue;
            }
            USHORT bits = format.Format.wBitsPerSample;
            USHORT valid = format.Samples.wValidBitsPerSample;
            if (bits == 16) {
                offered[0] = TRUE;
            } else if (bits == 24) {
                offered[1] = TRUE;
            } else if (bits == 32) {
                // These indexes must follow the order of ASIO_SAMPLE_TYPE_CANDIDATES: 16 valid
                // bits in 32 is index 2, type 24, and 24 valid bits is index 3, type 27.
                offered[valid == 16 ? 2 : valid == 24 ? 3 : 4] = TRUE;
            }
        }
        for (ULONG c = 0; c < ASIO_SAMPLE_TYPE_CANDIDATE_COUNT; ++c) {
            supported[c] = supported[c] && offered[c];
        }
    }
    if (walk != STATUS_NO_MORE_ENTRIES) {
        return walk;
    }
    if (streams == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG n = 0;
    for (ULONG c = 0; c < ASIO_SAMPLE_TYPE_CANDIDATE_COUNT; ++c) {
        n += supported[c] ? 1 : 0;
    }
    // Current type and count take 8 bytes, each type 4 more, so three types need 20. A NULL buffer
    // with zero length asks for this size and is answered with STATUS_BUFFER_OVERFLOW.
    ULONG needed = 8 + 4 * n;
    if (Buffer == NULL) {
        if (*Length != 0) {
            return STATUS_INVALID_PARAMETER;
        }
        *Length = needed;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (*Length < needed) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // The current type as this handle may hold it (another handle's DSD type is not a PCM one).
    const ULONG current = AsioSampleTypeFor(m_ulAsioSampleType, context->IoFormat);
    WriteU32(Buffer, 0, current);
    WriteU32(Buffer, 4, n);
    ULONG at = 8;
    for (ULONG c = 0; c < ASIO_SAMPLE_TYPE_CANDIDATE_COUNT; ++c) {
        if (supported[c]) {
            WriteU32(Buffer, at, ASIO_SAMPLE_TYPE_CANDIDATES[c]);
            at += 4;
        }
    }
    // Asking for the list also moves this handle to the device-wide type, so a type set through
    // another handle takes effect here.
    context->SampleType = current;
    *Length = needed;
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CUSBDevice::GetLatencyOptions(PFILE_OBJECT FileObject, PVOID Buffer, PULONG Length) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    if (context == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // The reply has a fixed size: index, count and eight latencies make 8 + 4 * 8 = 40 bytes. A
    // NULL buffer with zero length is the size query, as in GetSampleTypes.
    if (Buffer == NULL) {
        if (*Length != 0) {
            return STATUS_INVALID_PARAMETER;
        }
        *Length = 40;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (*Length < 40) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    context->LatencyIndex = m_ulAsioLatencyIndex;
    WriteU32(Buffer, 0, m_ulAsioLatencyIndex);
    WriteU32(Buffer, 4, ASIO_LATENCY_COUNT);
    for (ULONG i = 0; i < ASIO_LATENCY_COUNT; ++i) {
        WriteU32(Buffer, 8 + 4 * i, ASIO_LATENCY_MS[i]);
    }
    *Length = 40;
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::SetSampleType(PFILE_OBJECT FileObject, ULONG SampleType) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    if (context == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // Only the table's numbers, and DSD only while the handle speaks DSD: the number indexes
    // the sample-size tables.
    BOOLEAN dsd = context->IoFormat == ASIO_IO_FORMAT_DSD && SampleType == ASIO_SAMPLE_TYPE_DSD;
    if (AsioPcmSampleBytes(SampleType) == 0 && !dsd) {
        return STATUS_INVALID_PARAMETER;
    }
    // The handle's copy decides the format of its next buffers; the device's copy is what
    // GetSampleTypes reports and Close persists.
    context->SampleType = SampleType;
    m_ulAsioSampleType = SampleType;
    SignalAsioResetEvents();
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::SetLatency(PFILE_OBJECT FileObject, ULONG LatencyIndex) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    // This range check protects GetLatencies and GetBufferSize, which index ASIO_LATENCY_MS with
    // the stored value without testing it again.
    if (context == NULL || LatencyIndex >= ASIO_LATENCY_COUNT) {
        return STATUS_INVALID_PARAMETER;
    }
    context->LatencyIndex = LatencyIndex;
    m_ulAsioLatencyIndex = LatencyIndex;
    ULONG value = LatencyIndex;
    (void)SettingsValue(m_pDeviceObject, SETTINGS_WRITE, &value, sizeof(value),
                        u"ASIOMLDataLatency");
    SignalAsioResetEvents();
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::GetLatencies(PFILE_OBJECT FileObject, PVOID Buffer) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    if (context == NULL || Buffer == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    context->LatencyIndex = m_ulAsioLatencyIndex;
    ULONGLONG ms = ASIO_LATENCY_MS[m_ulAsioLatencyIndex];
    ULONGLONG r = context->SampleRate;
    ULONGLONG in, out;
    // PCM uses whole frames per millisecond, and output latency is twice the input: 44100 Hz at 10
    // ms gives 44 * 10 = 440 in and 880 out.
    if (context->IoFormat != ASIO_IO_FORMAT_DSD) {
        in = (r / 1000) * ms;
        out = 2 * in;
    } else if (r < ASIO_DSD_MIN_RATE_HZ) {
        in = ms * 2816;
        // A DSD handle whose rate is still below the DSD minimum gets the figures of 2822400 Hz:
        // 2822400 / 44100 = 64, and 64 * 44 = 2816, 64 * 88 = 5632 per millisecond.
        out = ms * 5632;
    } else if (r % 44100 == 0) {
        in = (r / 44100) * ms * 44;
        // For 2822400 Hz at 10 ms this is 64 * 10 * 44 = 28160 in and 56320 out.
        out = (r / 44100) * ms * 88;
    } else {
        in = (r / 48000) * ms * 48;
        out = (r / 48000) * ms * 96;
    }
    WriteU32(Buffer, 0, ULONG(in));
    WriteU32(Buffer, 4, ULONG(out));
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::GetSampleRate(PFILE_OBJECT FileObject, PVOID Buffer) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    if (FindAsioContext(FileObject) == NULL || Buffer == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // This is the device-wide rate, which can differ from the handle's own after SetSampleRate was
    // called while buffers existed.
    WriteU32(Buffer, 0, m_ulAsioSampleRate);
    return STATUS_SUCCESS;
}

// Each ASIO stream must list a format for the rate; the first one without it ends the check with
// STATUS_UNSUCCESSFUL. A device with no ASIO stream gives STATUS_INVALID_PARAMETER instead.
NTSTATUS CUSBDevice::CheckAsioRate(const AsioClientContext* Context, ULONG Rate, ULONG IoFormat) {
    PAGED_CODE();
    ULONG streams = 0;
    PSTREAMENGINE stream = NULL;
    NTSTATUS walk;
    for (ULONG i = 0; (walk = NextAsioStream(&i, &stream)) == STATUS_SUCCESS; ++i) {
        ++streams;
        BOOLEAN found = FALSE;
        ULONG formats = stream->GetFormatCount();
        for (ULONG f = 0; f < formats && !found; ++f) {
            WAVEFORMATEXTENSIBLE format;
            if (!NT_SUCCESS(stream->GetFormat(f, &format))) {
                continue;
            }
            if (IoFormat != ASIO_IO_FORMAT_DSD) {
                found = IsEqualGUID(format.SubFormat, KSDATAFORMAT_SUBTYPE_PCM) &&
                        format.Format.nSamplesPerSec == Rate;
                continue;
            }
            if (!IsEqualGUID(format.SubFormat, KSDATAFORMAT_SUBTYPE_PRIVATE_STREAM)) {
                continue;
            }
            // The divisors come from the device: test them first.
            ULONG bits = format.Format.wBitsPerSample;
            ULONG pairs = format.Format.nChannels / 2;
            if (bits == 16) {
                found = format.Format.nSamplesPerSec == Rate / 16;
            } else if (bits != 0 && pairs != 0) {
                // Rate counts single bits, while the stream's format counts words. At 2822400 Hz,
                // 64-bit words and one channel pair the format must say 2822400 / 64 / 1 = 44100;
                // the 16-bit case above expects 176400 whatever the channel count.
                found = format.Format.nSamplesPerSec == Rate / bits / pairs;
            }
        }
        if (!found) {
            return STATUS_UNSUCCESSFUL;
        }
    }
    if (walk != STATUS_NO_MORE_ENTRIES) {
        return walk;
    }
    UNREFERENCED_PARAMETER(Context);
    return streams == 0 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::CanSampleRate(PFILE_OBJECT FileObject, PVOID Buffer) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    if (context == NULL || Buffer == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    return CheckAsioRate(context, ReadAsioU32(Buffer), context->IoFormat);
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::SetSampleRate(PFILE_OBJECT FileObject, PVOID Buffer) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    if (context == NULL || Buffer == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG rate = ReadAsioU32(Buffer);
    BOOLEAN dsd = context->IoFormat == ASIO_IO_FORMAT_DSD;
    // The two kinds of rate meet at 2822400: a PCM handle asking for that rate and a DSD handle
    // asking for 48000 are both refused before any stream is consulted.
    if (dsd != (rate >= ASIO_DSD_MIN_RATE_HZ)) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = CheckAsioRate(context, rate, context->IoFormat);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Once buffers exist, the handle keeps the rate from which its rings and transfers were
    // computed. Only the device-wide rate changes then, and the reset events below announce it.
    if (context->State == 0) {
        context->SampleRate = rate;
    }
    m_ulAsioSampleRate = rate;
    ULONG value = rate;
    (void)SettingsValue(m_pDeviceObject, SETTINGS_WRITE, &value, sizeof(value),
                        u"ASIOMLSampleRate");
    if (context->State != 0) {
        SignalAsioResetEvents();
    }
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::GetBufferSize(PFILE_OBJECT FileObject, PVOID Buffer) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    if (context == NULL || Buffer == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    context->LatencyIndex = m_ulAsioLatencyIndex;
    ULONGLONG r = context->SampleRate;
    ULONGLONG table = ASIO_LATENCY_MS[m_ulAsioLatencyIndex];
    ULONGLONG minimum, maximum, preferred, granularity;
    if (context->IoFormat != ASIO_IO_FORMAT_DSD) {
        // At 48000 Hz with the 10 ms latency selected this gives minimum 192, maximum 2400 and
        // preferred 480 frames, in steps of 1.
        ULONGLONG f = r / 1000;
        minimum = f * 4;
        maximum = f * 50;
        preferred = f * table;
        granularity = 1;
    } else {
        ULONGLONG m, factor;
        if (r >= ASIO_DSD_MIN_RATE_HZ && r % 44100 == 0) {
            m = r / 44100;
            factor = 44;
        } else if (r >= ASIO_DSD_MIN_RATE_HZ && r % 48000 == 0) {
            m = r / 48000;
            factor = 48;
        } else {
            return STATUS_INVALID_PARAMETER;
        }
        // The DSD minimum is 6 ms, so latency index 0 (4 ms) is raised to index 1 (6 ms); the
        // preferred size would otherwise lie below the minimum. At 2822400 Hz and 10 ms the
        // results are 16896, 140800 and 28160, with granularity 64.
        ULONG index = m_ulAsioLatencyIndex == 0 ? 1 : m_ulAsioLatencyIndex;
        minimum = 6 * m * factor;
        maximum = 50 * m * factor;
        preferred = ASIO_LATENCY_MS[index] * m * factor;
        granularity = m;
    }
    WriteU32(Buffer, 0, ULONG(minimum));
    WriteU32(Buffer, 4, ULONG(maximum));
    WriteU32(Buffer, 8, ULONG(preferred));
    WriteU32(Buffer, 12, ULONG(granularity));
    return STATUS_SUCCESS;
}

NTSTATUS CUSBDevice::CheckAsioIoFormat(ULONG IoFormat) {
    PAGED_CODE();
    ULONG streams = 0;
    PSTREAMENGINE stream = NULL;
    NTSTATUS walk;
    for (ULONG i = 0; (walk = NextAsioStream(&i, &stream)) == STATUS_SUCCESS; ++i) {
        ++streams;
        // Every ASIO stream must support the format, since the handle's format applies to all of
        // them. The number is tested first because AsioChannelCount would treat an unknown one as
        // PCM.
        if (IoFormat > ASIO_IO_FORMAT_DSD || AsioChannelCount(stream, IoFormat) == 0) {
            return STATUS_UNSUCCESSFUL;
        }
    }
    if (walk != STATUS_NO_MORE_ENTRIES) {
        return walk;
    }
    return streams == 0 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::CanSetIoFormat(PFILE_OBJECT FileObject, PVOID Buffer) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    if (FindAsioContext(FileObject) == NULL || Buffer == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    return CheckAsioIoFormat(ReadAsioU32(Buffer));
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::SetIoFormat(PFILE_OBJECT FileObject, PVOID Buffer) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    if (context == NULL || Buffer == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG format = ReadAsioU32(Buffer);
    NTSTATUS status = CheckAsioIoFormat(format);
    if (NT_SUCCESS(status)) {
        // The sample type follows the format: leaving DSD replaces type 33 with the default, while
        // a PCM type stays. The rate is not touched, so CreateBuffers checks later that format and
        // rate agree.
        context->IoFormat = format;
        context->SampleType = AsioSampleTypeFor(context->SampleType, format);
    }
    return status;
}

STDMETHODIMP_(NTSTATUS) CUSBDevice::GetIoFormat(PFILE_OBJECT FileObject, PVOID Buffer) {
    PAGED_CODE();
    CInterfaceLock lock(m_InterfaceMutex);
    AsioClientContext* context = FindAsioContext(FileObject);
    if (context == NULL || Buffer == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    WriteU32(Buffer, 0, context->IoFormat);
    return STATUS_SUCCESS;
}
#pragma code_seg()
