// driverimage_wavert_test.cpp - the WaveRT filter of a started device, played as the system's
// audio engine plays it, while another client of the stream object (the ASIO interface's rank)
// takes the stream over and gives it back: the endpoint hears the WaveRT format, then the other
// client's, then the WaveRT format again; a client that acquires and releases without starting
// leaves the WaveRT pin playing.
#include <sim/wdk/audio_engine.h>
#include <sim/wdk/clock.h>
#include <sim/wdk/ks_client.h>
#include <sim/wdk/usb_isoch.h>

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <thread>

#include "driverimage_test_support.h"
#include "lsusb_dump.h"
#include "usb_device_model.h"
#include "usbstream.h"

namespace {

namespace ks = sim::wdk::ks;
namespace usb = sim::wdk::usb;

constexpr uint8_t kRenderEndpoint = 0x01;       // anker-dongle's isochronous OUT endpoint
constexpr uint32_t kWavePacketBytes = 48 * 4;   // 48 kHz 16-bit stereo, one 1 ms frame
constexpr uint32_t kOtherPacketBytes = 48 * 6;  // 48 kHz 24-bit stereo

void Signal(uint64_t offset, uint8_t* out, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        out[i] = uint8_t((offset + i) * 29 + (offset + i) / 251);
    }
}

// A client of the stream that leaves its transfers silent.
VOID SilentClient(PVOID, PVOID, PVOID) {}

class WaveRTImageTest : public driver_image_test::DeviceStartTest {
  protected:
    void SetUp() override {
        DeviceStartTest::SetUp();
        usb_descriptors::DumpError error;
        auto dump = usb_descriptors::LoadDumpFile(
            std::string(SV_USB_FIXTURES) + "/anker-dongle.txt", &error);
        ASSERT_TRUE(dump) << error.message;
        ASSERT_EQ(Start(usb_descriptors::ToDeviceModel(*dump)), STATUS_SUCCESS);
        PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(m_pdo);
        ObDereferenceObject(fdo);
        PADAPTERCOMMON adapter = GetAdapterCommon(fdo);
        ASSERT_NE(adapter, nullptr);
        for (ULONG i = 0; i < adapter->GetStreamCount(); ++i) {
            PSTREAMENGINE engine = nullptr;
            if (NT_SUCCESS(adapter->GetStream(i, &engine)) && engine->GetDirection() == 0) {
                m_engine = engine;
            }
        }
        ASSERT_NE(m_engine, nullptr);
        ASSERT_EQ(m_engine->QueryInterface(IID_IUSBStream, reinterpret_cast<PVOID*>(&m_stream)),
                  STATUS_SUCCESS);
        WCHAR name[STREAM_NAME_OUT_CHARS] = {};
        ASSERT_EQ(m_engine->GetName(name), STATUS_SUCCESS);
        ASSERT_EQ(ks::OpenFilter(m_pdo, std::u16string(name) + u"Wave", &m_filter), STATUS_SUCCESS);
    }
    void TearDown() override {
        sim::wdk::RunWhileClockMoves([this] { return m_audio.Stop(); });
        if (m_pin.object != nullptr) {
            sim::wdk::RunWhileClockMoves([this] {
                ks::ClosePin(m_pin);
                return STATUS_SUCCESS;
            });
        }
        if (m_filter.file.file != nullptr) {
            ks::CloseFilter(m_filter);
        }
        SAFE_RELEASE(m_stream);
        DeviceStartTest::TearDown();
    }
    // The 48 kHz 16-bit stereo pin playing the signal (50 ms buffer, 2 notifications).
    void Play() {
        std::vector<uint8_t> format;
        ASSERT_EQ(ks::DataIntersection(
                      m_filter, 0,
                      {ks::AudioRange(KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 16, 48000, 48000)}, &format),
                  STATUS_SUCCESS);
        ASSERT_EQ(ks::CreatePin(m_filter, 0, format, &m_pin), STATUS_SUCCESS);
        ASSERT_EQ(m_audio.Start(m_pin, 9600, 2, Signal), STATUS_SUCCESS);
    }
    // Virtual time passes; the audio engine wakes every millisecond.
    void Pass(int ms) {
        for (int i = 0; i < ms; ++i) {
            sim::wdk::AdvanceTimeMs(1);
            m_audio.Service();
        }
    }
    // The lengths of the packets that reached the endpoint since the last call.
    std::vector<uint32_t> NewPackets() {
        usb::IsochRecord record = usb::Isoch(m_pdo, kRenderEndpoint);
        std::vector<uint32_t> lengths;
        for (size_t i = m_seen; i < record.packets.size(); ++i) {
            lengths.push_back(record.packets[i].length);
        }
        m_seen = record.packets.size();
        return lengths;
    }
    // The stream's format of 48 kHz 24-bit stereo.
    WAVEFORMATEXTENSIBLE OtherFormat() {
        WAVEFORMATEXTENSIBLE format = {};
        for (ULONG i = 0; i < m_engine->GetFormatCount(); ++i) {
            m_engine->GetFormat(i, &format);
            if (format.Format.wBitsPerSample == 24 && format.Format.nSamplesPerSec == 48000) {
                return format;
            }
        }
        ADD_FAILURE() << "no 24-bit format";
        return format;
    }

