// capture_e2e_support.h - the capture side of the driver's end-to-end tests: a WaveRT capture pin
// found by data intersection among a started function's filters, and a reader that drives it as
// the system's audio engine does in event mode (a cyclic buffer with notifications, KSSTATE_RUN)
// and copies out every byte the position moves past, on the virtual clock.
#pragma once

#include <sim/wdk/clock.h>
#include <sim/wdk/ks_client.h>
#include <sim/wdk/portcls.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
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

}  // namespace driver_e2e
