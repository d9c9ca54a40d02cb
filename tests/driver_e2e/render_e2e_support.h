// render_e2e_support.h - what the driver's end-to-end render tests share: a fixture that loads the
// driver image with a device model from the fixtures and starts it as the driver bench does, a
// 1 kHz test sine whose lowest bit carries noise keyed to the frame number (so that a gap or a
// repeat of any whole number of sine periods still shows), and checks on what reached the bus.
#pragma once

#include <sim/wdk/clock.h>
#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/ks_client.h>
#include <sim/wdk/portcls.h>
#include <sim/wdk/usb.h>
#include <sim/wdk/usb_isoch.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "render_session.h"
#include "usb_device_model.h"
#include "wav_file.h"

namespace driver_e2e {

namespace usb = sim::wdk::usb;
using driver_bench::WavFormat;

inline WavFormat Pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
    WavFormat f;
    f.channels = channels;
    f.sampleRate = rate;
    f.bitsPerSample = bits;
    f.validBits = bits;
    f.extensible = bits > 16;  // as WAV files hold such formats
    f.channelMask = f.extensible && channels == 2 ? 3 : 0;
    return f;
}

inline std::string FormatName(const WavFormat& f) {
    return std::to_string(f.channels) + "ch " + std::to_string(f.sampleRate) + " Hz " +
           std::to_string(f.bitsPerSample) + "-bit";
}

// `frames` frames of a 1 kHz sine at half of full scale on every channel; the lowest bit of each
// sample is a bit of a hash of (frame, channel).
inline std::vector<uint8_t> MarkedSine(const WavFormat& f, size_t frames) {
    const int bytes = f.bitsPerSample / 8;
    const double amplitude = std::ldexp(0.5, f.bitsPerSample - 1);
    std::vector<uint8_t> out;
    out.reserve(frames * f.BlockAlign());
    for (size_t i = 0; i < frames; ++i) {
        // The sine's phase in whole samples: exact for every rate, no drift over long runs.
        const double phase = 2.0 * M_PI * double((i * 1000) % f.sampleRate) / f.sampleRate;
        const int32_t level = int32_t(std::lround(amplitude * std::sin(phase)));
        for (uint16_t c = 0; c < f.channels; ++c) {
            uint32_t hash = uint32_t(i) * 2654435761u ^ (uint32_t(c) + 1) * 40503u;
            hash ^= hash >> 15;
            const int32_t sample = (level & ~1) | int32_t(hash & 1);
            for (int b = 0; b < bytes; ++b) {
                out.push_back(uint8_t(uint32_t(sample) >> (8 * b)));
            }
        }
    }
    return out;
}

inline usb::DeviceModel FixtureModel(const std::string& file) {
    usb_descriptors::DumpError error;
    auto dump = usb_descriptors::LoadDumpFile(std::string(SV_USB_FIXTURES) + "/" + file, &error);
    EXPECT_TRUE(dump) << file << ":" << error.line << ": " << error.message;
    return dump ? usb_descriptors::ToDeviceModel(*dump) : usb::DeviceModel{};
}

// The bytes that reached the endpoint are `reference` from its start, with nothing missing,
// doubled or out of order: the first mismatch is reported by frame.
inline void ExpectDeliveredInOrder(const std::vector<uint8_t>& reached,
                                   const std::vector<uint8_t>& reference, uint32_t blockAlign) {
    const size_t n = std::min(reached.size(), reference.size());
    size_t at = 0;
    while (at < n && reached[at] == reference[at]) {
        ++at;
    }
    EXPECT_EQ(at, n) << "first difference in frame " << at / blockAlign << " of " << n / blockAlign;
    EXPECT_LE(reached.size(), reference.size()) << "more reached the device than was played";
}

// Each packet occupies the bus interval after the previous one's: `interval` microframes apart
// (8 at full speed, 2^(bInterval-1) at high speed), across the 32-bit frame wrap too.
inline void ExpectBackToBack(const std::vector<usb::IsochPacket>& packets, uint32_t interval) {
    for (size_t i = 1; i < packets.size(); ++i) {
        const uint64_t step = uint64_t(uint32_t(packets[i].frame - packets[i - 1].frame)) * 8 +
                              packets[i].microframe - packets[i - 1].microframe;
        if (step != interval) {
            ADD_FAILURE() << "packet " << i << " at frame " << packets[i].frame << "."
                          << int(packets[i].microframe) << " follows frame " << packets[i - 1].frame
                          << "." << int(packets[i - 1].microframe);
            return;
        }
    }
}

