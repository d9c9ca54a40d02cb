// wavertminiport.cpp - CWaveRTMiniport: creation, Init (data ranges, filter descriptor, name),
// intersection, NewStream, the signal-processing modes, MapId, power and the stream count.
#include "wavertminiport.h"

#include <ntstrsafe.h>

#include "adapter.h"
#include "controlinterfaces.h"
#include "memory.h"
#include "waverttable.h"
#include "wavertstream.h"

namespace {

// Reported both for a size query and for a finished intersection: 64 bytes of KSDATAFORMAT and the
// 40-byte format record.
constexpr ULONG WAVERT_RESULT_FORMAT_SIZE = KS_EXTENSIBLE_FORMAT_SIZE;  // 104
constexpr ULONG WAVERT_MAX_DMA_LENGTH = 0xFFFFFE;
static_assert(sizeof(KSDATARANGE_AUDIO) == 88, "the audio range is 88 bytes");

PVOID AllocateWavePool(SIZE_T bytes) {
    return AllocateZeroedPool(bytes, PagedPool, POOL_TAG_WAVERT);
}

// Clears the caller's pointer after freeing, so a second call on the same member does nothing.
// FreeEverything relies on this when it runs after a failed Init and again from the destructor.
template <class T>
VOID FreeWavePool(T** block) {
    if (*block != NULL) {
        ExFreePoolWithTag(*block, POOL_TAG_WAVERT);
        *block = NULL;
    }
}

ULONG MinUlong(ULONG a, ULONG b) {
    return a < b ? a : b;
}

}  // namespace

#pragma code_seg("PAGE")

