// driverimage_asio_dsd_test.cpp - the private ASIO interface in DSD on a class 2.0 device whose
// streaming interface offers a raw-data alternate setting: the I/O format, the DSD rates, buffer
// sizes and latencies, sample type 33 only while a handle speaks DSD, a mono raw-data format that
// matches no DSD rate, DSD buffers streamed bit-exact where the raw-data setting carries 64-bit
// words, and refused where its 4-byte slots cannot carry them.
#include <sim/wdk/process.h>
#include <sim/wdk/clock.h>
#include <sim/wdk/usb_isoch.h>

#include <gtest/gtest.h>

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

constexpr uint8_t kStreamInterface = 1;
constexpr uint8_t kClockId = 41;
constexpr uint32_t kDsd64 = 2822400;   // 1-bit samples per second
constexpr uint32_t kDsd128 = 5644800;  // its raw-data clock (176.4 kHz) is not offered
constexpr uint8_t kRawDataSetting = 3;

// Every alternate setting of the device's streaming interface with one channel (front centre),
// in every configuration: a headphone stream offers only its stereo formats while it has any.
void MakeMono(usb::DeviceModel* model) {
    for (auto& config : model->configurations) {
        for (size_t at = 0; at + 16 <= config.size() && config[at] != 0; at += config[at]) {
            const uint8_t* d = &config[at];
            if (d[0] == 16 && d[1] == 0x24 && d[2] == 0x01) {  // AS_GENERAL
                config[at + 10] = 1;
                config[at + 11] = 0x04;
            }
        }
    }
}

// The raw-data setting's format with one 64-bit DSD word per channel (8-byte subslots, 64
// bits), in every configuration.
void MakeRawDataWords(usb::DeviceModel* model) {
    for (auto& config : model->configurations) {
        bool raw = false;
        for (size_t at = 0; at + 2 <= config.size() && config[at] != 0; at += config[at]) {
            uint8_t* d = &config[at];
            if (at + 16 <= config.size() && d[0] == 16 && d[1] == 0x24 && d[2] == 0x01) {
                raw = d[6] == 0 && d[7] == 0 && d[8] == 0 && d[9] == 0x80;  // AS_GENERAL
            } else if (raw && at + 6 <= config.size() && d[0] == 6 && d[1] == 0x24 &&
                       d[2] == 0x02) {  // its FORMAT_TYPE I
                d[4] = 8;
                d[5] = 64;
                raw = false;
            }
        }
    }
}

// The class 2.0 DAC derived from smsl-d6s (its terminals clocked by the clock source directly)
// whose string 0x32 names the ASIO chip: 32-bit PCM in alternate settings 1 and 2, raw data
// (2 channels in 4-byte slots) in setting 3, every setting valid, the clock at 44.1, 48, 88.2
// and 96 kHz.
class AsioDsdImageTest : public driver_image_test::DeviceStartTest,
                         public ::testing::WithParamInterface<process::Width> {
  protected:
    void SetUp() override {
        DeviceStartTest::SetUp();
        m_prepare = [](usb::AudioFunction& f) {
            f.SetString(0x32, u"QVJ729 DSD DAC");
            usb::ChipFirmware firmware;
            firmware.chipCode = 0x01;  // the chip is not tested by its code
            f.SetChip(std::make_shared<usb::ChipResponder>(firmware));
            f.SetValidAlternateSettings(kStreamInterface, {0x0F});
            f.SetClockRates(
                0, kClockId,
                {{44100, 44100, 0}, {48000, 48000, 0}, {88200, 88200, 0}, {96000, 96000, 0}});
        };
    }
    void TearDown() override {
        m_client.reset();
        DeviceStartTest::TearDown();
        EXPECT_EQ(process::LiveUserMappings(), 0u);
    }
    usb::DeviceModel Model() {
        usb_descriptors::DumpError error;
        auto dump = usb_descriptors::LoadDumpFile(
            std::string(SV_USB_FIXTURES) + "/smsl-d6s-derived.txt", &error);
        EXPECT_TRUE(dump) << error.message;
        return dump ? usb_descriptors::ToDeviceModel(*dump) : usb::DeviceModel{};
    }
    Client& NewClient() {
        m_client = std::make_unique<Client>(m_pdo, GetParam());
        EXPECT_EQ(m_client->OpenStatus(), STATUS_SUCCESS);
        return *m_client;
    }
    std::unique_ptr<Client> m_client;
};

