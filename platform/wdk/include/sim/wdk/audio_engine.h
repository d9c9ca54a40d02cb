// sim/wdk/audio_engine.h - a simulated audio engine for tests and tools: it streams a signal
// into a WaveRT render pin as the system's audio engine does in event mode. It asks for a buffer
// with notifications, registers its notification event, writes the first two packets, runs the
// pin, and on each notification writes the next packet (one packet ahead of the one playing).
//
// Not thread-safe: one thread drives an engine. Service is called by the test (or tool) when it
// wants the engine to wake; nothing runs on its own, so tests stay deterministic.
#pragma once

#include <sim/wdk/ks_pin.h>

#include <cstdint>
#include <functional>

namespace sim::wdk::audio {

// Fills out[0, bytes) with the signal's bytes from byte `offset` of the stream on.
using Signal = std::function<void(uint64_t offset, uint8_t* out, size_t bytes)>;

class RenderEngine {
  public:
    RenderEngine() = default;
    RenderEngine(const RenderEngine&) = delete;
    RenderEngine& operator=(const RenderEngine&) = delete;
    ~RenderEngine();  // stops, as Stop does

    // Buffer with `notifications` packets (at least 2), event registered, packets 0 and 1
    // written, pin stepped to RUN. The pin must be stopped and outlive the engine's run. A failure
    // leaves the pin stopped with its event unregistered.
    NTSTATUS Start(const ks::Pin& pin, ULONG requestedBytes, ULONG notifications, Signal signal);
    // One wake: when the notification event was set, writes the next packet into the slot after
    // the one playing and returns true.
    bool Service();
    // Back to STOP and the event unregistered and closed; the buffer stays with the pin.
    NTSTATUS Stop();

    const KSRTAUDIO_BUFFER& Buffer() const { return m_buffer; }
    ULONG PacketBytes() const { return m_packetBytes; }
    uint64_t PacketsWritten() const { return m_packets; }
    uint64_t BytesWritten() const { return m_bytes; }

  private:
    void WritePacket();

    ks::Pin m_pin;
    Signal m_signal;
    HANDLE m_event = nullptr;
    bool m_registered = false;
    KSRTAUDIO_BUFFER m_buffer = {};
    ULONG m_notifications = 0;
    ULONG m_packetBytes = 0;
    uint64_t m_packets = 0;
    uint64_t m_bytes = 0;
};

}  // namespace sim::wdk::audio
