// sim/wdk/ks_pin.h - the KS client's pins (part of sim/wdk/ks_client.h): wave formats and audio
// ranges as a user-mode audio stack builds them, the data intersection of a pin, pin creation
// with a KSPIN_CONNECT and its format, the connection state, the real-time audio properties
// (cyclic buffer, notification events, registers, latency) and the audio position.
//
// Thread-safe; a Pin is used by one thread at a time and closed before its filter's device goes.
// Notification events are handles this client makes up, each backed by a kernel event that the
// miniport sets; TakeNotification reads and resets one as a zero-timeout wait on an auto-reset
// event does.
#pragma once

#include <ksmedia.h>
#include <sim/wdk/ks_client.h>

#include <cstdint>
#include <vector>

namespace sim::wdk::ks {

// A KSDATAFORMAT_WAVEFORMATEXTENSIBLE (104 bytes) or, with extensible false, a
// KSDATAFORMAT_WAVEFORMATEX (FormatSize 82) of integer PCM; validBits 0 means bits.
std::vector<uint8_t> PcmFormat(ULONG rate, USHORT channels, USHORT bits, bool extensible = true,
                               USHORT validBits = 0);
// A KSDATARANGE_AUDIO (88 bytes) with the WAVEFORMATEX specifier.
std::vector<uint8_t> AudioRange(const GUID& subFormat, ULONG maxChannels, ULONG minBits,
                                ULONG maxBits, ULONG minRate, ULONG maxRate);

// KSPROPERTY_PIN_DATAINTERSECTION with the client's ranges: asks for the size, then the format.
NTSTATUS DataIntersection(const Filter& filter, ULONG pin,
                          const std::vector<std::vector<uint8_t>>& ranges,
                          std::vector<uint8_t>* format);

struct Pin {
    void* object = nullptr;
};
// The KSPIN_CONNECT of a sink pin with the standard streaming interface and medium.
KSPIN_CONNECT PinConnect(ULONG pin);
// Creates a pin from a connection and its format bytes (the format's attribute list included).
NTSTATUS CreatePin(const Filter& filter, const KSPIN_CONNECT& connect,
                   const std::vector<uint8_t>& format, Pin* out);
NTSTATUS CreatePin(const Filter& filter, ULONG pin, const std::vector<uint8_t>& format, Pin* out);
// The raw bytes of a pin create (KSPIN_CONNECT followed by the format), for malformed requests.
NTSTATUS CreatePinFromBytes(const Filter& filter, const std::vector<uint8_t>& bytes, Pin* out);
void ClosePin(Pin& pin);
// Pins created and not yet closed.
size_t LivePins();

// A raw property request on the pin: the KSPROPERTY followed by `tail`.
Reply PinRequest(const Pin& pin, const GUID& set, ULONG id, ULONG flags,
                 const std::vector<uint8_t>& tail, ULONG valueLength,
                 const std::vector<uint8_t>& valueIn = {});

// KSPROPERTY_CONNECTION_STATE; the port steps through the states between.
NTSTATUS SetState(const Pin& pin, KSSTATE state);
NTSTATUS GetState(const Pin& pin, KSSTATE* state);

// KSPROPERTY_RTAUDIO_BUFFER and _BUFFER_WITH_NOTIFICATION.
NTSTATUS AllocateBuffer(const Pin& pin, ULONG requestedBytes, KSRTAUDIO_BUFFER* out);
NTSTATUS AllocateBufferWithNotification(const Pin& pin, ULONG requestedBytes,
                                        ULONG notificationCount, KSRTAUDIO_BUFFER* out);
NTSTATUS GetHwLatency(const Pin& pin, KSRTAUDIO_HWLATENCY* out);
NTSTATUS GetPositionRegister(const Pin& pin, KSRTAUDIO_HWREGISTER* out);
NTSTATUS GetClockRegister(const Pin& pin, KSRTAUDIO_HWREGISTER* out);
// KSPROPERTY_AUDIO_POSITION.
NTSTATUS GetPosition(const Pin& pin, KSAUDIO_POSITION* out);
// Packet mode: KSPROPERTY_RTAUDIO_PACKETCOUNT, _PRESENTATION_POSITION, _SETWRITEPACKET (render)
// and _GETREADPACKET (capture).
NTSTATUS GetPacketCount(const Pin& pin, ULONG* out);
NTSTATUS GetPresentationPosition(const Pin& pin, KSAUDIO_PRESENTATION_POSITION* out);
NTSTATUS SetWritePacket(const Pin& pin, ULONG packet, ULONG flags, ULONG eosPacketLength);
NTSTATUS GetReadPacket(const Pin& pin, KSRTAUDIO_GETREADPACKET_INFO* out);

// Notification events.
HANDLE CreateNotificationEvent();
// Whether the event was set since it was last taken; takes it.
bool TakeNotification(HANDLE event);
void CloseNotificationEvent(HANDLE event);
NTSTATUS RegisterNotificationEvent(const Pin& pin, HANDLE event);
NTSTATUS UnregisterNotificationEvent(const Pin& pin, HANDLE event);

}  // namespace sim::wdk::ks
