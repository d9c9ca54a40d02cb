// ks_client_pin.cpp - the KS client's pins: formats and ranges, the data intersection, pin
// creation and the pin's property requests, and the notification events it makes up.
#include "internal.h"
#include "ks_pin.h"
#include "portcls_port.h"

#include <sim/wdk/ks_pin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace sim::wdk::ks {
namespace {

// Acts as the client of streaming pins: it builds formats and data ranges as raw bytes, lets the
// filter choose a format by data intersection, creates a pin from a connect record followed by a
// format, and drives it with property requests. Those requests meet in PinRequest, which calls the
// internal pin code directly; the fixed-size getters reach it through GetFixed. Notification
// events are KEVENT objects in a shared map under made-up handles. A pin must be created before it
// is used and released with ClosePin.
struct Events {
    std::mutex mutex;
    // Shared ownership keeps an event alive for a caller that looked it up just before its handle
    // was erased.
    std::map<HANDLE, std::shared_ptr<KEVENT>> byHandle;  // guarded by mutex
    std::atomic<uintptr_t> nextHandle{0x7D000000};
};

Events& E() {
    static Events* e = new Events;
    return *e;
}

template <class T>
void Append(std::vector<uint8_t>* bytes, const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes->insert(bytes->end(), p, p + sizeof(T));
}

template <class T>
NTSTATUS GetFixed(const Pin& pin, const GUID& set, ULONG id, const std::vector<uint8_t>& tail,
                  T* out) {
    Reply reply = PinRequest(pin, set, id, KSPROPERTY_TYPE_GET, tail, sizeof(T));
    if (NT_SUCCESS(reply.status)) {
        // PinRequest trims the value to the reported length, so a short success must be caught
        // here, before memcpy reads sizeof(T) bytes. On any other status than success, out stays
        // untouched.
        if (reply.information != sizeof(T)) {
            return STATUS_INVALID_BUFFER_SIZE;
        }
        memcpy(out, reply.value.data(), sizeof(T));
    }
    return reply.status;
}

// The tail of a request whose record starts with its KSPROPERTY.
template <class T>
std::vector<uint8_t> TailOf(const T& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    // The leading KSPROPERTY is cut off because PinRequest writes its own in front of the tail.
    return std::vector<uint8_t>(p + sizeof(KSPROPERTY), p + sizeof(T));
}

}  // namespace

std::vector<uint8_t> PcmFormat(ULONG rate, USHORT channels, USHORT bits, bool extensible,
                               USHORT validBits) {
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE f = {};
    // The plain form is a prefix of the extensible one: 64 + 18 = 82 bytes against 104. The same
    // size later decides how much of the structure is returned.
    f.DataFormat.FormatSize = extensible ? sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE)
                                         : sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
    f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    WAVEFORMATEX& w = f.WaveFormatExt.Format;
    w.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    // Bits is the container size: stereo at 16 bits gives 2 * 16 / 8 = 4 bytes a frame, and at
    // 48000 Hz 192000 bytes a second.
    w.nBlockAlign = USHORT(channels * bits / 8);
    w.nAvgBytesPerSec = rate * w.nBlockAlign;
    w.wBitsPerSample = bits;
    w.cbSize = extensible ? WAVEFORMATEXTENSIBLE_EXTRA_BYTES : 0;
    f.DataFormat.SampleSize = w.nBlockAlign;
    if (extensible) {
        // Zero means that the whole container is valid; 24 bits in a container of 32 need bits 32
        // and validBits 24.
        f.WaveFormatExt.Samples.wValidBitsPerSample = validBits != 0 ? validBits : bits;
        f.WaveFormatExt.dwChannelMask =
            channels == 1 ? SPEAKER_FRONT_CENTER : SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        f.WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(&f);
    return std::vector<uint8_t>(p, p + f.DataFormat.FormatSize);
}

