// audio_engine.cpp - the simulated audio engine: event-driven rendering into a WaveRT pin.
#include <sim/wdk/audio_engine.h>

#include <utility>

namespace sim::wdk::audio {

RenderEngine::~RenderEngine() {
    Stop();
}

NTSTATUS RenderEngine::Start(const ks::Pin& pin, ULONG requestedBytes, ULONG notifications,
                             Signal signal) {
    // A second Start without a Stop between is refused. So is a count below 2, because two packets
    // are written before the pin runs and each needs its own slot.
    if (m_pin.object != nullptr || pin.object == nullptr || notifications < 2 || !signal) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status =
        ks::AllocateBufferWithNotification(pin, requestedBytes, notifications, &m_buffer);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_packetBytes = m_buffer.ActualBufferSize / notifications;
    if (m_packetBytes == 0) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // From here on m_pin marks the engine as started, so that Stop can undo a failed registration
    // or state change. An earlier failure leaves it empty, and Start may be called again.
    m_pin = pin;
    m_signal = std::move(signal);
    m_notifications = notifications;
    m_packets = 0;
    m_bytes = 0;
    m_event = ks::CreateNotificationEvent();
    status = ks::RegisterNotificationEvent(pin, m_event);
    m_registered = NT_SUCCESS(status);
    if (NT_SUCCESS(status)) {
        WritePacket();  // the packet that plays first
        WritePacket();  // and the one after it
        status = ks::SetState(pin, KSSTATE_RUN);
    }
    if (!NT_SUCCESS(status)) {
        Stop();
    }
    return status;
}

void RenderEngine::WritePacket() {
    // Packets go round the slots: with 1000 bytes and 3 notifications, slots 0 and 1 hold 333
    // bytes, slot 2 starts at 666 and takes 334, and packet 3 is back in slot 0.
    ULONG slot = ULONG(m_packets % m_notifications);
    ULONG offset = slot * m_packetBytes;
    // The last slot runs to the end of the buffer when the size is no multiple of the count.
    ULONG bytes = slot + 1 == m_notifications ? m_buffer.ActualBufferSize - offset : m_packetBytes;
    m_signal(m_bytes, static_cast<uint8_t*>(m_buffer.BufferAddress) + offset, bytes);
    m_bytes += bytes;
    ++m_packets;
}

// Writes one packet for one notification taken, which keeps the lead of the two packets from
// Start. False means not started or nothing signalled.
bool RenderEngine::Service() {
    if (m_pin.object == nullptr || !ks::TakeNotification(m_event)) {
        return false;
    }
    WritePacket();
    return true;
}

NTSTATUS RenderEngine::Stop() {
    if (m_pin.object == nullptr) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = ks::SetState(m_pin, KSSTATE_STOP);
    if (m_registered) {
        NTSTATUS unregistered = ks::UnregisterNotificationEvent(m_pin, m_event);
        // The first failure is the one reported; the rest of the clean-up runs either way.
        status = NT_SUCCESS(status) ? unregistered : status;
        m_registered = false;
    }
    ks::CloseNotificationEvent(m_event);
    m_event = nullptr;
    m_pin = {};
    return status;
}

}  // namespace sim::wdk::audio
