// capture_e2e_support.h - the capture side of the driver's end-to-end tests: a WaveRT capture pin
// found by data intersection among a started function's filters, and a reader that drives it as
// the system's audio engine does in event mode (a cyclic buffer with notifications, KSSTATE_RUN)
// and copies out every byte the position moves past, on the virtual clock; the device's ramp and
// one capture run over it (open, a run checked bit-exactly, close) for the tests of both class
// versions.
#pragma once

#include <sim/wdk/clock.h>
#include <sim/wdk/ks_client.h>
#include <sim/wdk/portcls.h>
#include <sim/wdk/usb_device_clock.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "render_e2e_support.h"
#include "topology_dump.h"

namespace driver_e2e {

namespace ks = sim::wdk::ks;

// Whether the intersection's format carries the channels, rate and container asked for.
inline bool FormatCarries(const std::vector<uint8_t>& format, const WavFormat& wanted) {
    WAVEFORMATEX w = {};
    if (format.size() < sizeof(KSDATAFORMAT) + sizeof(w)) {
        return false;
    }
    std::memcpy(&w, format.data() + sizeof(KSDATAFORMAT), sizeof(w));
    return w.nChannels == wanted.channels && w.nSamplesPerSec == wanted.sampleRate &&
           w.wBitsPerSample == wanted.bitsPerSample;
}

// The first capture pin (a sink whose data flows out of the filter) of the function whose
// intersection with the exact range gives the format.
inline std::optional<driver_bench::RenderPin> FindCapturePinOf(
    driver_bench::BenchDevice& device, driver_bench::BenchFunction& function,
    const WavFormat& format) {
    PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(function.pdo);
    ObDereferenceObject(fdo);
    for (const auto& subdevice : sim::wdk::portcls::Subdevices(fdo)) {
        if (subdevice.name == driver_bench::kTopologyFilterName) {
            continue;
        }
        ks::Filter filter;
        if (!NT_SUCCESS(ks::OpenFilter(function.pdo, subdevice.name, &filter))) {
            continue;
        }
        ks::Topology topology;
        std::optional<driver_bench::RenderPin> found;
        if (NT_SUCCESS(ks::ReadTopology(filter, &topology))) {
            for (ULONG pin = 0; pin < topology.pins.size() && !found; ++pin) {
                const ks::PinInfo& info = topology.pins[pin];
                if (info.dataFlow != KSPIN_DATAFLOW_OUT ||
                    info.communication != KSPIN_COMMUNICATION_SINK) {
                    continue;
                }
                std::vector<uint8_t> result;
                if (NT_SUCCESS(ks::DataIntersection(filter, pin, {driver_bench::ExactRange(format)},
                                                    &result)) &&
                    FormatCarries(result, format)) {
                    found = driver_bench::RenderPin{&function, &device.Model().configurations.at(0),
                                                    subdevice.name, pin, result};
                }
            }
        }
        ks::CloseFilter(filter);
        if (found) {
            return found;
        }
    }
    return std::nullopt;
}

// A capture pin read as the engine reads it: every millisecond the bytes between the last
// position and the new one are copied out of the cyclic buffer, in order.
class CaptureReader {
  public:
    CaptureReader() = default;
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;
    ~CaptureReader() { Close(); }

