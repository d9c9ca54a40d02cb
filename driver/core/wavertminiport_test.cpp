// wavertminiport_test.cpp - the WaveRT miniport as Port Class and a KS client see it: the filter
// it describes (ranges from the stream's formats, the converter node, the connections and
// categories), PrivateControl 1, the format intersection, which formats a pin is created with
// (the data-format and attribute checks), one stream at a time, the modes, MapId and the
// failures of Init.
#include <gmock/gmock.h>

#include "ksprivate.h"
#include "wavert_test_support.h"
#include "wavertformat.h"

namespace {

using namespace wavert_test;
using ::testing::ElementsAre;

// Apart from SubFormat this equals the 48000 Hz 16-bit stereo PCM format, so a filter that failed
// to leave it out would show it as a second data range, not as different rate or bit limits.
WAVEFORMATEXTENSIBLE PrivateFormat() {
    WAVEFORMATEXTENSIBLE f = PcmFormat(2, 48000, 16);
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PRIVATE_STREAM;
    return f;
}

// A KSDATAFORMAT_WAVEFORMATEX(TENSIBLE) of FormatSize `size` whose wave format is `format`'s
// first bytes (as many as fit).
std::vector<uint8_t> DataFormat(ULONG size, const WAVEFORMATEXTENSIBLE& format) {
    // The buffer starts zeroed, so bytes that neither copy reaches stay 0. Size must be at least
    // 64, the header's length, or the first memcpy runs past the end.
    std::vector<uint8_t> bytes(size);
    KSDATAFORMAT header = {};
    header.FormatSize = size;
    header.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    header.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    header.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    memcpy(bytes.data(), &header, sizeof(header));
    // The size alone picks the layout; the specifier stays WAVEFORMATEX even for the DirectSound
    // one. There the wave format sits behind the buffer description's two ULONGs, at 72 rather
    // than 64.
    const size_t at = size == KS_DSOUND_FORMAT_SIZE ? KS_DSOUND_WAVE_OFFSET : sizeof(header);
    // The size decides how much of the 40-byte wave format survives: 104 - 64 = 40 keeps all of
    // it, 82 - 64 = 18 keeps just the WAVEFORMATEX part, and 88 - 64 = 24 cuts into the extension.
    memcpy(bytes.data() + at, &format, std::min(sizeof(format), size - at));
    return bytes;
}

// The format with KSDATAFORMAT_ATTRIBUTES and an attribute list of the given attributes; the
// list's Size is `listSize` (0: the attributes' own sizes, each rounded up to 8).
std::vector<uint8_t> WithAttributes(std::vector<uint8_t> format,
                                    const std::vector<std::vector<uint8_t>>& attributes,
                                    ULONG listSize = 0) {
    // FormatSize is left alone: it covers the format without the attribute list, which follows at
    // the next multiple of 8. An 82-byte format is padded to 88 first, while 104 needs no padding.
    reinterpret_cast<KSDATAFORMAT*>(format.data())->Flags |= KSDATAFORMAT_ATTRIBUTES;
    format.resize((format.size() + 7) & ~size_t(7));
    // Eight zero bytes hold the place of the KSMULTIPLE_ITEM, which is written last because its
    // Size and Count are known after the attributes are appended. One 40-byte mode attribute gives
    // a list of 48 bytes.
    std::vector<uint8_t> list(sizeof(KSMULTIPLE_ITEM));
    for (const auto& a : attributes) {
        list.insert(list.end(), a.begin(), a.end());
        list.resize((list.size() + 7) & ~size_t(7));
    }
    // Count is the real number of attributes, while a nonzero listSize replaces Size. A case can
    // thus declare a list that is too short for what it counts.
    KSMULTIPLE_ITEM header = {listSize != 0 ? listSize : ULONG(list.size()),
                              ULONG(attributes.size())};
    memcpy(list.data(), &header, sizeof(header));
    // A declared size above the real one is backed with zero bytes. A smaller one removes nothing,
    // so the attributes then lie beyond the declared end but still inside the buffer.
    if (list.size() < header.Size) {
        list.resize(header.Size);
    }
    format.insert(format.end(), list.begin(), list.end());
    return format;
}

// An attribute as a KSATTRIBUTE header of 24 bytes followed by a mode GUID of 16. The buffer is
// made at least 40 bytes long so that both copies fit, and is cut to the requested size
// afterwards: 24 leaves the header alone, 16 cuts into the header's own GUID.
std::vector<uint8_t> Attribute(ULONG size, const GUID& id, const GUID& mode) {
    std::vector<uint8_t> bytes(std::max<ULONG>(size, sizeof(KSATTRIBUTE) + sizeof(GUID)));
    KSATTRIBUTE a = {size, 0, id};
    memcpy(bytes.data(), &a, sizeof(a));
    memcpy(bytes.data() + sizeof(a), &mode, sizeof(mode));
    bytes.resize(size);
    return bytes;
}

// The pin request as raw bytes: the KSPIN_CONNECT with the data format directly behind it. Nothing
// here checks the format, so malformed ones reach the driver as they are.
std::vector<uint8_t> Connect(ULONG pin, const std::vector<uint8_t>& format) {
    KSPIN_CONNECT connect = ks::PinConnect(pin);
    std::vector<uint8_t> bytes(sizeof(connect));
    memcpy(bytes.data(), &connect, sizeof(connect));
    bytes.insert(bytes.end(), format.begin(), format.end());
    return bytes;
}

class WaveRTMiniportTest : public WaveRTFilterTest {};

TEST_F(WaveRTMiniportTest, ARenderFilterOffersOneRangePerSubFormatWithoutThePrivateOne) {
    // The private format stands between PCM ones, so the builder has to skip it and go on;
    // stopping there would lose 96000 Hz and 24 bits from the range limits checked below.
    g_plan.formats = {PcmFormat(2, 44100, 16), PcmFormat(2, 48000, 16), PrivateFormat(),
                      PcmFormat(2, 96000, 24)};
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    EXPECT_EQ(m_name, u"HPOut00Wave");
    ks::Topology t;
    ASSERT_EQ(ks::ReadTopology(m_filter, &t), STATUS_SUCCESS);
    ASSERT_EQ(t.pins.size(), 2u);
    EXPECT_EQ(t.pins[0].dataFlow, ULONG(KSPIN_DATAFLOW_IN));
    EXPECT_EQ(t.pins[0].communication, ULONG(KSPIN_COMMUNICATION_SINK));
    ASSERT_EQ(t.pins[0].dataRanges.size(), 1u);
    KSDATARANGE_AUDIO range;
    ASSERT_EQ(t.pins[0].dataRanges[0].size(), sizeof(range));
    memcpy(&range, t.pins[0].dataRanges[0].data(), sizeof(range));
    // The flag is compared as a whole: attributes are supported but
    // KSDATARANGE_REQUIRED_ATTRIBUTES is not set, so a client may also connect with a format that
    // carries none.
    EXPECT_EQ(range.DataRange.Flags, ULONG(KSDATARANGE_ATTRIBUTES));
    EXPECT_EQ(range.DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    EXPECT_EQ(range.DataRange.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
    // The limits are the smallest and largest values over the three PCM formats. The range
    // therefore also covers pairs the stream lacks, such as 44100 Hz with 24 bits, which the
    // format intersection and pin creation have to refuse.
    EXPECT_EQ(range.MaximumChannels, 2u);
    EXPECT_EQ(range.MinimumBitsPerSample, 16u);
    EXPECT_EQ(range.MaximumBitsPerSample, 24u);
    EXPECT_EQ(range.MinimumSampleFrequency, 44100u);
    EXPECT_EQ(range.MaximumSampleFrequency, 96000u);
    EXPECT_EQ(t.pins[1].dataFlow, ULONG(KSPIN_DATAFLOW_OUT));
    EXPECT_EQ(t.pins[1].communication, ULONG(KSPIN_COMMUNICATION_NONE));
    EXPECT_THAT(t.nodeTypes, ElementsAre(KSNODETYPE_DAC));
    ASSERT_EQ(t.connections.size(), 2u);
    EXPECT_EQ(t.connections[0].FromNode, KSFILTER_NODE);
    EXPECT_EQ(t.connections[0].FromNodePin, 0u);
    EXPECT_EQ(t.connections[1].ToNode, KSFILTER_NODE);
    EXPECT_EQ(t.connections[1].ToNodePin, 1u);
    EXPECT_THAT(t.categories, ElementsAre(KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_REALTIME,
                                          GUID_DEVINTERFACE_PrivateEnum));
}

TEST_F(WaveRTMiniportTest, CaptureAndSpdifFiltersGetTheirConverterAndDirection) {
    struct Case {
        ULONG direction;
        ULONG terminalType;
        GUID node;
        ULONG streamingFlow;
        GUID category;
    };
    const Case cases[] = {
        {1, 0, KSNODETYPE_ADC, KSPIN_DATAFLOW_OUT, KSCATEGORY_CAPTURE},
        {0, ENDPOINT_KIND_SPDIF, KSNODETYPE_SPDIF_INTERFACE, KSPIN_DATAFLOW_IN, KSCATEGORY_RENDER},
    };
    // The framework has already run SetUp once, so each round first tears that state down and
    // builds a new one. The plan is filled after SetUp and before Install, which builds the filter
    // from it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        TearDown();
        SetUp();
        g_plan.direction = c.direction;
        g_plan.terminalType = c.terminalType;
        g_plan.formats = {PcmFormat(2, 48000, 16)};
        ASSERT_EQ(Install(), STATUS_SUCCESS);
        ks::Topology t;
        ASSERT_EQ(ks::ReadTopology(m_filter, &t), STATUS_SUCCESS);
        EXPECT_THAT(t.nodeTypes, ElementsAre(c.node));
        // The streaming pin is pin 0 in both directions and only its data flow changes. A capture
        // signal enters at bridge pin 1 and leaves through pin 0, hence the swapped pin in the
        // first connection.
        EXPECT_EQ(t.pins[0].dataFlow, c.streamingFlow);
        ASSERT_EQ(t.categories.size(), 4u);
        EXPECT_EQ(t.categories[1], c.category);
        // The signal enters by the pin it flows in through.
        EXPECT_EQ(t.connections[0].FromNodePin, c.direction != 0 ? 1u : 0u);
    }
}

TEST_F(WaveRTMiniportTest, PrivateControlOneAnswersTheStreamsCapabilitiesInThirtyTwoBytes) {
    g_plan.formats = {PcmFormat(2, 48000, 16)};
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    ks::Reply reply = ks::Property(m_filter, KSPROPSETID_PrivateControl,
                                   KSPROPERTY_PRIVATE_STREAM_CAPS, KSPROPERTY_TYPE_GET, {}, 32);
    ASSERT_EQ(reply.status, STATUS_SUCCESS);
    ASSERT_EQ(reply.information, 32u);
    EndpointCapabilities caps;
    memcpy(&caps, reply.value.data(), sizeof(caps));
    EXPECT_EQ(caps.Flags, ENDPOINT_CAPS_FLAG_ASIO);
    // One byte less than the 32-byte structure is refused as an invalid request, not answered in
    // part or with a buffer-size status.
    reply = ks::Property(m_filter, KSPROPSETID_PrivateControl, KSPROPERTY_PRIVATE_STREAM_CAPS,
                         KSPROPERTY_TYPE_GET, {}, 31);
    EXPECT_EQ(reply.status, STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(WaveRTMiniportTest, IntersectionGivesOnlyExactStreamFormats) {
    // These two formats span a box of 48000 to 96000 Hz and 16 to 24 bits, but 48000 Hz with 24
    // bits and 96000 Hz with 16 bits are not among them. The third case below asks for the first
    // of these pairs.
    g_plan.formats = {PcmFormat(2, 48000, 16), PcmFormat(2, 96000, 24)};
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    struct Case {
        const char* what;
        std::vector<uint8_t> range;
        NTSTATUS status;
        ULONG rate;
        USHORT bits;
    };
    std::vector<uint8_t> wildcard =
        ks::AudioRange(KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 24, 44100, 96000);
    // An all-zero GUID is the KS wildcard, so this range has to match the WAVEFORMATEX specifier
    // of the filter's own range.
    reinterpret_cast<KSDATARANGE*>(wildcard.data())->Specifier = GUID{};
    std::vector<uint8_t> dsound = ks::AudioRange(KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 24, 8000, 96000);
    reinterpret_cast<KSDATARANGE*>(dsound.data())->Specifier = KSDATAFORMAT_SPECIFIER_DSOUND;
    // Where both formats fit, 96000 Hz with 24 bits is the expected answer. The second case limits
    // the bits to 16 and the rate to 48000, which leaves the other one. In the third, each value
    // overlaps the filter's range separately, yet no single stream format has 24 bits at 48000 Hz
    // or below.
    const Case cases[] = {
        {"the whole box", ks::AudioRange(KSDATAFORMAT_SUBTYPE_PCM, 8, 8, 32, 8000, 192000),
         STATUS_SUCCESS, 96000, 24},
        {"a box around 48 kHz 16-bit",
         ks::AudioRange(KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 16, 8000, 48000), STATUS_SUCCESS, 48000,
         16},
        {"a combination the stream lacks",
         ks::AudioRange(KSDATAFORMAT_SUBTYPE_PCM, 2, 24, 24, 8000, 48000), STATUS_NO_MATCH, 0, 0},
        {"no overlap in rate", ks::AudioRange(KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 24, 8000, 22050),
         STATUS_NO_MATCH, 0, 0},
        {"a subtype the stream lacks",
         ks::AudioRange(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 32, 32, 8000, 96000), STATUS_NO_MATCH,
         0, 0},
        {"the wildcard specifier", wildcard, STATUS_SUCCESS, 96000, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> format;
        ASSERT_EQ(ks::DataIntersection(m_filter, 0, {c.range}, &format), c.status);
        if (c.status != STATUS_SUCCESS) {
            continue;
        }
        ASSERT_EQ(format.size(), KS_EXTENSIBLE_FORMAT_SIZE);
        KSDATAFORMAT_WAVEFORMATEXTENSIBLE result;
        memcpy(&result, format.data(), sizeof(result));
        EXPECT_EQ(result.DataFormat.FormatSize, KS_EXTENSIBLE_FORMAT_SIZE);
        // The result is 104 bytes with no attribute list behind it, so the flag announcing one
        // must be clear; otherwise a reader would look for a list past the end.
        EXPECT_EQ(result.DataFormat.Flags & KSDATAFORMAT_ATTRIBUTES, 0u);
        WAVEFORMATEXTENSIBLE expected = PcmFormat(2, c.rate, c.bits);
        // All 40 bytes are compared, so the channel mask, valid bits and subformat must equal the
        // stream's own format too, not just rate and sample size.
        EXPECT_EQ(memcmp(&result.WaveFormatExt, &expected, sizeof(expected)), 0);
        // The format creates a pin.
        ks::Pin pin;
        // The result is passed back unchanged to create a pin. The pin is closed at once because
        // the miniport allows one stream at a time, and the next successful case needs that place.
        ASSERT_EQ(ks::CreatePin(m_filter, 0, format, &pin), STATUS_SUCCESS);
        ks::ClosePin(pin);
    }
    // The port pairs ranges by specifier; asked directly, the miniport refuses DirectSound.
    auto* wave = MiniportAs<IMiniportWaveRT>(IID_IMiniportWaveRT);
    PPCFILTER_DESCRIPTOR description = nullptr;
    ASSERT_EQ(wave->GetDescription(&description), STATUS_SUCCESS);
    UCHAR out[KS_EXTENSIBLE_FORMAT_SIZE];
    ULONG length = 0;
    EXPECT_EQ(wave->DataRangeIntersection(0, reinterpret_cast<PKSDATARANGE>(dsound.data()),
                                          description->Pins[0].KsPinDescriptor.DataRanges[0],
                                          sizeof(out), out, &length),
              STATUS_NOT_SUPPORTED);
    std::vector<uint8_t> box = ks::AudioRange(KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 24, 8000, 96000);
    // A zero-length buffer is a size query: the call reports STATUS_BUFFER_OVERFLOW and puts the
    // needed 104 bytes in length. A buffer that exists but is one byte short, 103, gets
    // STATUS_BUFFER_TOO_SMALL instead.
    EXPECT_EQ(wave->DataRangeIntersection(0, reinterpret_cast<PKSDATARANGE>(box.data()),
                                          description->Pins[0].KsPinDescriptor.DataRanges[0], 0,
                                          NULL, &length),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(length, KS_EXTENSIBLE_FORMAT_SIZE);
    EXPECT_EQ(wave->DataRangeIntersection(0, reinterpret_cast<PKSDATARANGE>(box.data()),
                                          description->Pins[0].KsPinDescriptor.DataRanges[0], 103,
                                          out, &length),
              STATUS_BUFFER_TOO_SMALL);
    wave->Release();
}

TEST_F(WaveRTMiniportTest, APinIsCreatedOnlyWithAnExactFormatAndSoundAttributes) {
    g_plan.formats = {PcmFormat(2, 48000, 16)};
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    const WAVEFORMATEXTENSIBLE exact = PcmFormat(2, 48000, 16);
    // With the plain PCM tag and cbSize 0 the format ends after its 18 bytes, so it fits both the
    // 82-byte layout (64 + 18) and the DirectSound one (72 + 18 = 90).
    WAVEFORMATEXTENSIBLE plain = exact;
    plain.Format.wFormatTag = WAVE_FORMAT_PCM;
    plain.Format.cbSize = 0;
    WAVEFORMATEXTENSIBLE longExtension = exact;
    // The extensible structure has 22 bytes after the WAVEFORMATEX. A cbSize of 30 claims 18 + 30
    // = 48 bytes, 8 more than a FormatSize of 104 leaves after the header.
    longExtension.Format.cbSize = 30;
    const GUID modeId = KSATTRIBUTEID_AUDIOSIGNALPROCESSING_MODE;
    const GUID raw = AUDIO_SIGNALPROCESSINGMODE_RAW;
    const auto mode = Attribute(KS_MODE_ATTRIBUTE_SIZE, modeId, raw);
    struct Case {
        const char* what;
        std::vector<uint8_t> format;
        NTSTATUS status;
    };
    // The last two cases misstate the list's size. In 32 bytes, 24 remain after the list header,
    // too few for a 40-byte attribute. In 48 bytes the first attribute fits exactly and the
    // second, although counted, has no room. An unknown attribute id gives STATUS_NOT_SUPPORTED,
    // whereas wrong sizes give STATUS_INVALID_PARAMETER.
    const Case cases[] = {
        {"the extensible format", DataFormat(104, exact), STATUS_SUCCESS},
        {"the plain WAVEFORMATEX", DataFormat(82, plain), STATUS_SUCCESS},
        {"the DirectSound layout", DataFormat(90, plain), STATUS_SUCCESS},
        {"FormatSize 88", DataFormat(88, exact), STATUS_INVALID_PARAMETER},
        {"an extensible tag in 82 bytes", DataFormat(82, exact), STATUS_INVALID_PARAMETER},
        {"an extensible tag with cbSize 30", DataFormat(104, longExtension),
         STATUS_INVALID_PARAMETER},
        {"a rate the stream lacks", DataFormat(104, PcmFormat(2, 44100, 16)),
         STATUS_INVALID_PARAMETER},
        {"the RAW mode", WithAttributes(DataFormat(104, exact), {mode}), STATUS_SUCCESS},
        {"an attribute of another kind",
         WithAttributes(DataFormat(104, exact), {Attribute(24, KSDATAFORMAT_TYPE_AUDIO, raw)}),
         STATUS_NOT_SUPPORTED},
        {"a mode attribute of 32 bytes",
         WithAttributes(DataFormat(104, exact), {Attribute(32, modeId, raw)}),
         STATUS_INVALID_PARAMETER},
        {"an attribute of 16 bytes",
         WithAttributes(DataFormat(104, exact), {Attribute(16, modeId, raw)}),
         STATUS_INVALID_PARAMETER},
        {"an attribute past the list's end", WithAttributes(DataFormat(104, exact), {mode}, 32),
         STATUS_INVALID_PARAMETER},
        {"more attributes counted than the list holds",
         WithAttributes(DataFormat(104, exact), {mode, mode}, 48), STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks::Pin pin;
        ASSERT_EQ(ks::CreatePinFromBytes(m_filter, Connect(0, c.format), &pin), c.status);
        // Each accepted pin has to be closed before the next case, or the single stream would
        // still be taken and a good format would fail for the wrong reason.
        if (NT_SUCCESS(c.status)) {
            ks::ClosePin(pin);
        }
    }
}

TEST_F(WaveRTMiniportTest, TheMiniportMakesOneStreamAtATime) {
    g_plan.formats = {PcmFormat(2, 48000, 16)};
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    ASSERT_EQ(ks::CreatePin(m_filter, 0, ks::PcmFormat(48000, 2, 16), &m_pin), STATUS_SUCCESS);
    auto* wave = MiniportAs<IMiniportWaveRT>(IID_IMiniportWaveRT);
    std::vector<uint8_t> format = ks::PcmFormat(48000, 2, 16);
    PMINIPORTWAVERTSTREAM second = nullptr;
    // The miniport is called directly while the first pin is open, so its own check is what
    // answers. The port stream is a made-up address, so the refusal has to come before anything
    // uses that pointer.
    EXPECT_EQ(wave->NewStream(&second, reinterpret_cast<PPORTWAVERTSTREAM>(0x1000), 0, FALSE,
                              reinterpret_cast<PKSDATAFORMAT>(format.data())),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(second, nullptr);
    // Closing the pin has to end the stream and free the miniport's one place, which the next
    // CreatePin depends on.
    ks::ClosePin(m_pin);
    m_pin = {};
    ASSERT_EQ(ks::CreatePin(m_filter, 0, format, &m_pin), STATUS_SUCCESS);  // the first is gone
    wave->Release();
}

TEST_F(WaveRTMiniportTest, ModesMapIdAndTheDeviceDescriptionAnswerAsThePortAsks) {
    g_plan.formats = {PcmFormat(2, 48000, 16)};
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    auto* modes = MiniportAs<IMiniportAudioSignalProcessing>(IID_IMiniportAudioSignalProcessing);
    GUID mode = {};
    ULONG count = 0;
    EXPECT_EQ(modes->GetModes(1, &mode, &count), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(modes->GetModes(0, &mode, NULL), STATUS_INVALID_PARAMETER);
    // The order matters: with count 0 the call fails but sets count to 1, and the next call uses
    // that value as its capacity and succeeds.
    EXPECT_EQ(modes->GetModes(0, &mode, &count), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(modes->GetModes(0, &mode, &count), STATUS_SUCCESS);
    EXPECT_EQ(mode, AUDIO_SIGNALPROCESSINGMODE_RAW);
    modes->Release();

    // The stream's USB streaming terminal (an input terminal of type 0) names the filter.
    auto* terminal = driver_test::NewNode<driver_test::CFakeTerminal>(
        ULONG(12), NODE_KIND_INPUT_TERMINAL, ULONG(0));
    // The terminal is added after Install, so MapId has to look it up when called rather than rely
    // on what Init saw. The id starts at 0, so 12 can come only from the call.
    ASSERT_EQ(Stream()->AddNode(terminal), STATUS_SUCCESS);
    terminal->Release();
    auto* info = MiniportAs<ISubdeviceInfo>(IID_ISubdeviceInfo);
    ULONG id = 0;
    EXPECT_EQ(info->MapId(&id), STATUS_SUCCESS);
    EXPECT_EQ(id, 12u);
    EXPECT_EQ(info->GetName(NULL), STATUS_INVALID_PARAMETER);
    info->Release();

    auto* wave = MiniportAs<IMiniportWaveRT>(IID_IMiniportWaveRT);
    DEVICE_DESCRIPTION d;
    // The fill makes an unwritten field visible: DmaChannel, for example, reads 0 below only if
    // the call stored it.
    memset(&d, 0xCC, sizeof(d));
    EXPECT_EQ(wave->GetDeviceDescription(&d), STATUS_SUCCESS);
    EXPECT_TRUE(d.Master && d.ScatterGather && d.Dma32BitAddresses);
    EXPECT_EQ(d.InterfaceType, PCIBus);
    EXPECT_EQ(d.MaximumLength, 0xFFFFFEu);
    EXPECT_EQ(d.DmaChannel, 0u);
    wave->Release();
}

TEST_F(WaveRTMiniportTest, AStreamWithoutOfferedFormatsGetsNoFilter) {
    struct Case {
        const char* what;
        std::vector<WAVEFORMATEXTENSIBLE> formats;
    };
    const Case cases[] = {{"no format", {}}, {"only the private subtype", {PrivateFormat()}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        g_plan.formats = c.formats;
        // A stream without formats and one whose sole format is private must end the same way,
        // since nothing is left to build a range from. The miniport object can still be queried
        // after the failed install, and it reports that it has no descriptor.
        EXPECT_EQ(Install(), STATUS_INSUFFICIENT_RESOURCES);
        PPCFILTER_DESCRIPTOR description = nullptr;
        auto* wave = MiniportAs<IMiniportWaveRT>(IID_IMiniportWaveRT);
        EXPECT_EQ(wave->GetDescription(&description), STATUS_DEVICE_CONFIGURATION_ERROR);
        wave->Release();
    }
}

}  // namespace
