// usbstream_classes_test.cpp - what belongs to one stream class: the S/PDIF class's register
// writes and format lists, the fold classes' 8-channel transfers and refusals, the class 2.0
// render stream's clock, its sending every channel and its pipe-reset recovery, the class 2.0
// valid-alternate-settings control.
#include <sim/wdk/audio_function.h>
#include <sim/wdk/debug.h>
#include <sim/wdk/faults.h>
#include <sim/wdk/usb_device_clock.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "usbstream_classes.h"
#include "usbstream_spdif.h"
#include "usbstream_test_support.h"

namespace {

using namespace usbstream_test;

constexpr LONG kXactError = LONG(0xC0000011);  // USBD_STATUS_XACT_ERROR

// A stream class with the hooks its client (and a test) needs.
template <class Base>
class Served : public Base {
  public:
    using Base::Base;
    void TEST_Serve(PUSB_STREAM_CLIENT client) {
        this->m_pAcquiredClient = client;
        this->m_pRunningClient = client;
        this->m_CurrentWaveFormat = client->Format;
    }
    LONG TEST_Outstanding() { return InterlockedCompareExchange(&this->m_lOutstanding, 0, 0); }
};

// The class 2.0 render stream with its clock set by the test's owner: the rate it was given.
class TestStream20 : public Served<CUSBStream20Render> {
  public:
    TestStream20(PUNKNOWN outer, ULONG interfaceNumber, ULONG terminal)
        : Served<CUSBStream20Render>(outer, interfaceNumber, terminal, 9) {}
    ULONG clockRate = 0;
    ULONG Rate() {
        return ULONG(InterlockedCompareExchange(
            reinterpret_cast<LONG volatile*>(&this->m_ulCurrentRate), 0, 0));
    }

  protected:
    NTSTATUS PrepareClock(ULONG rate) override {
        clockRate = rate;
        return STATUS_SUCCESS;
    }
};

// The S/PDIF class with its endpoint kind set by the test.
class TestSpdif : public Served<CUSBStream10RenderSpdif> {
  public:
    using Served<CUSBStream10RenderSpdif>::Served;
    ULONG kind = 0;
    ULONG GetEndpointKind() override { return kind; }
};

// The register owner: every write, in order.
struct RecordingRegisters : IUSBStreamRegisterOwner {
    std::vector<std::tuple<ULONG, USHORT, USHORT>> writes;
    NTSTATUS WriteHidRegister(ULONG reg, USHORT value, USHORT mask) override {
        writes.emplace_back(reg, value, mask);
        return STATUS_SUCCESS;
    }
};

WAVEFORMATEXTENSIBLE Ac3(ULONG rate) {
    WAVEFORMATEXTENSIBLE f = FormatOf({2, 2, rate});
    f.dwChannelMask = 0;
    f.SubFormat.Data1 = 0x0092;
    return f;
}

// The mode-gated class at mode value 0: the engine's processing (here a processor that marks
// every buffer) is skipped, the fold still runs; at mode 1 the processor runs.
class MarkingProcessor : public IStreamProcessor {
  public:
    NTSTATUS QueryInterface(REFIID, PVOID* out) override {
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    NTSTATUS Reserved1() override { return STATUS_SUCCESS; }
    NTSTATUS Reserved2() override { return STATUS_SUCCESS; }
    NTSTATUS SetStreamFormat(const WAVEFORMATEXTENSIBLE*) override { return STATUS_SUCCESS; }
    NTSTATUS ResetStream() override { return STATUS_SUCCESS; }
    NTSTATUS ResetState() override { return STATUS_SUCCESS; }
    NTSTATUS Process(const WAVEFORMATEXTENSIBLE*, PVOID, ULONG) override {
        ++calls;
        return STATUS_SUCCESS;
    }
    std::atomic<int> calls{0};
};

class UsbStreamClassTest : public usb_test::UsbDeviceTest {
  protected:
    void TearDown() override {
        if (m_stream != nullptr) {
            if (m_stream->GetStreamState() == USB_STREAM_STATE_RUNNING) {
                Stop();
            }
            if (m_stream->GetStreamState() == USB_STREAM_STATE_OPEN) {
                m_stream->Close();
            }
        }
        for (TestClient* client : m_clients) {
            ExUnregisterCallback(client->registration);
            delete client;
        }
        if (m_stream != nullptr) {
            static_cast<PSTREAMENGINE>(m_stream)->Release();
        }
        usb_test::UsbDeviceTest::TearDown();
    }
    // The device with one setting per `alts`, a stream of class Stream over it with `formats`
    // (setting i + 1 for formats[i] unless given).
    template <class Stream>
    Stream* Create(const std::vector<AltSetting>& alts,
                   const std::vector<std::pair<WAVEFORMATEXTENSIBLE, UCHAR>>& formats,
                   bool highSpeed = false) {
        const usb::DeviceModel model = RenderDevice(alts, highSpeed);
        Plug(model);
        m_function = std::make_unique<usb::AudioFunction>(model);
        usb::SetControlHandler(m_pdo, m_function->Handler());
        EXPECT_EQ(Start(), STATUS_SUCCESS);
        auto* stream = new (NonPagedPoolNx, kTestStreamTag) Stream(NULL, kStreamInterface, 7);
        m_stream = stream;
        static_cast<PSTREAMENGINE>(m_stream)->AddRef();
        m_serve = [stream](PUSB_STREAM_CLIENT client) { stream->TEST_Serve(client); };
        return stream;
    }
    void AddFormats(const std::vector<std::pair<WAVEFORMATEXTENSIBLE, UCHAR>>& formats) {
        for (const auto& [format, alternate] : formats) {
            ASSERT_EQ(m_stream->AddFormat(&format, alternate), STATUS_SUCCESS);
        }
    }
    TestClient* Client(const WAVEFORMATEXTENSIBLE& format, ULONG ms = 10, ULONG inFlight = 4) {
        auto* client = new TestClient();
        client->record.Head.Rank = USB_CLIENT_RANK_WAVERT;
        client->record.MsPerTransfer = ms;
        client->record.TransfersInFlight = inFlight;
        client->record.Format = format;
        client->registration =
            ExRegisterCallback(m_stream->GetStreamCallbackObject(), TestClient::Callback, client);
        client->record.Head.Key = client->registration;
        m_clients.push_back(client);
        return client;
    }
    NTSTATUS Open(TestClient* client) {
        ULONG frame = 0;
        NTSTATUS status = m_stream->Open(&client->record, &frame);
        if (NT_SUCCESS(status)) {
            m_serve(&client->record);
        }
        return status;
    }
    NTSTATUS Stop() {
        std::atomic<bool> finished{false};
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        std::thread worker([&] {
            status = m_stream->Stop();
            finished = true;
        });
        while (!finished) {
            AdvanceClock(1);
            std::this_thread::yield();
        }
        worker.join();
        return status;
    }

