// portcls_wavert_test.cpp - the WaveRT port: IPort::Init with the miniport's Init and
// description, the data intersection and pin creation as a KS client sends them, the connection
// state stepped one state at a time, the cyclic buffer and its pages, notification events, the
// registers and the position, and the simulated audio engine playing a signal through a pin.
#include <ksmedia.h>
#include <portcls.h>

#include <sim/wdk/audio_engine.h>
#include <sim/wdk/clock.h>
#include <sim/wdk/faults.h>
#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/ks_client.h>
#include <sim/wdk/mdl.h>
#include <sim/wdk/portcls.h>
#include <sim/wdk/test_wavert_miniport.h>
#include <sim/wdk/wavert.h>

#include <gmock/gmock.h>

#include <cstring>

namespace {

namespace ks = sim::wdk::ks;
using sim::wdk::testing::TestWaveRTMiniport;
using sim::wdk::testing::TestWaveRTStream;
using ::testing::ElementsAre;

// Install creates and registers the port itself, so the start routine has nothing to set up.
NTSTATUS NoStart(PDEVICE_OBJECT, PIRP, PRESOURCELIST) {
    return STATUS_SUCCESS;
}
NTSTATUS Add(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    // The adapter allows up to four subdevices, and the extension has just the size the port class
    // needs, with no room for driver data.
    return PcAddAdapterDevice(driver, pdo, NoStart, 4, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}
NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    return PcInitializeAdapterDriver(driver, path, Add);
}

// 48 kHz and 44.1 kHz stereo 16-bit, 48 kHz stereo 24-bit.
const std::vector<sim::wdk::testing::TestWaveFormat> kFormats = {
    {48000, 2, 16}, {44100, 2, 16}, {48000, 2, 24}};

// Each test gets its own driver and device stack, and TearDown checks that every port, miniport,
// stream, pin, page list and mapping is gone. A test therefore also fails on a leak that its own
// expectations do not look at.
class WaveRTPortTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        m_driver = sim::wdk::io::LoadDriver(Entry, u"Q4Z7", nullptr);
        m_pdo = sim::wdk::io::CreatePdo();
        ASSERT_EQ(sim::wdk::io::AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
        m_fdo = IoGetAttachedDeviceReference(m_pdo);
        // The reference is given back at once because the device stack keeps the device alive
        // until TearDown removes it. m_fdo is a borrowed pointer after this.
        ObDereferenceObject(m_fdo);
    }
    void TearDown() override {
        // The order runs from the client inwards: pin, filter, miniport and port references, then
        // the device. Tests that closed m_pin themselves, or never opened it, come through here as
        // well, so ClosePin has to accept an empty pin.
        ks::ClosePin(m_pin);
        if (m_filter.file.file != nullptr) {
            ks::CloseFilter(m_filter);
        }
        SAFE_RELEASE(m_miniport);
        SAFE_RELEASE(m_port);
        sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
        sim::wdk::io::DeletePdo(m_pdo);
        sim::wdk::io::UnloadDriver(m_driver);
        // The counts are read only after the device and driver are gone, when references held on
        // their behalf have been dropped too. Read earlier, they could report objects that are
        // still in legitimate use.
        EXPECT_EQ(sim::wdk::portcls::LivePorts(), 0u);
        EXPECT_EQ(TestWaveRTMiniport::Live(), 0);
        EXPECT_EQ(TestWaveRTStream::Live(), 0);
        EXPECT_EQ(ks::LivePins(), 0u);
        EXPECT_EQ(sim::wdk::portcls::LiveWaveRtPageLists(), 0u);
        EXPECT_EQ(sim::wdk::portcls::LiveWaveRtMappings(), 0u);
        KernelTest::TearDown();
    }
    // A WaveRT port with the test miniport, registered as "HPOut00Wave", and a filter on it.
    void Install(bool capture = false) {
        m_miniport = TestWaveRTMiniport::Create(capture, kFormats);
        ASSERT_NE(m_miniport, nullptr);
        ASSERT_EQ(PcNewPort(&m_port, CLSID_PortWaveRT), STATUS_SUCCESS);
        // The adapter pointer is a made-up value that can be passed on and compared but not
        // dereferenced. It lets a test see that the port hands the adapter through unchanged.
        ASSERT_EQ(m_port->Init(m_fdo, nullptr, static_cast<IMiniportWaveRT*>(m_miniport),
                               reinterpret_cast<PUNKNOWN>(0x5678), nullptr),
                  STATUS_SUCCESS);
        ASSERT_EQ(PcRegisterSubdevice(m_fdo, u"HPOut00Wave", m_port), STATUS_SUCCESS);
        ASSERT_EQ(ks::OpenFilter(m_pdo, u"HPOut00Wave", &m_filter), STATUS_SUCCESS);
    }
    // Install, then a render pin in 48 kHz 16-bit stereo.
    void OpenPin() {
        ASSERT_NO_FATAL_FAILURE(Install());
        // Pin 0 is the one a client can connect to; pin 1 is the bridge pin and refuses creation.
        ASSERT_EQ(ks::CreatePin(m_filter, 0, ks::PcmFormat(48000, 2, 16), &m_pin), STATUS_SUCCESS);
    }
    // The pointer is borrowed from the miniport. A test that wants to read the stream after
    // closing the pin has to take its own reference first.
    TestWaveRTStream* Stream() { return m_miniport->m_stream; }

    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_pdo = nullptr;
    PDEVICE_OBJECT m_fdo = nullptr;
    TestWaveRTMiniport* m_miniport = nullptr;
    PPORT m_port = nullptr;
    ks::Filter m_filter;
    ks::Pin m_pin;
};