NTSTATUS NewWaveRTMiniport(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN UnknownOuter,
                           POOL_TYPE PoolType, ULONG StreamIndex) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ClassId);
    if (Unknown == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Unknown = NULL;
    CWaveRTMiniport* miniport =
        NewPoolObject<CWaveRTMiniport>(PoolType, POOL_TAG_WAVERT, UnknownOuter, StreamIndex);
    if (miniport == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *Unknown = reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(miniport));
    // This reference belongs to the caller, who must release it.
    miniport->NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

CWaveRTMiniport::CWaveRTMiniport(PUNKNOWN UnknownOuter, ULONG StreamIndex)
    : CUnknown(UnknownOuter),
      m_ulStreamIndex(StreamIndex),
      m_pPort(NULL),
      m_pAdapterCommon(NULL),
      m_pStream(NULL),
      m_pwszName(NULL),
      m_pTables(NULL),
      m_pDataRanges(NULL),
      m_ppDataRanges(NULL),
      m_ulDataRangeCount(0),
      m_bStreamExists(FALSE),
      m_lStreamCount(0),
      m_ulPowerState(PowerDeviceD0) {
    PAGED_CODE();
    // The event starts signalled, so a miniport that never had a stream is destroyed without
    // waiting. As a notification event it stays signalled until StreamCreated clears it.
    KeInitializeEvent(&m_NoStreamEvent, NotificationEvent, TRUE);
}

CWaveRTMiniport::~CWaveRTMiniport() {
    PAGED_CODE();
    // Destructions on one device are serialised by its device mutex; each waits for its last
    // stream object, which keeps no reference on the miniport.
    PKMUTEX deviceMutex = NULL;
    // Without a successful Init there is no adapter, hence no device and no mutex to take. The
    // mutex address is kept in a local because FreeEverything gives up m_pAdapterCommon before the
    // mutex is released.
    PDEVICE_OBJECT fdo = m_pAdapterCommon != NULL ? m_pAdapterCommon->GetDeviceObject() : NULL;
    if (fdo != NULL && fdo->DeviceExtension != NULL) {
        deviceMutex = &GetAdapterExtension(fdo)->DeviceMutex;
        KeWaitForSingleObject(deviceMutex, Executive, KernelMode, FALSE, NULL);
    }
    // Waits without a timeout while the device mutex is held. A stream being torn down on another
    // thread must reach StreamDestroyed without needing that mutex, or both threads would wait for
    // ever.
    KeWaitForSingleObject(&m_NoStreamEvent, Executive, KernelMode, FALSE, NULL);
    FreeEverything();
    if (deviceMutex != NULL) {
        KeReleaseMutex(deviceMutex, FALSE);
    }
}

NTSTATUS CWaveRTMiniport::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (Interface == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // Each cast selects the base whose function table belongs to the requested interface; handing
    // out one address for all of them would call the wrong methods. IUnknown and IMiniport share
    // the IMiniportWaveRT pointer.
    if (IsEqualGUID(InterfaceId, IID_IUnknown) || IsEqualGUID(InterfaceId, IID_IMiniport) ||
        IsEqualGUID(InterfaceId, IID_IMiniportWaveRT)) {
        *Interface = static_cast<IMiniportWaveRT*>(this);
    } else if (IsEqualGUID(InterfaceId, IID_IMiniportAudioSignalProcessing)) {
        *Interface = static_cast<IMiniportAudioSignalProcessing*>(this);
    } else if (IsEqualGUID(InterfaceId, IID_ISubdeviceInfo)) {
        *Interface = static_cast<ISubdeviceInfo*>(this);
    } else if (IsEqualGUID(InterfaceId, IID_IPowerNotify)) {
        *Interface = static_cast<IPowerNotify*>(this);
    } else {
        *Interface = NULL;
        return STATUS_INVALID_PARAMETER;
    }
    // The reference goes with the pointer handed out and is the caller's to release.
    AddRef();
    return STATUS_SUCCESS;
}

// Undoes Init; safe on a partly built miniport and twice.
VOID CWaveRTMiniport::FreeEverything() {
    PAGED_CODE();
    // The descriptor from GetDescription and the name from GetName point into the blocks freed
    // here, so neither may be used afterwards. The stream is released before the adapter it was
    // obtained from.
    SAFE_RELEASE(m_pPort);
    FreeWavePool(&m_pTables);
    FreeWavePool(&m_ppDataRanges);
    FreeWavePool(&m_pDataRanges);
    m_ulDataRangeCount = 0;
    FreeWavePool(&m_pwszName);
    SAFE_RELEASE(m_pStream);
    SAFE_RELEASE(m_pAdapterCommon);
}

// Builds in the order of dependence: adapter, stream, data ranges, descriptor, name. Any failure
// jumps to Done, where FreeEverything drops whatever was already taken, so the miniport is either
// complete or empty.
NTSTATUS CWaveRTMiniport::Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList,
                               PPORTWAVERT Port) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ResourceList);
    if (Port == NULL || UnknownAdapter == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // A second build would overwrite members that still hold references and pool blocks, and these
    // would then be lost.
    if (m_pPort != NULL || m_pTables != NULL) {
        return STATUS_INVALID_DEVICE_REQUEST;  // built once
    }
    NTSTATUS status;
    PSTREAMENGINE stream = NULL;
    WCHAR streamName[STREAM_NAME_OUT_CHARS];

    // 1. The port.
    m_pPort = Port;
    m_pPort->AddRef();
    m_ulPowerState = PowerDeviceD0;

    // 2. The adapter and the stream.
    status = UnknownAdapter->QueryInterface(IID_IAdapterCommon,
                                            reinterpret_cast<PVOID*>(&m_pAdapterCommon));
    IF_FAILED_JUMP(status, Done, "CWaveRTMiniport::Init QueryInterface IAdapterCommon");
    status = m_pAdapterCommon->GetStream(m_ulStreamIndex, &stream);
    // Success with no stream is turned into a failure, because the steps below call through the
    // pointer.
    if (NT_SUCCESS(status) && stream == NULL) {
        status = STATUS_UNSUCCESSFUL;
    }
    IF_FAILED_JUMP(status, Done, "CWaveRTMiniport::Init GetStream");
    m_pStream = stream;
    // Balances the release of m_pStream in FreeEverything.
    m_pStream->AddRef();

    // 3. The data ranges, then the filter descriptor.
    status = BuildDataRanges();
    IF_FAILED_JUMP(status, Done, "CWaveRTMiniport::Init BuildDataRanges");
    // Must follow BuildDataRanges: the streaming pin's descriptor copies the range count and the
    // array pointer as they stand at this moment.
    status = BuildDescriptor();
    IF_FAILED_JUMP(status, Done, "CWaveRTMiniport::Init BuildDescriptor");

    // 4. The subdevice name: the stream's name and "Wave".
    m_pwszName = static_cast<PWSTR>(AllocateWavePool(STREAM_NAME_BUFFER_BYTES));
    if (m_pwszName == NULL) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    IF_FAILED_JUMP(status, Done, "CWaveRTMiniport::Init name");
    RtlZeroMemory(streamName, sizeof(streamName));
    status = m_pStream->GetName(streamName);
    IF_FAILED_JUMP(status, Done, "CWaveRTMiniport::Init GetName");
    // A stream named HPOut00 gives HPOut00Wave. A name that does not fit returns
    // STATUS_BUFFER_OVERFLOW, which NT_SUCCESS counts as a failure, so Init fails and no cut-off
    // name is used.
    status =
        RtlStringCchPrintfW(m_pwszName, STREAM_NAME_BUFFER_CHARS, u"%s%s", streamName, u"Wave");
    IF_FAILED_JUMP(status, Done, "CWaveRTMiniport::Init name format");

Done:
    if (!NT_SUCCESS(status)) {
        FreeEverything();
    }
    return status;
}

