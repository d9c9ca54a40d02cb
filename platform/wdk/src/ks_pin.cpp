// ks_pin.cpp - WaveRT pins: the data intersection of the pin set, pin creation, the connection
// state stepped one state at a time, the real-time audio properties (cyclic buffer, notification
// events, hardware registers and latency), the audio position, and closing.
#include "ks_pin.h"

#include "internal.h"
#include "ks_filter.h"
#include "portcls_port.h"
#include "portcls_wavert.h"

#include <ksmedia.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace sim::wdk::internal {

// One open pin, created by CreatePin and destroyed by ClosePin. port, filter, pinId, format and
// the interface pointers are set before the pin enters the live set and stay fixed until it
// closes, so CountInstances may read them without the pin's mutex. What changes afterwards, the
// state, the buffer and the events, is touched only with the mutex held.
struct KsPin {
    std::mutex mutex;
    CSimPort* port = nullptr;  // one reference
    // Only compared by address, to count the instances of one filter; no reference is taken on it.
    PFILE_OBJECT filter = nullptr;
    ULONG pinId = 0;
    PMINIPORTWAVERTSTREAM stream = nullptr;                    // one reference
    PMINIPORTWAVERTSTREAMNOTIFICATION notification = nullptr;  // one reference, or NULL
    PMINIPORTWAVERTOUTPUTSTREAM output = nullptr;              // packet mode (render), or NULL
    PMINIPORTWAVERTINPUTSTREAM input = nullptr;                // packet mode (capture), or NULL
    CSimPortWaveRTStream* portStream = nullptr;                // one reference
    std::vector<UCHAR> format;                                 // as the client gave it
    // The last state the stream accepted. When a transition fails halfway this is the state it
    // stopped at, not the one the client asked for.
    KSSTATE state = KSSTATE_STOP;                              // guarded by mutex
    // The cyclic buffer (guarded by mutex).
    PMDL mdl = nullptr;
    // The size the miniport returned, which may differ from the size requested. The free calls are
    // given this value.
    ULONG bufferBytes = 0;
    // Records which of the two allocation calls made the buffer, because FreeBuffer must use the
    // matching free call.
    bool withNotification = false;
    // Registered notification events (guarded by mutex).
    std::vector<std::pair<HANDLE, std::shared_ptr<KEVENT>>> events;
};

namespace {

constexpr ULONG kPortStreamTag = 'rWcP';  // "PcWr"

// The pins that are open now, across all ports and filters. Its mutex and a pin's mutex are never
// held together: ClosePin releases this one before it takes the other, so no lock order is needed
// between them.
struct Pins {
    std::mutex mutex;
    std::set<KsPin*> live;  // guarded by mutex
};

// The set is allocated on first use and never deleted, so a pin closed during process exit still
// finds it after static destructors have begun to run.
Pins& P() {
    static Pins* p = new Pins;
    return *p;
}

// Live pins of a filter's pin id, and of that pin id on every filter of the port.
void CountInstances(const CSimPort* port, PFILE_OBJECT filter, ULONG pinId, ULONG* onFilter,
                    ULONG* global) {
    // A pin under construction is not in the set yet, so CreatePin compares these counts with the
    // limits before adding its own.
    std::lock_guard<std::mutex> lock(P().mutex);
    *onFilter = 0;
    *global = 0;
    for (const KsPin* pin : P().live) {
        // Pin ids are only unique within a port, so both must match. With two pins of id 0 open on
        // this filter and one on another filter of the same port, *onFilter becomes 2 and *global
        // 3.
        if (pin->port == port && pin->pinId == pinId) {
            ++*global;
            *onFilter += pin->filter == filter ? 1 : 0;
        }
    }
}

// The value of a GET: too small asks for the size.
NTSTATUS NeedValue(ULONG valueLength, ULONG needed, ULONG_PTR* information) {
    if (valueLength >= needed) {
        return STATUS_SUCCESS;
    }
    *information = needed;
    // Both results carry the needed size in *information. For a 4-byte value, a length of 0 is a
    // size query and gives STATUS_BUFFER_OVERFLOW, while a length of 2 gives
    // STATUS_BUFFER_TOO_SMALL. Neither passes NT_SUCCESS, so callers stop before the miniport is
    // asked or anything is written.
    return valueLength == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL;
}

// Copies without checking the length, so NeedValue must have accepted sizeof(T) for the same
// buffer first. T has to be trivially copyable, because its bytes go straight to the client.
template <class T>
void Put(std::vector<UCHAR>* value, const T& item, ULONG_PTR* information) {
    memcpy(value->data(), &item, sizeof(T));
    *information = sizeof(T);
}

// The pin's ranges as the array walks them: a range with KSDATARANGE_ATTRIBUTES is followed by
// its attribute list, which is no range.
template <class Visit>
bool ForEachRange(const KSPIN_DESCRIPTOR& ks, Visit visit) {
    // Visits the ranges in order until visit returns true and tells whether one did. A descriptor
    // with no ranges, or with a NULL array, gives false, which callers read as no match.
    for (ULONG i = 0; ks.DataRanges != nullptr && i < ks.DataRangesCount; ++i) {
        const KSDATARANGE* range = ks.DataRanges[i];
        // The visitors read the three format GUIDs of KSDATARANGE, so an entry must be at least
        // that long before it is handed to them.
        if (range == nullptr || range->FormatSize < sizeof(KSDATARANGE)) {
            BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(range), i, 0, 0,
                     "a data range of a pin descriptor is missing or too short");
        }
        if (visit(range)) {
            return true;
        }
        // DataRangesCount counts the attribute lists too. With entries {range with the flag, list,
        // range} the visits are to indices 0 and 2; without the extra step the list would be read
        // as a range.
        if ((range->Flags & KSDATARANGE_ATTRIBUTES) != 0) {
            ++i;
        }
    }
    return false;
}