TEST_F(WaveRTPortTest, InitCallsTheMiniportsInitWithTheWaveRTPortAndServesItsDescription) {
    ASSERT_NO_FATAL_FAILURE(Install());
    EXPECT_EQ(m_miniport->m_inits, 1);
    EXPECT_EQ(m_miniport->m_adapter, reinterpret_cast<PUNKNOWN>(0x5678));
    PPORTWAVERT wave = nullptr;
    // QueryInterface adds a reference, so the pointer is released after the comparison. Without
    // that, the port would outlive TearDown and show up in LivePorts.
    ASSERT_EQ(m_port->QueryInterface(IID_IPortWaveRT, reinterpret_cast<PVOID*>(&wave)),
              STATUS_SUCCESS);
    EXPECT_EQ(wave, m_miniport->m_port);
    wave->Release();

    ks::Topology topology;
    ASSERT_EQ(ks::ReadTopology(m_filter, &topology), STATUS_SUCCESS);
    // Pin 0 is the client's sink and pin 1 the bridge, which is why later tests use index 1 for
    // the bridge and larger indexes for pins that do not exist.
    ASSERT_EQ(topology.pins.size(), 2u);
    EXPECT_EQ(topology.pins[0].dataFlow, ULONG(KSPIN_DATAFLOW_IN));
    EXPECT_EQ(topology.pins[0].communication, ULONG(KSPIN_COMMUNICATION_SINK));
    ASSERT_EQ(topology.pins[0].dataRanges.size(), 1u);
    EXPECT_EQ(topology.pins[0].dataRanges[0].size(), sizeof(KSDATARANGE_AUDIO));
    EXPECT_THAT(topology.categories,
                ElementsAre(KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_REALTIME));
}

TEST_F(WaveRTPortTest, AFailingMiniportInitFailsThePortInitAndLeavesNoReference) {
    m_miniport = TestWaveRTMiniport::Create(false, kFormats);
    // The status is set before Init because the miniport's Init runs inside the port's Init and
    // its result has to come back unchanged.
    m_miniport->m_initStatus = STATUS_INSUFFICIENT_RESOURCES;
    ASSERT_EQ(PcNewPort(&m_port, CLSID_PortWaveRT), STATUS_SUCCESS);
    EXPECT_EQ(
        m_port->Init(m_fdo, nullptr, static_cast<IMiniportWaveRT*>(m_miniport), nullptr, nullptr),
        STATUS_INSUFFICIENT_RESOURCES);
    // The miniport must not keep the port it was given in a failed Init. TearDown then releases
    // both objects, and its live counts catch a reference left on either side.
    EXPECT_EQ(m_miniport->m_port, nullptr);
}

TEST_F(WaveRTPortTest, IntersectionAnswersTheMiniportsExactFormatOrNoMatch) {
    ASSERT_NO_FATAL_FAILURE(Install());
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> ranges;
        NTSTATUS status;
        ULONG rate;
        USHORT bits;
    };
    const GUID pcm = KSDATAFORMAT_SUBTYPE_PCM;
    // The first case accepts all of the miniport's formats, so it shows which one is preferred:
    // 48000 * 2 * 3 = 288000 bytes a second for 24-bit, against 192000 and 176400 for the two
    // 16-bit formats. In the last case the 32 kHz range matches nothing, and the search goes on to
    // the 44.1 kHz one.
    const std::vector<Case> cases = {
        {"the client's whole box: the largest format",
         {ks::AudioRange(pcm, 8, 8, 32, 8000, 192000)},
         STATUS_SUCCESS,
         48000,
         24},
        {"16-bit only", {ks::AudioRange(pcm, 2, 16, 16, 8000, 48000)}, STATUS_SUCCESS, 48000, 16},
        {"44.1 kHz", {ks::AudioRange(pcm, 2, 16, 16, 44100, 44100)}, STATUS_SUCCESS, 44100, 16},
        {"a rate the miniport lacks",
         {ks::AudioRange(pcm, 2, 16, 16, 32000, 32000)},
         STATUS_NO_MATCH,
         0,
         0},
        {"float",
         {ks::AudioRange(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 32, 32, 48000, 48000)},
         STATUS_NO_MATCH,
         0,
         0},
        {"the first range that matches wins",
         {ks::AudioRange(pcm, 2, 16, 16, 32000, 32000),
          ks::AudioRange(pcm, 2, 16, 16, 44100, 44100)},
         STATUS_SUCCESS,
         44100,
         16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> format;
        ASSERT_EQ(ks::DataIntersection(m_filter, 0, c.ranges, &format), c.status);
        // Without a match there is no format to look at or to open a pin with.
        if (c.status != STATUS_SUCCESS) {
            continue;
        }
        ASSERT_EQ(format.size(), sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE));
        KSDATAFORMAT_WAVEFORMATEXTENSIBLE f;
        // The reply is copied into a real structure because a byte vector promises no alignment or
        // type for it.
        memcpy(&f, format.data(), sizeof(f));
        EXPECT_EQ(f.WaveFormatExt.Format.nSamplesPerSec, c.rate);
        EXPECT_EQ(f.WaveFormatExt.Format.wBitsPerSample, c.bits);
        // What the intersection gives, the pin takes.
        ks::Pin pin;
        ASSERT_EQ(ks::CreatePin(m_filter, 0, format, &pin), STATUS_SUCCESS);
        // The pin is closed in every round because the filter allows one instance; a pin left open
        // would make the next case fail with STATUS_DEVICE_BUSY.
        ks::ClosePin(pin);
    }
}

