// driverimage_asio_test.cpp - the private ASIO interface of a started device, spoken by a 64-bit
// and a 32-bit client process byte by byte: the records, shared buffers in the owner's process,
// streaming through the rings, Stop, Dispose and Close, an owner that exits without Stop, power
// changes while streaming, and bad input.
#include <sim/wdk/clock.h>
#include <sim/wdk/faults.h>
#include <sim/wdk/mdl.h>
#include <sim/wdk/pool.h>
#include <sim/wdk/process.h>
#include <sim/wdk/usb.h>
#include <sim/wdk/usb_isoch.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "asio_test_client.h"
#include "driverimage_test_support.h"
#include "lsusb_dump.h"
#include "usb_device_model.h"

namespace {

namespace usb = sim::wdk::usb;
namespace process = sim::wdk::process;
using asio_test::Client;
using asio_test::U32At;
using asio_test::U32s;

constexpr uint8_t kRenderEndpoint = 0x01;
constexpr uint8_t kCaptureEndpoint = 0x81;
constexpr uint32_t kDataBytes48k16Stereo = 7680;  // 40 ms of 48 kHz 16-bit stereo

static_assert(asio_test::kHeaderBytes == 40 && asio_test::kChannelInfoBytes == 52 &&
                  asio_test::kLatencyOptionsBytes == 40,
              "the client's record sizes");

// The ASIO-capable class 1.0 device: anker-dongle (44.1 and 48 kHz on both streams) whose string
// 0x50 names the ASIO chip.
class AsioImageTest : public driver_image_test::DeviceStartTest,
                      public ::testing::WithParamInterface<process::Width> {
  protected:
    void SetUp() override {
        DeviceStartTest::SetUp();
        usb_descriptors::DumpError error;
        auto dump = usb_descriptors::LoadDumpFile(
            std::string(SV_USB_FIXTURES) + "/anker-dongle.txt", &error);
        ASSERT_TRUE(dump) << error.message;
        m_prepare = [](usb::AudioFunction& f) { f.SetString(0x50, u"QVJ729 USB Audio"); };
        ASSERT_EQ(Start(usb_descriptors::ToDeviceModel(*dump)), STATUS_SUCCESS);
        // The device's capture: a byte ramp, packet by packet.
        usb::SetIsochSource(m_pdo, kCaptureEndpoint, [this](const usb::IsochSlot& slot) {
            std::vector<uint8_t> packet(std::min<uint32_t>(slot.room, 192));
            for (auto& b : packet) {
                b = uint8_t(m_ramp++);
            }
            return packet;
        });
    }
    void TearDown() override {
        m_client.reset();
        DeviceStartTest::TearDown();
        EXPECT_EQ(process::LiveUserMappings(), 0u);
    }
    Client& NewClient() {
        m_client = std::make_unique<Client>(m_pdo, GetParam());
        EXPECT_EQ(m_client->OpenStatus(), STATUS_SUCCESS);
        return *m_client;
    }
    void Pass(int ms) {
        for (int i = 0; i < ms; ++i) {
            sim::wdk::AdvanceTimeMs(1);
        }
    }
    std::unique_ptr<Client> m_client;
    std::atomic<uint32_t> m_ramp{0};
};

INSTANTIATE_TEST_SUITE_P(Widths, AsioImageTest,
                         ::testing::Values(process::Width::Bits64, process::Width::Bits32),
                         [](const auto& info) {
                             return info.param == process::Width::Bits64 ? "Bits64" : "Bits32";
                         });

TEST_P(AsioImageTest, EveryRecordReadsBackByteForByte) {
    Client& c = NewClient();
    auto channels = c.Control(IOCTL_ASIOPRIV_GET_CHANNELS, {}, 16);
    ASSERT_EQ(channels.status, STATUS_SUCCESS);
    EXPECT_EQ(channels.bytes, U32s({2, 2, 2, 0}));  // two ASIO streams, 2 out, 2 in

    auto sizes = c.Control(IOCTL_ASIOPRIV_GET_BUFFER_SIZE, {}, 16);
    ASSERT_EQ(sizes.status, STATUS_SUCCESS);
    EXPECT_EQ(sizes.bytes, U32s({192, 2400, 960, 1}));

    auto options = c.Control(IOCTL_ASIOPRIV_GET_LATENCY_OPTIONS, {}, 40);
    ASSERT_EQ(options.status, STATUS_SUCCESS);
    EXPECT_EQ(options.bytes, U32s({4, 8, 4, 6, 8, 10, 20, 30, 40, 50}));
    auto query = c.Control(IOCTL_ASIOPRIV_GET_LATENCY_OPTIONS, {}, 0);
    EXPECT_EQ(query.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(query.information, 40u);

    auto typesQuery = c.Control(IOCTL_ASIOPRIV_GET_SAMPLE_TYPES, {}, 0);
    EXPECT_EQ(typesQuery.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(typesQuery.information, 16u);
    auto types = c.Control(IOCTL_ASIOPRIV_GET_SAMPLE_TYPES, {}, 16);
    ASSERT_EQ(types.status, STATUS_SUCCESS);
    EXPECT_EQ(types.bytes, U32s({16, 2, 16, 17}));
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_GET_SAMPLE_TYPES, {}, 12).status, STATUS_BUFFER_TOO_SMALL);

    // Latencies at 44.1 kHz with index 0.
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_SET_SAMPLE_RATE, U32s({44100}), 0).status, STATUS_SUCCESS);
    auto latencies = c.Control(IOCTL_ASIOPRIV_SET_LATENCY, U32s({0}), 8);
    ASSERT_EQ(latencies.status, STATUS_SUCCESS);
    EXPECT_EQ(latencies.bytes, U32s({176, 352}));
    auto rate = c.Control(IOCTL_ASIOPRIV_GET_SAMPLE_RATE, {}, 4);
    EXPECT_EQ(rate.bytes, U32s({44100}));

    std::vector<uint8_t> info = U32s({1, 0, 0xEE, 0xEE, 0xEE});
    info.resize(asio_test::kChannelInfoBytes, 0xEE);
    auto channel = c.Control(IOCTL_ASIOPRIV_GET_CHANNEL_INFO, info, 52);
    ASSERT_EQ(channel.status, STATUS_SUCCESS);
    ASSERT_EQ(channel.bytes.size(), 52u);
    EXPECT_EQ(U32At(channel.bytes, 8), 0u);    // no owner yet
    EXPECT_EQ(U32At(channel.bytes, 12), 0u);   // group
    EXPECT_EQ(U32At(channel.bytes, 16), 16u);  // the default type
    std::string name(reinterpret_cast<const char*>(channel.bytes.data() + 20));
    EXPECT_NE(name.find("_01 ch"), std::string::npos) << name;
    EXPECT_LT(name.size(), 32u);

    auto driverName = c.Control(IOCTL_ASIOPRIV_GET_DRIVER_NAME, {}, 0);
    EXPECT_EQ(driverName.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_GT(driverName.information, 1u);
    auto inUse = c.Control(IOCTL_ASIOPRIV_IS_IN_USE, {}, 4);
    EXPECT_EQ(inUse.bytes, U32s({0}));
    EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
}