// The zero GUID is the wildcard on either side. Only the intersection uses this, since there both
// sides describe ranges; CreatePin compares exactly because a stream needs one concrete format.
bool SameOrWildcard(const GUID& client, const GUID& pin) {
    return IsEqualGUID(client, pin) || IsEqualGUID(client, GUID{}) || IsEqualGUID(pin, GUID{});
}

// KSSTATE runs STOP, ACQUIRE, PAUSE, RUN as 0 to 3, so the miniport sees every state in between in
// both directions. STOP to RUN calls SetState with 1, 2 and 3; if 2 is refused, the pin stays in
// ACQUIRE and a later request continues from there. A target equal to the current state makes no
// call.
NTSTATUS StepTo(KsPin* pin, KSSTATE target) {
    while (pin->state != target) {
        auto next = KSSTATE(pin->state < target ? pin->state + 1 : pin->state - 1);
        NTSTATUS status = pin->stream->SetState(next);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        pin->state = next;
    }
    return STATUS_SUCCESS;
}

// Returns the cyclic buffer through the interface that allocated it and clears the fields, so a
// second call does nothing. The stream interfaces must still be held, which is why ClosePin calls
// this before releasing them.
void FreeBuffer(KsPin* pin) {
    if (pin->mdl == nullptr) {
        return;
    }
    if (pin->withNotification) {
        pin->notification->FreeBufferWithNotification(pin->mdl, pin->bufferBytes);
    } else {
        pin->stream->FreeAudioBuffer(pin->mdl, pin->bufferBytes);
    }
    pin->mdl = nullptr;
    pin->bufferBytes = 0;
    pin->withNotification = false;
}

// Serves both buffer properties. All checks on the request come before the old buffer is freed, so
// a malformed request, a size query or a running pin leaves the current buffer as it was. Once the
// old buffer is gone, a failed allocation leaves the pin with none.
NTSTATUS AllocateBuffer(KsPin* pin, const std::vector<UCHAR>& input, bool withNotification,
                        std::vector<UCHAR>* value, ULONG_PTR* information) {
    size_t needed = withNotification ? sizeof(KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION)
                                     : sizeof(KSRTAUDIO_BUFFER_PROPERTY);
    if (input.size() < needed) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    NTSTATUS status = NeedValue(ULONG(value->size()), sizeof(KSRTAUDIO_BUFFER), information);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (withNotification && pin->notification == nullptr) {
        return STATUS_NOT_SUPPORTED;
    }
    if (pin->state != KSSTATE_STOP) {
        return STATUS_INVALID_DEVICE_STATE;  // the buffer changes only while the pin is stopped
    }
    KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION request = {};
    // The two request structures begin with the same fields, so one variable holds either.
    // NotificationCount is passed on only when withNotification is set.
    memcpy(&request, input.data(), needed);
    FreeBuffer(pin);  // a new request replaces the buffer
    PMDL mdl = nullptr;
    ULONG size = 0;
    ULONG offset = 0;
    MEMORY_CACHING_TYPE cache = MmNonCached;
    status = withNotification ? pin->notification->AllocateBufferWithNotification(
                                    request.NotificationCount, request.RequestedBufferSize, &mdl,
                                    &size, &offset, &cache)
                              : pin->stream->AllocateAudioBuffer(request.RequestedBufferSize, &mdl,
                                                                 &size, &offset, &cache);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UCHAR* memory = nullptr;
    SIZE_T bytes = 0;
    // PagesOf must recognise the MDL and supply its memory and length before the range can be
    // tested. Subtracting the offset, after checking that it is within bytes, avoids the overflow
    // that offset + size could have: with 8192 bytes and offset 4096, a size up to 4096 passes.
    if (!pin->portStream->PagesOf(mdl, &memory, &bytes) || size == 0 || offset > bytes ||
        size > bytes - offset) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(mdl), size, offset, 0,
                 "a WaveRT buffer outside the pages of its port stream");
    }
    // The pin takes the buffer over only after the check, and from here FreeBuffer is responsible
    // for it.
    pin->mdl = mdl;
    pin->bufferBytes = size;
    pin->withNotification = withNotification;
    // The client's view of the pages: this layer's user and system space are one.
    KSRTAUDIO_BUFFER reply = {memory + offset, size, cache == MmWriteCombined};
    Put(value, reply, information);
    return STATUS_SUCCESS;
}