TEST_F(WaveRTPortTest, IntersectionRefusesMalformedRequestsAndTheBridgePinMatchesNothing) {
    ASSERT_NO_FATAL_FAILURE(Install());
    std::vector<uint8_t> format;
    auto range = ks::AudioRange(KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 16, 48000, 48000);
    // A bridge pin exists but has no format for a client, so the answer is no match. Index 7 lies
    // beyond the two pins and is an invalid parameter instead.
    EXPECT_EQ(ks::DataIntersection(m_filter, 1, {range}, &format), STATUS_NO_MATCH);
    EXPECT_EQ(ks::DataIntersection(m_filter, 7, {range}, &format), STATUS_INVALID_PARAMETER);
    // A range whose FormatSize runs past the list.
    auto longRange = range;
    ULONG tooLong = 4096;
    // FormatSize is the first field of a data range, so overwriting the first four bytes changes
    // just the claimed size. The bytes that follow stay those of one ordinary range.
    memcpy(longRange.data(), &tooLong, sizeof(tooLong));
    EXPECT_EQ(ks::DataIntersection(m_filter, 0, {longRange}, &format), STATUS_INVALID_BUFFER_SIZE);
    // A list header that claims more than the request holds.
    std::vector<uint8_t> tail(sizeof(ULONG) * 2 + sizeof(KSMULTIPLE_ITEM));
    KSMULTIPLE_ITEM header = {1000, 1};
    memcpy(tail.data() + 8, &header, sizeof(header));
    EXPECT_EQ(ks::Property(m_filter, KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION,
                           KSPROPERTY_TYPE_GET, tail, 200)
                  .status,
              STATUS_INVALID_BUFFER_SIZE);
}

TEST_F(WaveRTPortTest, PinCreationPassesGoodFormatsToNewStreamAndRefusesBadOnes) {
    ASSERT_NO_FATAL_FAILURE(Install());
    auto wrongSpecifier = ks::PcmFormat(48000, 2, 16);
    reinterpret_cast<KSDATAFORMAT*>(wrongSpecifier.data())->Specifier =
        KSDATAFORMAT_SPECIFIER_DSOUND;
    auto oversized = ks::PcmFormat(48000, 2, 16);
    // An extensible format takes 64 + 40 = 104 bytes, so 200 reaches past the request. The 40 used
    // further down is less than the 64 bytes of KSDATAFORMAT itself, so both ends of the size
    // check are covered.
    reinterpret_cast<KSDATAFORMAT*>(oversized.data())->FormatSize = 200;
    auto undersized = ks::PcmFormat(48000, 2, 16);
    reinterpret_cast<KSDATAFORMAT*>(undersized.data())->FormatSize = 40;
    auto attributesMissing = ks::PcmFormat(48000, 2, 16);
    reinterpret_cast<KSDATAFORMAT*>(attributesMissing.data())->Flags = KSDATAFORMAT_ATTRIBUTES;
    // A signal-processing-mode attribute list after the format, at the next 8-byte boundary.
    auto withAttributes = ks::PcmFormat(44100, 2, 16, false);
    reinterpret_cast<KSDATAFORMAT*>(withAttributes.data())->Flags = KSDATAFORMAT_ATTRIBUTES;
    // The format ends after 64 + 18 = 82 bytes, and the next multiple of 8 is 88.
    withAttributes.resize(88);
    // Size counts the header too: 8 for the header, 24 for the attribute and 16 for its GUID value
    // make 48. The whole format block then ends at 88 + 48 = 136 bytes.
    KSMULTIPLE_ITEM list = {sizeof(KSMULTIPLE_ITEM) + sizeof(KSATTRIBUTE) + sizeof(GUID), 1};
    KSATTRIBUTE attribute = {sizeof(KSATTRIBUTE) + sizeof(GUID), 0, KSDATAFORMAT_SUBTYPE_PCM};
    for (const auto& part : {std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&list),
                                                  reinterpret_cast<uint8_t*>(&list + 1)),
                             std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&attribute),
                                                  reinterpret_cast<uint8_t*>(&attribute + 1)),
                             std::vector<uint8_t>(sizeof(GUID), 0x11)}) {
        withAttributes.insert(withAttributes.end(), part.begin(), part.end());
    }
    auto attributesTooLong = withAttributes;
    // Byte 88 is the low byte of the list's Size, which goes from 48 to 240 while only 48 bytes
    // are there.
    attributesTooLong[88] = 0xF0;  // the list's Size runs past the request
    KSPIN_CONNECT otherInterface = ks::PinConnect(0);
    otherInterface.Interface.Id = KSINTERFACE_STANDARD_LOOPED_STREAMING;
    KSPIN_CONNECT toAnotherPin = ks::PinConnect(0);
    // The handle is never opened; a nonzero value is enough to ask for a pin-to-pin connection,
    // which is refused as unsupported.
    toAnotherPin.PinToHandle = reinterpret_cast<HANDLE>(0x44);
    struct Case {
        const char* name;
        KSPIN_CONNECT connect;
        std::vector<uint8_t> format;
        NTSTATUS status;
    };
    const std::vector<Case> cases = {
        {"extensible 48 kHz 16-bit", ks::PinConnect(0), ks::PcmFormat(48000, 2, 16),
         STATUS_SUCCESS},
        {"WAVEFORMATEX 44.1 kHz", ks::PinConnect(0), ks::PcmFormat(44100, 2, 16, false),
         STATUS_SUCCESS},
        {"extensible 24-bit", ks::PinConnect(0), ks::PcmFormat(48000, 2, 24), STATUS_SUCCESS},
        {"a rate the stream lacks", ks::PinConnect(0), ks::PcmFormat(96000, 2, 16),
         STATUS_INVALID_PARAMETER},
        {"mono", ks::PinConnect(0), ks::PcmFormat(48000, 1, 16), STATUS_INVALID_PARAMETER},
        {"a specifier no range has", ks::PinConnect(0), wrongSpecifier, STATUS_NO_MATCH},
        {"FormatSize past the request", ks::PinConnect(0), oversized, STATUS_INVALID_BUFFER_SIZE},
        {"FormatSize below a KSDATAFORMAT", ks::PinConnect(0), undersized,
         STATUS_INVALID_BUFFER_SIZE},
        {"attributes flagged, none there", ks::PinConnect(0), attributesMissing,
         STATUS_INVALID_PARAMETER},
        {"an attribute list after the format", ks::PinConnect(0), withAttributes, STATUS_SUCCESS},
        {"an attribute list past the request", ks::PinConnect(0), attributesTooLong,
         STATUS_INVALID_PARAMETER},
        {"the bridge pin", ks::PinConnect(1), ks::PcmFormat(48000, 2, 16),
         STATUS_INVALID_DEVICE_REQUEST},
        {"a pin that does not exist", ks::PinConnect(5), ks::PcmFormat(48000, 2, 16),
         STATUS_INVALID_PARAMETER},
        {"another interface", otherInterface, ks::PcmFormat(48000, 2, 16), STATUS_NO_MATCH},
        {"a connection to another pin", toAnotherPin, ks::PcmFormat(48000, 2, 16),
         STATUS_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ks::Pin pin;
        EXPECT_EQ(ks::CreatePin(m_filter, c.connect, c.format, &pin), c.status);
        // A refused creation must leave the pin empty and no stream behind, so both are checked
        // against the expected status. This catches a stream that was created before a later check
        // failed.
        EXPECT_EQ(pin.object != nullptr, c.status == STATUS_SUCCESS);
        EXPECT_EQ(TestWaveRTStream::Live(), c.status == STATUS_SUCCESS ? 1 : 0);
        ks::ClosePin(pin);
    }
    // A request shorter than KSPIN_CONNECT and a KSDATAFORMAT.
    ks::Pin pin;
    // In a 64-bit build KSPIN_CONNECT takes 72 bytes, so 80 bytes hold it whole but only 8 of the
    // 64 bytes of a KSDATAFORMAT.
    EXPECT_EQ(ks::CreatePinFromBytes(m_filter, std::vector<uint8_t>(80), &pin),
              STATUS_INVALID_BUFFER_SIZE);
}