TEST_P(AsioImageTest, BadInputIsRefusedAndWritesNothing) {
    Client& c = NewClient();
    struct Row {
        const char* name;
        ULONG code;
        std::vector<uint8_t> input;
        ULONG output;
        NTSTATUS status;
    };
    const Row rows[] = {
        {"latency index 8", IOCTL_ASIOPRIV_SET_LATENCY, U32s({8}), 0, STATUS_INVALID_PARAMETER},
        {"sample type 99", IOCTL_ASIOPRIV_SET_SAMPLE_TYPE, U32s({99}), 0, STATUS_INVALID_PARAMETER},
        {"DSD type in PCM", IOCTL_ASIOPRIV_SET_SAMPLE_TYPE, U32s({33}), 0,
         STATUS_INVALID_PARAMETER},
        {"io format 2", IOCTL_ASIOPRIV_SET_IO_FORMAT, U32s({2}), 0, STATUS_UNSUCCESSFUL},
        {"DSD rate in PCM", IOCTL_ASIOPRIV_SET_SAMPLE_RATE, U32s({2822400}), 0,
         STATUS_INVALID_PARAMETER},
        {"a rate no stream has", IOCTL_ASIOPRIV_CAN_SAMPLE_RATE, U32s({22050}), 0,
         STATUS_UNSUCCESSFUL},
        {"channels out 20", IOCTL_ASIOPRIV_GET_CHANNELS, {}, 20, STATUS_INVALID_PARAMETER},
        {"n = 0x20000000 in 12 bytes", IOCTL_ASIOPRIV_CREATE_BUFFERS, U32s({0, 0x20000000, 480}),
         c.Is32() ? 8u : 16u, STATUS_INVALID_PARAMETER},
        {"n = 0x1FFFFFFF in 12 bytes", IOCTL_ASIOPRIV_CREATE_BUFFERS, U32s({0, 0x1FFFFFFF, 480}),
         c.Is32() ? 8u : 16u, STATUS_INVALID_PARAMETER},
        {"addresses for one stream", IOCTL_ASIOPRIV_CREATE_BUFFERS, U32s({0, 1, 480, 0, 0}),
         c.Is32() ? 4u : 8u, STATUS_INVALID_PARAMETER},
        {"start without buffers", IOCTL_ASIOPRIV_START, c.HandleBytes(c.NewEvent()), 0,
         STATUS_INVALID_PARAMETER},
        {"dispose without buffers",
         IOCTL_ASIOPRIV_DISPOSE_BUFFERS,
         {},
         0,
         STATUS_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto reply = c.Control(row.code, row.input, row.output);
        EXPECT_EQ(reply.status, row.status);
        EXPECT_EQ(reply.information, 0u);
    }
    // Channel -1 and an uncovered channel: only the group is written.
    for (uint32_t channel : {0xFFFFFFFFu, 2u}) {
        std::vector<uint8_t> info = U32s({channel, 1, 0xEE, 0xEE, 0xEE});
        info.resize(52, 0xEE);
        EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_GET_CHANNEL_INFO, info, 52).status,
                  STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(process::Mappings(c.Process()), 0u);
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_IS_IN_USE, {}, 4).bytes, U32s({0}));
    // A second reset event needs the first cleared.
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_SET_RESET_EVENT, c.HandleBytes(c.NewEvent()), 0).status,
              STATUS_SUCCESS);
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_SET_RESET_EVENT, c.HandleBytes(c.NewEvent()), 0).status,
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_CLEAR_RESET_EVENT, {}, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
}