INSTANTIATE_TEST_SUITE_P(Widths, AsioDsdImageTest,
                         ::testing::Values(process::Width::Bits64, process::Width::Bits32),
                         [](const auto& info) {
                             return info.param == process::Width::Bits64 ? "Bits64" : "Bits32";
                         });

TEST_P(AsioDsdImageTest, AHandleInDsdSpeaksDsdRatesSizesAndSampleType) {
    ASSERT_EQ(Start(Model()), STATUS_SUCCESS);
    Client& c = NewClient();
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_GET_IO_FORMAT, {}, 4).bytes, U32s({0}));
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_SET_SAMPLE_TYPE, U32s({33}), 0).status,
              STATUS_INVALID_PARAMETER);  // 33 only in DSD
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_SET_SAMPLE_RATE, U32s({kDsd64}), 0).status,
              STATUS_INVALID_PARAMETER);  // a DSD rate in PCM

    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_CAN_SET_IO_FORMAT, U32s({1}), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_GET_IO_FORMAT, {}, 4).bytes, U32s({1}));
    // One ASIO stream (render) with the raw-data setting's two channels.
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_GET_CHANNELS, {}, 16).bytes, U32s({1, 2, 0, 0}));

    struct RateRow {
        ULONG code;
        uint32_t rate;
        NTSTATUS status;
    };
    const RateRow rates[] = {
        {IOCTL_ASIOPRIV_CAN_SAMPLE_RATE, kDsd64, STATUS_SUCCESS},        // 88.2 kHz x 32
        {IOCTL_ASIOPRIV_CAN_SAMPLE_RATE, 3072000, STATUS_SUCCESS},       // 96 kHz x 32
        {IOCTL_ASIOPRIV_CAN_SAMPLE_RATE, kDsd128, STATUS_UNSUCCESSFUL},  // no 176.4 kHz clock
        {IOCTL_ASIOPRIV_CAN_SAMPLE_RATE, 1411200, STATUS_SUCCESS},       // the formats decide here
        {IOCTL_ASIOPRIV_SET_SAMPLE_RATE, 1411200, STATUS_INVALID_PARAMETER},  // below DSD
        {IOCTL_ASIOPRIV_SET_SAMPLE_RATE, 48000, STATUS_INVALID_PARAMETER},
        {IOCTL_ASIOPRIV_SET_SAMPLE_RATE, kDsd128, STATUS_UNSUCCESSFUL},
        {IOCTL_ASIOPRIV_SET_SAMPLE_RATE, kDsd64, STATUS_SUCCESS},
    };
    for (const RateRow& row : rates) {
        SCOPED_TRACE(testing::Message() << std::hex << row.code << " " << std::dec << row.rate);
        EXPECT_EQ(c.Control(row.code, U32s({row.rate}), 0).status, row.status);
    }
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_GET_SAMPLE_RATE, {}, 4).bytes, U32s({kDsd64}));

    // Sizes and latencies in 1-bit samples at DSD64: index 0 counts as 1 for the preferred size.
    auto latencies = c.Control(IOCTL_ASIOPRIV_SET_LATENCY, U32s({0}), 8);
    ASSERT_EQ(latencies.status, STATUS_SUCCESS);
    EXPECT_EQ(latencies.bytes, U32s({64 * 4 * 44, 64 * 4 * 88}));
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_GET_BUFFER_SIZE, {}, 16).bytes,
              U32s({16896, 140800, 16896, 64}));
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_SET_LATENCY, U32s({4}), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_GET_BUFFER_SIZE, {}, 16).bytes,
              U32s({16896, 140800, 20 * 64 * 44, 64}));

    // In DSD the handle may take 33, and its channels report it.
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_SET_SAMPLE_TYPE, U32s({33}), 0).status, STATUS_SUCCESS);
    std::vector<uint8_t> info = U32s({1, 0});
    info.resize(asio_test::kChannelInfoBytes, 0xEE);
    auto channel = c.Control(IOCTL_ASIOPRIV_GET_CHANNEL_INFO, info, 52);
    ASSERT_EQ(channel.status, STATUS_SUCCESS);
    EXPECT_EQ(U32At(channel.bytes, 16), 33u);
    std::string name(reinterpret_cast<const char*>(channel.bytes.data() + 20));
    EXPECT_NE(name.find("_01 ch"), std::string::npos) << name;
    info = U32s({2, 0});
    info.resize(asio_test::kChannelInfoBytes, 0xEE);
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_GET_CHANNEL_INFO, info, 52).status,
              STATUS_INVALID_PARAMETER);  // no third channel

    // Another handle, in PCM, never sees 33 although the device's current type is now 33; its
    // channels report a PCM type.
    Client pcm(m_pdo, GetParam());
    ASSERT_EQ(pcm.OpenStatus(), STATUS_SUCCESS);
    auto types = pcm.Control(IOCTL_ASIOPRIV_GET_SAMPLE_TYPES, {}, 16);
    ASSERT_EQ(types.status, STATUS_SUCCESS);
    EXPECT_EQ(types.bytes, U32s({16, 2, 27, 18}));  // the 32-bit PCM settings' types
    info = U32s({0, 0});
    info.resize(asio_test::kChannelInfoBytes, 0xEE);
    EXPECT_EQ(U32At(pcm.Control(IOCTL_ASIOPRIV_GET_CHANNEL_INFO, info, 52).bytes, 16), 16u);
    EXPECT_EQ(pcm.CloseFile(), STATUS_SUCCESS);

    // Back in PCM the handle's 33 falls back to 16.
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_SET_IO_FORMAT, U32s({0}), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(U32At(c.Control(IOCTL_ASIOPRIV_GET_CHANNEL_INFO, info, 52).bytes, 16), 16u);
    EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
}

