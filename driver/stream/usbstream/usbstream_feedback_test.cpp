// usbstream_feedback_test.cpp - the render stream's feedback endpoint: the values a device reports
// turned into the rate (table corrections, the 1000 Hz window, packets without a value), failed
// feedback handed to the thread, and an asynchronous device whose clock runs off nominal for ten
// minutes without its FIFO running over or dry.
#include <sim/wdk/debug.h>
#include <sim/wdk/usb_device_clock.h>

#include <cmath>
#include <string>

#include "usbstream_test_support.h"

namespace {

using namespace usbstream_test;

constexpr LONG kXactError = LONG(0xC0000011);  // USBD_STATUS_XACT_ERROR
#if defined(__SANITIZE_THREAD__)
constexpr int kDriftSeconds = 60;  // the thread checker looks for races, not for minutes
#else
constexpr int kDriftSeconds = 600;
#endif

size_t Recoveries() {
    const std::string text = sim::wdk::DebugOutput();
    size_t count = 0;
    const std::string line = "Error_ErrorOccur, m_StreamState = 2\n";
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++count;
    }
    return count;
}

std::vector<usb::ScriptedPacket> Values(std::vector<uint32_t> raw, bool highSpeed) {
    std::vector<usb::ScriptedPacket> packets;
    for (uint32_t value : raw) {
        packets.push_back(usb::PacketFeedback(value, highSpeed));
    }
    return packets;
}

// 10.14 of a rate in Hz at 1000 packets a second (rounded up: the stream's rate is truncated).
uint32_t TenFourteen(double hz) {
    return uint32_t(std::ceil(hz / 1000.0 * 16384.0));
}

class UsbStreamFeedbackTest : public UsbStreamFixture {
  protected:
    TestClient* Open(const AltSetting& alt, bool highSpeed) {
        StartStream({alt}, highSpeed);
        TestClient* client = NewClient(FormatOf(alt), 10, 4);
        EXPECT_EQ(OpenFor(client), STATUS_SUCCESS);
        sim::wdk::ClearDebugOutput();
        return client;
    }
    // The same over a fixture's device, whose streaming interface 1 holds the format `alt`
    // describes at alternate setting 1.
    TestClient* OpenOnFixture(const char* file, const AltSetting& alt) {
        usb_descriptors::DumpError error;
        auto dump =
            usb_descriptors::LoadDumpFile(std::string(SV_USB_FIXTURES) + "/" + file, &error);
        EXPECT_TRUE(dump) << error.message;
        if (!dump) {
            return nullptr;
        }
        StartStreamOn(usb_descriptors::ToDeviceModel(*dump), {alt});
        TestClient* client = NewClient(FormatOf(alt), 10, 4);
        EXPECT_EQ(OpenFor(client), STATUS_SUCCESS);
        sim::wdk::ClearDebugOutput();
        return client;
    }
};

// One row per set of reported values: the rate the stream takes from one transfer of them.
struct FeedbackCase {
    const char* name;
    bool highSpeed;
    AltSetting alt;
    std::vector<usb::ScriptedPacket> packets;  // the first feedback transfer's ten packets
    ULONG rate;                                // R after it
};

class UsbStreamFeedbackTableTest : public UsbStreamFeedbackTest,
                                   public ::testing::WithParamInterface<FeedbackCase> {};

TEST_P(UsbStreamFeedbackTableTest, TheRateFollowsTheValues) {
    const FeedbackCase& c = GetParam();
    Open(c.alt, c.highSpeed);
    usb::ScriptInPackets(m_pdo, kFeedbackEndpoint, c.packets);
    // Packets outside the script are empty: they leave the rate as it is.
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    Advance(12);  // the first feedback transfer is back, the next not yet
    EXPECT_EQ(m_stream->TEST_Rate(), c.rate);
    EXPECT_EQ(Recoveries(), 0u);
    EXPECT_EQ(StopStream(), STATUS_SUCCESS);
}

std::vector<usb::ScriptedPacket> NineOf44101AndOneOf46000() {
    std::vector<uint32_t> raw(10, TenFourteen(44101.0));
    raw[3] = TenFourteen(46000.0);
    return Values(raw, false);
}