    CUSBStream* m_stream = nullptr;
    std::function<void(PUSB_STREAM_CLIENT)> m_serve;
    std::vector<TestClient*> m_clients;
    std::unique_ptr<usb::AudioFunction> m_function;
    MarkingProcessor m_processor;  // outlives the stream
};

// AC-3 at 48 kHz: the rate code 0x2000 under 0x7000, then the data flag; PCM at 88.2 kHz (a rate
// without a code): only the data flag, clear.
TEST_F(UsbStreamClassTest, TheSpdifStreamWritesItsRegistersAtOpen) {
    auto* stream = Create<TestSpdif>({{2, 2, 48000}, {2, 2, 88200}}, {});
    RecordingRegisters registers;
    ASSERT_EQ(stream->Init(0, m_adapter, &registers), STATUS_SUCCESS);
    AddFormats({{Ac3(48000), 1}, {FormatOf({2, 2, 88200}), 2}});
    TestClient* ac3 = Client(Ac3(48000));
    ASSERT_EQ(Open(ac3), STATUS_SUCCESS);
    using Write = std::tuple<ULONG, USHORT, USHORT>;
    EXPECT_EQ(registers.writes, (std::vector<Write>{{0, 0x2000, 0x7000}, {0, 0x0002, 0x0002}}));
    ASSERT_EQ(m_stream->Close(), STATUS_SUCCESS);
    registers.writes.clear();
    ASSERT_EQ(Open(Client(FormatOf({2, 2, 88200}))), STATUS_SUCCESS);
    EXPECT_EQ(registers.writes, (std::vector<Write>{{0, 0x0000, 0x0002}}));
}

// The formats an S/PDIF stream offers by its endpoint kind, as (rate, AC-3, setting) of the
// stream's list; a second rename adds no copy, and a change to the speaker kind takes out what
// the headphone kind put in, the parser's extensible 96 kHz PCM too.
TEST_F(UsbStreamClassTest, TheSpdifStreamListsWhatItsKindPlays) {
    auto* stream = Create<TestSpdif>({{2, 2, 48000}}, {});
    RecordingRegisters registers;
    ASSERT_EQ(stream->Init(0, m_adapter, &registers), STATUS_SUCCESS);
    AddFormats({{FormatOf({2, 2, 48000}), 1}, {FormatOf({2, 2, 96000}), 1}});
    auto listed = [&] {
        std::vector<std::tuple<ULONG, bool, int>> formats;
        for (ULONG i = 0; i < m_stream->GetFormatCount(); ++i) {
            WAVEFORMATEXTENSIBLE f = {};
            EXPECT_EQ(m_stream->GetFormat(i, &f), STATUS_SUCCESS);
            UCHAR alternate = 0;
            const int setting =
                NT_SUCCESS(m_stream->FindAlternateSetting(&f.Format, &alternate)) ? alternate : -1;
            formats.emplace_back(f.Format.nSamplesPerSec, f.SubFormat.Data1 == 0x0092, setting);
        }
        std::sort(formats.begin(), formats.end());
        return formats;
    };
    using Listed = std::vector<std::tuple<ULONG, bool, int>>;
    const Listed spdif = {
        {44100, true, 2}, {48000, false, 1}, {48000, true, 2}, {96000, false, 5}, {96000, true, 5}};
    stream->kind = 3;
    ASSERT_EQ(m_stream->SetName(u"S/PDIF Out"), STATUS_SUCCESS);
    EXPECT_EQ(listed(), spdif);
    ASSERT_EQ(m_stream->SetName(u"S/PDIF Out"), STATUS_SUCCESS);
    EXPECT_EQ(listed(), spdif);
    stream->kind = 2;
    ASSERT_EQ(m_stream->SetName(u"Headphones"), STATUS_SUCCESS);
    EXPECT_EQ(listed(), (Listed{{48000, false, 1}, {96000, false, 5}}));
    stream->kind = 1;
    ASSERT_EQ(m_stream->SetName(u"Speakers"), STATUS_SUCCESS);
    EXPECT_EQ(listed(), (Listed{{48000, false, 1}}));
}

// 8 channels of 16 bits at 48 kHz, 10 ms: the client fills 7680 bytes a transfer, the device
// gets 1920 in packets of 192 (channels 0 and 1 of every frame), the client hears of 7680.
TEST_F(UsbStreamClassTest, TheFoldClassSendsTwoOfEightChannels) {
    auto* stream = Create<Served<CUSBStream10RenderDspFb>>({{2, 2, 48000}}, {});
    ASSERT_EQ(stream->Init(0, m_adapter, 0), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->AllocateWorkBuffers(), STATUS_SUCCESS);  // the limiter stage runs
    const WAVEFORMATEXTENSIBLE eight = FormatOf({8, 2, 48000});
    AddFormats({{eight, 1}});
    TestClient* client = Client(eight);
    ASSERT_EQ(Open(client), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    AdvanceClock(100);
    EXPECT_EQ(Stop(), STATUS_SUCCESS);
    const usb::IsochRecord record = usb::Isoch(m_pdo, kDataEndpoint);
    ASSERT_GE(record.packets.size(), 50u);
    for (const usb::IsochPacket& packet : record.packets) {
        ASSERT_EQ(packet.length, 192u);
    }
    EXPECT_EQ(client->fillBytes / client->fills, 7680u);
    EXPECT_EQ(client->done, client->written);
    EXPECT_EQ(record.bytes.size() * 4, client->written);
}

class UsbStreamModeTest : public UsbStreamClassTest, public ::testing::WithParamInterface<ULONG> {};

TEST_P(UsbStreamModeTest, TheModeGatedClassProcessesOnlyAtANonzeroMode) {
    const ULONG mode = GetParam();
    usb_test::g_FakeHal.modeValue = mode;
    auto* stream = Create<Served<CUSBStream10RenderDspHal>>({{2, 2, 48000}}, {});
    ASSERT_EQ(stream->Init(0, m_adapter, 0), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->AddProcessor(&m_processor), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->AllocateWorkBuffers(), STATUS_SUCCESS);  // as the WaveRT stream does
    const WAVEFORMATEXTENSIBLE eight = FormatOf({8, 2, 48000});
    AddFormats({{eight, 1}});
    TestClient* client = Client(eight);
    ASSERT_EQ(Open(client), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    AdvanceClock(50);
    EXPECT_EQ(Stop(), STATUS_SUCCESS);
    EXPECT_EQ(m_processor.calls > 0, mode != 0);
    for (const usb::IsochPacket& packet : usb::Isoch(m_pdo, kDataEndpoint).packets) {
        ASSERT_EQ(packet.length, 192u);  // folded all the same
    }
    usb_test::g_FakeHal.modeValue = 1;
}

INSTANTIATE_TEST_SUITE_P(Modes, UsbStreamModeTest, ::testing::Values(0u, 1u));

// The fold keeps channels 0 and 1 of every frame, in order (here without the limiter stage: the
// engine's work buffers are not there, so the samples pass unchanged).
TEST_F(UsbStreamClassTest, TheFoldKeepsTheFirstTwoChannelsOfEveryFrame) {
    auto* stream = Create<Served<CUSBStream10RenderDspFb>>({{2, 3, 48000}}, {});
    ASSERT_EQ(stream->Init(0, m_adapter, 0), STATUS_SUCCESS);
    const WAVEFORMATEXTENSIBLE eight = FormatOf({8, 3, 48000});
    AddFormats({{eight, 1}});
    TestClient* client = Client(eight);
    ASSERT_EQ(Open(client), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    AdvanceClock(60);
    EXPECT_EQ(Stop(), STATUS_SUCCESS);
    const usb::IsochRecord record = usb::Isoch(m_pdo, kDataEndpoint);
    ASSERT_GE(record.bytes.size(), 6u * 48 * 40);
    for (size_t i = 0; i < record.bytes.size(); ++i) {
        const size_t frame = i / 6;
        ASSERT_EQ(record.bytes[i], SignalByte(frame * 24 + i % 6)) << "byte " << i;
    }
}

// The fold classes take even channel counts of 16-, 24- or 32-bit containers only.
TEST_F(UsbStreamClassTest, TheFoldClassesRefuseWhatTheyCannotFold) {
    auto* stream = Create<Served<CUSBStream10RenderDsp>>({{2, 2, 48000}}, {});
    ASSERT_EQ(stream->Init(0, m_adapter, 0), STATUS_SUCCESS);
    WAVEFORMATEXTENSIBLE three = FormatOf({3, 2, 48000});
    WAVEFORMATEXTENSIBLE mono = FormatOf({1, 2, 48000});
    WAVEFORMATEXTENSIBLE eight24 = FormatOf({8, 3, 48000});
    WAVEFORMATEXTENSIBLE eight8 = FormatOf({8, 1, 48000});
    EXPECT_EQ(m_stream->AddFormat(&three, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_stream->AddFormat(&mono, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_stream->AddFormat(&eight8, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_stream->AddFormat(&eight24, 1), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->GetFormatCount(), 1u);
}

// The generic class 2.0 render stream sends every channel of an 8-channel format, after it set
// its clock's rate.
TEST_F(UsbStreamClassTest, TheClassTwoStreamSendsEveryChannel) {
    auto* stream = Create<TestStream20>({{8, 2, 48000}}, {}, true);
    ASSERT_EQ(stream->Init(0, m_adapter, 0), STATUS_SUCCESS);
    const WAVEFORMATEXTENSIBLE eight = FormatOf({8, 2, 48000});
    AddFormats({{eight, 1}});
    TestClient* client = Client(eight);
    ASSERT_EQ(Open(client), STATUS_SUCCESS);
    EXPECT_EQ(stream->clockRate, 48000u);
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    AdvanceClock(100);
    EXPECT_EQ(Stop(), STATUS_SUCCESS);
    const usb::IsochRecord record = usb::Isoch(m_pdo, kDataEndpoint);
    ASSERT_GE(record.packets.size(), 400u);
    for (const usb::IsochPacket& packet : record.packets) {
        ASSERT_EQ(packet.length, 6u * 16u);  // 6 frames a microframe, 16 bytes each
    }
    EXPECT_EQ(record.bytes.size(), client->written);
    EXPECT_TRUE(IsTheSignal(record.bytes));
}

// A failed transfer: the class 2.0 render stream resets its data pipe and sends three transfers,
// with no notice to its client and no port cycle.
TEST_F(UsbStreamClassTest, TheClassTwoStreamRecoversByResettingItsPipes) {
    auto* stream = Create<TestStream20>({{2, 2, 48000}}, {});
    ASSERT_EQ(stream->Init(0, m_adapter, 0), STATUS_SUCCESS);
    const WAVEFORMATEXTENSIBLE two = FormatOf({2, 2, 48000});
    AddFormats({{two, 1}});
    TestClient* client = Client(two);
    ASSERT_EQ(Open(client), STATUS_SUCCESS);
    sim::wdk::ClearDebugOutput();
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    AdvanceClock(30);
    const uint64_t resets = sim::wdk::CallCount("URB_FUNCTION_RESET_PIPE");
    // Its packets' statuses do not count: the transfer's does.
    usb::ScriptUrbStatus(m_pdo, kDataEndpoint, kXactError);
    bool recovered = false;
    for (int i = 0; i < 200000 && !recovered; ++i) {
        AdvanceClock(1);
        std::this_thread::yield();
        recovered =
            sim::wdk::DebugOutput().find("Error_ErrorOccur ntStatus = ") != std::string::npos;
    }
    ASSERT_TRUE(recovered);
    EXPECT_EQ(sim::wdk::CallCount("URB_FUNCTION_RESET_PIPE"), resets + 1);
    EXPECT_EQ(stream->TEST_Outstanding(), 3);
    AdvanceClock(200);
    EXPECT_EQ(stream->TEST_Outstanding(), 3);
    EXPECT_EQ(usb::Port(m_pdo).cycles, 0);
    EXPECT_TRUE(std::none_of(client->starts.begin(), client->starts.end(), [](ULONG first) {
        return (first & USB_STREAM_NOTIFY_RECONFIGURE) != 0;
    }));
}

// The valid-alternate-settings control: bitmap 0x06 makes 1 and 2 valid, 3 not, 0 always, 8 and
// beyond not; an answer without its bitmap byte makes none valid.
TEST_F(UsbStreamClassTest, TheClassTwoSettingsAreTheDevicesBitmap) {
    auto* stream = Create<TestStream20>({{2, 2, 48000}}, {});
    ASSERT_EQ(stream->Init(0, m_adapter, 0), STATUS_SUCCESS);
    m_function->SetValidAlternateSettings(kStreamInterface, {0x06});
    const std::vector<bool> expected = {true, true, true, false, false, false, false, false, false};
    for (UCHAR a = 0; a < expected.size(); ++a) {
        EXPECT_EQ(m_stream->IsAlternateSettingValid(a, 48000) != FALSE, expected[a]) << int(a);
    }
    m_function->SetValidAlternateSettings(kStreamInterface, {});
    EXPECT_TRUE(m_stream->IsAlternateSettingValid(0, 48000));
    EXPECT_FALSE(m_stream->IsAlternateSettingValid(1, 48000));
}

#if defined(__SANITIZE_THREAD__)
constexpr int kClassTwoDriftSeconds = 60;  // the thread checker looks for races, not for minutes
#else
constexpr int kClassTwoDriftSeconds = 600;
#endif

class UsbStreamClassTwoDriftTest : public UsbStreamClassTest,
                                   public ::testing::WithParamInterface<int32_t> {};

// The class 2.0 render stream at high speed with a 4-byte feedback endpoint, the device's clock
// off by the row's ppm for ten simulated minutes: R within 1 Hz of the device once its FIFO has
// settled, the FIFO never under- or overrun, no recovery.
TEST_P(UsbStreamClassTwoDriftTest, TheClassTwoStreamFollowsTheDeviceClock) {
    const int32_t ppm = GetParam();
    const AltSetting alt = {2, 2, 48000, 0, 1, 4};
    auto* stream = Create<TestStream20>({alt}, {}, true);
    ASSERT_EQ(stream->Init(0, m_adapter, 0), STATUS_SUCCESS);
    const WAVEFORMATEXTENSIBLE two = FormatOf(alt);
    AddFormats({{two, 1}});
    TestClient* client = Client(two);
    ASSERT_EQ(Open(client), STATUS_SUCCESS);
    EXPECT_EQ(stream->clockRate, 48000u);
    sim::wdk::ClearDebugOutput();
    usb::SetDeviceClock(m_pdo, kStreamInterface, {alt.rate, ppm});
    usb::SetOutFifo(m_pdo, kDataEndpoint, {alt.rate / 50, 4, kFeedbackEndpoint});  // 20 ms
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    AdvanceClock(6000);
    const double device = double(alt.rate) * (1.0 + double(ppm) / 1e6);
    ASSERT_NO_FATAL_FAILURE(FollowDeviceClock(m_pdo, kClassTwoDriftSeconds, device,
                                              [stream] { return stream->Rate(); }));
    const usb::FifoState fifo = usb::OutFifo(m_pdo, kDataEndpoint);
    EXPECT_TRUE(fifo.playing);
    EXPECT_EQ(fifo.underruns, 0u);
    EXPECT_EQ(fifo.overruns, 0u);
    EXPECT_EQ(sim::wdk::DebugOutput().find("Error_ErrorOccur"), std::string::npos);
    EXPECT_EQ(Stop(), STATUS_SUCCESS);
    EXPECT_EQ(client->done, client->written);
}

INSTANTIATE_TEST_SUITE_P(Devices, UsbStreamClassTwoDriftTest, ::testing::Values(1000, -1000),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return std::string(info.param > 0 ? "High48kFast" : "High48kSlow");
                         });

}  // namespace