    NTSTATUS Open(const driver_bench::RenderPin& pin) {
        NTSTATUS status = ks::OpenFilter(pin.function->pdo, pin.filter, &m_filter);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        m_filterOpen = true;
        return ks::CreatePin(m_filter, pin.pin, pin.format, &m_pin);
    }
    // A buffer of `notifications` packets of `packetMs` each, its event, then RUN.
    NTSTATUS Start(ULONG bytesPerSecond, ULONG notifications = 2, ULONG packetMs = 20) {
        NTSTATUS status = ks::AllocateBufferWithNotification(
            m_pin, bytesPerSecond * packetMs * notifications / 1000, notifications, &m_buffer);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        m_event = ks::CreateNotificationEvent();
        status = ks::RegisterNotificationEvent(m_pin, m_event);
        m_registered = NT_SUCCESS(status);
        if (NT_SUCCESS(status)) {
            status = ks::SetState(m_pin, KSSTATE_RUN);
            m_running = NT_SUCCESS(status);
        }
        return status;
    }
    // Moves the clock `ms` milliseconds, one at a time, reading after each.
    void Run(uint32_t ms) {
        for (uint32_t i = 0; i < ms; ++i) {
            sim::wdk::AdvanceTimeMs(1);
            sim::wdk::DrainDpcs();
            Read();
        }
    }
    NTSTATUS Stop() {
        if (!m_running) {
            return STATUS_SUCCESS;
        }
        m_running = false;
        return sim::wdk::RunWhileClockMoves([this] { return ks::SetState(m_pin, KSSTATE_STOP); });
    }
    void Close() {
        Stop();
        if (m_registered) {
            ks::UnregisterNotificationEvent(m_pin, m_event);
            m_registered = false;
        }
        if (m_event != nullptr) {
            ks::CloseNotificationEvent(m_event);
            m_event = nullptr;
        }
        if (m_pin.object != nullptr) {
            ks::ClosePin(m_pin);
            m_pin = {};
        }
        if (m_filterOpen) {
            ks::CloseFilter(m_filter);
            m_filterOpen = false;
        }
    }

    const std::vector<uint8_t>& Captured() const { return m_captured; }
    uint64_t Notifications() const { return m_notifications; }
    // Times the position stepped back or jumped by half the buffer or more.
    uint64_t PositionFaults() const { return m_positionFaults; }

  private:
    void Read() {
        m_notifications += ks::TakeNotification(m_event) ? 1 : 0;
        KSAUDIO_POSITION position = {};
        const ULONG size = m_buffer.ActualBufferSize;
        if (size == 0 || !NT_SUCCESS(ks::GetPosition(m_pin, &position))) {
            return;
        }
        const ULONG now = ULONG(position.PlayOffset % size);
        const ULONG moved = (now + size - m_last) % size;
        if (moved >= size / 2) {
            ++m_positionFaults;
            return;
        }
        const auto* data = static_cast<const uint8_t*>(m_buffer.BufferAddress);
        for (ULONG k = 0; k < moved; ++k) {
            m_captured.push_back(data[(m_last + k) % size]);
        }
        m_last = now;
    }

    ks::Filter m_filter;
    bool m_filterOpen = false;
    ks::Pin m_pin;
    KSRTAUDIO_BUFFER m_buffer = {};
    HANDLE m_event = nullptr;
    bool m_registered = false;
    bool m_running = false;
    ULONG m_last = 0;
    std::vector<uint8_t> m_captured;
    uint64_t m_notifications = 0;
    uint64_t m_positionFaults = 0;
};

// The device's capture stream: samples counting up, the count's upper part added in so that a
// loss or repeat of any multiple of 2^validBits samples still shows, each in the top `validBits`
// of a little-endian slot of `slotBytes` (the padding bits zero, as a device sends them).
struct CaptureRamp {
    uint32_t slotBytes = 2;
    uint32_t validBits = 16;