// Render channels only: the capture slot stays inactive (mapped and returned, no client), and the
// render ring carries the marker.
TEST_P(AsioImageTest, BuffersStreamThroughTheRingsAndLeaveNothingBehind) {
    Client& c = NewClient();
    std::vector<uint64_t> addresses;
    ASSERT_EQ(c.CreateBuffers(480, {{0, 0}, {0, 1}}, 2, &addresses), STATUS_SUCCESS);
    ASSERT_EQ(addresses.size(), 2u);
    uint64_t capture = 0, render = 0;
    for (uint64_t a : addresses) {
        if (c.Is32()) {
            EXPECT_LT(a, 1ull << 32);
        }
        EXPECT_EQ(a % PAGE_SIZE, 0u);
        (c.Header(a, 4) ? capture : render) = a;
        EXPECT_EQ(c.Header(a, 8), 2u);   // channels
        EXPECT_EQ(c.Header(a, 12), 0u);  // first channel
        EXPECT_EQ(c.Header(a, 16), kDataBytes48k16Stereo);
    }
    ASSERT_NE(capture, 0u);
    ASSERT_NE(render, 0u);
    EXPECT_EQ(c.Header(render, 0), 1u);  // active
    EXPECT_EQ(c.Header(capture, 0), 0u);
    EXPECT_EQ(c.Header(render, 32), 1u);  // the marker: no active capture stream
    EXPECT_EQ(c.Header(capture, 32), 0u);
    // Whole pages that hold nothing but the zeroed buffer.
    EXPECT_EQ(c.Read(capture, PAGE_SIZE * 2), [&] {
        std::vector<uint8_t> expected(PAGE_SIZE * 2, 0);
        auto header = c.Read(capture, 40);
        std::copy(header.begin(), header.end(), expected.begin());
        return expected;
    }());
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_IS_IN_USE, {}, 4).bytes, U32s({1}));

    std::vector<uint8_t> ring(kDataBytes48k16Stereo);
    for (size_t i = 0; i < ring.size(); ++i) {
        ring[i] = uint8_t(i * 7 + i / 256);
    }
    ASSERT_TRUE(c.Write(render + 40, ring));
    HANDLE event = c.NewEvent();
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_START, c.HandleBytes(event), 0).status, STATUS_SUCCESS);
    // B = 480 at 48 kHz: 2 ms per transfer, n = 5, 4 in flight: 1536 latency bytes.
    EXPECT_EQ(c.Header(render, 28), 4u * 384u);
    EXPECT_EQ(c.Header(render, 24), 0u);
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_START, c.HandleBytes(c.NewEvent()), 0).status,
              STATUS_INVALID_PARAMETER);  // started already
    Pass(200);
    // The render ring reached the device bit-exact, from the start position on.
    auto out = usb::Isoch(m_pdo, kRenderEndpoint).bytes;
    ASSERT_GE(out.size(), 100u * 192u);
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], ring[i % ring.size()]) << "byte " << i;
    }
    // The ring position runs ahead of the device by the transfers in flight, modulo D.
    uint32_t position = c.Header(render, 20);
    EXPECT_EQ(position % 384u, 0u);
    EXPECT_LT(position, kDataBytes48k16Stereo);
    // One buffer switch per completed marker transfer.
    uint32_t transfers = c.Header(render, 36);
    EXPECT_GT(transfers, 50u);
    EXPECT_EQ(process::Signals(c.Process(), event), transfers);

    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_STOP, {}, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(c.Read(render + 40, 64), std::vector<uint8_t>(64, 0));  // silence after Stop
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_STOP, {}, 0).status, STATUS_INVALID_PARAMETER);
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_DISPOSE_BUFFERS, {}, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(process::Mappings(c.Process()), 0u);
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_IS_IN_USE, {}, 4).bytes, U32s({0}));
    EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
}