    PSTREAMENGINE m_engine = nullptr;  // borrowed
    PUSBSTREAM m_stream = nullptr;
    ks::Filter m_filter;
    ks::Pin m_pin;
    sim::wdk::audio::RenderEngine m_audio;
    size_t m_seen = 0;
};

::testing::Matcher<std::vector<uint32_t>> AllOf(uint32_t length) {
    return ::testing::AllOf(::testing::Not(::testing::IsEmpty()), ::testing::Each(length));
}

TEST_F(WaveRTImageTest, AHigherClientTakesTheStreamOverAndThePinPlaysAgainWhenItStops) {
    ASSERT_NO_FATAL_FAILURE(Play());
    Pass(100);
    usb::IsochRecord record = usb::Isoch(m_pdo, kRenderEndpoint);
    ASSERT_GE(record.bytes.size(), 60u * kWavePacketBytes);
    std::vector<uint8_t> expected(record.bytes.size());
    Signal(0, expected.data(), expected.size());
    EXPECT_EQ(record.bytes, expected);  // the signal, from its first byte
    EXPECT_THAT(NewPackets(), AllOf(kWavePacketBytes));

    const WAVEFORMATEXTENSIBLE other = OtherFormat();
    PUSB_STREAM_CLIENT client = nullptr;
    ASSERT_EQ(m_stream->AddClient(USB_CLIENT_RANK_ASIO, &other, 10, 2, SilentClient, NULL, &client),
              STATUS_SUCCESS);
    ULONG ms = 0;
    ULONG frame = 0;
    ASSERT_EQ(sim::wdk::RunWhileClockMoves(
                  [&] { return m_stream->AcquireClient(client->Head.Key, &ms, &frame); }),
              STATUS_SUCCESS);
    ASSERT_EQ(m_stream->StartClient(client->Head.Key, frame + 5, &ms, NULL), STATUS_SUCCESS);
    NewPackets();  // the WaveRT transfers that were in flight
    Pass(60);
    EXPECT_THAT(NewPackets(), AllOf(kOtherPacketBytes));

    ASSERT_EQ(
        sim::wdk::RunWhileClockMoves([&] { return m_stream->StopClient(client->Head.Key, NULL); }),
        STATUS_SUCCESS);
    NewPackets();
    Pass(60);
    EXPECT_THAT(NewPackets(), AllOf(kWavePacketBytes));
    EXPECT_EQ(m_stream->ReleaseClient(client->Head.Key), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->RemoveClient(client->Head.Key), STATUS_SUCCESS);
    Pass(30);
    EXPECT_THAT(NewPackets(), AllOf(kWavePacketBytes));
}

TEST_F(WaveRTImageTest, AClientThatAcquiresAndReleasesWithoutStartingLeavesThePinPlaying) {
    ASSERT_NO_FATAL_FAILURE(Play());
    Pass(50);
    const WAVEFORMATEXTENSIBLE other = OtherFormat();
    PUSB_STREAM_CLIENT client = nullptr;
    ASSERT_EQ(m_stream->AddClient(USB_CLIENT_RANK_ASIO, &other, 10, 2, SilentClient, NULL, &client),
              STATUS_SUCCESS);
    ULONG ms = 0;
    ULONG frame = 0;
    ASSERT_EQ(sim::wdk::RunWhileClockMoves(
                  [&] { return m_stream->AcquireClient(client->Head.Key, &ms, &frame); }),
              STATUS_SUCCESS);
    NewPackets();
    Pass(30);
    EXPECT_THAT(NewPackets(), ::testing::IsEmpty());  // stopped, open in the other format
    ASSERT_EQ(m_stream->ReleaseClient(client->Head.Key), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->RemoveClient(client->Head.Key), STATUS_SUCCESS);
    Pass(60);
    EXPECT_THAT(NewPackets(), AllOf(kWavePacketBytes));
}

}  // namespace
