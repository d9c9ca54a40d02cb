// render_stream_e2e_test.cpp - render streaming through the driver image, as the system's audio
// stack drives a WaveRT pin: for a full-speed device and a high-speed one at bInterval 4 and 1,
// in 16-bit and 24-bit formats with notifications, a 1 kHz sine reaches the device's endpoint
// bit-exactly over 10 s of virtual time, in back-to-back packets whose lengths carry the rate
// (also across the bus's 32-bit frame wrap); the device was told the rate and given the format's
// alternate setting, and closing the pin gives the bandwidth back.
#include "render_e2e_support.h"

namespace driver_e2e {
namespace {

struct StreamCase {
    const char* file;
    size_t function;  // index of the audio function among the device's functions
    WavFormat format;
    uint8_t interfaceNumber;  // its streaming interface
    uint8_t alternate;        // the setting that carries the format
    uint8_t endpoint;
    uint32_t intervalMicroframes;
    uint32_t frameOffset = 0;  // the bus's frame number at time 0
};

constexpr uint32_t kStreamMs = 10000;

std::string CaseName(const StreamCase& c) {
    return std::string(c.file) + " function " + std::to_string(c.function) + " " +
           FormatName(c.format);
}

void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << CaseName(c);
}

class RenderStreamE2eTest : public RenderE2eTest,
                            public ::testing::WithParamInterface<StreamCase> {};

TEST_P(RenderStreamE2eTest, ASineReachesTheEndpointBitExactlyForTenSeconds) {
    const StreamCase& c = GetParam();
    SCOPED_TRACE(CaseName(c));
    ASSERT_TRUE(StartDevice(c.file));
    ASSERT_TRUE(OpenRenderPin(c.function, c.format));
    usb::SetFrameOffset(Pdo(), c.frameOffset);
    usb::ClearIsochRecord(Pdo(), c.endpoint);
    m_pin.function->responder->ClearSets();

    // The reference runs a second past the stream, so that all that reaches the bus is in it.
    const size_t frames = size_t(c.format.sampleRate) * (kStreamMs + 1000) / 1000;
    const std::vector<uint8_t> sine = MarkedSine(c.format, frames);
    ASSERT_EQ(m_session->Start(driver_bench::EngineBuffer{}, driver_bench::SignalOf(sine)),
              STATUS_SUCCESS);
    EXPECT_EQ(m_session->Endpoint(), c.endpoint);
    EXPECT_EQ(usb::SelectedAlternateSettings(Pdo())[c.interfaceNumber], c.alternate);
    EXPECT_TRUE(SentRate(m_pin.function->responder->Sets(), c.endpoint, c.format.sampleRate));
    EXPECT_GT(usb::IsochBandwidth(Pdo()), 0u);

    m_session->Run(kStreamMs);
    usb::IsochRecord reached = m_session->Reached();
    // Ten seconds less what the start and the transfers in flight hold back.
    const size_t bytesPerSecond = size_t(c.format.sampleRate) * c.format.BlockAlign();
    EXPECT_GE(reached.bytes.size(), bytesPerSecond * (kStreamMs - 100) / 1000);
    ExpectDeliveredInOrder(reached.bytes, sine, c.format.BlockAlign());
    ExpectBackToBack(reached.packets, c.intervalMicroframes);
    ExpectPacedAtTheRate(reached.packets, c.format.BlockAlign(), c.format.sampleRate,
                         8000 / c.intervalMicroframes);
    EXPECT_EQ(reached.failedPackets, 0u);
    // The engine was woken once per 20 ms packet played.
    EXPECT_GE(m_session->Engine().PacketsWritten(), 2u + (kStreamMs - 100) / 20);

    EXPECT_EQ(m_session->Stop(), STATUS_SUCCESS);
    m_session->Close();
    EXPECT_EQ(usb::SelectedAlternateSettings(Pdo())[c.interfaceNumber], 0);
    EXPECT_EQ(usb::IsochBandwidth(Pdo()), 0u);
    EXPECT_EQ(usb::PendingIsochTransfers(Pdo()), 0u);
}

// anker-dongle: full speed, render interface 2 (16-bit alternate 1, 24-bit alternate 2, OUT 0x01).
// The derived model: high speed; "Game" (function 0) interface 1 on OUT 0x01 at bInterval 4,
// "Chat" (function 1) interface 3 on OUT 0x02 at bInterval 1; 16-bit alternate 1, 24-bit 2.
INSTANTIATE_TEST_SUITE_P(
    Devices, RenderStreamE2eTest,
    ::testing::Values(
        StreamCase{"anker-dongle.txt", 0, Pcm(2, 48000, 16), 2, 1, 0x01, 8},
        StreamCase{"anker-dongle.txt", 0, Pcm(2, 44100, 24), 2, 2, 0x01, 8},
        StreamCase{"jbl-quantum-810wireless-derived.txt", 0, Pcm(2, 44100, 16), 1, 1, 0x01, 8},
        StreamCase{"jbl-quantum-810wireless-derived.txt", 0, Pcm(2, 48000, 24), 1, 2, 0x01, 8},
        StreamCase{"jbl-quantum-810wireless-derived.txt", 1, Pcm(2, 48000, 16), 3, 1, 0x02, 1},
        StreamCase{"jbl-quantum-810wireless-derived.txt", 1, Pcm(2, 44100, 24), 3, 2, 0x02, 1},
        // The bus's 32-bit frame number wraps three seconds into the stream.
        StreamCase{"anker-dongle.txt", 0, Pcm(2, 44100, 16), 2, 1, 0x01, 8, 0xFFFFFFFFu - 3000}),
    [](const ::testing::TestParamInfo<StreamCase>& info) {
        const StreamCase& c = info.param;
        return std::string(c.file[0] == 'a' ? "FullSpeed" : "HighSpeedInterval") +
               (c.file[0] == 'a' ? "" : std::to_string(c.intervalMicroframes == 8 ? 4 : 1)) + "_" +
               std::to_string(c.format.bitsPerSample) + "bit" +
               std::to_string(c.format.sampleRate) +
               (c.frameOffset != 0 ? "_AcrossTheFrameWrap" : "");
    });

}  // namespace
}  // namespace driver_e2e