TEST_P(AsioImageTest, AnOwnerThatExitsMidStreamStopsItsStreamsAndUnmapsInItsOwnProcess) {
    Client& c = NewClient();
    std::vector<uint64_t> addresses;
    ASSERT_EQ(c.CreateBuffers(96, {{0, 0}}, 2, &addresses), STATUS_SUCCESS);
    uint64_t render = c.Header(addresses[0], 4) == 0 ? addresses[0] : addresses[1];
    std::vector<uint8_t> ring(kDataBytes48k16Stereo);
    for (size_t i = 0; i < ring.size(); ++i) {
        ring[i] = uint8_t(i * 13 + 1);
    }
    ASSERT_TRUE(c.Write(render + 40, ring));
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_START, c.HandleBytes(c.NewEvent()), 0).status,
              STATUS_SUCCESS);
    // B = 96 (P = 2): 1 ms per transfer, 2 in flight, the ring starting one transfer before its
    // end.
    EXPECT_EQ(c.Header(render, 24), kDataBytes48k16Stereo - 192);
    EXPECT_EQ(c.Header(render, 28), 384u);
    Pass(50);
    // Scribbling over the headers changes nothing the driver does, and the header comes back.
    for (uint64_t a : addresses) {
        ASSERT_TRUE(c.Write(a, std::vector<uint8_t>(40, 0xFF)));
    }
    Pass(50);
    auto out = usb::Isoch(m_pdo, kRenderEndpoint).bytes;
    ASSERT_GE(out.size(), 90u * 192u);
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], ring[(kDataBytes48k16Stereo - 192 + i) % ring.size()]) << "byte " << i;
    }
    EXPECT_EQ(c.Header(render, 8), 2u);
    EXPECT_EQ(c.Header(render, 16), kDataBytes48k16Stereo);
    // The process ends without Stop, Dispose or Close.
    c.Exit();
    m_client.reset();
    EXPECT_EQ(process::LiveUserMappings(), 0u);
    Pass(20);
    EXPECT_EQ(usb::PendingIsochTransfers(m_pdo), 0u);
    // The interface is free again for another process.
    Client& next = NewClient();
    EXPECT_EQ(next.Control(IOCTL_ASIOPRIV_IS_IN_USE, {}, 4).bytes, U32s({0}));
    std::vector<uint64_t> again;
    EXPECT_EQ(next.CreateBuffers(480, {{0, 1}}, 2, &again), STATUS_SUCCESS);
    EXPECT_EQ(next.CloseFile(), STATUS_SUCCESS);  // Close disposes
    EXPECT_EQ(process::Mappings(next.Process()), 0u);
}

TEST_P(AsioImageTest, ChangesSignalEveryHandlesResetEventOncePerChange) {
    Client& c = NewClient();
    Client other(m_pdo, GetParam());
    ASSERT_EQ(other.OpenStatus(), STATUS_SUCCESS);
    HANDLE mine = c.NewEvent();
    HANDLE theirs = other.NewEvent();
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_SET_RESET_EVENT, c.HandleBytes(mine), 0).status,
              STATUS_SUCCESS);
    ASSERT_EQ(other.Control(IOCTL_ASIOPRIV_SET_RESET_EVENT, other.HandleBytes(theirs), 0).status,
              STATUS_SUCCESS);
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_SET_SAMPLE_TYPE, U32s({17}), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(other.Control(IOCTL_ASIOPRIV_SET_LATENCY, U32s({2}), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(process::Signals(c.Process(), mine), 2u);
    EXPECT_EQ(process::Signals(other.Process(), theirs), 2u);
    // A rate change without buffers signals nobody; with buffers it signals every handle.
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_SET_SAMPLE_RATE, U32s({44100}), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(process::Signals(c.Process(), mine), 2u);
    std::vector<uint64_t> addresses;
    ASSERT_EQ(c.CreateBuffers(441, {{0, 0}}, 2, &addresses), STATUS_SUCCESS);
    EXPECT_EQ(c.Header(addresses[0], 16), 44100u * 6 * 40 / 1000);  // 24-bit stereo, 40 ms
    // Another handle cannot take the buffers.
    std::vector<uint64_t> none;
    EXPECT_EQ(other.CreateBuffers(441, {{0, 0}}, 2, &none), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_SET_SAMPLE_RATE, U32s({48000}), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(process::Signals(c.Process(), mine), 3u);
    EXPECT_EQ(process::Signals(other.Process(), theirs), 3u);
    EXPECT_EQ(other.CloseFile(), STATUS_SUCCESS);
    EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
}

TEST_P(AsioImageTest, PowerPausesAndResumesAndAHeldStopCompletesAtD0) {
    Client& c = NewClient();
    std::vector<uint64_t> addresses;
    ASSERT_EQ(c.CreateBuffers(480, {{0, 0}}, 2, &addresses), STATUS_SUCCESS);
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_START, c.HandleBytes(c.NewEvent()), 0).status,
              STATUS_SUCCESS);
    Pass(30);
    ASSERT_EQ(sim::wdk::RunWhileClockMoves(
                  [&] { return sim::wdk::io::SendSetPower(m_pdo, PowerDeviceD3); }),
              STATUS_SUCCESS);
    Pass(10);
    size_t paused = usb::Isoch(m_pdo, kRenderEndpoint).bytes.size();
    Pass(30);
    EXPECT_EQ(usb::Isoch(m_pdo, kRenderEndpoint).bytes.size(), paused);  // nothing plays in D3
    {
        process::Request stop(c.Process(), c.File(), IOCTL_ASIOPRIV_STOP, {}, 0);
        process::WaitForPendingRequests(c.Process(), 1);
        EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_STOP, {}, 0).status, STATUS_INVALID_PARAMETER);
        ASSERT_EQ(sim::wdk::RunWhileClockMoves(
                      [&] { return sim::wdk::io::SendSetPower(m_pdo, PowerDeviceD0); }),
                  STATUS_SUCCESS);
        EXPECT_EQ(stop.Wait(), STATUS_SUCCESS);
    }
    Pass(30);
    // Stopped at D0 by the held Stop: nothing restarted.
    size_t stopped = usb::Isoch(m_pdo, kRenderEndpoint).bytes.size();
    Pass(30);
    EXPECT_EQ(usb::Isoch(m_pdo, kRenderEndpoint).bytes.size(), stopped);

    // Started again, paused, and the process exits: its held Stop is cancelled.
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_START, c.HandleBytes(c.NewEvent()), 0).status,
              STATUS_SUCCESS);
    Pass(20);
    EXPECT_GT(usb::Isoch(m_pdo, kRenderEndpoint).bytes.size(), stopped);  // resumed playing
    ASSERT_EQ(sim::wdk::RunWhileClockMoves(
                  [&] { return sim::wdk::io::SendSetPower(m_pdo, PowerDeviceD3); }),
              STATUS_SUCCESS);
    auto held = std::make_unique<process::Request>(c.Process(), c.File(), IOCTL_ASIOPRIV_STOP,
                                                   std::vector<uint8_t>{}, 0);
    process::WaitForPendingRequests(c.Process(), 1);
    c.Exit();
    EXPECT_EQ(held->Wait(), STATUS_CANCELLED);
    held.reset();
    m_client.reset();
    ASSERT_EQ(sim::wdk::RunWhileClockMoves(
                  [&] { return sim::wdk::io::SendSetPower(m_pdo, PowerDeviceD0); }),
              STATUS_SUCCESS);
    size_t after = usb::Isoch(m_pdo, kRenderEndpoint).bytes.size();
    Pass(30);
    EXPECT_EQ(usb::Isoch(m_pdo, kRenderEndpoint).bytes.size(), after);  // no owner: no restart
}