// The device's formats carry raw data in 4-byte slots; the DSD buffers move 64-bit words, which
// no stream format of this device has: CreateBuffers refuses and leaves nothing behind.
TEST_P(AsioDsdImageTest, DsdBuffersWithoutAMatchingStreamFormatLeaveNothingBehind) {
    ASSERT_EQ(Start(Model()), STATUS_SUCCESS);
    Client& c = NewClient();
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_SET_IO_FORMAT, U32s({1}), 0).status, STATUS_SUCCESS);
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_SET_SAMPLE_RATE, U32s({kDsd64}), 0).status, STATUS_SUCCESS);
    std::vector<uint64_t> addresses;
    EXPECT_EQ(c.CreateBuffers(264, {{0, 0}, {0, 1}}, 1, &addresses), STATUS_NO_MATCH);
    EXPECT_EQ(process::Mappings(c.Process()), 0u);
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_IS_IN_USE, {}, 4).bytes, U32s({0}));
    EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
}

// A mono device: the DSD rate test divides by the channel pairs, of which there are none, so no
// rate matches (and nothing divides by zero).
TEST_P(AsioDsdImageTest, AMonoRawDataFormatMatchesNoDsdRate) {
    usb::DeviceModel model = Model();
    MakeMono(&model);
    ASSERT_EQ(Start(model), STATUS_SUCCESS);
    Client& c = NewClient();
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_SET_IO_FORMAT, U32s({1}), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_GET_CHANNELS, {}, 16).bytes, U32s({1, 1, 0, 0}));
    for (uint32_t rate : {kDsd64, 3072000u, 1411200u}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_CAN_SAMPLE_RATE, U32s({rate}), 0).status,
                  STATUS_UNSUCCESSFUL);
    }
    EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
}