std::vector<uint8_t> AudioRange(const GUID& subFormat, ULONG maxChannels, ULONG minBits,
                                ULONG maxBits, ULONG minRate, ULONG maxRate) {
    KSDATARANGE_AUDIO r = {};
    // Covers the audio fields as well as the KSDATARANGE, because a reader of a range list uses
    // this size to find the next range.
    r.DataRange.FormatSize = sizeof(r);
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = subFormat;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    r.MaximumChannels = maxChannels;
    r.MinimumBitsPerSample = minBits;
    r.MaximumBitsPerSample = maxBits;
    r.MinimumSampleFrequency = minRate;
    r.MaximumSampleFrequency = maxRate;
    std::vector<uint8_t> bytes;
    Append(&bytes, r);
    return bytes;
}

NTSTATUS DataIntersection(const Filter& filter, ULONG pin,
                          const std::vector<std::vector<uint8_t>>& ranges,
                          std::vector<uint8_t>* format) {
    std::vector<uint8_t> items;
    for (const auto& range : ranges) {
        // Pads before a range instead of after it, so the list has no trailing padding. A range of
        // 84 bytes is followed by 4 zeros and the next starts at 88.
        items.resize((items.size() + 7) & ~size_t(7));
        items.insert(items.end(), range.begin(), range.end());
    }
    std::vector<uint8_t> tail;
    Append(&tail, pin);
    Append(&tail, ULONG(0));  // KSP_PIN's Reserved
    // The size counts its own 8-byte header: one range of 88 bytes gives 96.
    Append(&tail,
           KSMULTIPLE_ITEM{ULONG(sizeof(KSMULTIPLE_ITEM) + items.size()), ULONG(ranges.size())});
    tail.insert(tail.end(), items.begin(), items.end());
    Reply size = Property(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION,
                          KSPROPERTY_TYPE_GET, tail, 0);
    // The first request has no room for a value and should return just the size of the format.
    // Success at this point gives nothing to fetch, so it counts as a failure.
    if (size.status != STATUS_BUFFER_OVERFLOW) {
        return NT_SUCCESS(size.status) ? STATUS_UNSUCCESSFUL : size.status;
    }
    Reply reply = Property(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION,
                           KSPROPERTY_TYPE_GET, tail, ULONG(size.information));
    if (NT_SUCCESS(reply.status)) {
        // Keeps the bytes the filter reported, should it need fewer than the first request
        // announced.
        reply.value.resize(reply.information);
        *format = reply.value;
    }
    return reply.status;
}

KSPIN_CONNECT PinConnect(ULONG pin) {
    // Zeroing leaves PinToHandle null, so the pin is connected to the client itself and not to
    // another pin.
    KSPIN_CONNECT c = {};
    c.Interface.Set = KSINTERFACESETID_Standard;
    c.Interface.Id = KSINTERFACE_STANDARD_STREAMING;
    c.Medium.Set = KSMEDIUMSETID_Standard;
    c.Medium.Id = KSMEDIUM_STANDARD_DEVIO;
    c.PinId = pin;
    c.Priority = {KSPRIORITY_NORMAL, 1};
    return c;
}

