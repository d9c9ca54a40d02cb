// spdif_render_e2e_test.cpp - the 7H63 chip's render path through the driver image: the hand-made
// 7H63 model (tools/usb_descriptors/fixtures/model_7h63.txt) with the chip behind its audio
// function, started as the driver bench starts it. Every format its S/PDIF render stream offers as
// a speaker, and the 96 kHz PCM it adds once its output terminal is switched to headphones, plays
// a marked sine that reaches the OUT endpoint bit-exactly (8-channel frames with the chip's back
// and side pairs exchanged), and opening the stream sets the chip's S/PDIF rate code and data flag
// in register 0: two HID output reports on interface 3, as the chip received them. With a device
// row that polls the jack, the plugged jack gate passes the sine as it is.
#include <sim/wdk/audio_chips.h>
#include <streamengine.h>
#include <usbstream_classes.h>

#include <set>

#include "7h63_test_support.h"
#include "7h63devicerows.h"
#include "7h63hal.h"
#include "hal_test_support.h"
#include "render_e2e_support.h"
#include "topology_dump.h"

namespace driver_e2e {
namespace {

constexpr uint8_t kHidInterface = 3;
constexpr uint8_t kRenderEndpoint = 0x01;
constexpr uint16_t kRateMask = 0x7000;
constexpr uint16_t kDataFlag = 0x0002;
constexpr uint32_t kPlayMs = 1000;

// The rate code the chip takes for each rate the stream offers.
uint16_t RateCode(uint32_t rate) {
    switch (rate) {
        case 44100:
            return 0x0000;
        case 48000:
            return 0x2000;
        case 96000:
            return 0x6000;
        default:
            ADD_FAILURE() << "the 7H63 stream offers " << rate << " Hz";
            return 0;
    }
}

// What the chip's render stream does to a frame of 8 channels: channels 4 and 5 change places
// with 6 and 7. Other channel counts pass as they are.
std::vector<uint8_t> AsTheChipPlaysIt(const std::vector<uint8_t>& pcm, const WavFormat& f) {
    if (f.channels != 8) {
        return pcm;
    }
    const size_t sample = f.bitsPerSample / 8;
    std::vector<uint8_t> out(pcm.size());
    const size_t source[8] = {0, 1, 2, 3, 6, 7, 4, 5};
    for (size_t frame = 0; frame + f.BlockAlign() <= pcm.size(); frame += f.BlockAlign()) {
        for (size_t c = 0; c < 8; ++c) {
            std::copy_n(pcm.begin() + std::ptrdiff_t(frame + source[c] * sample), sample,
                        out.begin() + std::ptrdiff_t(frame + c * sample));
        }
    }
    return out;
}

// The HID output reports (SET_REPORT, output report 0) among the requests the device received.
std::vector<std::vector<uint8_t>> OutputReports(const std::vector<usb::ControlRequest>& sets) {
    std::vector<std::vector<uint8_t>> reports;
    for (const usb::ControlRequest& r : sets) {
        if (r.bmRequestType == 0x21 && r.bRequest == 0x09 && r.wValue == 0x0200 &&
            r.wIndex == kHidInterface) {
            reports.push_back(r.data);
        }
    }
    return reports;
}

std::vector<uint8_t> RegisterReport(uint8_t index, uint16_t value) {
    return {0x20, uint8_t(value), uint8_t(value >> 8), index};
}

class SpdifRenderE2eTest : public RenderE2eTest {
  protected:
    void TearDown() override {
        RenderE2eTest::TearDown();
        Set7H63DeviceRowsForTest(NULL, 0);
    }
    // The 7H63 model, started; its restore's 1 ms pulse runs on the moving clock.
    bool Start7H63() {
        const chips_test::ChipModel chip = chips_7h63_test::Model7H63();
        m_chip = std::make_shared<usb::ChipResponder>(chip.firmware);
        m_device = std::make_unique<driver_bench::BenchDevice>(
            FixtureModel(chip.fixture), driver_bench::DeviceAnswers::MakerDefaults);
        m_device->SetResponderAnswers([chip = m_chip](usb::AudioFunction& f) {
            f.SetChip(chip);
            f.SetString(0x50, chips_7h63_test::Marker7H63());
        });
        EXPECT_EQ(m_device->LoadDriver(), STATUS_SUCCESS);
        sim::wdk::RunWhileClockMoves([this] {
            m_device->PlugAndStart();
            return STATUS_SUCCESS;
        });
        if (const driver_bench::BenchFunction* failed = m_device->FirstFailure()) {
            ADD_FAILURE() << "function " << failed->index << " did not start: 0x" << std::hex
                          << failed->started;
            return false;
        }
        return m_device->AllAudioFunctionsStarted();
    }
    driver_bench::BenchFunction& AudioFunction() {
        for (driver_bench::BenchFunction& f : m_device->Functions()) {
            if (f.audioControlProtocol >= 0) {
                return f;
            }
        }
        return m_device->Functions().front();
    }
    PSTREAMENGINE RenderStream() {
        CHalUAC10* hal = driver_bench::ClassOneHalOf(AudioFunction().pdo);
        for (ULONG i = 0; hal != nullptr && i < hal->GetStreamCount(); ++i) {
            PSTREAMENGINE stream = NULL;
            if (NT_SUCCESS(hal->GetStream(i, &stream)) && stream->GetDirection() == 0) {
                return stream;
            }
        }
        return nullptr;
    }
    std::vector<WavFormat> RenderFormats() {
        std::vector<WavFormat> formats;
        PSTREAMENGINE stream = RenderStream();
        WAVEFORMATEXTENSIBLE f = {};
        for (ULONG i = 0; stream != nullptr && NT_SUCCESS(stream->GetFormat(i, &f)); ++i) {
            formats.push_back(driver_bench::WavFormatOf(f));
        }
        return formats;
    }

