// render_session.cpp - a render pin driven by the simulated audio engine on the virtual clock.
#include "render_session.h"

#include <sim/wdk/clock.h>
#include <sim/wdk/portcls.h>

#include <algorithm>
#include <cstring>

#include <ksmedia.h>

#include "topology_dump.h"

namespace driver_bench {

namespace ks = sim::wdk::ks;
namespace usb = sim::wdk::usb;

namespace {

// Finds a render pin that takes a given PCM format, plays a signal through it on the virtual clock
// and reads back what reached the USB endpoint. The search asks each candidate pin for a data
// intersection and keeps the resulting format, a KSDATAFORMAT followed by a wave format, for
// creating the pin later. A RenderSession then goes through Open, Start, Run or RunUntilReached,
// Stop and Close. Start matches the alternate settings selected on the device against the
// configuration descriptor to learn which endpoint Reached should read.
constexpr size_t kWaveFormatOffset = sizeof(KSDATAFORMAT);

PDEVICE_OBJECT FdoOf(PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(pdo);
    // The reference is dropped at once, so the pointer holds only while the driver's device stays
    // attached to the PDO.
    ObDereferenceObject(fdo);
    return fdo;
}

// Whether the intersection's format is the client's format exactly.
bool FormatIs(const std::vector<uint8_t>& format, const WavFormat& wanted) {
    if (format.size() < kWaveFormatOffset + sizeof(WAVEFORMATEX)) {
        return false;
    }
    // Copied out because a byte vector promises no alignment for the structure.
    WAVEFORMATEX w;
    std::memcpy(&w, format.data() + kWaveFormatOffset, sizeof(w));
    if (w.nChannels != wanted.channels || w.nSamplesPerSec != wanted.sampleRate ||
        w.wBitsPerSample != wanted.bitsPerSample) {
        return false;
    }
    if (w.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
        format.size() >= kWaveFormatOffset + sizeof(WAVEFORMATEXTENSIBLE)) {
        WAVEFORMATEXTENSIBLE x;
        std::memcpy(&x, format.data() + kWaveFormatOffset, sizeof(x));
        return x.Samples.wValidBitsPerSample == wanted.validBits &&
               IsEqualGUID(x.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    }
    // Plain PCM has no separate valid-bit count, so 24 valid bits in a 32-bit container can match
    // only the extensible form. An extensible tag on a truncated format also ends here and fails.
    return w.wFormatTag == WAVE_FORMAT_PCM && wanted.validBits == wanted.bitsPerSample;
}

}  // namespace

// The extensible fields are read only under the extensible tag. Plain 16-bit PCM gets validBits 16
// and channel mask 0.
WavFormat WavFormatOf(const WAVEFORMATEXTENSIBLE& format) {
    WavFormat w;
    w.channels = format.Format.nChannels;
    w.sampleRate = format.Format.nSamplesPerSec;
    w.bitsPerSample = format.Format.wBitsPerSample;
    w.extensible = format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    w.validBits = w.extensible ? format.Samples.wValidBitsPerSample : w.bitsPerSample;
    w.channelMask = w.extensible ? format.dwChannelMask : 0;
    return w;
}

// Equal lower and upper bounds pin down the bits and the rate. The bits are the valid ones, so 24
// in 32 asks for 24, and FormatIs checks the container size and channel count on the answer.
std::vector<uint8_t> ExactRange(const WavFormat& format) {
    return ks::AudioRange(KSDATAFORMAT_SUBTYPE_PCM, format.channels, format.validBits,
                          format.validBits, format.sampleRate, format.sampleRate);
}

std::optional<RenderPin> FindRenderPinOf(BenchDevice& device, BenchFunction& function,
                                         const WavFormat& format) {
    if (function.pdo == nullptr || !NT_SUCCESS(function.started)) {
        return std::nullopt;
    }
    for (const auto& subdevice : sim::wdk::portcls::Subdevices(FdoOf(function.pdo))) {
        if (subdevice.name == kTopologyFilterName) {
            continue;
        }
        ks::Filter filter;
        if (!NT_SUCCESS(ks::OpenFilter(function.pdo, subdevice.name, &filter))) {
            continue;
        }
        ks::Topology topology;
        std::optional<RenderPin> found;
        if (NT_SUCCESS(ks::ReadTopology(filter, &topology))) {
            for (ULONG pin = 0; pin < topology.pins.size() && !found; ++pin) {
                const ks::PinInfo& info = topology.pins[pin];
                // Data flowing in on a sink pin is what a client can write to; this leaves out
                // capture pins and the bridge pins towards the hardware.
                if (info.dataFlow != KSPIN_DATAFLOW_IN ||
                    info.communication != KSPIN_COMMUNICATION_SINK) {
                    continue;
                }
                std::vector<uint8_t> result;
                if (NT_SUCCESS(ks::DataIntersection(filter, pin, {ExactRange(format)}, &result)) &&
                    FormatIs(result, format)) {
                    // Holds pointers to the function and to the model's first configuration, so
                    // the result must not outlive the device's function list.
                    found = RenderPin{&function, &device.Model().configurations.at(0),
                                      subdevice.name, pin, result};
                }
            }
        }
        // The match is kept in a variable rather than returned from the loop, so the filter is
        // closed on every path; Open opens it again by name.
        ks::CloseFilter(filter);
        if (found) {
            return found;
        }
    }
    return std::nullopt;
}

std::optional<RenderPin> FindRenderPin(BenchDevice& device, const WavFormat& format) {
    for (BenchFunction& function : device.Functions()) {
        if (std::optional<RenderPin> found = FindRenderPinOf(device, function, format)) {
            return found;
        }
    }
    return std::nullopt;
}

std::vector<uint8_t> IsochOutEndpoints(const std::vector<uint8_t>& configuration,
                                       uint8_t interfaceNumber, uint8_t alternateSetting) {
    std::vector<uint8_t> endpoints;
    bool inside = false;
    // The walk ends at a descriptor shorter than 2 bytes, which could otherwise stall it, or one
    // that runs past the end of the data.
    for (size_t at = 0; at + 2 <= configuration.size() && configuration[at] >= 2 &&
                        configuration[at] <= configuration.size() - at;
         at += configuration[at]) {
        const uint8_t* d = configuration.data() + at;
        if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE && d[0] >= 9) {
            // Each interface descriptor decides anew, so endpoints of other alternate settings are
            // not collected.
            inside = d[2] == interfaceNumber && d[3] == alternateSetting;
        } else if (inside && d[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && d[0] >= 7) {
            // Address 0x01 with attributes 0x09 is kept: OUT, isochronous, data. Attributes 0x11
            // mark a feedback endpoint and address 0x81 an IN one, so both are left out.
            const bool out = (d[2] & 0x80) == 0;
            const bool isochronous = (d[3] & 0x03) == 1;
            const bool data = (d[3] & 0x30) == 0;
            if (out && isochronous && data) {
                endpoints.push_back(d[2]);
            }
        }
    }
    return endpoints;
}

uint16_t StreamingChannels(const std::vector<uint8_t>& configuration, uint8_t interfaceNumber,
                           uint8_t alternateSetting) {
    bool inside = false;
    for (size_t at = 0; at + 2 <= configuration.size() && configuration[at] >= 2 &&
                        configuration[at] <= configuration.size() - at;
         at += configuration[at]) {
        const uint8_t* d = configuration.data() + at;
        if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE && d[0] >= 9) {
            // The class-specific descriptors read below count only while the walk is within the
            // wanted alternate setting.
            inside = d[2] == interfaceNumber && d[3] == alternateSetting;
        } else if (inside && d[1] == 0x24 && d[2] == 0x01 && d[0] >= 16) {
            return d[10];  // class 2.0 AS_GENERAL: the channels
        } else if (inside && d[1] == 0x24 && d[2] == 0x02 && d[0] >= 8) {
            return d[4];  // class 1.0 FORMAT_TYPE (class 2.0's is 6 bytes, without them)
        }
    }
    return 0;
}

// The data is captured by reference and must outlive the signal. Past its end come zeros: with
// 1000 bytes of data, a request for 96 at offset 960 gets 40 from the data and 56 zeros.
sim::wdk::audio::Signal SignalOf(const std::vector<uint8_t>& data) {
    return [&data](uint64_t offset, uint8_t* out, size_t bytes) {
        std::memset(out, 0, bytes);
        if (offset < data.size()) {
            std::memcpy(out, data.data() + offset, std::min<uint64_t>(bytes, data.size() - offset));
        }
    };
}

RenderSession::~RenderSession() {
    Close();
}

NTSTATUS RenderSession::Open(const RenderPin& pin) {
    Close();
    m_pdo = pin.function->pdo;
    m_configuration = pin.configuration;
    WAVEFORMATEX wave = {};
    if (pin.format.size() >= kWaveFormatOffset + sizeof(wave)) {
        std::memcpy(&wave, pin.format.data() + kWaveFormatOffset, sizeof(wave));
    }
    // Stays 0 if the format is too short to hold a wave format, and Start then refuses with
    // STATUS_INVALID_PARAMETER.
    m_bytesPerSecond = wave.nAvgBytesPerSec;
    NTSTATUS status = ks::OpenFilter(m_pdo, pin.filter, &m_filter);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_filterOpen = true;
    status = ks::CreatePin(m_filter, pin.pin, pin.format, &m_pin);
    if (!NT_SUCCESS(status)) {
        Close();
    }
    return status;
}

NTSTATUS RenderSession::Start(const EngineBuffer& buffer, sim::wdk::audio::Signal signal) {
    if (m_pin.object == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // Computed in 64 bits and checked before narrowing to ULONG. At 192000 bytes per second, 10 ms
    // packets and 2 notifications give 3840 bytes.
    const uint64_t requested =
        uint64_t(m_bytesPerSecond) * buffer.packetMs * buffer.notifications / 1000;
    if (requested == 0 || requested > MAXULONG) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status =
        m_engine.Start(m_pin, ULONG(requested), buffer.notifications, std::move(signal));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Set only after the engine has started, so Stop after a failed Start returns at once.
    m_running = true;
    // The data endpoint of the alternate setting the stream selected for its format.
    for (const auto& [interfaceNumber, alternate] : usb::SelectedAlternateSettings(m_pdo)) {
        // Alternate setting 0 is the idle one without streaming bandwidth, so it says nothing
        // about the stream.
        if (alternate == 0 || m_configuration == nullptr) {
            continue;
        }
        std::vector<uint8_t> endpoints =
            IsochOutEndpoints(*m_configuration, interfaceNumber, alternate);
        if (!endpoints.empty()) {
            m_endpoint = endpoints.front();
            m_deviceChannels = StreamingChannels(*m_configuration, interfaceNumber, alternate);
        }
    }
    return status;
}

void RenderSession::Run(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
        // Time moves first, then the DPCs that became due run, then the engine gets its turn
        // within the same millisecond.
        sim::wdk::AdvanceTimeMs(1);
        sim::wdk::DrainDpcs();
        m_engine.Service();
    }
}

bool RenderSession::RunUntilReached(uint64_t bytes, uint32_t limitMs) {
    // The record is a copy of everything that reached the endpoint: look at it now and then.
    constexpr uint32_t kLookEveryMs = 100;
    for (uint32_t ran = 0; ran < limitMs; ran += kLookEveryMs) {
        if (Reached().bytes.size() >= bytes) {
            return true;
        }
        // The last slice is cut to the limit: 250 ms runs as 100, 100 and 50, with one more look
        // after the loop.
        Run(std::min(kLookEveryMs, limitMs - ran));
    }
    return Reached().bytes.size() >= bytes;
}

NTSTATUS RenderSession::Stop() {
    if (!m_running) {
        return STATUS_SUCCESS;
    }
    // Cleared before the transition, so a later Close does not repeat it even if it fails.
    m_running = false;
    // Leaving RUN waits until the transfers in flight are back, which takes bus time: the pin is
    // stepped down on a helper thread while the clock moves a millisecond at a time and the engine
    // keeps answering notifications until the stop is through, as the system's engine does. Then
    // the engine lets go of its event.
    NTSTATUS status = sim::wdk::RunWhileClockMoves(
        [this] { return ks::SetState(m_pin, KSSTATE_STOP); }, [this] { m_engine.Service(); });
    NTSTATUS released = m_engine.Stop();
    // The engine is stopped in either case; a failure of the pin's state change takes precedence
    // in the result.
    return NT_SUCCESS(status) ? released : status;
}

void RenderSession::Close() {
    // The order matters: the stream stops before its pin closes, and the pin closes before the
    // filter it was created on.
    Stop();
    if (m_pin.object != nullptr) {
        ks::ClosePin(m_pin);
        m_pin = {};
    }
    if (m_filterOpen) {
        ks::CloseFilter(m_filter);
        m_filterOpen = false;
    }
}

usb::IsochRecord RenderSession::Reached() const {
    // Endpoint 0 means Start found none. Close leaves the PDO and endpoint set, so the record can
    // still be asked for afterwards, as long as the PDO exists.
    if (m_pdo == nullptr || m_endpoint == 0) {
        return {};
    }
    return usb::Isoch(m_pdo, m_endpoint);
}

}  // namespace driver_bench