    uint8_t operator()(uint64_t byteIndex) const {
        const uint64_t sample = byteIndex / slotBytes;
        const uint64_t mask = (uint64_t(1) << validBits) - 1;
        const uint64_t value = ((sample + (sample >> validBits)) & mask)
                               << (8 * slotBytes - validBits);
        return uint8_t(value >> (8 * (byteIndex % slotBytes)));
    }
};

// One capture interface of a started device, and the device's clock while it runs.
struct CaptureCase {
    const char* name;  // the model, as failures name it
    WavFormat format;
    uint8_t interfaceNumber;  // the capture streaming interface
    uint8_t alternate;        // the setting that carries the format
    uint8_t endpoint;
    int32_t ppm;          // the device's clock off nominal
    size_t function = 0;  // the audio function that holds the interface
};

inline std::string CaptureCaseName(const CaptureCase& c) {
    return std::string(c.name) + " " + FormatName(c.format) + " at " + std::to_string(c.ppm) +
           " ppm";
}

inline void PrintTo(const CaptureCase& c, std::ostream* out) {
    *out << CaptureCaseName(c);
}

// A test name for the case: the model's letters and digits, the rate and the clock.
inline std::string CaptureTestName(const CaptureCase& c) {
    std::string name;
    for (const char* p = c.name; *p != '\0' && *p != '.'; ++p) {
        name += std::isalnum(uint8_t(*p)) ? *p : '_';
    }
    return name + "_" + std::to_string(c.format.sampleRate) + "_" +
           (c.ppm > 0   ? "Fast"
            : c.ppm < 0 ? "Slow"
                        : "Nominal");
}

// Capture through a started device's WaveRT pin: the ramp the capture endpoint produces at the
// device's clock arrives in the cyclic buffer as the device sent it, from its first frame on.
class CaptureE2eTest : public RenderE2eTest {
  protected:
    void TearDown() override {
        m_reader.reset();
        RenderE2eTest::TearDown();
    }
    // Finds the pin of the case's format, gives the device its clock and ramp, opens and runs
    // the pin; the setting is selected and has bandwidth. The function's OUT requests are
    // recorded from the open on.
    bool OpenAndRun(const CaptureCase& c) {
        m_function = &m_device->Functions().at(c.function);
        auto pin = FindCapturePinOf(*m_device, *m_function, c.format);
        if (!pin) {
            ADD_FAILURE() << "no capture pin takes " << FormatName(c.format);
            return false;
        }
        PDEVICE_OBJECT pdo = m_function->pdo;
        m_ramp = CaptureRamp{c.format.bitsPerSample / 8u, c.format.validBits};
        usb::SetDeviceClock(pdo, c.interfaceNumber, {c.format.sampleRate, c.ppm});
        usb::SetCaptureEndpoint(pdo, c.endpoint, {c.format.BlockAlign(), m_ramp});
        m_function->responder->ClearSets();
        m_reader = std::make_unique<CaptureReader>();
        EXPECT_EQ(m_reader->Open(*pin), STATUS_SUCCESS);
        const NTSTATUS started = m_reader->Start(c.format.sampleRate * c.format.BlockAlign());
        EXPECT_EQ(started, STATUS_SUCCESS);
        EXPECT_EQ(usb::SelectedAlternateSettings(pdo)[c.interfaceNumber], c.alternate);
        EXPECT_GT(usb::IsochBandwidth(pdo), 0u);
        return NT_SUCCESS(started);
    }
    // `ms` of virtual time: every frame the device produced, less what the start and the
    // transfers in flight hold, arrives without a gap, repeat or change.
    void ExpectTheRampFor(const CaptureCase& c, uint32_t ms) {
        m_reader->Run(ms);
        const std::vector<uint8_t>& captured = m_reader->Captured();
        const uint32_t blockAlign = c.format.BlockAlign();
        EXPECT_EQ(m_reader->PositionFaults(), 0u);
        EXPECT_EQ(usb::CaptureOf(m_function->pdo, c.endpoint).lostFrames, 0u);
        const double deviceRate = c.format.sampleRate * (1.0 + c.ppm / 1e6);
        EXPECT_GE(captured.size(), size_t(deviceRate * (ms - 100) / 1000) * blockAlign);
        EXPECT_LE(captured.size(), size_t(deviceRate * ms / 1000 + 1) * blockAlign);
        EXPECT_GE(m_reader->Notifications(), (ms - 100) / 20);
        size_t at = 0;
        while (at < captured.size() && captured[at] == m_ramp(at)) {
            ++at;
        }
        EXPECT_EQ(at, captured.size()) << "first difference in frame " << at / blockAlign << " of "
                                       << captured.size() / blockAlign;
    }
    // Stop and close give the setting and the bandwidth back, with no transfer left pending.
    void ExpectClosedCleanly(const CaptureCase& c) {
        EXPECT_EQ(m_reader->Stop(), STATUS_SUCCESS);
        m_reader->Close();
        PDEVICE_OBJECT pdo = m_function->pdo;
        EXPECT_EQ(usb::SelectedAlternateSettings(pdo)[c.interfaceNumber], 0);
        EXPECT_EQ(usb::IsochBandwidth(pdo), 0u);
        EXPECT_EQ(usb::PendingIsochTransfers(pdo), 0u);
    }

    driver_bench::BenchFunction* m_function = nullptr;
    CaptureRamp m_ramp;
    std::unique_ptr<CaptureReader> m_reader;
};

}  // namespace driver_e2e
