// uac20_render_e2e_test.cpp - class 2.0 high-speed render through the driver image, on the model
// derived from smsl-d6s without its clock selector (its terminals clocked by the clock source
// directly) and answering as a known chip: an asynchronous OUT endpoint at bInterval 1 with a
// 4-byte feedback endpoint. A marked sine reaches the endpoint bit-exactly over 10 s in 4-byte
// slots with 32 and with 24 valid bits (the device's alternate settings 1 and 2); with the
// device's clock 1000 ppm fast or slow, a minute of streaming never runs its FIFO dry.
#include <sim/wdk/usb_device_clock.h>

#include <cstring>

#include "render_e2e_support.h"
#include "uac20_e2e_support.h"

namespace driver_e2e {
namespace {

constexpr char kFile[] = "smsl-d6s-derived.txt";
constexpr uint8_t kStreamInterface = 1;
constexpr uint8_t kDataEndpoint = 0x01;
constexpr uint8_t kFeedbackEndpoint = 0x81;
constexpr uint8_t kClockId = 41;

// The marked 24-bit sine, each sample left-justified in a 4-byte slot: 32-bit samples whose
// lowest byte is zero, which the system's mix carries without rounding.
std::vector<uint8_t> MarkedSineInSlots(size_t frames) {
    const std::vector<uint8_t> packed = MarkedSine(Pcm(2, 48000, 24), frames);
    std::vector<uint8_t> out;
    out.reserve(packed.size() / 3 * 4);
    for (size_t at = 0; at + 3 <= packed.size(); at += 3) {
        out.insert(out.end(), {0, packed[at], packed[at + 1], packed[at + 2]});
    }
    return out;
}

class Uac20RenderE2eTest : public RenderE2eTest {
  protected:
    void SetUp() override {
        RenderE2eTest::SetUp();
        ASSERT_TRUE(StartDevice(kFile, AnswerAsKnownChip));
    }
};

// The pin's format at 48 kHz in 4-byte slots with `validBits` valid: the driver's intersection
// offers the 32-bit one; the 24-bit one is that format as a client asks for it directly.
struct SlotCase {
    uint16_t validBits;
    uint8_t alternate;  // the device's setting for it
};

class Uac20SlotE2eTest : public Uac20RenderE2eTest, public ::testing::WithParamInterface<SlotCase> {
  protected:
    bool OpenSlotPin(const WavFormat& format, uint16_t validBits) {
        auto pin = driver_bench::FindRenderPinOf(*m_device, m_device->Functions().at(0), format);
        if (!pin) {
            ADD_FAILURE() << "no render pin takes " << FormatName(format);
            return false;
        }
        m_pin = *pin;
        WAVEFORMATEXTENSIBLE wave;
        const size_t at = sizeof(KSDATAFORMAT);
        if (m_pin.format.size() < at + sizeof(wave)) {
            ADD_FAILURE() << "the pin's format is not extensible";
            return false;
        }
        std::memcpy(&wave, m_pin.format.data() + at, sizeof(wave));
        wave.Samples.wValidBitsPerSample = validBits;
        std::memcpy(m_pin.format.data() + at, &wave, sizeof(wave));
        m_session = std::make_unique<driver_bench::RenderSession>();
        NTSTATUS status = m_session->Open(m_pin);
        EXPECT_EQ(status, STATUS_SUCCESS);
        return NT_SUCCESS(status);
    }
};

TEST_P(Uac20SlotE2eTest, ASineReachesTheHighSpeedEndpointBitExactlyForTenSeconds) {
    const SlotCase& c = GetParam();
    constexpr uint32_t kStreamMs = 10000;
    const WavFormat format = Pcm(2, 48000, 32);
    ASSERT_TRUE(OpenSlotPin(format, c.validBits));
    usb::ClearIsochRecord(Pdo(), kDataEndpoint);
    m_pin.function->responder->ClearSets();

    const size_t frames = size_t(format.sampleRate) * (kStreamMs + 1000) / 1000;
    const std::vector<uint8_t> sine = MarkedSineInSlots(frames);
    ASSERT_EQ(m_session->Start(driver_bench::EngineBuffer{}, driver_bench::SignalOf(sine)),
              STATUS_SUCCESS);
    EXPECT_EQ(m_session->Endpoint(), kDataEndpoint);
    EXPECT_EQ(usb::SelectedAlternateSettings(Pdo())[kStreamInterface], c.alternate);
    EXPECT_TRUE(SentClockRate(m_pin.function->responder->Sets(), kClockId, format.sampleRate));

    m_session->Run(kStreamMs);
    usb::IsochRecord reached = m_session->Reached();
    const size_t bytesPerSecond = size_t(format.sampleRate) * format.BlockAlign();
    EXPECT_GE(reached.bytes.size(), bytesPerSecond * (kStreamMs - 100) / 1000);
    ExpectDeliveredInOrder(reached.bytes, sine, format.BlockAlign());
    ExpectBackToBack(reached.packets, 1);
    EXPECT_EQ(reached.failedPackets, 0u);

    EXPECT_EQ(m_session->Stop(), STATUS_SUCCESS);
    m_session->Close();
    EXPECT_EQ(usb::SelectedAlternateSettings(Pdo())[kStreamInterface], 0);
    EXPECT_EQ(usb::IsochBandwidth(Pdo()), 0u);
    EXPECT_EQ(usb::PendingIsochTransfers(Pdo()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Slots, Uac20SlotE2eTest,
                         ::testing::Values(SlotCase{32, 1}, SlotCase{24, 2}),
                         [](const ::testing::TestParamInfo<SlotCase>& info) {
                             return std::to_string(info.param.validBits) + "ValidBits";
                         });

class Uac20DriftE2eTest : public Uac20RenderE2eTest,
                          public ::testing::WithParamInterface<int32_t> {};

// The stream follows the rate the device reports in its 4-byte feedback: a minute of virtual
// time at the device's own clock with its FIFO never running dry nor overflowing.
TEST_P(Uac20DriftE2eTest, AMinuteAtTheDevicesClockNeverRunsTheFifoDry) {
    const int32_t ppm = GetParam();
    const WavFormat format = Pcm(2, 48000, 32);
    ASSERT_TRUE(OpenRenderPin(0, format));
    usb::SetDeviceClock(Pdo(), kStreamInterface, {format.sampleRate, ppm});
    usb::SetOutFifo(Pdo(), kDataEndpoint,
                    {format.sampleRate / 50, format.BlockAlign(), kFeedbackEndpoint});

    const std::vector<uint8_t> sine = MarkedSine(format, format.sampleRate);
    ASSERT_EQ(m_session->Start(driver_bench::EngineBuffer{}, driver_bench::SignalOf(sine)),
              STATUS_SUCCESS);
    for (int second = 0; second < 60; ++second) {
        usb::ClearIsochRecord(Pdo(), kDataEndpoint);
        usb::ClearIsochRecord(Pdo(), kFeedbackEndpoint);
        m_session->Run(1000);
    }
    // The last second's feedback: whole 4-byte values, one a frame (bInterval 4).
    const usb::IsochRecord feedback = usb::Isoch(Pdo(), kFeedbackEndpoint);
    EXPECT_GE(feedback.packets.size(), 1000u);
    for (const usb::IsochPacket& packet : feedback.packets) {
        ASSERT_EQ(packet.length, 4u);
    }
    const usb::FifoState fifo = usb::OutFifo(Pdo(), kDataEndpoint);
    EXPECT_TRUE(fifo.playing);
    EXPECT_EQ(fifo.underruns, 0u);
    EXPECT_EQ(fifo.overruns, 0u);
    EXPECT_EQ(fifo.partialFrames, 0u);
    EXPECT_GT(fifo.playedFrames, uint64_t(format.sampleRate) * 59);

    EXPECT_EQ(m_session->Stop(), STATUS_SUCCESS);
    m_session->Close();
}

INSTANTIATE_TEST_SUITE_P(DeviceClock, Uac20DriftE2eTest, ::testing::Values(1000, -1000),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return std::string(info.param > 0 ? "Fast" : "Slow") + "1000ppm";
                         });

}  // namespace
}  // namespace driver_e2e