// Registers or unregisters a client event with the stream. The handle is resolved first, so a bad
// handle is reported as such even on a pin without notification support. No value is returned, and
// *information stays 0 as PinDeviceControl set it.
NTSTATUS NotificationEvent(KsPin* pin, const std::vector<UCHAR>& input, bool registering) {
    if (input.size() < sizeof(KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY request;
    memcpy(&request, input.data(), sizeof(request));
    std::shared_ptr<KEVENT> event = ReferenceClientEvent(request.NotificationEvent);
    if (event == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    if (pin->notification == nullptr) {
        return STATUS_NOT_SUPPORTED;
    }
    if (registering) {
        NTSTATUS status = pin->notification->RegisterNotificationEvent(event.get());
        if (NT_SUCCESS(status)) {
            // The miniport is given a bare KEVENT pointer, so the shared reference kept here holds
            // the event alive until it is unregistered, even if the client closes its handle.
            pin->events.emplace_back(request.NotificationEvent, std::move(event));
        }
        return status;
    }
    NTSTATUS status = pin->notification->UnregisterNotificationEvent(event.get());
    // The entry is dropped only when the miniport has let the event go. After a refusal it stays
    // in the list, keeping the event alive, and ClosePin tries again.
    if (NT_SUCCESS(status)) {
        // Matches by the event object, not by the handle value, so another handle that resolves to
        // the same object also works. An event registered twice has two entries and loses one per
        // call.
        auto it = std::find_if(pin->events.begin(), pin->events.end(),
                               [&](const auto& e) { return e.second == event; });
        if (it != pin->events.end()) {
            pin->events.erase(it);
        }
    }
    return status;
}

// Reads the description of the clock or position register from the stream. A failure from the
// miniport, such as a stream without that register, goes back to the client unchanged and no value
// is written.
NTSTATUS HardwareRegister(KsPin* pin, const std::vector<UCHAR>& input, bool clock,
                          std::vector<UCHAR>* value, ULONG_PTR* information) {
    if (input.size() < sizeof(KSRTAUDIO_HWREGISTER_PROPERTY)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    NTSTATUS status = NeedValue(ULONG(value->size()), sizeof(KSRTAUDIO_HWREGISTER), information);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    KSRTAUDIO_HWREGISTER reg = {};
    status = clock ? pin->stream->GetClockRegister(&reg) : pin->stream->GetPositionRegister(&reg);
    if (NT_SUCCESS(status)) {
        Put(value, reg, information);
    }
    return status;
}

// Packet mode: the port asks the stream's output or input interface.
NTSTATUS PacketProperty(KsPin* pin, const KSPROPERTY& p, std::vector<UCHAR>* value,
                        ULONG_PTR* information) {
    const bool write = p.Id == KSPROPERTY_RTAUDIO_SETWRITEPACKET;
    // SETWRITEPACKET is the one item here that is set; the other three are read. The flags must
    // equal the type exactly, so a request combining several flags is refused.
    if (p.Flags != (write ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const bool capture = p.Id == KSPROPERTY_RTAUDIO_GETREADPACKET;
    // GETREADPACKET belongs to the input interface and the other three to the output interface.
    // This check is what lets the cases below use pin->input and pin->output without testing them
    // again.
    if ((capture && pin->input == nullptr) || (!capture && pin->output == nullptr)) {
        return STATUS_NOT_SUPPORTED;
    }
    switch (p.Id) {
        case KSPROPERTY_RTAUDIO_PACKETCOUNT: {
            NTSTATUS status = NeedValue(ULONG(value->size()), sizeof(ULONG), information);
            ULONG count = 0;
            if (status == STATUS_SUCCESS) {
                status = pin->output->GetPacketCount(&count);
            }
            if (status == STATUS_SUCCESS) {
                Put(value, count, information);
            }
            return status;
        }
        case KSPROPERTY_RTAUDIO_PRESENTATION_POSITION: {
            NTSTATUS status =
                NeedValue(ULONG(value->size()), sizeof(KSAUDIO_PRESENTATION_POSITION), information);
            KSAUDIO_PRESENTATION_POSITION position = {};
            if (status == STATUS_SUCCESS) {
                status = pin->output->GetOutputStreamPresentationPosition(&position);
            }
            if (status == STATUS_SUCCESS) {
                Put(value, position, information);
            }
            return status;
        }
        case KSPROPERTY_RTAUDIO_GETREADPACKET: {
            NTSTATUS status =
                NeedValue(ULONG(value->size()), sizeof(KSRTAUDIO_GETREADPACKET_INFO), information);
            KSRTAUDIO_GETREADPACKET_INFO info = {};
            if (status == STATUS_SUCCESS) {
                // GetReadPacket writes through separate pointers, so locals receive the results
                // and are then copied into the reply structure. The reply reaches the client only
                // if the call succeeded.
                DWORD flags = 0;
                ULONG64 counter = 0;
                BOOL more = FALSE;
                status = pin->input->GetReadPacket(&info.PacketNumber, &flags, &counter, &more);
                info.Flags = flags;
                info.PerformanceCounterValue = counter;
                info.MoreData = more;
            }
            if (status == STATUS_SUCCESS) {
                Put(value, info, information);
            }
            return status;
        }
        // Only SETWRITEPACKET gets here, because RtAudioProperty passes on just the ids from
        // PACKETCOUNT to SETWRITEPACKET and the others have their own case. The value is input
        // this time, so a short buffer is an error and not a size query.
        default: {
            if (value->size() < sizeof(KSRTAUDIO_SETWRITEPACKET_INFO)) {
                return STATUS_BUFFER_TOO_SMALL;
            }
            KSRTAUDIO_SETWRITEPACKET_INFO info;
            memcpy(&info, value->data(), sizeof(info));
            *information = 0;
            return pin->output->SetWritePacket(info.PacketNumber, info.Flags, info.EosPacketLength);
        }
    }
}

// Dispatches the real-time audio set. Packet items are split off first because one of them is a
// SET, which the GET-only test below would refuse. PinDeviceControl already holds the pin's mutex.
NTSTATUS RtAudioProperty(KsPin* pin, const KSPROPERTY& p, const std::vector<UCHAR>& input,
                         std::vector<UCHAR>* value, ULONG_PTR* information) {
    if (p.Id >= KSPROPERTY_RTAUDIO_PACKETCOUNT && p.Id <= KSPROPERTY_RTAUDIO_SETWRITEPACKET) {
        return PacketProperty(pin, p, value, information);
    }
    if (p.Flags != KSPROPERTY_TYPE_GET) {
        return STATUS_INVALID_DEVICE_REQUEST;  // every other item of the set is read only
    }
    switch (p.Id) {
        case KSPROPERTY_RTAUDIO_BUFFER:
            return AllocateBuffer(pin, input, false, value, information);
        case KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION:
            return AllocateBuffer(pin, input, true, value, information);
        // Registering and unregistering arrive as GET requests although they change the pin; the
        // event handle travels in the input structure.
        case KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT:
            return NotificationEvent(pin, input, true);
        case KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT:
            return NotificationEvent(pin, input, false);
        case KSPROPERTY_RTAUDIO_POSITIONREGISTER:
            return HardwareRegister(pin, input, false, value, information);
        case KSPROPERTY_RTAUDIO_CLOCKREGISTER:
            return HardwareRegister(pin, input, true, value, information);
        case KSPROPERTY_RTAUDIO_HWLATENCY: {
            NTSTATUS status =
                NeedValue(ULONG(value->size()), sizeof(KSRTAUDIO_HWLATENCY), information);
            if (status != STATUS_SUCCESS) {
                return status;
            }
            KSRTAUDIO_HWLATENCY latency = {};
            pin->stream->GetHWLatency(&latency);
            Put(value, latency, information);
            return STATUS_SUCCESS;
        }
        // Answered from the interface query made when the pin was created, without calling the
        // miniport.
        case KSPROPERTY_RTAUDIO_QUERY_NOTIFICATION_SUPPORT: {
            NTSTATUS status = NeedValue(ULONG(value->size()), sizeof(BOOL), information);
            if (status == STATUS_SUCCESS) {
                Put(value, BOOL(pin->notification != nullptr), information);
            }
            return status;
        }
        default:
            return STATUS_NOT_FOUND;
    }
}

// Reports or changes the connection state. A GET returns the state recorded in the pin and does
// not ask the stream.
NTSTATUS ConnectionState(KsPin* pin, const KSPROPERTY& p, std::vector<UCHAR>* value,
                         ULONG_PTR* information) {
    if (p.Flags == KSPROPERTY_TYPE_BASICSUPPORT) {
        NTSTATUS status = NeedValue(ULONG(value->size()), sizeof(ULONG), information);
        if (status == STATUS_SUCCESS) {
            Put(value,
                ULONG(KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT),
                information);
        }
        return status;
    }
    if (p.Flags != KSPROPERTY_TYPE_GET && p.Flags != KSPROPERTY_TYPE_SET) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The size rule applies to SET as well, so a SET with no value gets the needed size back and
    // changes nothing.
    NTSTATUS status = NeedValue(ULONG(value->size()), sizeof(KSSTATE), information);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (p.Flags == KSPROPERTY_TYPE_GET) {
        Put(value, pin->state, information);
        return STATUS_SUCCESS;
    }
    // Read as an unsigned number so that one comparison rejects everything outside 0 to 3,
    // including a negative value, before the cast to KSSTATE.
    ULONG requested;
    memcpy(&requested, value->data(), sizeof(requested));
    if (requested > KSSTATE_RUN) {
        return STATUS_INVALID_PARAMETER;
    }
    *information = 0;
    return StepTo(pin, KSSTATE(requested));
}

}  // namespace

// Finds a format that both the client and the pin accept. Client ranges are tried in their order,
// each against the pin's ranges in descriptor order, and the first pair on which the miniport
// gives an answer other than "no match" or "not implemented" decides the result, even if that
// answer is an error.
NTSTATUS PinDataIntersection(PUNKNOWN miniport, const PCFILTER_DESCRIPTOR* descriptor,
                             const std::vector<UCHAR>& input, PVOID value, ULONG valueLength,
                             ULONG_PTR* information) {
    if (input.size() < sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    KSP_PIN request;
    memcpy(&request, input.data(), sizeof(request));
    const PCPIN_DESCRIPTOR* pin = PinDescriptorOf(descriptor, request.PinId);
    if (pin == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    KSMULTIPLE_ITEM list;
    memcpy(&list, input.data() + sizeof(KSP_PIN), sizeof(list));
    // list.Size includes the KSMULTIPLE_ITEM header itself, so the list ends that many bytes after
    // the KSP_PIN. The walk is bounded by this end and not by the end of the input.
    size_t listEnd = sizeof(KSP_PIN) + size_t(list.Size);
    if (list.Size < sizeof(KSMULTIPLE_ITEM) || listEnd > input.size()) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    PMINIPORT intersector = nullptr;
    if (!NT_SUCCESS(
            miniport->QueryInterface(IID_IMiniport, reinterpret_cast<PVOID*>(&intersector)))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Doubles as the loop condition: the walk continues while nothing has been decided, and an
    // empty list or one without a match returns this value. Errors inside the loop use break, so
    // the reference on intersector is always released below.
    NTSTATUS result = STATUS_NO_MATCH;
    size_t offset = sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM);
    for (ULONG i = 0; i < list.Count && result == STATUS_NO_MATCH; ++i) {
        // Each range starts on an 8-byte boundary from the start of the input. If one ends at
        // offset 124, the next header is read at 128.
        offset = (offset + 7) & ~size_t(7);
        KSDATARANGE header;
        // The offset is tested first because the rounding can move it past listEnd, and the
        // unsigned subtraction would then wrap to a huge number.
        if (offset > listEnd || listEnd - offset < sizeof(header)) {
            result = STATUS_INVALID_BUFFER_SIZE;
            break;
        }
        memcpy(&header, input.data() + offset, sizeof(header));
        if (header.FormatSize < sizeof(KSDATARANGE) || header.FormatSize > listEnd - offset) {
            result = STATUS_INVALID_BUFFER_SIZE;
            break;
        }
        // The miniport sees the client's range in a buffer of exactly its size.
        std::vector<UCHAR> clientRange(input.begin() + offset,
                                       input.begin() + offset + header.FormatSize);
        offset += header.FormatSize;
        ForEachRange(pin->KsPinDescriptor, [&](const KSDATARANGE* mine) {
            // Major format, subformat and specifier must all be compatible before the miniport is
            // asked; otherwise the walk goes on to the pin's next range.
            if (!SameOrWildcard(header.MajorFormat, mine->MajorFormat) ||
                !SameOrWildcard(header.SubFormat, mine->SubFormat) ||
                !SameOrWildcard(header.Specifier, mine->Specifier)) {
                return false;
            }
            ULONG length = 0;
            // With no output buffer the miniport gets NULL and a length of 0. Its
            // STATUS_BUFFER_OVERFLOW then counts as an answer: it ends the search, and the needed
            // length is returned in *information.
            NTSTATUS status = intersector->DataRangeIntersection(
                request.PinId, reinterpret_cast<PKSDATARANGE>(clientRange.data()),
                const_cast<PKSDATARANGE>(mine), valueLength, valueLength != 0 ? value : nullptr,
                &length);
            if (status == STATUS_NO_MATCH || status == STATUS_NOT_IMPLEMENTED) {
                return false;
            }
            // Only a successful call claims to have written length bytes. On a size query or a
            // too-small result, length is the size needed and may well exceed valueLength.
            if (NT_SUCCESS(status) && length > valueLength) {
                BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, length, valueLength, 0, 0,
                         "DataRangeIntersection wrote past the output buffer");
            }
            *information = length;
            result = status;
            return true;
        });
    }
    intersector->Release();
    return result;
}

// Opens a pin from a KSPIN_CONNECT followed by its data format. The request is checked against its
// own length, then against the pin's descriptor and the instance limits, and only then is the
// miniport asked for a stream. The pin joins the live set as the last step, so each failure before
// that only undoes what has been acquired so far, and *out stays NULL.
NTSTATUS CreatePin(CSimPort* port, PFILE_OBJECT filter, const std::vector<UCHAR>& connect,
                   KsPin** out) {
    PAGED_CODE();
    *out = nullptr;
    if (connect.size() < sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    KSPIN_CONNECT c;
    memcpy(&c, connect.data(), sizeof(c));
    KSDATAFORMAT format;
    memcpy(&format, connect.data() + sizeof(c), sizeof(format));
    // Bytes from the start of the format to the end of the request; the format and its attribute
    // list must both fit in them.
    size_t available = connect.size() - sizeof(c);
    if (format.FormatSize < sizeof(KSDATAFORMAT) || format.FormatSize > available) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    size_t formatBytes = format.FormatSize;
    if ((format.Flags & KSDATAFORMAT_ATTRIBUTES) != 0) {
        // The attribute list follows the format at the next 8-byte boundary.
        size_t at = (size_t(format.FormatSize) + 7) & ~size_t(7);
        KSMULTIPLE_ITEM attributes;
        if (at > available || available - at < sizeof(attributes)) {
            return STATUS_INVALID_PARAMETER;
        }
        memcpy(&attributes, connect.data() + sizeof(c) + at, sizeof(attributes));
        if (attributes.Size < sizeof(attributes) || attributes.Size > available - at) {
            return STATUS_INVALID_PARAMETER;
        }
        // The attribute list is kept together with the format, including the padding between them.
        // A FormatSize of 82 puts the list at 88, and a list of 32 bytes makes 120 in total.
        formatBytes = at + attributes.Size;
    }
    PUNKNOWN miniport = nullptr;
    const PCFILTER_DESCRIPTOR* descriptor = nullptr;
    if (!port->Miniport(&miniport, &descriptor) || descriptor == nullptr) {
        // The miniport may have been returned even though there is no descriptor, so it is
        // released here if set.
        SAFE_RELEASE(miniport);
        return STATUS_DEVICE_REMOVED;
    }
    PMINIPORTWAVERT wave = nullptr;
    NTSTATUS status =
        miniport->QueryInterface(IID_IMiniportWaveRT, reinterpret_cast<PVOID*>(&wave));
    // wave is a separate reference, so this one can go whether or not the query succeeded. wave is
    // held until NewStream has returned.
    miniport->Release();
    if (!NT_SUCCESS(status)) {
        return STATUS_INVALID_DEVICE_REQUEST;  // only WaveRT filters have pins to create
    }
    // The chain below starts with status holding success from the query, and each branch only
    // replaces it on refusal. That way a single exit releases wave for all of them.
    const PCPIN_DESCRIPTOR* pin = PinDescriptorOf(descriptor, c.PinId);
    const KSPIN_DESCRIPTOR* ks = pin != nullptr ? &pin->KsPinDescriptor : nullptr;
    if (ks == nullptr) {
        status = STATUS_INVALID_PARAMETER;
    } else if (ks->Communication != KSPIN_COMMUNICATION_SINK &&
               ks->Communication != KSPIN_COMMUNICATION_BOTH) {
        status = STATUS_INVALID_DEVICE_REQUEST;  // a bridge pin has no instances
    } else if (c.PinToHandle != nullptr) {
        status = STATUS_NOT_SUPPORTED;  // no connections between filters here
    } else if (!IsEqualGUID(c.Interface.Set, KSINTERFACESETID_Standard) ||
               c.Interface.Id != KSINTERFACE_STANDARD_STREAMING ||
               !IsEqualGUID(c.Medium.Set, KSMEDIUMSETID_Standard) ||
               c.Medium.Id != KSMEDIUM_STANDARD_DEVIO) {
        status = STATUS_NO_MATCH;
    } else if (!ForEachRange(*ks, [&](const KSDATARANGE* range) {
                   // All three GUIDs must be equal, with no wildcards. Finer limits such as
                   // channels or sample rate are not compared here; the miniport gets the whole
                   // format in NewStream.
                   return IsEqualGUID(range->MajorFormat, format.MajorFormat) &&
                          IsEqualGUID(range->SubFormat, format.SubFormat) &&
                          IsEqualGUID(range->Specifier, format.Specifier);
               })) {
        status = STATUS_NO_MATCH;
    } else {
        ULONG onFilter = 0;
        ULONG global = 0;
        CountInstances(port, filter, c.PinId, &onFilter, &global);
        // The counts exclude the pin being created, so reaching the limit is already a refusal:
        // with a maximum of 1 and one pin open, 1 >= 1 gives STATUS_DEVICE_BUSY. A maximum of 0
        // refuses every create.
        if (onFilter >= pin->MaxFilterInstanceCount || global >= pin->MaxGlobalInstanceCount) {
            status = STATUS_DEVICE_BUSY;
        }
    }
    if (!NT_SUCCESS(status)) {
        wave->Release();
        return status;
    }
    auto* portStream = new (NonPagedPoolNx, kPortStreamTag) CSimPortWaveRTStream;
    if (portStream == nullptr) {
        wave->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // This is the pin's own reference, released in ClosePin or on the failure path below.
    portStream->AddRef();
    auto* created = new KsPin;
    created->pinId = c.PinId;
    created->filter = filter;
    // Stored before NewStream because the miniport is handed a pointer into this copy, which lives
    // as long as the pin. Bytes of the request after the format and its attributes are left out.
    created->format.assign(connect.begin() + sizeof(c),
                           connect.begin() + ptrdiff_t(sizeof(c) + formatBytes));
    created->portStream = portStream;
    // Data flowing out of the filter is capture, so KSPIN_DATAFLOW_OUT becomes TRUE for the
    // capture argument.
    status = wave->NewStream(&created->stream, created->portStream, c.PinId,
                             ks->DataFlow == KSPIN_DATAFLOW_OUT,
                             reinterpret_cast<PKSDATAFORMAT>(created->format.data()));
    wave->Release();
    if (NT_SUCCESS(status) && created->stream == nullptr) {
        status = STATUS_UNSUCCESSFUL;
    }
    if (!NT_SUCCESS(status)) {
        created->portStream->Release();
        delete created;
        return status;
    }
    // The three optional interfaces are queried once and kept. A refusal is not an error: the
    // pointer is set to NULL, and the property handlers test it to answer STATUS_NOT_SUPPORTED.
    if (!NT_SUCCESS(
            created->stream->QueryInterface(IID_IMiniportWaveRTStreamNotification,
                                            reinterpret_cast<PVOID*>(&created->notification)))) {
        created->notification = nullptr;
    }
    if (!NT_SUCCESS(created->stream->QueryInterface(IID_IMiniportWaveRTOutputStream,
                                                    reinterpret_cast<PVOID*>(&created->output)))) {
        created->output = nullptr;
    }
    if (!NT_SUCCESS(created->stream->QueryInterface(IID_IMiniportWaveRTInputStream,
                                                    reinterpret_cast<PVOID*>(&created->input)))) {
        created->input = nullptr;
    }
    // The port is referenced only once nothing can fail any more, so the earlier failure paths
    // have no port reference to give back.
    port->AddRef();
    created->port = port;
    {
        std::lock_guard<std::mutex> lock(P().mutex);
        P().live.insert(created);
    }
    *out = created;
    return STATUS_SUCCESS;
}

// Serves one property request on an open pin. value already has the size of the caller's output
// buffer, and the handlers measure it to decide between a size query, an error and a reply.
NTSTATUS PinDeviceControl(KsPin* pin, const std::vector<UCHAR>& input, std::vector<UCHAR>* value,
                          ULONG_PTR* information) {
    PAGED_CODE();
    *information = 0;
    if (input.size() < sizeof(KSPROPERTY)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    KSPROPERTY p;
    memcpy(&p, input.data(), sizeof(p));
    // Held across the calls into the miniport, so requests on the same pin run one after another.
    // The handlers rely on it and do not lock again, which would deadlock on this non-recursive
    // mutex.
    std::lock_guard<std::mutex> lock(pin->mutex);
    if (IsEqualGUID(p.Set, KSPROPSETID_Connection) && p.Id == KSPROPERTY_CONNECTION_STATE) {
        return ConnectionState(pin, p, value, information);
    }
    if (IsEqualGUID(p.Set, KSPROPSETID_RtAudio)) {
        return RtAudioProperty(pin, p, input, value, information);
    }
    if (IsEqualGUID(p.Set, KSPROPSETID_Audio) && p.Id == KSPROPERTY_AUDIO_POSITION) {
        if (p.Flags != KSPROPERTY_TYPE_GET) {
            return STATUS_INVALID_DEVICE_REQUEST;  // a WaveRT client moves no position
        }
        NTSTATUS status = NeedValue(ULONG(value->size()), sizeof(KSAUDIO_POSITION), information);
        if (status != STATUS_SUCCESS) {
            return status;
        }
        KSAUDIO_POSITION position = {};
        // The position is asked of the stream on each request; nothing is cached in the pin.
        status = pin->stream->GetPosition(&position);
        if (NT_SUCCESS(status)) {
            Put(value, position, information);
        }
        return status;
    }
    return STATUS_NOT_FOUND;
}

// Undoes CreatePin in an order that matters: the pin leaves the live set, the stream is stopped,
// events are unregistered, the buffer is freed, and only then are the interfaces released.
void ClosePin(KsPin* pin) {
    PAGED_CODE();
    {
        std::lock_guard<std::mutex> lock(P().mutex);
        // Erasing compares only the pointer value, so a pin that is already deleted is caught here
        // before its memory is touched. From this point the pin no longer counts against the
        // instance limits.
        if (P().live.erase(pin) == 0) {
            BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(pin), 0, 0, 0,
                     "a pin closed twice, or one that was never created");
        }
    }
    {
        // The inner scope ends before the deletion below, because the mutex is a member of the pin
        // and must be unlocked before it is destroyed.
        std::lock_guard<std::mutex> lock(pin->mutex);
        // Down to STOP one state at a time; a refused step does not keep the pin open.
        while (pin->state != KSSTATE_STOP) {
            auto next = KSSTATE(pin->state - 1);
            NTSTATUS status = pin->stream->SetState(next);
            if (!NT_SUCCESS(status)) {
                DbgPrint("ks: closing pin %lu: SetState(%d) failed 0x%08X\n", pin->pinId, int(next),
                         unsigned(status));
            }
            // Recorded even after a failure, unlike in StepTo, since the loop would otherwise
            // never reach STOP. A pin in RUN always gets three calls: PAUSE, ACQUIRE, STOP.
            pin->state = next;
        }
        for (auto& event : pin->events) {
            // pin->notification cannot be NULL here, because an event is added to the list only
            // after a successful registration through it. The result is ignored, as the events are
            // dropped in any case.
            pin->notification->UnregisterNotificationEvent(event.second.get());
        }
        pin->events.clear();
        FreeBuffer(pin);
    }
    SAFE_RELEASE(pin->notification);
    SAFE_RELEASE(pin->output);
    SAFE_RELEASE(pin->input);
    SAFE_RELEASE(pin->stream);
    // Released after the stream and after FreeBuffer, since the stream was created on this port
    // stream and its buffer pages belong to it.
    pin->portStream->Release();
    pin->port->Release();
    delete pin;
}

// The number of pins created and not yet closed, over all filters. It is a snapshot that may be
// out of date as soon as the lock is released.
size_t LivePins() {
    std::lock_guard<std::mutex> lock(P().mutex);
    return P().live.size();
}

}  // namespace sim::wdk::internal
