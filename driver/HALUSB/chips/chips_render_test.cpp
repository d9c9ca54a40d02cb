// chips_render_test.cpp - a second of sine through every render stream of each chip model, as the
// driver bench plays it: the driver image with its own WaveRT filters, the pin found by data
// intersection with the stream's first format, the simulated audio engine filling the buffer. The
// device gets a second of the stream's frames (folded to its interface's channels where the
// stream folds), in whole frames, with no failed packet.
#include <streamengine.h>

#include <cmath>

#include "bench_device.h"
#include "chips_models_test_support.h"
#include "render_session.h"
#include "topology_dump.h"

namespace {

using namespace chips_test;
namespace usb = sim::wdk::usb;
using driver_bench::WavFormat;

// A 1 kHz sine at half scale on every channel.
std::vector<uint8_t> Sine(const WavFormat& f, size_t frames) {
    const int bytes = f.bitsPerSample / 8;
    // Half of full scale in the valid bits: 16 valid bits give 0.5 * 2^15 = 16384.
    const double amplitude = std::ldexp(0.5, f.validBits - 1);
    // Valid bits sit at the top of the container: 24 in 32 gives a shift of 8. The sample is
    // multiplied by 1 << shift, as it can be negative.
    const int shift = f.bitsPerSample - f.validBits;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < frames; ++i) {
        // The remainder is taken in integers, so the phase stays within one turn: at 48000 Hz
        // frame 48 is back at 0.
        const double phase = 2.0 * M_PI * double((i * 1000) % f.sampleRate) / f.sampleRate;
        const int32_t sample = int32_t(std::lround(amplitude * std::sin(phase))) * (1 << shift);
        for (uint16_t c = 0; c < f.channels; ++c) {
            for (int b = 0; b < bytes; ++b) {
                // Little-endian, low byte first: -16384 in 16 bits goes out as 00 C0.
                out.push_back(uint8_t(uint32_t(sample) >> (8 * b)));
            }
        }
    }
    return out;
}

class ChipRenderTest : public sim::wdk::KernelTest {
  protected:
    void TearDown() override {
        // Runs also when an ASSERT has left the test body early, so no chip's row stays behind for
        // later tests.
        SetHalDeviceTableForTest(NULL, 0);
        KernelTest::TearDown();
    }
};

TEST_F(ChipRenderTest, ASecondOfSineThroughEveryRenderStreamReachesTheDevice) {
    // Counts finished plays, because a model that offers no render format would otherwise pass
    // unnoticed.
    size_t played = 0;
    for (const ChipModel& chip : ChipModels()) {
        SCOPED_TRACE(chip.name);
        // Declared ahead of the device so that it is destroyed after it: the device table is given
        // a pointer into this vector.
        std::vector<HAL_DEVICE_ROW> rows;
        if (chip.row != HAL_CLASS_NONE) {
            rows.push_back({chip.vendor, chip.product, chip.row});
        }
        // Set on every pass, before the driver loads, so a chip without a row also replaces the
        // previous chip's table.
        SetHalDeviceTableForTest(rows.empty() ? NULL : rows.data(), ULONG(rows.size()));
        driver_bench::BenchDevice device(chip.Model(), driver_bench::DeviceAnswers::MakerDefaults);
        auto firmware = std::make_shared<usb::ChipResponder>(chip.firmware);
        // Has to be in place before PlugAndStart, since identification reads these answers. The
        // chip is captured by reference, which holds because the list outlives the device of each
        // pass.
        device.SetResponderAnswers([&chip, firmware](usb::AudioFunction& responder) {
            PrepareChipResponder(chip, firmware, responder);
        });
        ASSERT_EQ(device.LoadDriver(), STATUS_SUCCESS);
        device.PlugAndStart();
        ASSERT_TRUE(device.AllAudioFunctionsStarted());
        for (driver_bench::BenchFunction& function : device.Functions()) {
            CHalUAC10* hal = function.audioControlProtocol >= 0
                                 ? driver_bench::ClassOneHalOf(function.pdo)
                                 : nullptr;
            std::vector<WavFormat> formats;
            for (ULONG i = 0; hal != nullptr && i < hal->GetStreamCount(); ++i) {
                PSTREAMENGINE stream = NULL;
                WAVEFORMATEXTENSIBLE f = {};
                // Direction 0 is render. The order of the tests matters: the stream is used only
                // once GetStream has succeeded. Only format 0 of each stream is played.
                if (NT_SUCCESS(hal->GetStream(i, &stream)) && stream->GetDirection() == 0 &&
                    NT_SUCCESS(stream->GetFormat(0, &f))) {
                    formats.push_back(driver_bench::WavFormatOf(f));
                }
            }
            for (const WavFormat& format : formats) {
                SCOPED_TRACE(std::to_string(format.channels) + "ch " +
                             std::to_string(format.sampleRate) + " Hz " +
                             std::to_string(format.bitsPerSample) + "-bit");
                auto pin = driver_bench::FindRenderPinOf(device, function, format);
                ASSERT_TRUE(pin.has_value());
                driver_bench::RenderSession session;
                ASSERT_EQ(session.Open(*pin), STATUS_SUCCESS);
                // As many frames as the sample rate, which is one second.
                const std::vector<uint8_t> sine = Sine(format, format.sampleRate);
                ASSERT_EQ(session.Start(driver_bench::EngineBuffer{}, driver_bench::SignalOf(sine)),
                          STATUS_SUCCESS);
                // Zero means the stream does not fold, so the device takes the format's own
                // channels. An 8-channel 16-bit stream folded to 2 has device frames of 4 bytes,
                // not 16; at 48000 Hz its second is 192000 bytes.
                const uint16_t deviceChannels =
                    session.DeviceChannels() != 0 ? session.DeviceChannels() : format.channels;
                const uint32_t deviceFrame = deviceChannels * (format.bitsPerSample / 8);
                const uint64_t second = uint64_t(format.sampleRate) * deviceFrame;
                // EXPECT rather than ASSERT, so that a stream that falls short is still stopped
                // and closed.
                EXPECT_TRUE(session.RunUntilReached(second, 1200));
                EXPECT_EQ(session.Stop(), STATUS_SUCCESS);
                // Taken after Stop, when the run is over, and before Close ends the session.
                const usb::IsochRecord reached = session.Reached();
                session.Close();
                EXPECT_GE(reached.bytes.size(), second);
                EXPECT_EQ(reached.failedPackets, 0u);
                for (const usb::IsochPacket& packet : reached.packets) {
                    // A packet must not split a frame: with 4-byte frames 176 bytes pass and 178
                    // fail.
                    ASSERT_EQ(packet.length % deviceFrame, 0u);
                }
                bool sound = false;
                // The bound is the smaller of the two because the size check above does not end
                // the test when too few bytes arrived.
                for (size_t i = 0; i < std::min<size_t>(reached.bytes.size(), second); ++i) {
                    sound = sound || reached.bytes[i] != 0;
                }
                EXPECT_TRUE(sound);
                ++played;
            }
        }
    }
    // Compares the total over all models, so it asks for an average of at least one finished play
    // per model.
    EXPECT_GE(played, ChipModels().size());
}

}  // namespace