std::vector<usb::ScriptedPacket> WithoutValues() {
    // Short, empty and failed packets, and a full packet of garbage beyond the window.
    std::vector<usb::ScriptedPacket> packets = {usb::PacketShort(2), usb::PacketEmpty(),
                                                usb::PacketFailed(kXactError),
                                                usb::PacketBytes({0xFF, 0xFF, 0xFF, 0xFF})};
    for (int i = 0; i < 6; ++i) {
        packets.push_back(usb::PacketShort(1));
    }
    return packets;
}

const AltSetting kFb44k1 = {2, 2, 44100, 0, 1, 3};
const AltSetting kFb48k = {2, 2, 48000, 0, 1, 3};
// A dumped class 1.0 headset made asynchronous, with a feedback endpoint and both rates.
constexpr const char* kFeedbackHeadset = "uac1_stereo_headset-derived.txt";
const AltSetting kFbHigh44k1 = {2, 2, 44100, 0, 1, 4};

INSTANTIATE_TEST_SUITE_P(
    Values, UsbStreamFeedbackTableTest,
    ::testing::Values(
        // 0x0B0640 x 4 = 0x2C1900 is corrected to 0x2C199A: 44100 Hz exactly.
        FeedbackCase{"TableCorrection44k1", false, kFb44k1,
                     Values(std::vector<uint32_t>(10, 0x0B0640), false), 44100},
        FeedbackCase{"OneValueOutsideTheWindow", false, kFb44k1, NineOf44101AndOneOf46000(), 44101},
        FeedbackCase{"SlowDevice48k", false, kFb48k,
                     Values(std::vector<uint32_t>(10, TenFourteen(47990.0)), false), 47990},
        // High speed: 16.16 samples a microframe, 0x58380 corrected to 0x58334.
        FeedbackCase{"HighSpeedFourByteValues", true, kFbHigh44k1,
                     Values(std::vector<uint32_t>(10, 0x58380), true), 44100},
        FeedbackCase{"PacketsWithoutAValue", false, kFb44k1, WithoutValues(), 44100}),
    [](const ::testing::TestParamInfo<FeedbackCase>& info) { return info.param.name; });

// A failed feedback transfer is a failed transfer: one recovery, and streaming goes on.
TEST_F(UsbStreamFeedbackTest, AFailedFeedbackTransferRecoversOnce) {
    Open(kFb48k, false);
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    Advance(30);
    usb::ScriptUrbStatus(m_pdo, kFeedbackEndpoint, kXactError);
    EXPECT_TRUE(AdvanceUntil([] {
        return sim::wdk::DebugOutput().find("Error_ErrorOccur ntStatus = ") != std::string::npos;
    }));
    Advance(500);
    EXPECT_EQ(Recoveries(), 1u);
    EXPECT_EQ(m_stream->TEST_Rate(), 48000u);
    EXPECT_EQ(StopStream(), STATUS_SUCCESS);
}

// A device 999 Hz fast at 44.1 kHz (reporting that rate): every packet has room for the frames
// that rate needs, none is longer than the endpoint takes, and the FIFO never runs dry or over.
TEST_F(UsbStreamFeedbackTest, ADevice999HzFastIsServedInFull) {
    TestClient* client = Open(kFb44k1, false);
    usb::SetDeviceClock(m_pdo, kStreamInterface, {44100, 22653});  // 45098.997 Hz
    usb::SetOutFifo(m_pdo, kDataEndpoint, {882, 4, 0});
    usb::ScriptInPackets(m_pdo, kFeedbackEndpoint,
                         Values(std::vector<uint32_t>(4000, TenFourteen(45099.0)), false));
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    Advance(3000);
    const usb::FifoState fifo = usb::OutFifo(m_pdo, kDataEndpoint);
    EXPECT_EQ(fifo.underruns, 0u);
    EXPECT_EQ(fifo.overruns, 0u);
    EXPECT_NEAR(double(m_stream->TEST_Rate()), 45099.0, 1.0);
    for (const usb::IsochPacket& packet : Endpoint().packets) {
        ASSERT_LE(packet.length, 46u * 4u);
    }
    EXPECT_EQ(Recoveries(), 0u);
    EXPECT_EQ(StopStream(), STATUS_SUCCESS);
    EXPECT_EQ(client->done, client->written);
}