// The packets carry the rate exactly: after any number k of them, the frames sent so far are
// k x rate / packetsPerSecond to within one frame (full speed 44.1 kHz: nine 44-frame packets
// and one of 45 in every ten).
inline void ExpectPacedAtTheRate(const std::vector<usb::IsochPacket>& packets, uint32_t blockAlign,
                                 uint32_t rate, uint32_t packetsPerSecond) {
    uint64_t frames = 0;
    for (size_t k = 0; k < packets.size(); ++k) {
        if (packets[k].length % blockAlign != 0) {
            ADD_FAILURE() << "packet " << k << " of " << packets[k].length << " bytes";
            return;
        }
        frames += packets[k].length / blockAlign;
        const int64_t due = int64_t((k + 1) * uint64_t(rate));
        const int64_t sent = int64_t(frames * packetsPerSecond);
        if (sent - due >= int64_t(packetsPerSecond) || due - sent >= int64_t(packetsPerSecond)) {
            ADD_FAILURE() << "after " << k + 1 << " packets " << frames << " frames were sent, "
                          << double(due) / packetsPerSecond << " were due";
            return;
        }
    }
}

// The class 1.0 sampling-frequency SET_CUR to the endpoint, as the responder recorded it.
inline bool SentRate(const std::vector<usb::ControlRequest>& sets, uint8_t endpoint,
                     uint32_t rate) {
    for (const usb::ControlRequest& r : sets) {
        if (r.bmRequestType == 0x22 && r.bRequest == 0x01 && r.wValue == 0x0100 &&
            r.wIndex == endpoint &&
            r.data ==
                std::vector<uint8_t>{uint8_t(rate), uint8_t(rate >> 8), uint8_t(rate >> 16)}) {
            return true;
        }
    }
    return false;
}

// Loads the driver image with one device and starts its audio functions, as the bench does;
// everything is gone (and checked gone) before the kernel layer's leak check.
class RenderE2eTest : public sim::wdk::KernelTest {
  protected:
    void TearDown() override {
        m_session.reset();
        m_device.reset();
        EXPECT_EQ(sim::wdk::ks::LivePins(), 0u);
        EXPECT_EQ(sim::wdk::portcls::LivePorts(), 0u);
        EXPECT_EQ(sim::wdk::io::LiveDeviceObjects(), 0u);
        EXPECT_EQ(sim::wdk::io::LiveIrps(), 0u);
        EXPECT_EQ(sim::wdk::LiveSystemThreads(), 0u);
        KernelTest::TearDown();
    }
    // The device of the fixture file, started; false (with a failure) when it did not start.
    // `answers` adds to what each audio function's responder answers (a chip's, say).
    bool StartDevice(const std::string& file,
                     std::function<void(usb::AudioFunction&)> answers = nullptr) {
        return StartModel(FixtureModel(file), file, std::move(answers));
    }
    // The same for a model a test derived from a fixture; `name` names it in failures.
    bool StartModel(usb::DeviceModel model, const std::string& name,
                    std::function<void(usb::AudioFunction&)> answers = nullptr) {
        m_device = std::make_unique<driver_bench::BenchDevice>(
            std::move(model), driver_bench::DeviceAnswers::MakerDefaults);
        m_device->SetResponderAnswers(std::move(answers));
        EXPECT_EQ(m_device->LoadDriver(), STATUS_SUCCESS);
        m_device->PlugAndStart();
        if (const driver_bench::BenchFunction* failed = m_device->FirstFailure()) {
            ADD_FAILURE() << name << ": function " << failed->index << " did not start: 0x"
                          << std::hex << failed->started;
            return false;
        }
        return m_device->AllAudioFunctionsStarted();
    }
    // Opens the render pin of function `index` that takes the format.
    bool OpenRenderPin(size_t index, const WavFormat& format) {
        auto pin =
            driver_bench::FindRenderPinOf(*m_device, m_device->Functions().at(index), format);
        if (!pin) {
            ADD_FAILURE() << "no render pin of function " << index << " takes "
                          << FormatName(format);
            return false;
        }
        m_pin = *pin;
        m_session = std::make_unique<driver_bench::RenderSession>();
        NTSTATUS status = m_session->Open(m_pin);
        EXPECT_EQ(status, STATUS_SUCCESS);
        return NT_SUCCESS(status);
    }
    PDEVICE_OBJECT Pdo() const { return m_pin.function->pdo; }

    std::unique_ptr<driver_bench::BenchDevice> m_device;
    driver_bench::RenderPin m_pin;
    std::unique_ptr<driver_bench::RenderSession> m_session;
};

}  // namespace driver_e2e