// Takes raw bytes, so a caller can also send a connect record that is cut short or malformed.
NTSTATUS CreatePinFromBytes(const Filter& filter, const std::vector<uint8_t>& bytes, Pin* out) {
    // Cleared first, so that ClosePin on out does nothing after a failure.
    out->object = nullptr;
    internal::CSimPort* port = internal::FilterPort(filter.file.file);
    if (port == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    internal::KsPin* pin = nullptr;
    NTSTATUS status = internal::CreatePin(port, filter.file.file, bytes, &pin);
    // FilterPort returned the port with a reference added; it is given back whether or not the pin
    // was created.
    port->Release();
    out->object = pin;
    return status;
}

NTSTATUS CreatePin(const Filter& filter, const KSPIN_CONNECT& connect,
                   const std::vector<uint8_t>& format, Pin* out) {
    std::vector<uint8_t> bytes;
    Append(&bytes, connect);
    // The format must follow the KSPIN_CONNECT directly, with no padding.
    bytes.insert(bytes.end(), format.begin(), format.end());
    return CreatePinFromBytes(filter, bytes, out);
}

NTSTATUS CreatePin(const Filter& filter, ULONG pin, const std::vector<uint8_t>& format, Pin* out) {
    return CreatePin(filter, PinConnect(pin), format, out);
}

void ClosePin(Pin& pin) {
    if (pin.object != nullptr) {
        internal::ClosePin(static_cast<internal::KsPin*>(pin.object));
        // Makes a second ClosePin on the same Pin harmless. A copy of the Pin would still hold the
        // old pointer.
        pin.object = nullptr;
    }
}

size_t LivePins() {
    return internal::LivePins();
}

Reply PinRequest(const Pin& pin, const GUID& set, ULONG id, ULONG flags,
                 const std::vector<uint8_t>& tail, ULONG valueLength,
                 const std::vector<uint8_t>& valueIn) {
    std::vector<uint8_t> input;
    Append(&input, KSPROPERTY{set, id, flags});
    input.insert(input.end(), tail.begin(), tail.end());
    Reply reply;
    // Copied into a buffer of exactly the caller's size, as KS captures a user buffer.
    reply.value.assign(valueLength, 0);
    // The smaller size wins: a value of 4 bytes in a buffer of 8 leaves four zeros, and a longer
    // value is cut off.
    std::copy_n(valueIn.begin(), std::min<size_t>(valueIn.size(), valueLength),
                reply.value.begin());
    reply.status = internal::PinDeviceControl(static_cast<internal::KsPin*>(pin.object), input,
                                              &reply.value, &reply.information);
    // NT_ERROR leaves out warnings, so STATUS_BUFFER_OVERFLOW does not count as an error here, and
    // information still tells the caller the needed size.
    if (NT_ERROR(reply.status)) {
        reply.value.clear();
    } else {
        // Information may be larger than the buffer when it reports a required size; a request
        // with valueLength 0 therefore ends with an empty value.
        reply.value.resize(std::min<size_t>(reply.information, valueLength));
    }
    return reply;
}

NTSTATUS SetState(const Pin& pin, KSSTATE state) {
    std::vector<uint8_t> value;
    // The new state travels as the property's value, not in the tail, which holds instance data.
    Append(&value, state);
    return PinRequest(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET,
                      {}, sizeof(KSSTATE), value)
        .status;
}

NTSTATUS GetState(const Pin& pin, KSSTATE* state) {
    return GetFixed(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, {}, state);
}

NTSTATUS AllocateBuffer(const Pin& pin, ULONG requestedBytes, KSRTAUDIO_BUFFER* out) {
    // The base address stays null, so no particular mapping address is asked for.
    KSRTAUDIO_BUFFER_PROPERTY request = {};
    request.RequestedBufferSize = requestedBytes;
    return GetFixed(pin, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER, TailOf(request), out);
}

NTSTATUS AllocateBufferWithNotification(const Pin& pin, ULONG requestedBytes,
                                        ULONG notificationCount, KSRTAUDIO_BUFFER* out) {
    KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION request = {};
    request.RequestedBufferSize = requestedBytes;
    request.NotificationCount = notificationCount;
    return GetFixed(pin, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION,
                    TailOf(request), out);
}

NTSTATUS GetHwLatency(const Pin& pin, KSRTAUDIO_HWLATENCY* out) {
    return GetFixed(pin, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_HWLATENCY, {}, out);
}

NTSTATUS GetPositionRegister(const Pin& pin, KSRTAUDIO_HWREGISTER* out) {
    return GetFixed(pin, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_POSITIONREGISTER,
                    TailOf(KSRTAUDIO_HWREGISTER_PROPERTY{}), out);
}

NTSTATUS GetClockRegister(const Pin& pin, KSRTAUDIO_HWREGISTER* out) {
    return GetFixed(pin, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_CLOCKREGISTER,
                    TailOf(KSRTAUDIO_HWREGISTER_PROPERTY{}), out);
}

NTSTATUS GetPosition(const Pin& pin, KSAUDIO_POSITION* out) {
    return GetFixed(pin, KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, {}, out);
}

NTSTATUS GetPacketCount(const Pin& pin, ULONG* out) {
    return GetFixed(pin, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_PACKETCOUNT, {}, out);
}

NTSTATUS GetPresentationPosition(const Pin& pin, KSAUDIO_PRESENTATION_POSITION* out) {
    return GetFixed(pin, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_PRESENTATION_POSITION, {}, out);
}

NTSTATUS SetWritePacket(const Pin& pin, ULONG packet, ULONG flags, ULONG eosPacketLength) {
    KSRTAUDIO_SETWRITEPACKET_INFO info = {packet, flags, eosPacketLength};
    std::vector<uint8_t> value(sizeof(info));
    memcpy(value.data(), &info, sizeof(info));
    return PinRequest(pin, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_SETWRITEPACKET,
                      KSPROPERTY_TYPE_SET, {}, sizeof(info), value)
        .status;
}

NTSTATUS GetReadPacket(const Pin& pin, KSRTAUDIO_GETREADPACKET_INFO* out) {
    return GetFixed(pin, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_GETREADPACKET, {}, out);
}

HANDLE CreateNotificationEvent() {
    auto event = std::make_shared<KEVENT>();
    // A synchronization event resets itself when a wait is satisfied; it starts unsignaled.
    KeInitializeEvent(event.get(), SynchronizationEvent, FALSE);
    // The atomic counter makes the handle unique without the lock, which is needed just for the
    // map.
    auto handle = reinterpret_cast<HANDLE>(E().nextHandle.fetch_add(4));
    std::lock_guard<std::mutex> lock(E().mutex);
    E().byHandle[handle] = std::move(event);
    return handle;
}

bool TakeNotification(HANDLE handle) {
    std::shared_ptr<KEVENT> event = internal::ReferenceClientEvent(handle);
    if (event == nullptr) {
        return false;
    }
    // KeResetEvent returns the previous state, so testing and clearing are one step. Two signals
    // before this call are seen as one, and a second call returns false.
    return KeResetEvent(event.get()) != 0;
}

void CloseNotificationEvent(HANDLE handle) {
    std::lock_guard<std::mutex> lock(E().mutex);
    E().byHandle.erase(handle);  // a pin that registered it keeps its reference
}

NTSTATUS RegisterNotificationEvent(const Pin& pin, HANDLE event) {
    KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY request = {};
    request.NotificationEvent = event;
    // Sent as a GET without a value: the event handle is part of the request itself and goes in
    // the tail.
    return PinRequest(pin, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT,
                      KSPROPERTY_TYPE_GET, TailOf(request), 0)
        .status;
}

NTSTATUS UnregisterNotificationEvent(const Pin& pin, HANDLE event) {
    KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY request = {};
    // Must be the handle used for registering, since it is what identifies the event in the
    // request.
    request.NotificationEvent = event;
    return PinRequest(pin, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT,
                      KSPROPERTY_TYPE_GET, TailOf(request), 0)
        .status;
}

}  // namespace sim::wdk::ks

namespace sim::wdk::internal {

std::shared_ptr<KEVENT> ReferenceClientEvent(HANDLE handle) {
    std::lock_guard<std::mutex> lock(ks::E().mutex);
    auto it = ks::E().byHandle.find(handle);
    // The shared pointer is copied while the lock is held, so the event survives a
    // CloseNotificationEvent that follows at once. An unknown handle gives null.
    return it != ks::E().byHandle.end() ? it->second : nullptr;
}

void ResetKsPins() {
    std::lock_guard<std::mutex> lock(ks::E().mutex);
    // The handle counter is not rewound, so a handle kept from before the reset finds nothing
    // instead of a newer event.
    ks::E().byHandle.clear();
}

}  // namespace sim::wdk::internal