// One row per device: its speed, its rate and how far its clock runs off.
struct DriftCase {
    const char* name;
    bool highSpeed;
    AltSetting alt;
    int32_t ppm;
    const char* fixture = nullptr;  // a dumped device's model in place of the built one
};

class UsbStreamDriftTest : public UsbStreamFeedbackTest,
                           public ::testing::WithParamInterface<DriftCase> {};

// Ten simulated minutes: R within 1 Hz of the device once its FIFO has settled, the FIFO never
// under- or overrun, no recovery.
TEST_P(UsbStreamDriftTest, TheStreamFollowsTheDeviceClock) {
    const DriftCase& c = GetParam();
    if (c.fixture != nullptr) {
        ASSERT_NE(OpenOnFixture(c.fixture, c.alt), nullptr);
    } else {
        Open(c.alt, c.highSpeed);
    }
    const uint32_t blockAlign = c.alt.channels * c.alt.subframeBytes;
    const uint32_t depth = c.alt.rate / 50;  // 20 ms
    usb::SetDeviceClock(m_pdo, kStreamInterface, {c.alt.rate, c.ppm});
    usb::SetOutFifo(m_pdo, kDataEndpoint, {depth, blockAlign, kFeedbackEndpoint});
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    // The device restores its FIFO's level with a one-second time constant, and the rate it
    // reports carries that correction: R settles on the device's clock within a few seconds.
    Advance(6000);
    const double device = double(c.alt.rate) * (1.0 + double(c.ppm) / 1e6);
    ASSERT_NO_FATAL_FAILURE(
        FollowDeviceClock(m_pdo, kDriftSeconds, device, [this] { return m_stream->TEST_Rate(); }));
    const usb::FifoState fifo = usb::OutFifo(m_pdo, kDataEndpoint);
    EXPECT_TRUE(fifo.playing);
    EXPECT_EQ(fifo.underruns, 0u);
    EXPECT_EQ(fifo.overruns, 0u);
    EXPECT_EQ(Recoveries(), 0u);
    EXPECT_EQ(StopStream(), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, UsbStreamDriftTest,
    ::testing::Values(DriftCase{"Full44k1Fast", false, kFb44k1, 1000},
                      DriftCase{"Full44k1Slow", false, kFb44k1, -1000},
                      DriftCase{"Full48kFast", false, kFb48k, 1000},
                      DriftCase{"Full48kSlow", false, kFb48k, -1000},
                      DriftCase{"High48kFast", true, {2, 2, 48000, 0, 1, 4}, 1000},
                      DriftCase{"High48kSlow", true, {2, 2, 48000, 0, 1, 4}, -1000},
                      // The derived headset: 200-byte packets, a 3-byte feedback endpoint.
                      DriftCase{"Headset44k1Fast", false, kFb44k1, 1000, kFeedbackHeadset},
                      DriftCase{"Headset48kSlow", false, kFb48k, -1000, kFeedbackHeadset}),
    [](const ::testing::TestParamInfo<DriftCase>& info) { return info.param.name; });

}  // namespace

namespace {

// Stop, Close and the last Release while data and feedback completions run on the DPC thread:
// every context is home before it is freed, and nothing is left behind.
TEST_F(UsbStreamFeedbackTest, StopCloseAndReleaseRaceTheCompletions) {
    StartStream({kFb48k}, false);
    usb::SetOutFifo(m_pdo, kDataEndpoint, {960, 4, kFeedbackEndpoint});
    // The clock moves on another thread while the stream stops, closes and goes.
    std::atomic<bool> finished{false};
    std::thread clock([&] {
        while (!finished) {
            sim::wdk::AdvanceTimeMs(1);
            sim::wdk::DrainDpcs();
            std::this_thread::yield();
        }
    });
    TestClient* client = NewClient(FormatOf(kFb48k), 1, 8);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
        ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
        for (int i = 0; i < round % 5; ++i) {
            std::this_thread::yield();
        }
        EXPECT_EQ(m_stream->Stop(), STATUS_SUCCESS);
        EXPECT_EQ(m_stream->Close(), STATUS_SUCCESS);
    }
    // Open and running, released with its transfers in flight.
    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    ExUnregisterCallback(client->registration);
    client->registration = nullptr;
    static_cast<PSTREAMENGINE>(m_stream)->Release();
    m_stream = nullptr;
    finished = true;
    clock.join();
}

}  // namespace
