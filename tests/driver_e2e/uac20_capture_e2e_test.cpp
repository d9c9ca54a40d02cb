// uac20_capture_e2e_test.cpp - class 2.0 capture through the driver image, the devices answering
// as a known chip: a ramp that the capture endpoint produces at the device's own clock (nominal,
// 1000 ppm fast, 1000 ppm slow) arrives bit-exactly in the WaveRT buffer over 10 s of virtual
// time. The rate goes to the clock source that clocks the streaming terminal, never to the
// endpoint; the setting and its bandwidth are given back at close.
#include "capture_e2e_support.h"
#include "uac20_e2e_support.h"

namespace driver_e2e {
namespace {

constexpr uint32_t kCaptureMs = 10000;

// The model a row streams: the fixture as dumped, or derived from it.
enum class Derivation {
    AsDumped,
    HighSpeed,           // the same descriptors on a high-speed bus
    FirstConfiguration,  // only the class 2.0 configuration the driver selects
};

struct Uac20CaptureCase {
    const char* file;
    Derivation derivation;
    uint8_t clockId;  // the clock source of the capture terminal
    CaptureCase capture;
};

void PrintTo(const Uac20CaptureCase& c, std::ostream* out) {
    *out << CaptureCaseName(c.capture);
}

// Samples of `bits` in slots of `slotBits`, as the device's format type descriptor gives them.
WavFormat Slots(uint16_t channels, uint32_t rate, uint16_t slotBits, uint16_t bits) {
    WavFormat f = Pcm(channels, rate, slotBits);
    f.validBits = bits;
    return f;
}

usb::DeviceModel ModelOf(const Uac20CaptureCase& c) {
    usb::DeviceModel model = FixtureModel(c.file);
    if (c.derivation == Derivation::HighSpeed) {
        model.highSpeed = true;
    } else if (c.derivation == Derivation::FirstConfiguration) {
        // The later configurations are class 3.0 and reuse the interface and entity ids, which
        // the responder would merge with the first one's.
        model.configurations.resize(1);
    }
    return model;
}

// Whether any class 1.0 sampling-frequency request went to an endpoint.
bool SentEndpointRate(const std::vector<usb::ControlRequest>& sets) {
    for (const usb::ControlRequest& r : sets) {
        if (r.bmRequestType == 0x22) {
            return true;
        }
    }
    return false;
}

class Uac20CaptureE2eTest : public CaptureE2eTest,
                            public ::testing::WithParamInterface<Uac20CaptureCase> {};

TEST_P(Uac20CaptureE2eTest, ARampArrivesBitExactlyForTenSecondsAtTheDevicesClock) {
    const Uac20CaptureCase& row = GetParam();
    const CaptureCase& c = row.capture;
    SCOPED_TRACE(CaptureCaseName(c));
    ASSERT_TRUE(StartModel(ModelOf(row), c.name, AnswerAsKnownChip));
    ASSERT_TRUE(OpenAndRun(c));
    EXPECT_TRUE(SentClockRate(m_function->responder->Sets(), row.clockId, c.format.sampleRate));
    EXPECT_FALSE(SentEndpointRate(m_function->responder->Sets()));
    ExpectTheRampFor(c, kCaptureMs);
    // Every bus interval of the endpoint carried a packet: one a microframe at high speed, one a
    // frame (8 microframes) at full speed.
    const uint32_t microframes = row.derivation == Derivation::HighSpeed ? 1 : 8;
    const usb::IsochRecord in = usb::Isoch(m_function->pdo, c.endpoint);
    EXPECT_GE(in.packets.size(), size_t(kCaptureMs - 100) * 8 / microframes);
    ExpectBackToBack(in.packets, microframes);
    ExpectClosedCleanly(c);
}

// uac2_audio_interface: capture interface 2 on the asynchronous IN 0x82 (alternate 1), 2
// channels of 24 bits in 4-byte slots, clock 41, 392-byte packets: room above the nominal
// frames at full speed (as dumped: no speed line, no device qualifier) and at high speed (every
// microframe, bInterval 1).
// apple-dongle: interface 2 on the synchronous IN 0x83, mono, 16 bits (alternate 1) or 24 bits
// in 3 bytes (alternate 2), clock 10; its packets hold no more than the nominal 48 frames, so a
// fast clock would overflow the device itself.
constexpr char kInterface[] = "uac2_audio_interface.txt";
constexpr char kDongle[] = "apple-dongle.txt";
INSTANTIATE_TEST_SUITE_P(
    Devices, Uac20CaptureE2eTest,
    ::testing::Values(Uac20CaptureCase{kInterface,
                                       Derivation::AsDumped,
                                       41,
                                       {kInterface, Slots(2, 48000, 32, 24), 2, 1, 0x82, 0}},
                      Uac20CaptureCase{kInterface,
                                       Derivation::AsDumped,
                                       41,
                                       {kInterface, Slots(2, 48000, 32, 24), 2, 1, 0x82, 1000}},
                      Uac20CaptureCase{kInterface,
                                       Derivation::AsDumped,
                                       41,
                                       {kInterface, Slots(2, 44100, 32, 24), 2, 1, 0x82, -1000}},
                      Uac20CaptureCase{kInterface,
                                       Derivation::HighSpeed,
                                       41,
                                       {"uac2_audio_interface high speed", Slots(2, 48000, 32, 24),
                                        2, 1, 0x82, 0}},
                      Uac20CaptureCase{kInterface,
                                       Derivation::HighSpeed,
                                       41,
                                       {"uac2_audio_interface high speed", Slots(2, 48000, 32, 24),
                                        2, 1, 0x82, 1000}},
                      Uac20CaptureCase{kInterface,
                                       Derivation::HighSpeed,
                                       41,
                                       {"uac2_audio_interface high speed", Slots(2, 44100, 32, 24),
                                        2, 1, 0x82, -1000}},
                      Uac20CaptureCase{kDongle,
                                       Derivation::FirstConfiguration,
                                       10,
                                       {kDongle, Pcm(1, 48000, 16), 2, 1, 0x83, 0}},
                      Uac20CaptureCase{kDongle,
                                       Derivation::FirstConfiguration,
                                       10,
                                       {kDongle, Pcm(1, 48000, 16), 2, 1, 0x83, -1000}},
                      Uac20CaptureCase{kDongle,
                                       Derivation::FirstConfiguration,
                                       10,
                                       {kDongle, Pcm(1, 48000, 24), 2, 2, 0x83, 0}}),
    [](const ::testing::TestParamInfo<Uac20CaptureCase>& info) {
        const WavFormat& f = info.param.capture.format;
        return CaptureTestName(info.param.capture) + "_" + std::to_string(f.validBits) + "bit";
    });

// A clock that refuses the rate fails the stream's start: no setting selected, no bandwidth,
// nothing pending; once the clock takes the rate, the same device streams.
TEST_F(CaptureE2eTest, AClockThatRefusesTheRateFailsTheStartAndLeavesTheInterfaceIdle) {
    const CaptureCase c = {kInterface, Slots(2, 48000, 32, 24), 2, 1, 0x82, 0};
    ASSERT_TRUE(StartDevice(kInterface, AnswerAsKnownChip));
    usb::AudioFunction& responder = *m_device->Functions().at(0).responder;
    usb::RequestMatch clockRate;
    clockRate.bmRequestType = 0x21;
    clockRate.bRequest = 0x01;
    clockRate.wValue = 0x0100;
    clockRate.wIndex = uint16_t(41 << 8);
    const int refusal = responder.Script(clockRate, usb::AnswerStall());

    auto pin = FindCapturePinOf(*m_device, m_device->Functions().at(0), c.format);
    ASSERT_TRUE(pin);
    PDEVICE_OBJECT pdo = m_device->Functions().at(0).pdo;
    {
        CaptureReader refused;
        ASSERT_EQ(refused.Open(*pin), STATUS_SUCCESS);
        EXPECT_FALSE(NT_SUCCESS(refused.Start(c.format.sampleRate * c.format.BlockAlign())));
        EXPECT_EQ(usb::SelectedAlternateSettings(pdo)[c.interfaceNumber], 0);
        EXPECT_EQ(usb::IsochBandwidth(pdo), 0u);
        EXPECT_EQ(usb::PendingIsochTransfers(pdo), 0u);
    }

    responder.Unscript(refusal);
    ASSERT_TRUE(OpenAndRun(c));
    ExpectTheRampFor(c, 1000);
    ExpectClosedCleanly(c);
}

}  // namespace
}  // namespace driver_e2e
