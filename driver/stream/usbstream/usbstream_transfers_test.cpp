// usbstream_transfers_test.cpp - the class 1.0 render stream on the simulated bus: packet lengths
// from the rate accumulator, explicit start frames, what reaches the endpoint, the requests of
// Open and Close, the states, the transfer failures, cancel and unplug.
#include <sim/wdk/debug.h>
#include <sim/wdk/faults.h>
#include <sim/wdk/lookaside.h>
#include <sim/wdk/pool.h>

#include <string>

#include "usbstream_test_support.h"

namespace {

using namespace usbstream_test;

// The frames of each packet that reached the endpoint.
std::vector<ULONG> PacketFrames(const usb::IsochRecord& record, ULONG blockAlign) {
    std::vector<ULONG> frames;
    for (const usb::IsochPacket& packet : record.packets) {
        frames.push_back(packet.length / blockAlign);
    }
    return frames;
}

// Every byte of the record is the client's signal, in order, from the first byte on.
::testing::AssertionResult IsTheSignal(const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != SignalByte(i)) {
            return ::testing::AssertionFailure()
                   << "byte " << i << " of " << bytes.size() << " is not the client's";
        }
    }
    return ::testing::AssertionSuccess();
}

class UsbStreamTransferTest : public UsbStreamFixture {};

struct GeometryCase {
    const char* name;
    bool highSpeed;
    AltSetting alt;
    ULONG packetsPerMs;
};

class UsbStreamGeometryTest : public UsbStreamFixture,
                              public ::testing::WithParamInterface<GeometryCase> {};

// Packet k carries floor((k + 1) R / s) - floor(k R / s) frames: the accumulator's exact pace.
TEST_P(UsbStreamGeometryTest, PacketLengthsFollowTheRateAccumulator) {
    const GeometryCase& c = GetParam();
    StartStream({c.alt}, c.highSpeed);
    TestClient* client = NewClient(FormatOf(c.alt));
    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->GetPacketsPerMsOpen(), c.packetsPerMs);
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    Advance(1100);
    ASSERT_EQ(StopStream(), STATUS_SUCCESS);

    const ULONG blockAlign = client->record.Format.Format.nBlockAlign;
    std::vector<ULONG> frames = PacketFrames(Endpoint(), blockAlign);
    const uint64_t perSecond = uint64_t(c.packetsPerMs) * 1000;
    ASSERT_GE(frames.size(), perSecond);
    uint64_t total = 0;
    for (uint64_t k = 0; k < perSecond; ++k) {
        const uint64_t expected = (k + 1) * c.alt.rate / perSecond - k * c.alt.rate / perSecond;
        ASSERT_EQ(frames[k], expected) << "packet " << k;
        total += frames[k];
    }
    EXPECT_EQ(total, c.alt.rate);  // one second of packets carries one second of frames
    EXPECT_EQ(Endpoint().failedPackets, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, UsbStreamGeometryTest,
    ::testing::Values(GeometryCase{"FullSpeed44k1", false, {2, 2, 44100}, 1},
                      GeometryCase{"FullSpeed48k", false, {2, 2, 48000}, 1},
                      GeometryCase{"FullSpeed96k24bit", false, {2, 3, 96000}, 1},
                      GeometryCase{"HighSpeed44k1Interval1", true, {2, 2, 44100, 0, 1}, 8},
                      GeometryCase{"HighSpeed44k1Interval4", true, {2, 2, 44100, 0, 4}, 1},
                      GeometryCase{"HighSpeed48kInterval2", true, {8, 3, 48000, 0, 2}, 4}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

TEST_F(UsbStreamTransferTest, At44k1FullSpeedNinePacketsOf44AndOneOf45) {
    StartStream({{2, 2, 44100}}, false);
    TestClient* client = NewClient(FormatOf({2, 2, 44100}));
    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    Advance(100);
    ASSERT_EQ(StopStream(), STATUS_SUCCESS);
    std::vector<ULONG> frames = PacketFrames(Endpoint(), 4);
    ASSERT_GE(frames.size(), 40u);
    for (size_t k = 0; k < 40; ++k) {
        EXPECT_EQ(frames[k], k % 10 == 9 ? 45u : 44u) << "packet " << k;
    }
}

TEST_F(UsbStreamTransferTest, At44k1HighSpeedEveryPacketCarriesFiveOrSixFrames) {
    StartStream({{2, 2, 44100, 0, 1}}, true);
    TestClient* client = NewClient(FormatOf({2, 2, 44100}));
    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    Advance(50);
    ASSERT_EQ(StopStream(), STATUS_SUCCESS);
    usb::IsochRecord record = Endpoint();
    ASSERT_GE(record.packets.size(), 80u);
    ULONG millisecond = 0;
    for (size_t k = 0; k < 80; ++k) {
        ULONG frames = record.packets[k].length / 4;
        EXPECT_TRUE(frames == 5 || frames == 6) << "packet " << k;
        millisecond += frames;
        if (k % 8 == 7) {
            EXPECT_TRUE(millisecond == 44 || millisecond == 45) << "ms " << k / 8;
            millisecond = 0;
        }
    }
}

}  // namespace
