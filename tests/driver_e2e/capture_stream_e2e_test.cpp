// capture_stream_e2e_test.cpp - capture through the driver image, as the system's audio stack
// reads a WaveRT capture pin: a ramp that the device's capture endpoint produces at its own clock
// (nominal, 1000 ppm fast, 1000 ppm slow) arrives bit-exactly in the cyclic buffer over 10 s of
// virtual time, nothing lost on the way; the endpoint's alternate setting is selected while the
// pin runs and given back at close. Devices whose capture endpoint has no sampling-frequency
// control refuse the rate request; their capture opens and streams all the same.
#include "capture_e2e_support.h"

#include <sim/wdk/usb_device_clock.h>

#include <cctype>

namespace driver_e2e {
namespace {

struct CaptureCase {
    const char* file;
    WavFormat format;
    uint8_t interfaceNumber;  // the capture streaming interface
    uint8_t alternate;        // the setting that carries the format
    uint8_t endpoint;
    int32_t ppm;          // the device's clock off nominal
    size_t function = 0;  // the audio function that holds the interface
};

constexpr uint32_t kCaptureMs = 10000;

std::string CaseName(const CaptureCase& c) {
    return std::string(c.file) + " " + FormatName(c.format) + " at " + std::to_string(c.ppm) +
           " ppm";
}

void PrintTo(const CaptureCase& c, std::ostream* out) {
    *out << CaseName(c);
}

// The device's stream: 16-bit samples counting up, the count's upper half added in so that a
// loss or repeat of any multiple of 65536 samples still shows.
uint8_t RampByte(uint64_t byteIndex) {
    const uint64_t sample = byteIndex / 2;
    const uint16_t value = uint16_t(sample + (sample >> 16));
    return uint8_t(byteIndex % 2 == 0 ? value : value >> 8);
}

class CaptureStreamE2eTest : public RenderE2eTest,
                             public ::testing::WithParamInterface<CaptureCase> {
  protected:
    void TearDown() override {
        m_reader.reset();
        RenderE2eTest::TearDown();
    }
    std::unique_ptr<CaptureReader> m_reader;
};

TEST_P(CaptureStreamE2eTest, ARampArrivesBitExactlyForTenSeconds) {
    const CaptureCase& c = GetParam();
    SCOPED_TRACE(CaseName(c));
    ASSERT_TRUE(StartDevice(c.file));
    driver_bench::BenchFunction& function = m_device->Functions().at(c.function);
    auto pin = FindCapturePinOf(*m_device, function, c.format);
    ASSERT_TRUE(pin) << "no capture pin takes " << FormatName(c.format);
    PDEVICE_OBJECT pdo = function.pdo;
    const uint32_t blockAlign = c.format.BlockAlign();
    usb::SetDeviceClock(pdo, c.interfaceNumber, {c.format.sampleRate, c.ppm});
    usb::SetCaptureEndpoint(pdo, c.endpoint, {blockAlign, RampByte});
    function.responder->ClearSets();

    m_reader = std::make_unique<CaptureReader>();
    ASSERT_EQ(m_reader->Open(*pin), STATUS_SUCCESS);
    ASSERT_EQ(m_reader->Start(c.format.sampleRate * blockAlign), STATUS_SUCCESS);
    EXPECT_EQ(usb::SelectedAlternateSettings(pdo)[c.interfaceNumber], c.alternate);
    // The rate is asked for in every case; an endpoint without the control stalls the request,
    // and the stream runs regardless.
    EXPECT_TRUE(SentRate(function.responder->Sets(), c.endpoint, c.format.sampleRate));
    EXPECT_GT(usb::IsochBandwidth(pdo), 0u);

    m_reader->Run(kCaptureMs);
    const std::vector<uint8_t>& captured = m_reader->Captured();
    EXPECT_EQ(m_reader->PositionFaults(), 0u);
    EXPECT_EQ(usb::CaptureOf(pdo, c.endpoint).lostFrames, 0u);
    // Ten seconds at the device's clock, less what the start and the transfers in flight hold.
    const double deviceRate = c.format.sampleRate * (1.0 + c.ppm / 1e6);
    EXPECT_GE(captured.size(), size_t(deviceRate * (kCaptureMs - 100) / 1000) * blockAlign);
    EXPECT_LE(captured.size(), size_t(deviceRate * kCaptureMs / 1000 + 1) * blockAlign);
    EXPECT_GE(m_reader->Notifications(), (kCaptureMs - 100) / 20);

    // The device's stream from its first frame on, without a gap or repeat.
    size_t at = 0;
    while (at < captured.size() && captured[at] == RampByte(at)) {
        ++at;
    }
    EXPECT_EQ(at, captured.size()) << "first difference in frame " << at / blockAlign << " of "
                                   << captured.size() / blockAlign;

    EXPECT_EQ(m_reader->Stop(), STATUS_SUCCESS);
    m_reader->Close();
    EXPECT_EQ(usb::SelectedAlternateSettings(pdo)[c.interfaceNumber], 0);
    EXPECT_EQ(usb::IsochBandwidth(pdo), 0u);
    EXPECT_EQ(usb::PendingIsochTransfers(pdo), 0u);
}

// anker-dongle: capture interface 1 on IN 0x81 with the rate control (16-bit alternate 1).
// uac1_stereo_headset: interface 2 on IN 0x82, mono 48 kHz, no rate control; its 96-byte packets
// hold no more than the nominal 48 frames, so a fast clock would overflow the device itself.
// sennheiser-gsx120: interface 1 on IN 0x81, mono 16 kHz, no rate control.
// jbl-quantum-810wireless-derived (high speed): the second function's interface 4 on IN 0x81,
// mono 48 kHz, one packet every 8 microframes (bInterval 4) with room above the nominal frames.
INSTANTIATE_TEST_SUITE_P(
    Devices, CaptureStreamE2eTest,
    ::testing::Values(
        CaptureCase{"anker-dongle.txt", Pcm(2, 48000, 16), 1, 1, 0x81, 0},
        CaptureCase{"anker-dongle.txt", Pcm(2, 44100, 16), 1, 1, 0x81, 1000},
        CaptureCase{"anker-dongle.txt", Pcm(2, 44100, 16), 1, 1, 0x81, -1000},
        CaptureCase{"uac1_stereo_headset.txt", Pcm(1, 48000, 16), 2, 1, 0x82, 0},
        CaptureCase{"uac1_stereo_headset.txt", Pcm(1, 48000, 16), 2, 1, 0x82, -1000},
        CaptureCase{"sennheiser-gsx120.txt", Pcm(1, 16000, 16), 1, 1, 0x81, 0},
        CaptureCase{"sennheiser-gsx120.txt", Pcm(1, 16000, 16), 1, 1, 0x81, 1000},
        CaptureCase{"sennheiser-gsx120.txt", Pcm(1, 16000, 16), 1, 1, 0x81, -1000},
        CaptureCase{"jbl-quantum-810wireless-derived.txt", Pcm(1, 48000, 16), 4, 1, 0x81, 0, 1},
        CaptureCase{"jbl-quantum-810wireless-derived.txt", Pcm(1, 48000, 16), 4, 1, 0x81, 1000, 1},
        CaptureCase{"jbl-quantum-810wireless-derived.txt", Pcm(1, 48000, 16), 4, 1, 0x81, -1000,
                    1}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) {
        const CaptureCase& c = info.param;
        std::string name;
        for (const char* p = c.file; *p != '.'; ++p) {
            name += std::isalnum(uint8_t(*p)) ? *p : '_';
        }
        return name + "_" + std::to_string(c.format.sampleRate) + "_" +
               (c.ppm > 0   ? "Fast"
                : c.ppm < 0 ? "Slow"
                            : "Nominal");
    });

}  // namespace
}  // namespace driver_e2e