// Over one virtual second at each buffer size: the render ring reaches the device bit-exact from
// its start position, and every completed marker transfer is one buffer switch.
TEST_P(AsioImageTest, EachBufferSizeStreamsASecondBitExact) {
    Client& c = NewClient();
    struct Size {
        uint32_t frames, start, latency;
    };
    const Size sizes[] = {
        {96, kDataBytes48k16Stereo - 192, 384},  // P = 2: 1 ms, 2 in flight
        {480, 0, 4 * 384},                       // P = 10: 2 ms, 4 in flight
        {2400, 0, 4 * 960},                      // P = 50: 5 ms, 4 in flight
    };
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.frames);
        usb::ClearIsochRecord(m_pdo, kRenderEndpoint);
        std::vector<uint64_t> addresses;
        ASSERT_EQ(c.CreateBuffers(size.frames, {{0, 0}}, 2, &addresses), STATUS_SUCCESS);
        uint64_t render = c.Header(addresses[0], 4) == 0 ? addresses[0] : addresses[1];
        std::vector<uint8_t> ring(kDataBytes48k16Stereo);
        for (size_t i = 0; i < ring.size(); ++i) {
            ring[i] = uint8_t(i * 31 + size.frames);
        }
        ASSERT_TRUE(c.Write(render + 40, ring));
        HANDLE event = c.NewEvent();
        ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_START, c.HandleBytes(event), 0).status, STATUS_SUCCESS);
        EXPECT_EQ(c.Header(render, 24), size.start);
        EXPECT_EQ(c.Header(render, 28), size.latency);
        Pass(1000);
        auto out = usb::Isoch(m_pdo, kRenderEndpoint).bytes;
        ASSERT_GE(out.size(), 900u * 192u);
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out[i], ring[(size.start + i) % ring.size()]) << "byte " << i;
        }
        EXPECT_EQ(process::Signals(c.Process(), event), c.Header(render, 36));
        ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_STOP, {}, 0).status, STATUS_SUCCESS);
        ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_DISPOSE_BUFFERS, {}, 0).status, STATUS_SUCCESS);
        EXPECT_EQ(process::Mappings(c.Process()), 0u);
    }
    EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
}

// Dispose and Close while the streams run: they stop first, their buffers go only once the
// stream let the client go, and nothing streams afterwards.
TEST_P(AsioImageTest, DisposeOrCloseWithoutStopStopsTheStreamsFirst) {
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "dispose");
        Client& c = NewClient();
        std::vector<uint64_t> addresses;
        ASSERT_EQ(c.CreateBuffers(480, {{0, 0}}, 2, &addresses), STATUS_SUCCESS);
        ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_START, c.HandleBytes(c.NewEvent()), 0).status,
                  STATUS_SUCCESS);
        Pass(30);
        if (close) {
            EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
        } else {
            EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_DISPOSE_BUFFERS, {}, 0).status, STATUS_SUCCESS);
        }
        EXPECT_EQ(process::Mappings(c.Process()), 0u);
        Pass(20);
        EXPECT_EQ(usb::PendingIsochTransfers(m_pdo), 0u);
        size_t stopped = usb::Isoch(m_pdo, kRenderEndpoint).bytes.size();
        Pass(20);
        EXPECT_EQ(usb::Isoch(m_pdo, kRenderEndpoint).bytes.size(), stopped);
        if (!close) {
            // The handle may create and start again.
            ASSERT_EQ(c.CreateBuffers(480, {{0, 0}}, 2, &addresses), STATUS_SUCCESS);
            EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
        }
        m_client.reset();
    }
}