// Steps through the stream's formats and passes over the private subtype. The end of the list is
// success with *Found FALSE, so callers must test both results. With formats PCM, private, PCM and
// *Index 0, the calls return format 0, then format 2 leaving *Index at 3, then nothing.
NTSTATUS CWaveRTMiniport::NextOfferedFormat(PULONG Index, WAVEFORMATEXTENSIBLE* Format,
                                            PBOOLEAN Found) {
    PAGED_CODE();
    *Found = FALSE;
    const ULONG count = m_pStream->GetFormatCount();
    while (*Index < count) {
        // The index moves on before the result is known, so the next call continues behind this
        // format.
        NTSTATUS status = m_pStream->GetFormat((*Index)++, Format);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (!IsEqualGUID(FormatSubType(Format), KSDATAFORMAT_SUBTYPE_PRIVATE_STREAM)) {
            *Found = TRUE;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_SUCCESS;
}

// One range per SubFormat: the box of channels, bits and rates of its formats.
NTSTATUS CWaveRTMiniport::BuildDataRanges() {
    PAGED_CODE();
    const ULONG formatCount = m_pStream->GetFormatCount();
    if (formatCount == 0) {
        return STATUS_INSUFFICIENT_RESOURCES;  // a stream without formats gets no filter
    }
    // One slot per format is the worst case, in which no two formats share a subtype. The count
    // can therefore never run past the array below.
    m_pDataRanges = static_cast<PKSDATARANGE_AUDIO>(
        AllocateWavePool(SIZE_T(formatCount) * sizeof(KSDATARANGE_AUDIO)));
    if (m_pDataRanges == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG index = 0;
    for (;;) {
        WAVEFORMATEXTENSIBLE format;
        BOOLEAN found;
        NTSTATUS status = NextOfferedFormat(&index, &format, &found);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (!found) {
            break;
        }
        const GUID subType = FormatSubType(&format);
        const ULONG channels = format.Format.nChannels;
        // The range names valid bits, as the intersection's exact match compares them: a
        // container's bits (24 valid in 32) would leave that format no range that matches it.
        const ULONG bits = FormatValidBits(&format);
        const ULONG rate = format.Format.nSamplesPerSec;
        PKSDATARANGE_AUDIO range = NULL;
        // At most one range can match, because a new one is added only when no existing range has
        // the subtype.
        for (ULONG i = 0; i < m_ulDataRangeCount; ++i) {
            if (IsEqualGUID(m_pDataRanges[i].DataRange.SubFormat, subType)) {
                range = &m_pDataRanges[i];
            }
        }
        if (range == NULL) {
            range = &m_pDataRanges[m_ulDataRangeCount++];
            range->DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
            // Announces that an attribute list follows this range in the pointer array, which is
            // filled in that way below.
            range->DataRange.Flags = KSDATARANGE_ATTRIBUTES;
            range->DataRange.SampleSize = 0;
            range->DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
            range->DataRange.SubFormat = subType;
            range->DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
            range->MaximumChannels = channels;
            range->MinimumBitsPerSample = range->MaximumBitsPerSample = bits;
            range->MinimumSampleFrequency = range->MaximumSampleFrequency = rate;
            continue;
        }
        // Widens the range to take in this format. PCM formats of 2 channels at 48000 with 16
        // bits, 2 at 96000 with 24 and 6 at 48000 with 16 give up to 6 channels, 16 to 24 bits and
        // 48000 to 96000. The box also covers mixtures the stream lacks, such as 6 channels at
        // 96000, so DataRangeIntersection checks its result against the real formats.
        range->MaximumChannels =
            channels > range->MaximumChannels ? channels : range->MaximumChannels;
        range->MinimumBitsPerSample = MinUlong(range->MinimumBitsPerSample, bits);
        range->MaximumBitsPerSample =
            bits > range->MaximumBitsPerSample ? bits : range->MaximumBitsPerSample;
        range->MinimumSampleFrequency = MinUlong(range->MinimumSampleFrequency, rate);
        range->MaximumSampleFrequency =
            rate > range->MaximumSampleFrequency ? rate : range->MaximumSampleFrequency;
    }
    if (m_ulDataRangeCount == 0) {
        return STATUS_INSUFFICIENT_RESOURCES;  // only private formats: nothing to offer
    }
    // Each range is followed by its attribute list in the pointer array.
    m_ppDataRanges = static_cast<PKSDATARANGE*>(
        AllocateWavePool(SIZE_T(m_ulDataRangeCount) * 2 * sizeof(PKSDATARANGE)));
    if (m_ppDataRanges == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG i = 0; i < m_ulDataRangeCount; ++i) {
        // Ranges take the even slots and the one shared attribute list the odd ones. Two ranges
        // fill slots 0 and 2, with the list in 1 and 3.
        m_ppDataRanges[2 * i] = &m_pDataRanges[i].DataRange;
        m_ppDataRanges[2 * i + 1] = reinterpret_cast<PKSDATARANGE>(
            const_cast<WAVERT_RANGE_ATTRIBUTES*>(&g_WaveRangeAttributes));
    }
    return STATUS_SUCCESS;
}

NTSTATUS CWaveRTMiniport::BuildDescriptor() {
    PAGED_CODE();
    m_pTables = static_cast<WAVERT_FILTER_TABLES*>(AllocateWavePool(sizeof(WAVERT_FILTER_TABLES)));
    if (m_pTables == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const BOOLEAN capture = m_pStream->GetDirection() != 0;

    PCPIN_DESCRIPTOR& streaming = m_pTables->Pins[WAVERT_PIN_STREAMING];
    // One instance matches the single stream that NewStream allows.
    streaming.MaxGlobalInstanceCount = 1;
    streaming.MaxFilterInstanceCount = 1;
    streaming.MinFilterInstanceCount = 0;
    // Counts pointers, not ranges: each range brings its attribute list, so 2 ranges make 4.
    streaming.KsPinDescriptor.DataRangesCount = m_ulDataRangeCount * 2;
    streaming.KsPinDescriptor.DataRanges = m_ppDataRanges;
    // The flow is seen from the filter: a capture stream leaves through the streaming pin and
    // enters through the bridge pin, and render is the reverse.
    streaming.KsPinDescriptor.DataFlow = capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
    streaming.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_SINK;
    streaming.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;

    PCPIN_DESCRIPTOR& bridge = m_pTables->Pins[WAVERT_PIN_BRIDGE];
    bridge.KsPinDescriptor.DataRangesCount = ARRAYSIZE(g_WaveBridgeDataRanges);
    bridge.KsPinDescriptor.DataRanges = g_WaveBridgeDataRanges;
    bridge.KsPinDescriptor.DataFlow = capture ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
    bridge.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_NONE;
    bridge.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;

    PCNODE_DESCRIPTOR& node = m_pTables->Nodes[WAVERT_NODE_CONVERTER];
    if (capture) {
        node.Type = &KSNODETYPE_ADC;
    } else if (m_pStream->GetEndpointKind() == ENDPOINT_KIND_SPDIF) {
        node.Type = &KSNODETYPE_SPDIF_INTERFACE;
    } else {
        node.Type = &KSNODETYPE_DAC;
    }

    // The signal runs from the pin it enters by, through the node, to the pin it leaves by.
    const ULONG source = capture ? WAVERT_PIN_BRIDGE : WAVERT_PIN_STREAMING;
    const ULONG sink = capture ? WAVERT_PIN_STREAMING : WAVERT_PIN_BRIDGE;
    // Pin 1 is the node's input and pin 0 its output. For render this reads streaming pin to node,
    // node to bridge pin.
    m_pTables->Connections[0] = {PCFILTER_NODE, source, WAVERT_NODE_CONVERTER, 1};
    m_pTables->Connections[1] = {WAVERT_NODE_CONVERTER, 0, PCFILTER_NODE, sink};

    PCFILTER_DESCRIPTOR& descriptor = m_pTables->Descriptor;
    descriptor.Version = 0;
    descriptor.AutomationTable = &g_WaveFilterAutomation;
    descriptor.PinSize = sizeof(PCPIN_DESCRIPTOR);
    descriptor.PinCount = WAVERT_PIN_COUNT;
    descriptor.Pins = m_pTables->Pins;
    descriptor.NodeSize = sizeof(PCNODE_DESCRIPTOR);
    descriptor.NodeCount = WAVERT_NODE_COUNT;
    descriptor.Nodes = m_pTables->Nodes;
    descriptor.ConnectionCount = WAVERT_CONNECTION_COUNT;
    descriptor.Connections = m_pTables->Connections;
    // The count comes from the render array for both directions, so the capture array must have
    // the same number of entries.
    descriptor.CategoryCount = ARRAYSIZE(g_WaveRenderCategories);
    descriptor.Categories = capture ? g_WaveCaptureCategories : g_WaveRenderCategories;
    return STATUS_SUCCESS;
}

NTSTATUS CWaveRTMiniport::GetDescription(PPCFILTER_DESCRIPTOR* Description) {
    PAGED_CODE();
    if (Description == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // Before a successful Init there is no descriptor. Afterwards the caller gets a pointer into
    // the miniport's own tables, not a copy.
    if (m_pTables == NULL) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    *Description = &m_pTables->Descriptor;
    return STATUS_SUCCESS;
}

// Proposes one candidate from the two ranges and accepts it only if the stream has exactly that
// format. The buffer checks come before the ranges are compared, so a size query can succeed for a
// range that later yields STATUS_NO_MATCH.
NTSTATUS CWaveRTMiniport::DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange,
                                                PKSDATARANGE MatchingDataRange,
                                                ULONG OutputBufferLength, PVOID ResultantFormat,
                                                PULONG ResultantFormatLength) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(PinId);
    if (DataRange == NULL || MatchingDataRange == NULL || ResultantFormatLength == NULL ||
        m_pStream == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // 1. Audio, of a SubFormat the stream offers.
    if (!IsEqualGUID(DataRange->MajorFormat, KSDATAFORMAT_TYPE_AUDIO)) {
        return STATUS_NO_MATCH;
    }
    BOOLEAN offered = FALSE;
    ULONG index = 0;
    WAVEFORMATEXTENSIBLE format;
    for (;;) {
        BOOLEAN found;
        NTSTATUS status = NextOfferedFormat(&index, &format, &found);
        // A failed read ends the search just as the end of the list does, so the caller sees
        // STATUS_NO_MATCH.
        if (!NT_SUCCESS(status) || !found) {
            break;
        }
        if (IsEqualGUID(FormatSubType(&format), DataRange->SubFormat)) {
            offered = TRUE;
            break;
        }
    }
    if (!offered) {
        return STATUS_NO_MATCH;
    }
    // 2. and 3.
    if (IsEqualGUID(DataRange->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND)) {
        return STATUS_NOT_SUPPORTED;
    }
    // A length of 0 asks for the size: the answer is 104 with STATUS_BUFFER_OVERFLOW. A length
    // from 1 to 103 fails below and leaves *ResultantFormatLength untouched.
    if (OutputBufferLength == 0) {
        *ResultantFormatLength = WAVERT_RESULT_FORMAT_SIZE;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (OutputBufferLength < WAVERT_RESULT_FORMAT_SIZE) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (ResultantFormat == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // The caller must pass one of the ranges BuildDataRanges made: the channel, bit and rate
    // limits behind the KSDATARANGE header are read through this pointer.
    const KSDATARANGE_AUDIO* mine = reinterpret_cast<const KSDATARANGE_AUDIO*>(MatchingDataRange);
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE result;
    RtlZeroMemory(&result, sizeof(result));
    WAVEFORMATEXTENSIBLE& wave = result.WaveFormatExt;
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_BYTES;
    if (IsEqualGUID(DataRange->Specifier, GUID{})) {
        // 4. A wildcard: my range's largest format.
        RtlCopyMemory(&result.DataFormat, &mine->DataRange, sizeof(KSDATAFORMAT));
        wave.Format.nChannels = USHORT(mine->MaximumChannels);
        wave.Format.nSamplesPerSec = mine->MaximumSampleFrequency;
        wave.Format.wBitsPerSample = USHORT(mine->MaximumBitsPerSample);
        wave.Samples.wValidBitsPerSample = USHORT(mine->MaximumBitsPerSample);
        // For 2 channels of 16 bits at 48000 this gives 4 bytes a frame and 192000 a second. If an
        // exact format is found, its own record replaces these values.
        wave.Format.nBlockAlign = USHORT(wave.Format.nChannels * wave.Format.wBitsPerSample / 8);
        wave.Format.nAvgBytesPerSec = wave.Format.nSamplesPerSec * wave.Format.nBlockAlign;
        wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    } else {
        // 5. The overlap of both ranges.
        if (DataRange->FormatSize < sizeof(KSDATARANGE_AUDIO)) {
            return STATUS_INVALID_PARAMETER;
        }
        KSDATARANGE_AUDIO client;
        RtlCopyMemory(&client, DataRange, sizeof(client));
        // Rates and bits must overlap, touching ends included. Channels need no such test, since
        // the smaller maximum is taken: a client asking for up to 8 against 6 gets 6.
        if (client.MaximumSampleFrequency < mine->MinimumSampleFrequency ||
            client.MinimumSampleFrequency > mine->MaximumSampleFrequency ||
            client.MaximumBitsPerSample < mine->MinimumBitsPerSample ||
            client.MinimumBitsPerSample > mine->MaximumBitsPerSample) {
            return STATUS_NO_MATCH;
        }
        RtlCopyMemory(&result.DataFormat, &client.DataRange, sizeof(KSDATAFORMAT));
        wave.Format.nChannels = USHORT(MinUlong(client.MaximumChannels, mine->MaximumChannels));
        // Only the upper end of the overlap is tried. For a client range of 44100 to 192000
        // against 48000 to 96000 the candidate is 96000.
        wave.Format.nSamplesPerSec =
            MinUlong(client.MaximumSampleFrequency, mine->MaximumSampleFrequency);
        wave.Samples.wValidBitsPerSample =
            USHORT(MinUlong(client.MaximumBitsPerSample, mine->MaximumBitsPerSample));
        wave.SubFormat = client.DataRange.SubFormat;
    }
    // 6. Only an exact stream format comes out.
    BOOLEAN exact = FALSE;
    index = 0;
    for (;;) {
        BOOLEAN found;
        NTSTATUS status = NextOfferedFormat(&index, &format, &found);
        if (!NT_SUCCESS(status) || !found) {
            break;
        }
        // Valid bits are compared, not container bits, so a format with 24 valid bits in 32
        // matches a candidate of 24.
        if (format.Format.nChannels == wave.Format.nChannels &&
            format.Format.nSamplesPerSec == wave.Format.nSamplesPerSec &&
            FormatValidBits(&format) == wave.Samples.wValidBitsPerSample &&
            IsEqualGUID(FormatSubType(&format), wave.SubFormat)) {
            exact = TRUE;
            break;
        }
    }
    if (!exact) {
        return STATUS_NO_MATCH;
    }
    // The loop left the matching format in this record. Copying it whole brings in what the
    // candidate lacks or only estimated, such as container size, channel mask and block alignment.
    RtlCopyMemory(&wave, &format, sizeof(wave));
    // 7. The header describes exactly this format: no attribute list follows it.
    result.DataFormat.FormatSize = WAVERT_RESULT_FORMAT_SIZE;
    // The header was copied from a range and may still carry the attribute flag. Left set, it
    // would send a reader such as CheckDataFormatAttributes looking for a list behind the 104
    // bytes.
    result.DataFormat.Flags &= ~ULONG(KSDATAFORMAT_ATTRIBUTES);
    result.DataFormat.SampleSize =
        IsEqualGUID(DataRange->Specifier, GUID{}) ? 0 : wave.Format.nBlockAlign;
    RtlCopyMemory(ResultantFormat, &result, sizeof(result));
    *ResultantFormatLength = WAVERT_RESULT_FORMAT_SIZE;
    return STATUS_SUCCESS;
}

NTSTATUS CWaveRTMiniport::NewStream(PMINIPORTWAVERTSTREAM* Stream, PPORTWAVERTSTREAM PortStream,
                                    ULONG Pin, BOOLEAN Capture, PKSDATAFORMAT DataFormat) {
    PAGED_CODE();
    if (Stream == NULL || PortStream == NULL || m_pStream == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Stream = NULL;
    // 1. One stream at a time.
    if (m_bStreamExists) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // 2. and 3. Exactly one of the stream's formats, with a valid attribute list.
    WAVEFORMATEXTENSIBLE format;
    // Used as a check: the record read here is dropped, and the stream object is given DataFormat
    // itself.
    NTSTATUS status = ReadWaveDataFormat(DataFormat, m_pStream, &format);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Runs second because it expects a data format that is not NULL, which ReadWaveDataFormat has
    // established. The mode is not wanted here, only the list's validity.
    status = CheckDataFormatAttributes(DataFormat, NULL);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // 4. The stream object.
    return NewWaveRTStream(Stream, this, PortStream, Pin, Capture, DataFormat, m_pStream);
}

NTSTATUS CWaveRTMiniport::GetDeviceDescription(PDEVICE_DESCRIPTION DeviceDescription) {
    PAGED_CODE();
    if (DeviceDescription == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    RtlZeroMemory(DeviceDescription, sizeof(*DeviceDescription));
    DeviceDescription->Master = TRUE;
    DeviceDescription->ScatterGather = TRUE;
    DeviceDescription->Dma32BitAddresses = TRUE;
    DeviceDescription->InterfaceType = PCIBus;
    DeviceDescription->MaximumLength = WAVERT_MAX_DMA_LENGTH;
    return STATUS_SUCCESS;
}

// Serves the usual two calls. With Modes NULL it returns the count 1 and success; with room for at
// least one GUID it also writes RAW; with an array of length 0 it returns STATUS_BUFFER_TOO_SMALL
// and still reports 1.
NTSTATUS CWaveRTMiniport::GetModes(ULONG Pin, GUID* Modes, ULONG* NumSignalProcessingModes) {
    PAGED_CODE();
    if (NumSignalProcessingModes == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (Pin != WAVERT_PIN_STREAMING) {
        return STATUS_NOT_SUPPORTED;
    }
    NTSTATUS status = STATUS_SUCCESS;
    // *NumSignalProcessingModes is the caller's capacity on entry and must be read before it is
    // overwritten with the count.
    if (Modes != NULL && *NumSignalProcessingModes >= 1) {
        Modes[0] = AUDIO_SIGNALPROCESSINGMODE_RAW;
    } else if (Modes != NULL) {
        status = STATUS_BUFFER_TOO_SMALL;
    }
    *NumSignalProcessingModes = 1;
    return status;
}

// Walks the nodes of the stream for a matching terminal. If none is found, *Id keeps the value the
// caller put there and the status is still success.
NTSTATUS CWaveRTMiniport::MapId(PULONG Id) {
    PAGED_CODE();
    if (Id == NULL || m_pStream == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // The USB streaming terminal (type 0, "Stream") on the stream's side of the device.
    const ULONG kind =
        m_pStream->GetDirection() != 0 ? NODE_KIND_OUTPUT_TERMINAL : NODE_KIND_INPUT_TERMINAL;
    const ULONG count = m_pStream->GetNodeCount();
    for (ULONG i = 0; i < count; ++i) {
        PTOPOLOGYNODE node = NULL;
        // The tests run left to right, so GetKind is called only on a node that was actually
        // returned.
        if (!NT_SUCCESS(m_pStream->GetNode(i, &node)) || node == NULL || node->GetKind() != kind) {
            continue;
        }
        PTERMINALCONTROL terminal = NULL;
        if (!NT_SUCCESS(
                node->QueryInterface(IID_ITerminalControl, reinterpret_cast<PVOID*>(&terminal)))) {
            continue;
        }
        ULONG type = 0;
        if (NT_SUCCESS(terminal->GetType(&type)) && type == 0) {
            *Id = node->GetId();  // the last one wins
        }
        // Drops the reference from QueryInterface on each pass, whether or not the type matched.
        terminal->Release();
    }
    return STATUS_SUCCESS;
}

NTSTATUS CWaveRTMiniport::GetName(PCWSTR* Name) {
    PAGED_CODE();
    if (Name == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Name = m_pwszName;
    return STATUS_SUCCESS;
}

#pragma code_seg()

// Port Class may tell of power changes at raised IRQL.
void CWaveRTMiniport::PowerChangeNotify(POWER_STATE PowerState) {
    const ULONG state = ULONG(PowerState.DeviceState);
    // Values outside D0 to D3 are ignored, so m_ulPowerState always names a real device power
    // state.
    if (state >= PowerDeviceD0 && state <= PowerDeviceD3 && state != m_ulPowerState) {
        m_ulPowerState = state;
    }
}

// Stream objects are created and destroyed on Port Class's threads; the count is interlocked.
VOID CWaveRTMiniport::StreamCreated() {
    // Only the step from 0 to 1 clears the event; from then on the destructor waits.
    if (InterlockedIncrement(&m_lStreamCount) == 1) {
        KeClearEvent(&m_NoStreamEvent);
    }
    // From here on NewStream refuses another stream.
    m_bStreamExists = TRUE;
}

VOID CWaveRTMiniport::StreamDestroyed() {
    m_bStreamExists = FALSE;
    // Only the step back to 0 signals the event. This must stay the last use of the miniport: a
    // destructor waiting on the event may go on at once and free the object.
    if (InterlockedDecrement(&m_lStreamCount) == 0) {
        KeSetEvent(&m_NoStreamEvent, IO_NO_INCREMENT, FALSE);
    }
}