TEST_F(WaveRTPortTest, ASecondPinBeyondTheInstanceCountIsRefused) {
    ASSERT_NO_FATAL_FAILURE(OpenPin());
    EXPECT_FALSE(m_miniport->m_lastCapture);
    ks::Pin second;
    // The first pin stays open in m_pin, so this request exceeds the instance count although its
    // format is a good one.
    EXPECT_EQ(ks::CreatePin(m_filter, 0, ks::PcmFormat(48000, 2, 16), &second), STATUS_DEVICE_BUSY);
    EXPECT_EQ(second.object, nullptr);
}

TEST_F(WaveRTPortTest, TheStateStepsOneStateAtATimeAndClosingStepsDownToStop) {
    ASSERT_NO_FATAL_FAILURE(OpenPin());
    KSRTAUDIO_BUFFER buffer;
    // The stream refuses RUN without a buffer, so one has to be allocated first, while the pin is
    // still in STOP.
    ASSERT_EQ(ks::AllocateBufferWithNotification(m_pin, 9600, 2, &buffer), STATUS_SUCCESS);
    ASSERT_EQ(ks::SetState(m_pin, KSSTATE_RUN), STATUS_SUCCESS);
    // One request from STOP to RUN reaches the stream as three calls, since the port inserts the
    // states in between.
    EXPECT_THAT(Stream()->m_states, ElementsAre(KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN));
    KSSTATE state;
    ASSERT_EQ(ks::GetState(m_pin, &state), STATUS_SUCCESS);
    EXPECT_EQ(state, KSSTATE_RUN);
    ASSERT_EQ(ks::SetState(m_pin, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    ASSERT_EQ(ks::SetState(m_pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(ks::SetState(m_pin, KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<KSSTATE> seen = Stream()->m_states;
    // The first three entries are the way up checked above. RUN to ACQUIRE passes through PAUSE
    // and gives two calls, and the next two requests give one each, which makes four.
    EXPECT_THAT(std::vector<KSSTATE>(seen.begin() + 3, seen.end()),
                ElementsAre(KSSTATE_PAUSE, KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN));
    // The same state again calls nothing; a state past RUN is refused.
    ASSERT_EQ(ks::SetState(m_pin, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(Stream()->m_states.size(), seen.size());
    // KSSTATE_RUN is 3, so 4 is the first value outside the enumeration.
    EXPECT_EQ(ks::SetState(m_pin, KSSTATE(4)), STATUS_INVALID_PARAMETER);

    TestWaveRTStream* stream = Stream();
    stream->AddRef();  // to read what closing did
    ks::ClosePin(m_pin);
    seen = stream->m_states;
    // The pin was closed in RUN, so the last three calls are the whole way down. Counting from the
    // end keeps the check independent of how many steps came before.
    EXPECT_THAT(std::vector<KSSTATE>(seen.end() - 3, seen.end()),
                ElementsAre(KSSTATE_PAUSE, KSSTATE_ACQUIRE, KSSTATE_STOP));
    EXPECT_EQ(stream->m_bufferBytes, 0u);  // the buffer was freed before the stream went
    stream->Release();
}

TEST_F(WaveRTPortTest, AStepTheMiniportRefusesStopsTheWalkAtTheLastStateReached) {
    ASSERT_NO_FATAL_FAILURE(OpenPin());
    // RUN without a buffer: the stream refuses the last step.
    EXPECT_EQ(ks::SetState(m_pin, KSSTATE_RUN), STATUS_UNSUCCESSFUL);
    KSSTATE state;
    ASSERT_EQ(ks::GetState(m_pin, &state), STATUS_SUCCESS);
    EXPECT_EQ(state, KSSTATE_PAUSE);
    // This status stays set through the close below, so the pin is torn down while the stream
    // refuses its state changes. A close that gave up on the first failure would leave the stream
    // alive.
    Stream()->m_setStateStatus = STATUS_DEVICE_NOT_CONNECTED;
    EXPECT_EQ(ks::SetState(m_pin, KSSTATE_STOP), STATUS_DEVICE_NOT_CONNECTED);
    ASSERT_EQ(ks::GetState(m_pin, &state), STATUS_SUCCESS);
    EXPECT_EQ(state, KSSTATE_PAUSE);
    // Closing still walks down to STOP and releases everything.
    ks::ClosePin(m_pin);
    EXPECT_EQ(TestWaveRTStream::Live(), 0);
}

TEST_F(WaveRTPortTest, BuffersComeFromThePortStreamsPagesBelowTheLimit) {
    ASSERT_NO_FATAL_FAILURE(OpenPin());
    KSRTAUDIO_BUFFER buffer;
    ASSERT_EQ(ks::AllocateBuffer(m_pin, 10000, &buffer), STATUS_SUCCESS);
    // 10000 bytes need three pages of 4096, and this path reports the rounded size.
    EXPECT_EQ(buffer.ActualBufferSize, 12288u);  // whole pages
    EXPECT_NE(buffer.BufferAddress, nullptr);
    EXPECT_FALSE(buffer.CallMemoryBarrier);
    EXPECT_EQ(sim::wdk::portcls::LiveWaveRtPageLists(), 1u);
    EXPECT_EQ(sim::wdk::portcls::LiveWaveRtMappings(), 1u);
    // They are the kernel's pages and mapping.
    EXPECT_EQ(sim::wdk::mdl::LivePageBytes(), 12288u);
    EXPECT_EQ(sim::wdk::mdl::LiveMappings(), 1u);
    // The client writes where the miniport reads.
    memset(buffer.BufferAddress, 0x5A, buffer.ActualBufferSize);
    // A second request replaces the buffer; only in STOP.
    ASSERT_EQ(ks::AllocateBufferWithNotification(m_pin, 9600, 2, &buffer), STATUS_SUCCESS);
    // With notifications the size is reported as requested, although whole pages lie behind it. A
    // rounded 12288 would move the packet boundaries away from 9600 / 2 = 4800.
    EXPECT_EQ(buffer.ActualBufferSize, 9600u);
    EXPECT_EQ(Stream()->m_notificationCount, 2u);
    // A count of one after the second request shows that the first buffer's pages were given back
    // and not just forgotten.
    EXPECT_EQ(sim::wdk::portcls::LiveWaveRtPageLists(), 1u);
    ASSERT_EQ(ks::SetState(m_pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    // PAUSE is already too late: a stream past STOP may be using the buffer, so it cannot be
    // replaced there.
    EXPECT_EQ(ks::AllocateBuffer(m_pin, 4096, &buffer), STATUS_INVALID_DEVICE_STATE);
    // The miniport's refusals come back as they are.
    ASSERT_EQ(ks::SetState(m_pin, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(ks::AllocateBufferWithNotification(m_pin, 9600, 0, &buffer),
              STATUS_INVALID_PARAMETER);
    sim::wdk::FailCall("IPortWaveRTStream::AllocatePagesForMdl", STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ks::AllocateBuffer(m_pin, 4096, &buffer), STATUS_INSUFFICIENT_RESOURCES);
    // The allocation has to succeed again for this failure to be reached, so the one armed above
    // must be used up by a single call.
    sim::wdk::FailCall("IPortWaveRTStream::MapAllocatedPages", STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ks::AllocateBuffer(m_pin, 4096, &buffer), STATUS_INSUFFICIENT_RESOURCES);
    // The pages were allocated before the mapping failed, so zero shows that the miniport's error
    // path freed them.
    EXPECT_EQ(sim::wdk::portcls::LiveWaveRtPageLists(), 0u);
    // A value too small for the reply asks for its size.
    KSRTAUDIO_BUFFER_PROPERTY request = {};
    request.RequestedBufferSize = 4096;
    // PinRequest gets the set, item and verb as arguments and takes only what follows the
    // KSPROPERTY header, so that header is cut off the structure.
    std::vector<uint8_t> tail(reinterpret_cast<uint8_t*>(&request) + sizeof(KSPROPERTY),
                              reinterpret_cast<uint8_t*>(&request + 1));
    ks::Reply reply = ks::PinRequest(m_pin, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER,
                                     KSPROPERTY_TYPE_GET, tail, 0);
    EXPECT_EQ(reply.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(reply.information, sizeof(KSRTAUDIO_BUFFER));
    // Here the output is large enough but the requested size is missing from the input, so the
    // request is malformed and not a question for the reply's size.
    reply = ks::PinRequest(m_pin, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER,
                           KSPROPERTY_TYPE_GET, {}, sizeof(KSRTAUDIO_BUFFER));
    EXPECT_EQ(reply.status, STATUS_INVALID_BUFFER_SIZE);
}

TEST_F(WaveRTPortTest, PortStreamPagesHaveWholePagesAndPhysicalAddressesBelowTheLimit) {
    ASSERT_NO_FATAL_FAILURE(OpenPin());
    PPORTWAVERTSTREAM portStream = Stream()->PortStream();
    PHYSICAL_ADDRESS high = {};
    high.QuadPart = 0xFFFFFFFF;
    // 5000 bytes do not fill two pages, but pages are handed out whole, so the list has two.
    PMDL mdl = portStream->AllocatePagesForMdl(high, 5000);
    ASSERT_NE(mdl, nullptr);
    ASSERT_EQ(portStream->GetPhysicalPagesCount(mdl), 2u);
    for (ULONG i = 0; i < 2; ++i) {
        PHYSICAL_ADDRESS page = portStream->GetPhysicalPageAddress(mdl, i);
        EXPECT_EQ(page.QuadPart % 4096, 0);
        // The limit applies to the last byte of a page, not just to its start, hence the 4095.
        EXPECT_LE(page.QuadPart + 4095, high.QuadPart);
        EXPECT_NE(page.QuadPart, 0);
    }
    // Index 2 is one past the end and gives address 0. That is only distinguishable from a real
    // page because no page above has address 0.
    EXPECT_EQ(portStream->GetPhysicalPageAddress(mdl, 2).QuadPart, 0);
    auto* mapped = static_cast<uint8_t*>(portStream->MapAllocatedPages(mdl, MmCached));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped[0], 0);  // zeroed pages
    mapped[8191] = 1;         // the whole last page is there
    // The unmap has to come first, since freeing a list that is still mapped is a bug check.
    portStream->UnmapAllocatedPages(mapped, mdl);
    portStream->FreePagesFromMdl(mdl);
    // No whole page inside a range that narrow, not fewer pages than asked for, and none for
    // nothing.
    PHYSICAL_ADDRESS low = {};
    low.QuadPart = 0x1000;
    // The only page starting in the range is 0x1000, and its last byte 0x1FFF is just outside.
    // With 0x2FFF below, two pages fit where three are asked for, so the request fails instead of
    // returning two.
    high.QuadPart = 0x1FFE;
    EXPECT_EQ(portStream->AllocateContiguousPagesForMdl(low, high, 4096), nullptr);
    high.QuadPart = 0x2FFF;
    EXPECT_EQ(portStream->AllocateContiguousPagesForMdl(low, high, 3 * 4096), nullptr);
    high.QuadPart = 0xFFFFFFFF;
    EXPECT_EQ(portStream->AllocatePagesForMdl(high, 0), nullptr);
    // The refused requests must not leave partial allocations behind, and the first list has been
    // freed by now.
    EXPECT_EQ(sim::wdk::mdl::LivePageAllocations(), 0u);
    // Contiguous lists are one run inside the range, also where the range's pages run out.
    high.QuadPart = 0x4FFF;
    for (int round = 0; round < 3; ++round) {
        mdl = portStream->AllocateContiguousPagesForMdl(low, high, 3 * 4096);
        ASSERT_NE(mdl, nullptr);
        ASSERT_EQ(portStream->GetPhysicalPagesCount(mdl), 3u);
        LONGLONG first = portStream->GetPhysicalPageAddress(mdl, 0).QuadPart;
        EXPECT_GE(first, low.QuadPart);
        EXPECT_LE(first + 3 * 4096 - 1, high.QuadPart);
        for (ULONG i = 1; i < 3; ++i) {
            // Being contiguous means that page i lies exactly i * 4096 bytes after the first, in
            // list order.
            EXPECT_EQ(portStream->GetPhysicalPageAddress(mdl, i).QuadPart, first + i * 4096);
        }
        portStream->FreePagesFromMdl(mdl);
    }
}

TEST_F(WaveRTPortTest, PagesFreedWhileMappedOrFreedTwiceAreBugChecks) {
    ASSERT_NO_FATAL_FAILURE(OpenPin());
    PPORTWAVERTSTREAM portStream = Stream()->PortStream();
    PHYSICAL_ADDRESS high = {};
    high.QuadPart = 0xFFFFFFFF;
    // The list's recorded mapping is not null, so the free is stopped before any page is released
    // under a live address.
    EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION, {
        PMDL mdl = portStream->AllocatePagesForMdl(high, 4096);
        portStream->MapAllocatedPages(mdl, MmCached);
        portStream->FreePagesFromMdl(mdl);
    });
    // The first free erases the list from the stream's map, so the second one fails at the lookup,
    // before the freed MDL is read.
    EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION, {
        PMDL mdl = portStream->AllocatePagesForMdl(high, 4096);
        portStream->FreePagesFromMdl(mdl);
        portStream->FreePagesFromMdl(mdl);
    });
}

TEST_F(WaveRTPortTest, NotificationEventsReachTheMiniportAndCloseUnregistersThem) {
    ASSERT_NO_FATAL_FAILURE(OpenPin());
    HANDLE first = ks::CreateNotificationEvent();
    HANDLE second = ks::CreateNotificationEvent();
    ASSERT_EQ(ks::RegisterNotificationEvent(m_pin, first), STATUS_SUCCESS);
    ASSERT_EQ(ks::RegisterNotificationEvent(m_pin, second), STATUS_SUCCESS);
    EXPECT_EQ(Stream()->m_events.size(), 2u);
    // The miniport's refusal of a second registration comes back; the first one stays.
    EXPECT_EQ(ks::RegisterNotificationEvent(m_pin, first), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Stream()->m_events.size(), 2u);
    // The value names no event object, so the handle is refused before there is anything to
    // register with the miniport.
    EXPECT_EQ(ks::RegisterNotificationEvent(m_pin, reinterpret_cast<HANDLE>(0x99)),
              STATUS_INVALID_HANDLE);
    // A set event is seen once by the client.
    KeSetEvent(Stream()->m_events[0], 0, FALSE);
    EXPECT_TRUE(ks::TakeNotification(first));
    EXPECT_FALSE(ks::TakeNotification(first));
    ASSERT_EQ(ks::UnregisterNotificationEvent(m_pin, first), STATUS_SUCCESS);
    // The registration is gone after the first call, and a repeated one is reported instead of
    // being quietly accepted. The other event stays registered, as the count below shows.
    EXPECT_EQ(ks::UnregisterNotificationEvent(m_pin, first), STATUS_NOT_FOUND);
    EXPECT_EQ(Stream()->m_events.size(), 1u);
    // The client closes its handle; the pin's registration keeps the event until the pin closes.
    ks::CloseNotificationEvent(second);
    ks::CloseNotificationEvent(first);
    TestWaveRTStream* stream = Stream();
    // Closing the pin drops its hold on the stream, so this reference keeps m_events readable
    // afterwards.
    stream->AddRef();
    ks::ClosePin(m_pin);
    EXPECT_TRUE(stream->m_events.empty());
    stream->Release();
}

TEST_F(WaveRTPortTest, PositionLatencyAndRegistersComeFromTheStream) {
    ASSERT_NO_FATAL_FAILURE(OpenPin());
    KSRTAUDIO_BUFFER buffer;
    ASSERT_EQ(ks::AllocateBufferWithNotification(m_pin, 9600, 2, &buffer), STATUS_SUCCESS);
    ASSERT_EQ(ks::SetState(m_pin, KSSTATE_RUN), STATUS_SUCCESS);
    Stream()->TEST_Consume(1920 * 3, nullptr);
    KSAUDIO_POSITION position;
    ASSERT_EQ(ks::GetPosition(m_pin, &position), STATUS_SUCCESS);
    // 1920 * 3 = 5760 bytes are still inside the 9600-byte buffer, so the offset equals the amount
    // played.
    EXPECT_EQ(position.PlayOffset, 5760u);
    EXPECT_EQ(position.WriteOffset, 5760u);
    Stream()->TEST_Consume(4800, nullptr);  // wraps at 9600
    ASSERT_EQ(ks::GetPosition(m_pin, &position), STATUS_SUCCESS);
    // 5760 + 4800 = 10560, and 10560 - 9600 = 960. The position is an offset in the cyclic buffer,
    // not a running total.
    EXPECT_EQ(position.PlayOffset, 960u);
    // The position can be read but not set, and a SET is refused even though its value has the
    // right size.
    EXPECT_EQ(ks::PinRequest(m_pin, KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION,
                             KSPROPERTY_TYPE_SET, {}, sizeof(KSAUDIO_POSITION))
                  .status,
              STATUS_INVALID_DEVICE_REQUEST);

    KSRTAUDIO_HWLATENCY latency;
    ASSERT_EQ(ks::GetHwLatency(m_pin, &latency), STATUS_SUCCESS);
    EXPECT_EQ(latency.FifoSize, 32u);
    EXPECT_EQ(latency.CodecDelay, 4u);
    KSRTAUDIO_HWREGISTER reg;
    EXPECT_EQ(ks::GetPositionRegister(m_pin, &reg), STATUS_NOT_IMPLEMENTED);
    ASSERT_EQ(ks::GetClockRegister(m_pin, &reg), STATUS_SUCCESS);
    // The client gets the address of the stream's own variable, so it can read the clock without a
    // request for each reading.
    EXPECT_EQ(reg.Register, &Stream()->m_clock);
    EXPECT_EQ(reg.Width, 32u);
    EXPECT_EQ(reg.Denominator, 48000u);
    // Other verbs and unknown items.
    EXPECT_EQ(ks::PinRequest(m_pin, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_HWLATENCY,
                             KSPROPERTY_TYPE_SET, {}, sizeof(KSRTAUDIO_HWLATENCY))
                  .status,
              STATUS_INVALID_DEVICE_REQUEST);
    // An item the set does not have is reported as not found, unlike a known item with a verb it
    // does not support.
    EXPECT_EQ(ks::PinRequest(m_pin, KSPROPSETID_RtAudio, 40, KSPROPERTY_TYPE_GET, {}, 8).status,
              STATUS_NOT_FOUND);
}

// A 16-bit stereo ramp: each frame holds its own frame number in both channels.
void Ramp(uint64_t offset, uint8_t* out, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        uint64_t at = offset + i;
        uint16_t sample = uint16_t(at / 4);
        out[i] = uint8_t(at % 2 == 0 ? sample & 0xFF : sample >> 8);
    }
}

TEST_F(WaveRTPortTest, TheEngineWritesOnePacketAheadSoTheDeviceHearsTheSignalWhole) {
    ASSERT_NO_FATAL_FAILURE(OpenPin());
    // Both rounds use the same pin, so the second one also shows that Stop leaves it ready for
    // another Start. The packets are 9600 / 2 = 4800 and 9600 / 3 = 3200 bytes.
    for (ULONG notifications : {2u, 3u}) {
        SCOPED_TRACE(notifications);
        sim::wdk::audio::RenderEngine engine;
        ASSERT_EQ(engine.Start(m_pin, 9600, notifications, Ramp), STATUS_SUCCESS);
        ULONG packet = engine.PacketBytes();
        EXPECT_EQ(packet, 9600 / notifications);
        // Start fills two packets before anything plays, so the device has one to play and one
        // ahead of it.
        EXPECT_EQ(engine.PacketsWritten(), 2u);
        EXPECT_FALSE(engine.Service());  // nothing played yet
        std::vector<uint8_t> heard;
        for (int i = 0; i < 50; ++i) {
            // The device plays in pieces smaller than a packet; each boundary wakes the engine.
            Stream()->TEST_Consume(packet / 2, &heard);
            // The result is not checked in the middle of a packet; the call is there to show that
            // servicing between boundaries does not disturb the signal.
            engine.Service();
            // Subtracting the half instead of playing it twice keeps the sum at one packet even if
            // the packet size is odd.
            Stream()->TEST_Consume(packet - packet / 2, &heard);
            EXPECT_TRUE(engine.Service());
        }
        // Two packets from Start and one for each of the 50 boundaries make 52.
        EXPECT_EQ(engine.PacketsWritten(), 52u);
        std::vector<uint8_t> expected(heard.size());
        Ramp(0, expected.data(), expected.size());
        // At most 50 * 4800 = 240000 bytes are played, less than the 262144 after which the ramp
        // repeats. A lost, doubled or late packet therefore cannot look like the right one.
        EXPECT_EQ(heard, expected);
        ASSERT_EQ(engine.Stop(), STATUS_SUCCESS);
        KSSTATE state;
        ASSERT_EQ(ks::GetState(m_pin, &state), STATUS_SUCCESS);
        EXPECT_EQ(state, KSSTATE_STOP);
        // Stop has to unregister its event as well, or the registrations would pile up on the pin
        // from round to round.
        EXPECT_TRUE(Stream()->m_events.empty());
    }
}

// The device's side on the DPC thread: one packet played at DISPATCH_LEVEL, as a transfer
// completion plays it.
struct DevicePlay {
    TestWaveRTStream* stream;
    ULONG bytes;
    std::vector<uint8_t> heard;
};
VOID PlayInDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* play = static_cast<DevicePlay*>(context);
    // This makes sure that the stream really sets its event at DISPATCH_LEVEL, where code must not
    // block or touch paged memory.
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    play->stream->TEST_Consume(play->bytes, &play->heard);
}

TEST_F(WaveRTPortTest, NotificationsSetOnTheDpcThreadWakeTheEngine) {
    ASSERT_NO_FATAL_FAILURE(OpenPin());
    sim::wdk::audio::RenderEngine engine;
    ASSERT_EQ(engine.Start(m_pin, 9600, 2, Ramp), STATUS_SUCCESS);
    // The DPC gets a pointer to this local, so it has to outlive every run of the DPC. The drain
    // in the loop sees to that.
    DevicePlay play = {Stream(), engine.PacketBytes(), {}};
    KDPC dpc;
    KeInitializeDpc(&dpc, PlayInDpc, &play);
    for (int i = 0; i < 20; ++i) {
        KeInsertQueueDpc(&dpc, nullptr, nullptr);
        // Draining waits for the DPC, so heard is not read while it is being written. It also
        // matters for the next round, because inserting a DPC that is still queued does nothing
        // and would lose a packet.
        sim::wdk::DrainDpcs();
        EXPECT_TRUE(engine.Service());
    }
    std::vector<uint8_t> expected(play.heard.size());
    Ramp(0, expected.data(), expected.size());
    EXPECT_EQ(play.heard, expected);
    // The length is checked as well, because the comparison above would also hold if nothing had
    // been played.
    EXPECT_EQ(play.heard.size(), 20u * 4800);
}

TEST_F(WaveRTPortTest, TheEngineRefusesABufferWithoutTwoPacketsAndLeavesThePinStopped) {
    ASSERT_NO_FATAL_FAILURE(OpenPin());
    sim::wdk::audio::RenderEngine engine;
    // One notification makes the whole buffer a single packet, and the engine could not write
    // ahead of the packet being played.
    EXPECT_EQ(engine.Start(m_pin, 9600, 1, Ramp), STATUS_INVALID_PARAMETER);
    Stream()->m_setStateStatus = STATUS_DEVICE_NOT_CONNECTED;
    EXPECT_EQ(engine.Start(m_pin, 9600, 2, Ramp), STATUS_DEVICE_NOT_CONNECTED);
    // The start fails on a state change, and by then an event may be registered; none may remain
    // on the pin.
    EXPECT_TRUE(Stream()->m_events.empty());
    Stream()->m_setStateStatus = STATUS_SUCCESS;
    // After both failures the same engine and pin still start. The engine is a local, so it is
    // destroyed before TearDown closes the pin it plays on.
    EXPECT_EQ(engine.Start(m_pin, 9600, 2, Ramp), STATUS_SUCCESS);
}

TEST_F(WaveRTPortTest, ACapturePinTellsNewStreamItCaptures) {
    ASSERT_NO_FATAL_FAILURE(Install(true));
    // OpenPin would install a render miniport, so the capture pin is opened by hand. The direction
    // comes from the miniport's description, since the client's request does not name it.
    ASSERT_EQ(ks::CreatePin(m_filter, 0, ks::PcmFormat(48000, 2, 24), &m_pin), STATUS_SUCCESS);
    EXPECT_TRUE(m_miniport->m_lastCapture);
}

TEST_F(WaveRTPortTest, ATopologyPortRefusesAWaveRTMiniport) {
    auto* other = TestWaveRTMiniport::Create(false, kFormats);
    ASSERT_EQ(PcNewPort(&m_port, CLSID_PortTopology), STATUS_SUCCESS);
    EXPECT_EQ(m_port->Init(m_fdo, nullptr, static_cast<IMiniportWaveRT*>(other), nullptr, nullptr),
              STATUS_INVALID_PARAMETER);
    // The test holds this miniport outside the fixture and releases it itself. If the refused Init
    // had kept a reference, the live count in TearDown would not be zero.
    other->Release();
}

}  // namespace