// Each allocation and the mapping of CreateBuffers, for the first and the second stream, and a
// 32-bit caller's mapping above 4 GB: the failure's status, nothing mapped or left, not in use.
TEST_P(AsioImageTest, CreateBuffersFailuresLeaveNothingBehind) {
    Client& c = NewClient();
    struct Row {
        const char* name;
        std::function<void()> arm;
        NTSTATUS status;
    };
    const ULONG bufferTag = MakePoolTag("USBd");
    const ULONG mdlTag = MakePoolTag("Mdl ");
    std::vector<Row> rows = {
        {"first buffer", [&] { sim::wdk::pool::FailTag(bufferTag, 1); },
         STATUS_INSUFFICIENT_RESOURCES},
        {"first MDL", [&] { sim::wdk::pool::FailTag(mdlTag, 1); }, STATUS_INSUFFICIENT_RESOURCES},
        {"first mapping",
         [] { sim::wdk::FailCall("MmMapLockedPagesSpecifyCache", STATUS_INSUFFICIENT_RESOURCES); },
         STATUS_INSUFFICIENT_RESOURCES},
        {"second mapping",
         [] {
             sim::wdk::FailCall("MmMapLockedPagesSpecifyCache", STATUS_INSUFFICIENT_RESOURCES, 2);
         },
         STATUS_INSUFFICIENT_RESOURCES},
    };
    if (c.Is32()) {
        rows.push_back({"32-bit addresses",
                        [&] { sim::wdk::pool::FailTag(POOL_TAG_ASIO_ADDRESSES, 1); },
                        STATUS_INSUFFICIENT_RESOURCES});
        rows.push_back({"a mapping above 4 GB",
                        [&] { process::PlaceMappingsAbove4Gb(c.Process(), true); },
                        STATUS_INSUFFICIENT_RESOURCES});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.arm();
        std::vector<uint64_t> addresses;
        EXPECT_EQ(c.CreateBuffers(480, {{0, 0}}, 2, &addresses), row.status);
        sim::wdk::pool::ClearFailures();
        sim::wdk::ClearCallFailures();
        process::PlaceMappingsAbove4Gb(c.Process(), false);
        EXPECT_EQ(process::Mappings(c.Process()), 0u);
        EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_IS_IN_USE, {}, 4).bytes, U32s({0}));
    }
    // The owner stays recorded until it disposes or closes; it can try again.
    std::vector<uint64_t> addresses;
    EXPECT_EQ(c.CreateBuffers(480, {{0, 0}}, 2, &addresses), STATUS_SUCCESS);
    EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
}

