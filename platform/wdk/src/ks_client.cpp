// ks_client.cpp - the test KS client: requests built as a user-mode audio stack builds them and
// sent through the I/O front end, and the count of signals per client event handle.
#include "internal.h"
#include "ks_pin.h"
#include "portcls_port.h"

#include <ksmedia.h>
#include <sim/wdk/ks_client.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace sim::wdk::ks {
namespace {

// Plays the user-mode side of kernel streaming: it packs property and event requests into byte
// buffers, sends them through io::DeviceControl on an opened filter and unpacks the replies.
// Reading a topology builds on this, asking for the pin count, then for each pin, then for the
// category, node and connection lists. Event handles are made-up numbers, and a shared map counts
// the signals per handle: SignalClientEvent raises a count and Signals reads it.
struct State {
    std::mutex mutex;
    std::map<HANDLE, size_t> signals;  // guarded by mutex
    // Atomic, so a handle is drawn without the mutex; steps of 4 give 0x7E000000, then 0x7E000004.
    std::atomic<uintptr_t> nextHandle{0x7E000000};
};

State& S() {
    // Allocated on first use and not deleted, so it stays usable while other statics are destroyed
    // at exit.
    static State* s = new State;
    return *s;
}

template <class T>
void Append(std::vector<uint8_t>* bytes, const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes->insert(bytes->end(), p, p + sizeof(T));
}

template <class T>
bool Read(const std::vector<uint8_t>& bytes, size_t offset, T* out) {
    // Testing the offset first keeps the unsigned subtraction from wrapping: with 4 bytes and
    // offset 8, 4 - 8 would become a huge size and pass.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        return false;
    }
    memcpy(out, bytes.data() + offset, sizeof(T));
    return true;
}

Reply Send(const Filter& filter, ULONG code, const std::vector<uint8_t>& input, ULONG valueLength,
           const std::vector<uint8_t>& valueIn) {
    Reply reply;
    // The value buffer works both ways: it carries the data of a SET into the call and holds the
    // answer afterwards.
    reply.value = valueIn;
    reply.status =
        io::DeviceControl(filter.file, code, input, &reply.value, valueLength, &reply.information);
    return reply;
}

// A multiple-item list: asks for its size, then reads it whole.
NTSTATUS ReadList(const Filter& filter, const GUID& set, ULONG id, const std::vector<uint8_t>& tail,
                  std::vector<uint8_t>* items, ULONG* count) {
    Reply size = Property(filter, set, id, KSPROPERTY_TYPE_GET, tail, 0);
    // The zero-length request should end in STATUS_BUFFER_OVERFLOW with the needed size in
    // information. A plain success brings no size to ask with, so it is turned into a failure.
    if (size.status != STATUS_BUFFER_OVERFLOW) {
        return NT_SUCCESS(size.status) ? STATUS_UNSUCCESSFUL : size.status;
    }
    Reply list = Property(filter, set, id, KSPROPERTY_TYPE_GET, tail, ULONG(size.information));
    KSMULTIPLE_ITEM header;
    if (!NT_SUCCESS(list.status)) {
        return list.status;
    }
    // Size includes the 8-byte header: a list of two GUIDs has 8 + 32 = 40, and the reply must be
    // exactly that long.
    if (!Read(list.value, 0, &header) || header.Size != list.value.size()) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    items->assign(list.value.begin() + sizeof(header), list.value.end());
    *count = header.Count;
    return STATUS_SUCCESS;
}

