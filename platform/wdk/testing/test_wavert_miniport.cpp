// test_wavert_miniport.cpp - the minimal WaveRT miniport and stream of the tests.
#include <sim/wdk/test_wavert_miniport.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace sim::wdk::testing {
namespace {

std::atomic<int> g_liveMiniports{0};
std::atomic<int> g_liveStreams{0};
constexpr ULONG kPageBytes = 4096;

// The wave format of a KS data format: FormatSize 82 (WAVEFORMATEX) or 104 (extensible, cbSize
// 22); NULL for anything else.
const WAVEFORMATEX* WaveFormatOf(const KSDATAFORMAT* format) {
    // The two sizes are added, 64 + 18 = 82, because sizeof the combined struct may include tail
    // padding and would then miss a tightly packed format. The exact size test comes before any
    // wave field is read.
    if (format->FormatSize == sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX)) {
        const auto* w = &reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format)->WaveFormatEx;
        return w->wFormatTag == WAVE_FORMAT_PCM ? w : nullptr;
    }
    if (format->FormatSize == sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE)) {
        const auto* e = reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEXTENSIBLE*>(format);
        const WAVEFORMATEX* w = &e->WaveFormatExt.Format;
        return w->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
                       w->cbSize == WAVEFORMATEXTENSIBLE_EXTRA_BYTES &&
                       IsEqualGUID(e->WaveFormatExt.SubFormat, KSDATAFORMAT_SUBTYPE_PCM)
                   ? w
                   : nullptr;
    }
    return nullptr;
}

}  // namespace

// The caller owns the one reference added here, or gets NULL when the pool allocation fails.
TestWaveRTMiniport* TestWaveRTMiniport::Create(bool capture, std::vector<TestWaveFormat> formats) {
    auto* miniport = new (NonPagedPoolNx, 'rWsT') TestWaveRTMiniport(capture, std::move(formats));
    if (miniport != nullptr) {
        miniport->AddRef();
    }
    return miniport;
}

TestWaveRTMiniport::TestWaveRTMiniport(bool capture, std::vector<TestWaveFormat> formats)
    : CUnknown(nullptr), m_formats(std::move(formats)) {
    ++g_liveMiniports;
    // One PCM range over the box of the formats.
    m_range.DataRange.FormatSize = sizeof(m_range);
    m_range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    m_range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    m_range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    // The minima start at the largest ULONG so that the first format replaces them. With an empty
    // format list they stay there and no client range can match.
    m_range.MinimumBitsPerSample = ~0u;
    m_range.MinimumSampleFrequency = ~0u;
    // For 48000/2/16, 44100/2/16 and 48000/2/24 the box is 2 channels, 16 to 24 bits and 44100 to
    // 48000 Hz. It also covers 44100/24, which is not in the list, so a match inside the box still
    // has to pass Takes.
    for (const TestWaveFormat& f : m_formats) {
        m_range.MaximumChannels = std::max<ULONG>(m_range.MaximumChannels, f.channels);
        m_range.MinimumBitsPerSample = std::min<ULONG>(m_range.MinimumBitsPerSample, f.bits);
        m_range.MaximumBitsPerSample = std::max<ULONG>(m_range.MaximumBitsPerSample, f.bits);
        m_range.MinimumSampleFrequency = std::min(m_range.MinimumSampleFrequency, f.rate);
        m_range.MaximumSampleFrequency = std::max(m_range.MaximumSampleFrequency, f.rate);
    }
    // The flag says that the next entry of the range array is this range's attribute list, not a
    // range of its own. m_ranges must therefore keep this order, and the pin's DataRangesCount of
    // 2 counts both entries.
    m_range.DataRange.Flags = KSDATARANGE_ATTRIBUTES;
    m_attributes.header = {sizeof(m_attributes), 1};
    m_attributes.mode = {sizeof(KSATTRIBUTE), 0, KSDATAFORMAT_SUBTYPE_PCM};  // a stand-in id
    m_ranges[0] = &m_range.DataRange;
    m_ranges[1] = reinterpret_cast<PKSDATARANGE>(&m_attributes);
    m_bridgeRange.FormatSize = sizeof(KSDATARANGE);
    m_bridgeRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    m_bridgeRange.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    m_bridgeRange.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    m_bridgeRanges[0] = &m_bridgeRange;

    PCPIN_DESCRIPTOR& streaming = m_pins[0];
    // One instance per filter and in total, in step with NewStream, which refuses a second stream.
    streaming.MaxGlobalInstanceCount = 1;
    streaming.MaxFilterInstanceCount = 1;
    streaming.KsPinDescriptor.DataRangesCount = 2;
    streaming.KsPinDescriptor.DataRanges = m_ranges;
    // The flow is seen from the filter: render data comes in at pin 0 and leaves at the bridge pin
    // 1, capture runs the other way. The connection below has to follow the same direction.
    streaming.KsPinDescriptor.DataFlow = capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
    streaming.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_SINK;
    streaming.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;
    PCPIN_DESCRIPTOR& bridge = m_pins[1];
    bridge.KsPinDescriptor.DataRangesCount = 1;
    bridge.KsPinDescriptor.DataRanges = m_bridgeRanges;
    bridge.KsPinDescriptor.DataFlow = capture ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
    bridge.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_NONE;
    bridge.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;
    m_connections[0] = capture ? PCCONNECTION_DESCRIPTOR{PCFILTER_NODE, 1, PCFILTER_NODE, 0}
                               : PCCONNECTION_DESCRIPTOR{PCFILTER_NODE, 0, PCFILTER_NODE, 1};
    m_categories[0] = KSCATEGORY_AUDIO;
    m_categories[1] = capture ? KSCATEGORY_CAPTURE : KSCATEGORY_RENDER;
    m_categories[2] = KSCATEGORY_REALTIME;
    // The descriptor points at arrays inside this object, so what GetDescription hands out is
    // valid only while the miniport lives, and the object must not be copied or moved.
    m_filter = {0,
                nullptr,
                sizeof(PCPIN_DESCRIPTOR),
                ARRAYSIZE(m_pins),
                m_pins,
                sizeof(PCNODE_DESCRIPTOR),
                0,
                nullptr,
                ARRAYSIZE(m_connections),
                m_connections,
                ARRAYSIZE(m_categories),
                m_categories};
}