    static std::set<uint32_t> RatesOf(const std::vector<WavFormat>& formats) {
        std::set<uint32_t> rates;
        for (const WavFormat& f : formats) {
            rates.insert(f.sampleRate);
        }
        return rates;
    }
    static std::set<uint16_t> ChannelCountsOf(const std::vector<WavFormat>& formats) {
        std::set<uint16_t> counts;
        for (const WavFormat& f : formats) {
            counts.insert(f.channels);
        }
        return counts;
    }
    // A marked sine through the render pin that takes the format: Open's two register-0 reports
    // carry the rate code and the PCM data flag, and the endpoint gets the chip's frames in order.
    void PlayAndCheck(const WavFormat& format) {
        SCOPED_TRACE(FormatName(format));
        ASSERT_TRUE(OpenRenderPin(AudioFunction().index, format));
        usb::AudioFunction& responder = *AudioFunction().responder;
        responder.ClearSets();
        usb::ClearIsochRecord(Pdo(), kRenderEndpoint);
        const uint16_t before = m_chip->HidRegister(0);
        const size_t frames = size_t(format.sampleRate) * (kPlayMs + 1000) / 1000;
        const std::vector<uint8_t> sine = MarkedSine(format, frames);
        ASSERT_EQ(m_session->Start(driver_bench::EngineBuffer{}, driver_bench::SignalOf(sine)),
                  STATUS_SUCCESS);
        EXPECT_EQ(m_session->Endpoint(), kRenderEndpoint);

        // The rate code under 0x7000, then the data flag (clear for PCM) under 0x0002.
        const uint16_t rated = uint16_t((before & ~kRateMask) | RateCode(format.sampleRate));
        const uint16_t flagged = uint16_t(rated & ~kDataFlag);
        EXPECT_EQ(OutputReports(responder.Sets()),
                  (std::vector<std::vector<uint8_t>>{RegisterReport(0, rated),
                                                     RegisterReport(0, flagged)}));
        EXPECT_EQ(m_chip->HidRegister(0), flagged);

        m_session->Run(kPlayMs);
        EXPECT_EQ(m_session->Stop(), STATUS_SUCCESS);
        const usb::IsochRecord reached = m_session->Reached();
        m_session->Close();
        m_session.reset();
        const size_t bytesPerSecond = size_t(format.sampleRate) * format.BlockAlign();
        EXPECT_GE(reached.bytes.size(), bytesPerSecond * (kPlayMs - 100) / 1000);
        ExpectDeliveredInOrder(reached.bytes, AsTheChipPlaysIt(sine, format), format.BlockAlign());
        EXPECT_EQ(reached.failedPackets, 0u);
    }

    std::shared_ptr<usb::ChipResponder> m_chip;
};

TEST_F(SpdifRenderE2eTest, EveryRateOfEitherEndpointKindPlaysBitExactlyWithItsRateBits) {
    ASSERT_TRUE(Start7H63());
    PSTREAMENGINE stream = RenderStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(UsbStreamClassOf(stream), USB_STREAM_CLASS_10_RENDER_SPDIF);
    EXPECT_EQ(hal_test::StreamName(stream), u"SPKOut00");
    const std::vector<WavFormat> speaker = RenderFormats();
    EXPECT_EQ(RatesOf(speaker), (std::set<uint32_t>{44100, 48000}));
    EXPECT_EQ(ChannelCountsOf(speaker), (std::set<uint16_t>{2, 4, 6, 8}));
    for (const WavFormat& format : speaker) {
        PlayAndCheck(format);
    }

    // As headphones the stream is renamed and plays 96 kHz PCM as well.
    hal_test::SwitchEndpointType(stream, ENDPOINT_KIND_HP);
    EXPECT_EQ(hal_test::StreamName(stream), u"HPOut00");
    EXPECT_TRUE(static_cast<CStreamEngine*>(stream)->IsSubdeviceInstalled());
    const std::vector<WavFormat> headphones = RenderFormats();
    EXPECT_EQ(RatesOf(headphones), (std::set<uint32_t>{44100, 48000, 96000}));
    for (const WavFormat& format : headphones) {
        if (format.sampleRate == 96000) {
            EXPECT_EQ(format.channels, 2);
            PlayAndCheck(format);
        }
    }
}

// With a device row that polls the jack, the render stream also carries the jack gate; plugged
// (the jack bit set), it passes the sine untouched while the poll thread reads the status report.
TEST_F(SpdifRenderE2eTest, WithJackPollingThePluggedGatePassesTheSineBitExactly) {
    C7H63_DEVICE_ROW row = {};
    row.idVendor = 0x2E47;
    row.idProduct = chips_7h63_test::Model7H63().product;
    row.JackPolling = TRUE;
    Set7H63DeviceRowsForTest(&row, 1);
    ASSERT_TRUE(Start7H63());
    auto* hal = static_cast<CHal7H63*>(
        static_cast<CChipHal10*>(driver_bench::ClassOneHalOf(AudioFunction().pdo)));
    ASSERT_TRUE(hal->IsPollThreadRunning());
    ASSERT_NE(hal->GetJackGate(), nullptr);
    for (const WavFormat& format : RenderFormats()) {
        if (format.sampleRate == 48000 && (format.channels == 2 || format.channels == 8)) {
            PlayAndCheck(format);
        }
    }
    EXPECT_GE(hal->GetJackSampleCount(), 1u);  // the thread's pace is its own: no more is asked
    EXPECT_EQ(hal->GetJackState(), 0u);
    EXPECT_EQ(hal->GetJackGate()->GetMode(), JACK_GATE_PASS);
}

}  // namespace
}  // namespace driver_e2e