template <class T>
NTSTATUS ReadArray(const Filter& filter, const GUID& set, ULONG id, std::vector<T>* out) {
    std::vector<uint8_t> items;
    ULONG count = 0;
    NTSTATUS status = ReadList(filter, set, id, {}, &items, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The count must explain every byte, so that the copy below fills the resized vector exactly:
    // three GUIDs need 48 bytes.
    if (items.size() != size_t(count) * sizeof(T)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    out->resize(count);
    // An empty vector may return a null data(), which memcpy must not be given.
    if (count != 0) {
        memcpy(out->data(), items.data(), items.size());
    }
    return STATUS_SUCCESS;
}

template <class T>
NTSTATUS ReadPinValue(const Filter& filter, ULONG pin, ULONG id, T* out) {
    Reply reply = PinProperty(filter, pin, KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET, sizeof(T));
    if (!NT_SUCCESS(reply.status)) {
        return reply.status;
    }
    // A successful reply shorter than T is an error too, and leaves out unwritten.
    return Read(reply.value, 0, out) ? STATUS_SUCCESS : STATUS_INVALID_BUFFER_SIZE;
}

// Fills out step by step, so a failure part way leaves it partly filled; ReadTopology then drops
// that pin.
NTSTATUS ReadPin(const Filter& filter, ULONG pin, PinInfo* out) {
    NTSTATUS status = ReadPinValue(filter, pin, KSPROPERTY_PIN_DATAFLOW, &out->dataFlow);
    if (NT_SUCCESS(status)) {
        status = ReadPinValue(filter, pin, KSPROPERTY_PIN_COMMUNICATION, &out->communication);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    GUID category;
    status = ReadPinValue(filter, pin, KSPROPERTY_PIN_CATEGORY, &category);
    if (NT_SUCCESS(status)) {
        // A pin may have no category: STATUS_NOT_FOUND leaves the field untouched and reading goes
        // on.
        out->category = category;
    } else if (status != STATUS_NOT_FOUND) {
        return status;
    }
    std::vector<uint8_t> tail;
    Append(&tail, pin);
    // Fills the Reserved field of KSP_PIN; without it the filter would reject the request as too
    // short.
    Append(&tail, ULONG(0));
    std::vector<uint8_t> items;
    ULONG count = 0;
    status = ReadList(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, tail, &items, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    size_t offset = 0;
    for (ULONG i = 0; i < count; ++i) {
        // Each range starts on an 8-byte boundary: after one of 84 bytes the next is at (84 + 7) &
        // ~7 = 88.
        offset = (offset + 7) & ~size_t(7);
        ULONG size = 0;
        // The size is the first field of a range. A successful Read proves that offset lies within
        // items, so the subtraction cannot wrap, and the minimum size makes the loop advance.
        if (!Read(items, offset, &size) || size < sizeof(KSDATARANGE) ||
            items.size() - offset < size) {
            return STATUS_INVALID_BUFFER_SIZE;
        }
        out->dataRanges.emplace_back(items.begin() + offset, items.begin() + offset + size);
        offset += size;
    }
    Reply connection = PinProperty(filter, pin, KSPROPSETID_Pin, KSPROPERTY_PIN_PHYSICALCONNECTION,
                                   KSPROPERTY_TYPE_GET, 0);
    // The same two steps as for a list: first the size, then the data. STATUS_NOT_FOUND means that
    // the pin has no physical connection and is no failure.
    if (connection.status == STATUS_BUFFER_OVERFLOW) {
        connection = PinProperty(filter, pin, KSPROPSETID_Pin, KSPROPERTY_PIN_PHYSICALCONNECTION,
                                 KSPROPERTY_TYPE_GET, ULONG(connection.information));
        ULONG size = 0;
        constexpr size_t kNameOffset = offsetof(KSPIN_PHYSICALCONNECTION, SymbolicLinkName);
        // The record holds its size at 0, the other pin at 4 and the name at 8. Demanding at least
        // one character of the name also guarantees that the unchecked Read of the pin number
        // succeeds.
        if (!NT_SUCCESS(connection.status) || !Read(connection.value, 0, &size) ||
            size != connection.value.size() || size < kNameOffset + sizeof(WCHAR)) {
            return NT_SUCCESS(connection.status) ? STATUS_INVALID_BUFFER_SIZE : connection.status;
        }
        Read(connection.value, sizeof(ULONG), &out->connectedPin);
        std::u16string name;
        for (size_t at = kNameOffset; at + 2 <= size; at += 2) {
            // Joins two bytes in little-endian order: 0x54 and 0x00 give u'T'. The shift binds
            // tighter than the OR.
            char16_t ch = char16_t(connection.value[at] | connection.value[at + 1] << 8);
            if (ch == 0) {
                break;
            }
            name.push_back(ch);
        }
        out->connectedSubdevice = name;
    } else if (connection.status != STATUS_NOT_FOUND) {
        return connection.status;
    }
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS OpenFilter(PDEVICE_OBJECT pdo, const std::u16string& subdevice, Filter* out) {
    return io::Create(pdo, u"\\" + subdevice, &out->file);
}

NTSTATUS CloseFilter(Filter& filter) {
    return io::Close(filter.file);
}

Reply Property(const Filter& filter, const GUID& set, ULONG id, ULONG flags,
               const std::vector<uint8_t>& instance, ULONG valueLength,
               const std::vector<uint8_t>& valueIn) {
    KSPROPERTY property = {};
    property.Set = set;
    property.Id = id;
    property.Flags = flags;
    std::vector<uint8_t> input;
    Append(&input, property);
    // The instance bytes follow the KSPROPERTY without a gap, so callers must supply the rest of
    // the larger request structure themselves.
    input.insert(input.end(), instance.begin(), instance.end());
    return Send(filter, IOCTL_KS_PROPERTY, input, valueLength, valueIn);
}

Reply NodeProperty(const Filter& filter, ULONG node, const GUID& set, ULONG id, ULONG verb,
                   const std::vector<uint8_t>& instance, ULONG valueLength,
                   const std::vector<uint8_t>& valueIn) {
    std::vector<uint8_t> tail;
    Append(&tail, node);
    // Completes KSP_NODE with its Reserved field. The filter treats whatever follows that
    // structure as instance data, so leaving this out would shift the caller's bytes.
    Append(&tail, ULONG(0));
    tail.insert(tail.end(), instance.begin(), instance.end());
    return Property(filter, set, id, verb | KSPROPERTY_TYPE_TOPOLOGY, tail, valueLength, valueIn);
}

std::vector<uint8_t> ChannelInstance(LONG channel) {
    std::vector<uint8_t> tail;
    Append(&tail, channel);
    Append(&tail, ULONG(0));
    return tail;
}

Reply PinProperty(const Filter& filter, ULONG pin, const GUID& set, ULONG id, ULONG verb,
                  ULONG valueLength, const std::vector<uint8_t>& valueIn) {
    std::vector<uint8_t> tail;
    Append(&tail, pin);
    Append(&tail, ULONG(0));
    return Property(filter, set, id, verb, tail, valueLength, valueIn);
}

NTSTATUS EnableEvent(const Filter& filter, ULONG node, const GUID& set, ULONG id, Event* out,
                     bool oneShot) {
    KSE_NODE request = {};
    request.Event.Set = set;
    request.Event.Id = id;
    request.Event.Flags = oneShot ? KSEVENT_TYPE_ONESHOT : KSEVENT_TYPE_ENABLE;
    std::vector<uint8_t> input;
    // An event of the filter itself goes out as a bare KSEVENT; a node's event needs the topology
    // flag and the node number behind it.
    if (node == KSFILTER_NODE) {
        Append(&input, request.Event);
    } else {
        request.Event.Flags |= KSEVENT_TYPE_TOPOLOGY;
        request.NodeId = node;
        Append(&input, request);
    }
    Event event;
    event.data.NotificationType = KSEVENTF_EVENT_HANDLE;
    event.data.EventHandle.Event = reinterpret_cast<HANDLE>(S().nextHandle.fetch_add(4));
    std::vector<uint8_t> value;
    Append(&value, event.data);
    NTSTATUS status = io::DeviceControl(filter.file, IOCTL_KS_ENABLE_EVENT, input, &value,
                                        ULONG(sizeof(KSEVENTDATA)), nullptr);
    // A failed enable leaves out untouched and merely uses up a handle number.
    if (NT_SUCCESS(status)) {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().signals[event.data.EventHandle.Event] = 0;
        *out = event;
    }
    return status;
}

NTSTATUS DisableEvent(const Filter& filter, const Event& event) {
    std::vector<uint8_t> input;
    // The filter looks the event up by this notification record, so it has to be the data that
    // EnableEvent stored in out.
    Append(&input, event.data);
    return io::DeviceControl(filter.file, IOCTL_KS_DISABLE_EVENT, input, nullptr, 0, nullptr);
}

size_t Signals(const Event& event) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().signals.find(event.data.EventHandle.Event);
    return it != S().signals.end() ? it->second : 0;
}

NTSTATUS ReadTopology(const Filter& filter, Topology* out) {
    *out = Topology{};
    std::vector<uint8_t> none;
    Reply count = Property(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET,
                           none, sizeof(ULONG));
    ULONG pins = 0;
    if (!NT_SUCCESS(count.status)) {
        return count.status;
    }
    if (!Read(count.value, 0, &pins)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    // The first pin that fails ends the reading; out keeps the pins read before it.
    for (ULONG pin = 0; pin < pins; ++pin) {
        PinInfo info;
        NTSTATUS status = ReadPin(filter, pin, &info);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        out->pins.push_back(std::move(info));
    }
    NTSTATUS status =
        ReadArray(filter, KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_CATEGORIES, &out->categories);
    if (NT_SUCCESS(status)) {
        status =
            ReadArray(filter, KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &out->nodeTypes);
    }
    if (NT_SUCCESS(status)) {
        status = ReadArray(filter, KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_CONNECTIONS,
                           &out->connections);
    }
    return status;
}

}  // namespace sim::wdk::ks

namespace sim::wdk::internal {

void SignalClientEvent(const KSEVENTDATA& data) {
    if (data.NotificationType != KSEVENTF_EVENT_HANDLE) {
        return;
    }
    std::lock_guard<std::mutex> lock(ks::S().mutex);
    // A handle not yet in the map starts at 0 through operator[], so its first signal gives 1.
    ks::S().signals[data.EventHandle.Event] += 1;
}

void ResetKsClient() {
    {
        // The inner scope drops this lock before ResetKsPins takes the one for the notification
        // events, so the two are not held together. The handle counter keeps running, so old
        // handles do not come back.
        std::lock_guard<std::mutex> lock(ks::S().mutex);
        ks::S().signals.clear();
    }
    ResetKsPins();
}

}  // namespace sim::wdk::internal