// Capture and render together at each buffer size: the capture slot carries the marker, both
// streams start on one frame, capture first, and over one second the device's capture ramp fills
// the capture ring without a gap while the render ring reaches the device from its start
// position. Start asks for the frame the last acquisition saw (1000) + 5; the streams' own floor
// of the current frame + 10 puts the first packets of both on frame 1010. Each captured audio
// frame carries its index since then (32 bits, little-endian).
TEST_P(AsioImageTest, CaptureFillsItsRingFromTheDeviceRampAndStartsWithRender) {
    constexpr ULONG kAcquiredFrame = 1000;
    constexpr ULONG kFirstPacketFrame = kAcquiredFrame + 10;
    constexpr uint32_t kFrameBytes = 4;
    constexpr uint32_t kFramesPerMs = 48;
    usb::SetIsochSource(m_pdo, kCaptureEndpoint, [](const usb::IsochSlot& slot) {
        std::vector<uint8_t> packet(std::min<uint32_t>(slot.room, kFramesPerMs * kFrameBytes));
        uint32_t first = uint32_t(slot.frame - kFirstPacketFrame) * kFramesPerMs;
        for (size_t i = 0; i < packet.size(); ++i) {
            packet[i] = uint8_t((first + i / kFrameBytes) >> (8 * (i % kFrameBytes)));
        }
        return packet;
    });
    Client& c = NewClient();
    struct Size {
        uint32_t frames, renderStart, renderLatency;
    };
    const Size sizes[] = {
        {96, kDataBytes48k16Stereo - 192, 384},
        {480, 0, 4 * 384},
        {2400, 0, 4 * 960},
    };
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.frames);
        usb::ClearIsochRecord(m_pdo, kCaptureEndpoint);
        usb::ClearIsochRecord(m_pdo, kRenderEndpoint);
        const size_t poolBlocks = sim::wdk::pool::LiveCount();
        const size_t kernelHandles = sim::wdk::OpenHandleCount();
        const size_t systemMappings = sim::wdk::mdl::LiveMappings();
        const int busReferences = usb::BusInterfaceReferences(m_pdo);
        std::vector<uint64_t> addresses;
        ASSERT_EQ(c.CreateBuffers(size.frames, {{1, 0}, {1, 1}, {0, 0}}, 2, &addresses),
                  STATUS_SUCCESS);
        uint64_t capture = c.Header(addresses[0], 4) ? addresses[0] : addresses[1];
        uint64_t render = capture == addresses[0] ? addresses[1] : addresses[0];
        ASSERT_EQ(c.Header(capture, 4), 1u);
        ASSERT_EQ(c.Header(render, 4), 0u);
        EXPECT_EQ(c.Header(capture, 0), 1u);  // active
        EXPECT_EQ(c.Header(render, 0), 1u);
        EXPECT_EQ(c.Header(capture, 32), 1u);  // the marker: the active capture stream
        EXPECT_EQ(c.Header(render, 32), 0u);
        EXPECT_EQ(c.Header(capture, 16), kDataBytes48k16Stereo);
        std::vector<uint8_t> ring(kDataBytes48k16Stereo);
        for (size_t i = 0; i < ring.size(); ++i) {
            ring[i] = uint8_t(i * 5 + size.frames);
        }
        ASSERT_TRUE(c.Write(render + 40, ring));

        // The acquisitions see frame 1000.
        usb::SetFrameOffset(m_pdo, uint32_t(kAcquiredFrame - sim::wdk::Now100ns() / 10000));
        HANDLE event = c.NewEvent();
        ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_START, c.HandleBytes(event), 0).status, STATUS_SUCCESS);
        EXPECT_EQ(c.Header(capture, 24), 0u);  // capture starts at the ring's beginning
        EXPECT_EQ(c.Header(capture, 28), 0u);
        EXPECT_EQ(c.Header(render, 24), size.renderStart);
        EXPECT_EQ(c.Header(render, 28), size.renderLatency);
        Pass(1000);

        auto in = usb::Isoch(m_pdo, kCaptureEndpoint);
        auto out = usb::Isoch(m_pdo, kRenderEndpoint);
        ASSERT_FALSE(in.packets.empty());
        ASSERT_FALSE(out.packets.empty());
        EXPECT_EQ(in.packets.front().frame, kFirstPacketFrame);
        EXPECT_EQ(out.packets.front().frame, kFirstPacketFrame);
        // Capture first: the capture stream's first transfer went down before the render one's.
        ASSERT_FALSE(in.submits.empty());
        ASSERT_FALSE(out.submits.empty());
        EXPECT_LT(in.submits.front(), out.submits.front());
        ASSERT_GE(out.bytes.size(), 900u * 192u);
        for (size_t i = 0; i < out.bytes.size(); ++i) {
            ASSERT_EQ(out.bytes[i], ring[(size.renderStart + i) % ring.size()])
                << "render byte " << i;
        }
        // The capture ring holds the newest D bytes of the ramp, the newest ending at the
        // position, and the position is the bytes captured so far modulo D.
        auto captured = c.Read(capture + 40, kDataBytes48k16Stereo);
        ASSERT_EQ(captured.size(), kDataBytes48k16Stereo);
        const uint32_t cells = kDataBytes48k16Stereo / kFrameBytes;
        uint32_t position = c.Header(capture, 20);
        ASSERT_EQ(position % kFrameBytes, 0u);
        ASSERT_LT(position, kDataBytes48k16Stereo);
        uint32_t newestCell = (position / kFrameBytes + cells - 1) % cells;
        uint32_t total = U32At(captured, newestCell * kFrameBytes) + 1;  // frames captured
        EXPECT_GE(total, 900u * kFramesPerMs);
        EXPECT_LE(total, 1000u * kFramesPerMs);
        EXPECT_EQ(total % cells, position / kFrameBytes);
        for (uint32_t back = 0; back < cells; ++back) {
            uint32_t cell = (newestCell + cells - back) % cells;
            ASSERT_EQ(U32At(captured, cell * kFrameBytes), total - 1 - back) << "cell " << cell;
        }
        // One buffer switch per completed capture (marker) transfer.
        uint32_t transfers = c.Header(capture, 36);
        EXPECT_GE(transfers, 150u);
        EXPECT_EQ(process::Signals(c.Process(), event), transfers);

        ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_STOP, {}, 0).status, STATUS_SUCCESS);
        ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_DISPOSE_BUFFERS, {}, 0).status, STATUS_SUCCESS);
        EXPECT_EQ(process::Mappings(c.Process()), 0u);
        EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_IS_IN_USE, {}, 4).bytes, U32s({0}));
        Pass(20);
        EXPECT_EQ(usb::PendingIsochTransfers(m_pdo), 0u);
        // Buffers, MDLs, the streams' own blocks and the event's reference are gone.
        EXPECT_EQ(sim::wdk::pool::LiveCount(), poolBlocks);
        EXPECT_EQ(sim::wdk::pool::LiveCount(MakePoolTag("Mdl ")), 0u);
        EXPECT_EQ(sim::wdk::OpenHandleCount(), kernelHandles);
        EXPECT_EQ(sim::wdk::mdl::LiveMappings(), systemMappings);
        EXPECT_EQ(usb::BusInterfaceReferences(m_pdo), busReferences);
    }
    EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
}

// A power-down pauses capture and render; the return to D0 starts them again on one frame,
// capture first.
TEST_P(AsioImageTest, D0ResumesCaptureBeforeRender) {
    Client& c = NewClient();
    std::vector<uint64_t> addresses;
    ASSERT_EQ(c.CreateBuffers(480, {{1, 0}, {0, 0}}, 2, &addresses), STATUS_SUCCESS);
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_START, c.HandleBytes(c.NewEvent()), 0).status,
              STATUS_SUCCESS);
    Pass(20);
    ASSERT_EQ(sim::wdk::RunWhileClockMoves(
                  [&] { return sim::wdk::io::SendSetPower(m_pdo, PowerDeviceD3); }),
              STATUS_SUCCESS);
    Pass(10);
    usb::ClearIsochRecord(m_pdo, kCaptureEndpoint);
    usb::ClearIsochRecord(m_pdo, kRenderEndpoint);
    ASSERT_EQ(sim::wdk::RunWhileClockMoves(
                  [&] { return sim::wdk::io::SendSetPower(m_pdo, PowerDeviceD0); }),
              STATUS_SUCCESS);
    Pass(20);
    auto in = usb::Isoch(m_pdo, kCaptureEndpoint);
    auto out = usb::Isoch(m_pdo, kRenderEndpoint);
    ASSERT_FALSE(in.submits.empty());
    ASSERT_FALSE(out.submits.empty());
    EXPECT_LT(in.submits.front(), out.submits.front());
    ASSERT_FALSE(in.packets.empty());
    ASSERT_FALSE(out.packets.empty());
    EXPECT_EQ(in.packets.front().frame, out.packets.front().frame);  // one frame for both
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_STOP, {}, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
}