TestWaveRTMiniport::~TestWaveRTMiniport() {
    SAFE_RELEASE(m_port);
    --g_liveMiniports;
}

int TestWaveRTMiniport::Live() {
    return g_liveMiniports.load();
}

NTSTATUS TestWaveRTMiniport::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, IID_IMiniport) ||
        IsEqualGUID(id, IID_IMiniportWaveRT)) {
        *out = static_cast<IMiniportWaveRT*>(this);
    } else {
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS TestWaveRTMiniport::GetDescription(PPCFILTER_DESCRIPTOR* Description) {
    *Description = &m_filter;
    return STATUS_SUCCESS;
}

// Exact match against the list, derived fields included. For 48000/2/24 the block must be 2 * 24 /
// 8 = 6 bytes and the byte rate 48000 * 6 = 288000; a format with the right rate, channels and
// bits but another block size is refused.
bool TestWaveRTMiniport::Takes(const WAVEFORMATEX& format) const {
    return std::any_of(m_formats.begin(), m_formats.end(), [&](const TestWaveFormat& f) {
        return f.rate == format.nSamplesPerSec && f.channels == format.nChannels &&
               f.bits == format.wBitsPerSample && format.nBlockAlign == f.channels * f.bits / 8 &&
               format.nAvgBytesPerSec == f.rate * format.nBlockAlign;
    });
}

NTSTATUS TestWaveRTMiniport::DataRangeIntersection(ULONG, PKSDATARANGE DataRange,
                                                   PKSDATARANGE MatchingDataRange,
                                                   ULONG OutputBufferLength, PVOID ResultantFormat,
                                                   PULONG ResultantFormatLength) {
    ++m_intersections;
    // Both ranges are checked for the full audio size before the casts below, since a plain
    // KSDATARANGE ends before the channel, bit and frequency fields.
    if (DataRange->FormatSize < sizeof(KSDATARANGE_AUDIO) ||
        MatchingDataRange->FormatSize < sizeof(KSDATARANGE_AUDIO)) {
        return STATUS_NO_MATCH;
    }
    // A zero length asks for the size only. It is answered before any matching, so a caller can
    // get a size here and still get STATUS_NO_MATCH on the second call.
    if (OutputBufferLength == 0) {
        *ResultantFormatLength = sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);
        return STATUS_BUFFER_OVERFLOW;
    }
    if (OutputBufferLength < sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    const auto* client = reinterpret_cast<const KSDATARANGE_AUDIO*>(DataRange);
    const auto* mine = reinterpret_cast<const KSDATARANGE_AUDIO*>(MatchingDataRange);
    // The best common format is the smaller of the two maxima in each field. A client allowing
    // 96000 Hz, 32 bits and 8 channels against a box of 48000/24/2 gets 48000/24/2; one that stops
    // at 44100 Hz gets 44100/24/2, which Takes refuses. No lower combination is tried after that.
    ULONG rate = std::min(client->MaximumSampleFrequency, mine->MaximumSampleFrequency);
    ULONG bits = std::min(client->MaximumBitsPerSample, mine->MaximumBitsPerSample);
    ULONG channels = std::min(client->MaximumChannels, mine->MaximumChannels);
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE result = {};
    // Copies the major format, subformat and specifier of the miniport's own range; the size,
    // flags and sample size, which mean something else in a format, are then overwritten.
    result.DataFormat = MatchingDataRange[0];
    result.DataFormat.FormatSize = sizeof(result);
    result.DataFormat.Flags = 0;  // the format carries no attribute list
    WAVEFORMATEX& w = result.WaveFormatExt.Format;
    w.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    w.nChannels = USHORT(channels);
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = USHORT(bits);
    w.nBlockAlign = USHORT(channels * bits / 8);
    w.nAvgBytesPerSec = rate * w.nBlockAlign;
    w.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_BYTES;
    result.WaveFormatExt.Samples.wValidBitsPerSample = USHORT(bits);
    result.WaveFormatExt.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    result.WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    result.DataFormat.SampleSize = w.nBlockAlign;
    // Only the client's lower bounds need a test here, because Takes already confines the result
    // to the listed formats. Nothing is written to the caller's buffer before this passes.
    if (rate < client->MinimumSampleFrequency || bits < client->MinimumBitsPerSample || !Takes(w)) {
        return STATUS_NO_MATCH;
    }
    memcpy(ResultantFormat, &result, sizeof(result));
    *ResultantFormatLength = sizeof(result);
    return STATUS_SUCCESS;
}

NTSTATUS TestWaveRTMiniport::Init(PUNKNOWN UnknownAdapter, PRESOURCELIST, PPORTWAVERT Port) {
    ++m_inits;
    if (!NT_SUCCESS(m_initStatus)) {
        return m_initStatus;
    }
    m_adapter = UnknownAdapter;
    m_port = Port;
    m_port->AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS TestWaveRTMiniport::NewStream(PMINIPORTWAVERTSTREAM* Stream, PPORTWAVERTSTREAM PortStream,
                                       ULONG, BOOLEAN Capture, PKSDATAFORMAT DataFormat) {
    *Stream = nullptr;
    // m_stream holds no reference: the stream's destructor clears it, and that is what lets the
    // next NewStream through.
    if (m_stream != nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;  // one stream at a time
    }
    const WAVEFORMATEX* format = WaveFormatOf(DataFormat);
    if (format == nullptr || !Takes(*format)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* stream = new (NonPagedPoolNx, 'sWsT') TestWaveRTStream(this, PortStream, *format);
    if (stream == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // This reference belongs to the caller, whose last release destroys the stream.
    stream->AddRef();
    m_lastCapture = Capture != FALSE;
    m_stream = stream;
    *Stream = stream;
    return STATUS_SUCCESS;
}

NTSTATUS TestWaveRTMiniport::GetDeviceDescription(PDEVICE_DESCRIPTION DeviceDescription) {
    *DeviceDescription = {};
    DeviceDescription->Master = TRUE;
    DeviceDescription->ScatterGather = TRUE;
    DeviceDescription->Dma32BitAddresses = TRUE;
    DeviceDescription->InterfaceType = PCIBus;
    DeviceDescription->MaximumLength = 0xFFFFFE;
    return STATUS_SUCCESS;
}

// The stream holds the miniport and the port stream, so both outlive it whatever order the port
// lets go in.
TestWaveRTStream::TestWaveRTStream(TestWaveRTMiniport* miniport, PPORTWAVERTSTREAM portStream,
                                   const WAVEFORMATEX& format)
    : CUnknown(nullptr), m_format(format), m_miniport(miniport), m_portStream(portStream) {
    m_miniport->AddRef();
    m_portStream->AddRef();
    ++g_liveStreams;
}

TestWaveRTStream::~TestWaveRTStream() {
    // The buffer goes first because freeing it calls the port stream, which is released further
    // down.
    ReleaseBuffer();
    m_miniport->m_stream = nullptr;
    SAFE_RELEASE(m_portStream);
    // Last use of the miniport: this release may delete it, so m_stream has to be cleared before.
    m_miniport->Release();
    --g_liveStreams;
}

int TestWaveRTStream::Live() {
    return g_liveStreams.load();
}

NTSTATUS TestWaveRTStream::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, IID_IMiniportWaveRTStream) ||
        IsEqualGUID(id, IID_IMiniportWaveRTStreamNotification)) {
        *out = static_cast<IMiniportWaveRTStreamNotification*>(this);
    } else {
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS TestWaveRTStream::SetFormat(PKSDATAFORMAT) {
    return STATUS_NOT_SUPPORTED;
}

// Each requested state is recorded, refused ones included, so a test sees the calls the port made.
// m_state changes only on success.
NTSTATUS TestWaveRTStream::SetState(KSSTATE State) {
    m_states.push_back(State);
    if (!NT_SUCCESS(m_setStateStatus)) {
        return m_setStateStatus;
    }
    if (State == KSSTATE_RUN && m_buffer == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // Stopping rewinds to the start of the buffer and begins a new packet; a pause keeps the
    // position.
    if (State == KSSTATE_STOP) {
        m_position = 0;
        m_sincePacket = 0;
    }
    m_state = State;
    return STATUS_SUCCESS;
}

NTSTATUS TestWaveRTStream::GetPosition(PKSAUDIO_POSITION Position) {
    Position->PlayOffset = m_position;
    Position->WriteOffset = m_position;
    return STATUS_SUCCESS;
}

NTSTATUS TestWaveRTStream::AllocateBufferWithNotification(ULONG NotificationCount,
                                                          ULONG RequestedSize, PMDL* AudioBufferMdl,
                                                          ULONG* ActualSize,
                                                          ULONG* OffsetFromFirstPage,
                                                          MEMORY_CACHING_TYPE* CacheType) {
    // Rounded down to whole frames: with 6-byte frames a request for 1000 bytes becomes 996. A
    // request smaller than one frame becomes 0 and is refused below.
    ULONG frame = m_format.nBlockAlign;
    ULONG size = RequestedSize / frame * frame;
    // At most one notification per frame, so the packet length that TEST_Consume derives by
    // division is never zero.
    if (size == 0 || NotificationCount == 0 || NotificationCount > size / frame) {
        return STATUS_INVALID_PARAMETER;
    }
    PHYSICAL_ADDRESS high = {};
    // Pages must lie below 4 GB, in line with the 32-bit addressing reported by
    // GetDeviceDescription.
    high.QuadPart = 0xFFFFFFFF;
    PMDL mdl = m_portStream->AllocatePagesForMdl(high, size);
    if (mdl == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* buffer = static_cast<UCHAR*>(m_portStream->MapAllocatedPages(mdl, MmCached));
    if (buffer == nullptr) {
        // The members are not set yet, so ReleaseBuffer would not find these pages and they are
        // given back here.
        m_portStream->FreePagesFromMdl(mdl);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_mdl = mdl;
    m_buffer = buffer;
    m_bufferBytes = size;
    m_notificationCount = NotificationCount;
    *AudioBufferMdl = mdl;
    *ActualSize = size;
    *OffsetFromFirstPage = 0;
    *CacheType = MmCached;
    return STATUS_SUCCESS;
}

NTSTATUS TestWaveRTStream::AllocateAudioBuffer(ULONG RequestedSize, PMDL* AudioBufferMdl,
                                               ULONG* ActualSize, ULONG* OffsetFromFirstPage,
                                               MEMORY_CACHING_TYPE* CacheType) {
    // Rounds up to whole pages before the shared path rounds down to frames: 5000 bytes become 2
    // pages or 8192 bytes, and 8190 with 6-byte frames.
    ULONG pages = (RequestedSize + kPageBytes - 1) / kPageBytes;
    NTSTATUS status = AllocateBufferWithNotification(1, pages * kPageBytes, AudioBufferMdl,
                                                     ActualSize, OffsetFromFirstPage, CacheType);
    // The count of 1 was only there to pass the check in the shared path. Zero marks a buffer
    // without notifications, which TEST_Consume treats as one single packet.
    m_notificationCount = 0;
    return status;
}

// Unmaps before freeing the pages, as the mapping refers to them. Clearing m_mdl makes a second
// call harmless, which the destructor needs when the port has already freed the buffer.
void TestWaveRTStream::ReleaseBuffer() {
    if (m_mdl != nullptr) {
        m_portStream->UnmapAllocatedPages(m_buffer, m_mdl);
        m_portStream->FreePagesFromMdl(m_mdl);
        m_mdl = nullptr;
        m_buffer = nullptr;
        m_bufferBytes = 0;
        m_notificationCount = 0;
    }
}

// The arguments are ignored: the stream has one buffer and remembers it itself.
VOID TestWaveRTStream::FreeAudioBuffer(PMDL, ULONG) {
    ReleaseBuffer();
}

VOID TestWaveRTStream::FreeBufferWithNotification(PMDL, ULONG) {
    ReleaseBuffer();
}

VOID TestWaveRTStream::GetHWLatency(KSRTAUDIO_HWLATENCY* hwLatency) {
    *hwLatency = {32, 0, 4};
}

NTSTATUS TestWaveRTStream::GetPositionRegister(KSRTAUDIO_HWREGISTER*) {
    return STATUS_NOT_IMPLEMENTED;
}

// The register address is a member of the stream, so it must not be read after the stream is gone.
NTSTATUS TestWaveRTStream::GetClockRegister(KSRTAUDIO_HWREGISTER* Register) {
    if (!NT_SUCCESS(m_clockRegisterStatus)) {
        return m_clockRegisterStatus;
    }
    *Register = {&m_clock, 32, 1, 48000, 0};
    return STATUS_SUCCESS;
}

// The event is kept as a bare pointer without a reference, so it must be unregistered before its
// memory goes. A second registration of the same event is refused, which leaves one entry for
// unregistering to remove.
NTSTATUS TestWaveRTStream::RegisterNotificationEvent(PKEVENT NotificationEvent) {
    if (std::find(m_events.begin(), m_events.end(), NotificationEvent) != m_events.end()) {
        return STATUS_UNSUCCESSFUL;
    }
    m_events.push_back(NotificationEvent);
    return STATUS_SUCCESS;
}

NTSTATUS TestWaveRTStream::UnregisterNotificationEvent(PKEVENT NotificationEvent) {
    auto it = std::find(m_events.begin(), m_events.end(), NotificationEvent);
    if (it == m_events.end()) {
        return STATUS_NOT_FOUND;
    }
    m_events.erase(it);
    return STATUS_SUCCESS;
}

// Plays the hardware's part: moves the position byte by byte through the running buffer,
// optionally copying what it passes, and signals at packet ends. Outside the run state, or without
// a buffer, it does nothing.
void TestWaveRTStream::TEST_Consume(ULONG bytes, std::vector<uint8_t>* out) {
    if (m_state != KSSTATE_RUN || m_buffer == nullptr) {
        return;
    }
    // With 3840 bytes and 2 notifications a packet is 1920 bytes. Consuming 2000 bytes from a
    // fresh start sets the events once and leaves m_sincePacket at 80, which the next call carries
    // on from.
    ULONG packet = m_notificationCount != 0 ? m_bufferBytes / m_notificationCount : m_bufferBytes;
    for (ULONG i = 0; i < bytes; ++i) {
        if (out != nullptr) {
            out->push_back(m_buffer[m_position]);
        }
        // The position wraps to 0 at the end of the buffer, so it stays a valid index.
        m_position = (m_position + 1) % m_bufferBytes;
        if (++m_sincePacket == packet) {
            m_sincePacket = 0;
            for (PKEVENT event : m_events) {
                KeSetEvent(event, 0, FALSE);
            }
        }
    }
}

}  // namespace sim::wdk::testing
