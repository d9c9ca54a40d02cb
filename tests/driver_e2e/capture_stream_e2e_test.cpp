// capture_stream_e2e_test.cpp - capture through the driver image, as the system's audio stack
// reads a WaveRT capture pin: a ramp that the device's capture endpoint produces at its own clock
// (nominal, 1000 ppm fast, 1000 ppm slow) arrives bit-exactly in the cyclic buffer over 10 s of
// virtual time, nothing lost on the way; the endpoint's alternate setting is selected while the
// pin runs and given back at close. Devices whose capture endpoint has no sampling-frequency
// control refuse the rate request; their capture opens and streams all the same.
#include "capture_e2e_support.h"

namespace driver_e2e {
namespace {

constexpr uint32_t kCaptureMs = 10000;

class CaptureStreamE2eTest : public CaptureE2eTest,
                             public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureStreamE2eTest, ARampArrivesBitExactlyForTenSeconds) {
    const CaptureCase& c = GetParam();
    SCOPED_TRACE(CaptureCaseName(c));
    ASSERT_TRUE(StartDevice(c.name));
    ASSERT_TRUE(OpenAndRun(c));
    // The rate is asked for in every case; an endpoint without the control stalls the request,
    // and the stream runs regardless.
    EXPECT_TRUE(SentRate(m_function->responder->Sets(), c.endpoint, c.format.sampleRate));
    ExpectTheRampFor(c, kCaptureMs);
    ExpectClosedCleanly(c);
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
    [](const ::testing::TestParamInfo<CaptureCase>& info) { return CaptureTestName(info.param); });

}  // namespace
}  // namespace driver_e2e