// A DSD handle that closes with type 33 stores 33; the next start falls back to 16 for the
// PCM handles it opens, and a DSD handle may take 33 again.
TEST_P(AsioDsdImageTest, AStoredDsdTypeFallsBackTo16InPcm) {
    ASSERT_EQ(Start(Model()), STATUS_SUCCESS);
    {
        Client& c = NewClient();
        ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_SET_IO_FORMAT, U32s({1}), 0).status, STATUS_SUCCESS);
        ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_SET_SAMPLE_TYPE, U32s({33}), 0).status, STATUS_SUCCESS);
        EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
        m_client.reset();
    }
    ASSERT_EQ(Start(Model()), STATUS_SUCCESS);
    Client& c = NewClient();
    auto types = c.Control(IOCTL_ASIOPRIV_GET_SAMPLE_TYPES, {}, 16);
    ASSERT_EQ(types.status, STATUS_SUCCESS);
    EXPECT_EQ(U32At(types.bytes, 0), 16u);
    std::vector<uint8_t> info = U32s({0, 0});
    info.resize(asio_test::kChannelInfoBytes, 0xEE);
    EXPECT_EQ(U32At(c.Control(IOCTL_ASIOPRIV_GET_CHANNEL_INFO, info, 52).bytes, 16), 16u);
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_SET_IO_FORMAT, U32s({1}), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(c.Control(IOCTL_ASIOPRIV_SET_SAMPLE_TYPE, U32s({33}), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
}

// With 64-bit words in its raw-data setting the device carries the DSD buffers: 40 ms of DSD64
// stereo filled with the DSD silence pattern, the ring reaching the device bit-exact over one
// virtual second, one buffer switch per transfer, and the silence pattern again after Stop.
TEST_P(AsioDsdImageTest, DsdBuffersStreamASecondBitExact) {
    constexpr uint8_t kDataEndpoint = 0x01;
    constexpr uint32_t kDataBytes = 44100 * 16 * 40 / 1000;  // 2 channels x 8 bytes, 40 ms
    usb::DeviceModel model = Model();
    MakeRawDataWords(&model);
    ASSERT_EQ(Start(model), STATUS_SUCCESS);
    Client& c = NewClient();
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_SET_IO_FORMAT, U32s({1}), 0).status, STATUS_SUCCESS);
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_SET_SAMPLE_RATE, U32s({kDsd64}), 0).status, STATUS_SUCCESS);
    // 264 words per channel at 44 words a millisecond: P = 6, 1 ms per transfer, 5 in flight.
    std::vector<uint64_t> addresses;
    ASSERT_EQ(c.CreateBuffers(264, {{0, 0}, {0, 1}}, 1, &addresses), STATUS_SUCCESS);
    const uint64_t render = addresses.at(0);
    EXPECT_EQ(c.Header(render, 0), 1u);  // active
    EXPECT_EQ(c.Header(render, 8), 2u);  // channels
    EXPECT_EQ(c.Header(render, 16), kDataBytes);
    EXPECT_EQ(c.Header(render, 32), 1u);  // the marker
    EXPECT_EQ(c.Read(render + 40, kDataBytes), std::vector<uint8_t>(kDataBytes, 0x69));

    std::vector<uint8_t> ring(kDataBytes);
    for (size_t i = 0; i < ring.size(); ++i) {
        ring[i] = uint8_t(i * 29 + i / 512);
    }
    ASSERT_TRUE(c.Write(render + 40, ring));
    usb::ClearIsochRecord(m_pdo, kDataEndpoint);
    HANDLE event = c.NewEvent();
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_START, c.HandleBytes(event), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(c.Header(render, 24), 0u);
    EXPECT_EQ(c.Header(render, 28), 5u * 2 * 8 * 44);  // (n - 1) transfers of 44 words
    for (int ms = 0; ms < 1000; ++ms) {
        sim::wdk::AdvanceTimeMs(1);
    }
    auto out = usb::Isoch(m_pdo, kDataEndpoint).bytes;
    ASSERT_GE(out.size(), 900u * 44 * 16);
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], ring[i % ring.size()]) << "byte " << i;
    }
    EXPECT_GT(c.Header(render, 36), 900u);
    EXPECT_EQ(process::Signals(c.Process(), event), c.Header(render, 36));

    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_STOP, {}, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(c.Read(render + 40, kDataBytes), std::vector<uint8_t>(kDataBytes, 0x96));
    ASSERT_EQ(c.Control(IOCTL_ASIOPRIV_DISPOSE_BUFFERS, {}, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(process::Mappings(c.Process()), 0u);
    EXPECT_EQ(c.CloseFile(), STATUS_SUCCESS);
}

}  // namespace