// The product string as the device sends it, bLength and all: the name is read from the bytes
// the descriptor both claims and carries, and a bLength below 2 gives an empty name.
TEST_P(AsioImageTest, GetDriverNameReadsOnlyTheProductStringsOwnBytes) {
    struct Row {
        const char* name;
        std::vector<uint8_t> descriptor;
        std::string text;
    };
    const Row rows[] = {
        {"bLength 0", {0, 3, 'Q', 0}, ""},
        {"bLength 1", {1, 3, 'Q', 0}, ""},
        {"bLength 2", {2, 3}, ""},
        {"an odd bLength", {5, 3, 'Q', 0, 'V', 0}, "Q"},
        {"bLength past the bytes sent", {0xFF, 3, 'Q', 0, 'V', 0}, "QV"},
    };
    usb_descriptors::DumpError error;
    auto dump =
        usb_descriptors::LoadDumpFile(std::string(SV_USB_FIXTURES) + "/anker-dongle.txt", &error);
    ASSERT_TRUE(dump) << error.message;
    usb::DeviceModel model = usb_descriptors::ToDeviceModel(*dump);
    const uint8_t product = model.deviceDescriptor.at(15);  // iProduct
    model.strings.erase({product, 0x0409});                 // the responder answers it
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_client.reset();
        m_prepare = [&](usb::AudioFunction& f) {
            f.SetString(0x50, u"QVJ729 USB Audio");
            f.SetStringDescriptor(product, row.descriptor);
        };
        ASSERT_EQ(Start(model), STATUS_SUCCESS);
        Client& c = NewClient();
        auto query = c.Control(IOCTL_ASIOPRIV_GET_DRIVER_NAME, {}, 0);
        EXPECT_EQ(query.status, STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(query.information, row.text.size() + 1);
        auto name = c.Control(IOCTL_ASIOPRIV_GET_DRIVER_NAME, {}, 32);
        ASSERT_EQ(name.status, STATUS_SUCCESS);
        ASSERT_EQ(name.information, row.text.size() + 1);
        EXPECT_EQ(std::string(name.bytes.begin(), name.bytes.begin() + row.text.size()), row.text);
        EXPECT_EQ(name.bytes.at(row.text.size()), 0u);
        EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
    }
}

// The owner's handle duplicated into a second process, which closes the last one while the
// streams run: the cleanup comes in that process, the streams stop and the buffers are unmapped
// in the owner's process (unmapping from another one is a bug check).
TEST_P(AsioImageTest, ADuplicatedHandleClosedLastInAnotherProcessUnmapsInTheOwners) {
    Client& c = NewClient();
    std::vector<uint64_t> addresses;
    ASSERT_EQ(c.CreateBuffers(480, {{1, 0}, {0, 0}}, 2, &addresses), STATUS_SUCCESS);
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_START, c.HandleBytes(c.NewEvent()), 0).status,
              STATUS_SUCCESS);
    PEPROCESS other = process::Create(GetParam());
    HANDLE duplicate = nullptr;
    ASSERT_EQ(process::DuplicateHandle(c.Process(), c.File(), other, &duplicate), STATUS_SUCCESS);
    Pass(20);
    // The owner's own handle goes first: the file stays open and keeps streaming.
    EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
    EXPECT_EQ(process::Mappings(c.Process()), 2u);
    size_t playing = usb::Isoch(m_pdo, kRenderEndpoint).bytes.size();
    Pass(20);
    EXPECT_GT(usb::Isoch(m_pdo, kRenderEndpoint).bytes.size(), playing);
    // The last handle, in the other process.
    EXPECT_EQ(sim::wdk::RunWhileClockMoves([&] { return process::CloseHandle(other, duplicate); }),
              STATUS_SUCCESS);
    EXPECT_EQ(process::Mappings(c.Process()), 0u);
    EXPECT_EQ(process::Mappings(other), 0u);
    Pass(20);
    EXPECT_EQ(usb::PendingIsochTransfers(m_pdo), 0u);
    size_t stopped = usb::Isoch(m_pdo, kRenderEndpoint).bytes.size();
    Pass(20);
    EXPECT_EQ(usb::Isoch(m_pdo, kRenderEndpoint).bytes.size(), stopped);
    sim::wdk::RunWhileClockMoves([&] {
        process::Exit(other);
        return STATUS_SUCCESS;
    });
    // The interface is free for the next client.
    m_client.reset();
    Client& next = NewClient();
    EXPECT_EQ(next.Control(IOCTL_ASIOPRIV_IS_IN_USE, {}, 4).bytes, U32s({0}));
    EXPECT_EQ(next.CloseFile(), STATUS_SUCCESS);
}

}  // namespace
