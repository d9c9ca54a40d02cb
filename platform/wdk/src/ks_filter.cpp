// ks_filter.cpp - KS filters on Port Class subdevices: the property dispatch to the automation
// tables of the filter and its nodes, the pin and topology sets answered from the filter
// description, and event enabling through the port's event list.
#include "ks_filter.h"

#include "internal.h"
#include "ks_pin.h"
#include "portcls_port.h"

#include <sim/wdk/portcls_connections.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace sim::wdk::internal {
namespace {

// Serves KS requests on files opened as filters. OpenFilter attaches a Filter record to the file
// object and lists it in a shared, locked set; FilterDeviceControl finds it there and routes by
// control code. Property requests are copied into private buffers and answered from the filter
// description or by a handler from the miniport's automation tables. Enabling an event creates a
// record on the port and offers it to the item's handler, and disabling takes records back and
// tells the handler. CloseFilter disables the file's remaining events before it gives up the port.
struct Filter {
    CSimPort* port = nullptr;  // one reference
    PDEVICE_OBJECT fdo = nullptr;
    std::u16string subdevice;
};

struct State {
    std::mutex mutex;
    // Membership is what makes an FsContext pointer a filter, so a record is listed on open and
    // erased before it is deleted.
    std::set<Filter*> filters;  // guarded by mutex
};

State& S() {
    static State* s = new State;
    return *s;
}

Filter* FilterOf(PFILE_OBJECT file) {
    if (file == nullptr) {
        return nullptr;
    }
    // FsContext can belong to a file that is no filter, so the pointer is just compared with the
    // set and not dereferenced. The lock covers the lookup alone: the returned filter stays valid
    // only until CloseFilter runs for the file.
    auto* filter = static_cast<Filter*>(file->FsContext);
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().filters.count(filter) != 0 ? filter : nullptr;
}

// The miniport and its description for the time of one request.
struct Target {
    PUNKNOWN miniport = nullptr;
    const PCFILTER_DESCRIPTOR* descriptor = nullptr;
    // Port::Miniport hands over a reference, which is released here on each return path of a
    // request.
    ~Target() { SAFE_RELEASE(miniport); }
};

// The automation table of the filter (PCFILTER_NODE) or of one node; NULL when there is none.
// False when the node does not exist.
bool TableOf(const PCFILTER_DESCRIPTOR* d, ULONG node, const PCAUTOMATION_TABLE** table) {
    if (node == PCFILTER_NODE) {
        *table = d->AutomationTable;
        return true;
    }
    // NodeSize is the distance between descriptors and may exceed the structure when a miniport
    // appends fields. Node 2 with a NodeSize of 40 therefore lies at byte 80; a smaller size than
    // the structure is refused.
    if (node >= d->NodeCount || d->Nodes == nullptr || d->NodeSize < sizeof(PCNODE_DESCRIPTOR)) {
        return false;
    }
    const auto* base = reinterpret_cast<const UCHAR*>(d->Nodes);
    *table = reinterpret_cast<const PCNODE_DESCRIPTOR*>(base + size_t(node) * d->NodeSize)
                 ->AutomationTable;
    return true;
}

const PCPIN_DESCRIPTOR* PinOf(const PCFILTER_DESCRIPTOR* d, ULONG pin) {
    // The same rules as for nodes: null for a pin number past the end, a missing array or a stride
    // below the structure's size.
    if (pin >= d->PinCount || d->Pins == nullptr || d->PinSize < sizeof(PCPIN_DESCRIPTOR)) {
        return nullptr;
    }
    return reinterpret_cast<const PCPIN_DESCRIPTOR*>(reinterpret_cast<const UCHAR*>(d->Pins) +
                                                     size_t(pin) * d->PinSize);
}

// Walks the table by its own item size instead of by sizeof(Item), so longer items work. Entries
// without a set are skipped, and the first match of set and id wins.
template <class Item>
const Item* FindItem(const Item* items, ULONG count, ULONG itemSize, const GUID& set, ULONG id) {
    if (items == nullptr || itemSize < sizeof(Item)) {
        return nullptr;
    }
    for (ULONG i = 0; i < count; ++i) {
        const auto* item = reinterpret_cast<const Item*>(reinterpret_cast<const UCHAR*>(items) +
                                                         size_t(i) * itemSize);
        if (item->Set != nullptr && IsEqualGUID(*item->Set, set) && item->Id == id) {
            return item;
        }
    }
    return nullptr;
}

// A reply the port writes itself.
struct Reply {
    std::vector<UCHAR> bytes;
    template <class T>
    void Put(const T& value) {
        const auto* p = reinterpret_cast<const UCHAR*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof(T));
    }
    // Rounds the length up with zero bytes: 82 becomes 88, and 88 stays.
    void Pad8() { bytes.resize((bytes.size() + 7) & ~size_t(7)); }
};

// Writes a fixed-size reply to a GET within the caller's value.
NTSTATUS FixedReply(const Reply& reply, PVOID value, ULONG valueLength, ULONG_PTR* information) {
    // Information reports the needed size on failure too. For a ULONG reply, no buffer gives
    // STATUS_BUFFER_OVERFLOW, a size query, while 2 bytes give the error STATUS_BUFFER_TOO_SMALL;
    // both report 4.
    if (valueLength < reply.bytes.size()) {
        *information = reply.bytes.size();
        return valueLength == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL;
    }
    memcpy(value, reply.bytes.data(), reply.bytes.size());
    *information = reply.bytes.size();
    return STATUS_SUCCESS;
}

// A KSMULTIPLE_ITEM list: no value asks for its size, four bytes get the size, eight the header,
// enough bytes the whole list.
NTSTATUS ListReply(ULONG count, const Reply& items, PVOID value, ULONG valueLength,
                   ULONG_PTR* information) {
    // Size covers the header as well, so three GUIDs give 8 + 48 = 56.
    KSMULTIPLE_ITEM header = {ULONG(sizeof(KSMULTIPLE_ITEM) + items.bytes.size()), count};
    if (valueLength == 0) {
        *information = header.Size;
        return STATUS_BUFFER_OVERFLOW;
    }
    // Tested before the partial sizes, so an empty list asked with 8 bytes counts as read whole.
    if (valueLength >= header.Size) {
        memcpy(value, &header, sizeof(header));
        if (!items.bytes.empty()) {
            memcpy(static_cast<UCHAR*>(value) + sizeof(header), items.bytes.data(),
                   items.bytes.size());
        }
        *information = header.Size;
        return STATUS_SUCCESS;
    }
    // Size is the header's first field, so copying 4 bytes yields just that. Other short lengths
    // are refused: 20 bytes for a list of 56 is too small.
    if (valueLength == sizeof(ULONG) || valueLength == sizeof(KSMULTIPLE_ITEM)) {
        memcpy(value, &header, valueLength);
        *information = valueLength;
        return STATUS_SUCCESS;
    }
    return STATUS_BUFFER_TOO_SMALL;
}

// The pin set of the filter: KSP_PIN requests (KSPROPERTY for the pin count).
// The sets the port answers are read-only: basic support gives their verbs, anything but a GET
// is refused. True when the request is answered here.
bool AnswerReadOnlyVerbs(const KSPROPERTY& p, PVOID value, ULONG valueLength,
                         ULONG_PTR* information, NTSTATUS* status) {
    if (p.Flags == KSPROPERTY_TYPE_BASICSUPPORT) {
        Reply reply;
        reply.Put(ULONG(KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT));
        *status = FixedReply(reply, value, valueLength, information);
        return true;
    }
    // The flags are compared as a whole, so a GET combined with another bit is refused too.
    if (p.Flags != KSPROPERTY_TYPE_GET) {
        *status = STATUS_INVALID_DEVICE_REQUEST;
        return true;
    }
    return false;
}

NTSTATUS PinProperty(const Filter& filter, const PCFILTER_DESCRIPTOR* d, const KSPROPERTY& p,
                     const std::vector<UCHAR>& input, PVOID value, ULONG valueLength,
                     ULONG_PTR* information) {
    NTSTATUS answered;
    if (AnswerReadOnlyVerbs(p, value, valueLength, information, &answered)) {
        return answered;
    }
    Reply reply;
    // The pin count belongs to no single pin and comes with a bare KSPROPERTY, so it is answered
    // before the length check for KSP_PIN.
    if (p.Id == KSPROPERTY_PIN_CTYPES) {
        reply.Put(d->PinCount);
        return FixedReply(reply, value, valueLength, information);
    }
    if (input.size() < sizeof(KSP_PIN)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    KSP_PIN request;
    memcpy(&request, input.data(), sizeof(request));
    const PCPIN_DESCRIPTOR* pin = PinOf(d, request.PinId);
    if (pin == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const KSPIN_DESCRIPTOR& ks = pin->KsPinDescriptor;
    switch (p.Id) {
        case KSPROPERTY_PIN_CINSTANCES:
            reply.Put(KSPIN_CINSTANCES{pin->MaxFilterInstanceCount, 0});
            return FixedReply(reply, value, valueLength, information);
        case KSPROPERTY_PIN_GLOBALCINSTANCES:
            reply.Put(KSPIN_CINSTANCES{pin->MaxGlobalInstanceCount, 0});
            return FixedReply(reply, value, valueLength, information);
        case KSPROPERTY_PIN_NECESSARYINSTANCES:
            reply.Put(pin->MinFilterInstanceCount);
            return FixedReply(reply, value, valueLength, information);
        case KSPROPERTY_PIN_DATAFLOW:
            reply.Put(ULONG(ks.DataFlow));
            return FixedReply(reply, value, valueLength, information);
        case KSPROPERTY_PIN_COMMUNICATION:
            reply.Put(ULONG(ks.Communication));
            return FixedReply(reply, value, valueLength, information);
        case KSPROPERTY_PIN_CATEGORY:
            // Tells the client that the pin has no category; ReadPin in the client accepts this
            // status and goes on.
            if (ks.Category == nullptr) {
                return STATUS_NOT_FOUND;
            }
            reply.Put(*ks.Category);
            return FixedReply(reply, value, valueLength, information);
        case KSPROPERTY_PIN_INTERFACES:
        case KSPROPERTY_PIN_MEDIUMS: {
            bool interfaces = p.Id == KSPROPERTY_PIN_INTERFACES;
            ULONG count = interfaces ? ks.InterfacesCount : ks.MediumsCount;
            const KSIDENTIFIER* list = interfaces ? ks.Interfaces : ks.Mediums;
            // A null list with a non-zero count is answered as an empty list, which keeps the
            // count in the header in step with the bytes.
            for (ULONG i = 0; list != nullptr && i < count; ++i) {
                reply.Put(list[i]);
            }
            return ListReply(list != nullptr ? count : 0, reply, value, valueLength, information);
        }
        case KSPROPERTY_PIN_DATARANGES: {
            ULONG count = 0;
            for (ULONG i = 0; ks.DataRanges != nullptr && i < ks.DataRangesCount; ++i) {
                const KSDATARANGE* range = ks.DataRanges[i];
                // The copy below trusts FormatSize, so a missing or short range is treated as a
                // driver bug and stops here instead of becoming a status.
                if (range == nullptr || range->FormatSize < sizeof(KSDATARANGE)) {
                    BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(range), i, 0, 0,
                             "a data range of a pin descriptor is missing or too short");
                }
                // Aligns the start of each range and adds nothing after the last one; the client
                // rounds its offset in the same way when it walks the list.
                reply.Pad8();
                const auto* bytes = reinterpret_cast<const UCHAR*>(range);
                reply.bytes.insert(reply.bytes.end(), bytes, bytes + range->FormatSize);
                // Counted apart from i, because attribute entries are passed over: two entries, a
                // range and its attribute list, give a count of 1.
                ++count;
                if ((range->Flags & KSDATARANGE_ATTRIBUTES) != 0) {
                    ++i;  // its attribute list, the next entry, is no range
                }
            }
            return ListReply(count, reply, value, valueLength, information);
        }
        case KSPROPERTY_PIN_PHYSICALCONNECTION:
            for (const auto& c : sim::wdk::portcls::PhysicalConnections(filter.fdo)) {
                const std::u16string* other = nullptr;
                ULONG otherPin = 0;
                // A connection can be described from either end, so both are compared and the
                // reply names the opposite one. The first connection that matches is the answer.
                if (c.toSubdevice == filter.subdevice && c.toPin == request.PinId) {
                    other = &c.fromSubdevice;
                    otherPin = c.fromPin;
                } else if (c.fromSubdevice == filter.subdevice && c.fromPin == request.PinId) {
                    other = &c.toSubdevice;
                    otherPin = c.toPin;
                }
                if (other == nullptr) {
                    continue;
                }
                // The size includes the terminating zero: with 2-byte characters, a name of 8
                // takes 8 + 9 * 2 = 26 bytes. The puts below must add up to this figure, because
                // the client compares it with the length it received.
                ULONG size = ULONG(offsetof(KSPIN_PHYSICALCONNECTION, SymbolicLinkName) +
                                   (other->size() + 1) * sizeof(WCHAR));
                reply.Put(size);
                reply.Put(otherPin);
                for (char16_t ch : *other) {
                    reply.Put(WCHAR(ch));
                }
                reply.Put(WCHAR(0));
                return FixedReply(reply, value, valueLength, information);
            }
            return STATUS_NOT_FOUND;
        default:
            return STATUS_NOT_FOUND;
    }
}

// The topology set of the filter.
NTSTATUS TopologyProperty(const PCFILTER_DESCRIPTOR* d, const KSPROPERTY& p, PVOID value,
                          ULONG valueLength, ULONG_PTR* information) {
    NTSTATUS answered;
    if (AnswerReadOnlyVerbs(p, value, valueLength, information, &answered)) {
        return answered;
    }
    Reply reply;
    switch (p.Id) {
        case KSPROPERTY_TOPOLOGY_CATEGORIES:
            for (ULONG i = 0; d->Categories != nullptr && i < d->CategoryCount; ++i) {
                reply.Put(d->Categories[i]);
            }
            return ListReply(d->Categories != nullptr ? d->CategoryCount : 0, reply, value,
                             valueLength, information);
        case KSPROPERTY_TOPOLOGY_NODES: {
            ULONG count = 0;
            const PCAUTOMATION_TABLE* unused;
            // TableOf serves as the bounds check here: it fails at NodeCount, or at once when the
            // node array is missing or its stride too small, and so ends the loop. The table
            // itself is not used.
            for (ULONG i = 0; TableOf(d, i, &unused); ++i, ++count) {
                const auto* node = reinterpret_cast<const PCNODE_DESCRIPTOR*>(
                    reinterpret_cast<const UCHAR*>(d->Nodes) + size_t(i) * d->NodeSize);
                // A node without a type still gets an entry, so that the position in the list
                // remains the node number.
                reply.Put(node->Type != nullptr ? *node->Type : GUID{});
            }
            return ListReply(count, reply, value, valueLength, information);
        }
        case KSPROPERTY_TOPOLOGY_CONNECTIONS:
            for (ULONG i = 0; d->Connections != nullptr && i < d->ConnectionCount; ++i) {
                reply.Put(d->Connections[i]);
            }
            // A missing array is reported as no connections, whatever its count says.
            return ListReply(d->Connections != nullptr ? d->ConnectionCount : 0, reply, value,
                             valueLength, information);
        default:
            return STATUS_NOT_FOUND;
    }
}

// A property of the miniport's automation tables, with Port Class's request fields.
NTSTATUS MiniportProperty(const Target& target, PIRP irp, const KSPROPERTY& p,
                          std::vector<UCHAR>& input, std::vector<UCHAR>& value,
                          ULONG_PTR* information) {
    const PCFILTER_DESCRIPTOR* d = target.descriptor;
    bool node = (p.Flags & KSPROPERTY_TYPE_TOPOLOGY) != 0;
    // A node request carries the node number behind the KSPROPERTY, so its fixed part is longer
    // and must be checked before the number is read.
    size_t header = node ? sizeof(KSP_NODE) : sizeof(KSPROPERTY);
    if (input.size() < header) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    ULONG nodeId = PCFILTER_NODE;
    if (node) {
        memcpy(&nodeId, input.data() + offsetof(KSP_NODE, NodeId), sizeof(nodeId));
    }
    const PCAUTOMATION_TABLE* table = nullptr;
    if (!TableOf(d, nodeId, &table)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // A filter or node that exists but has no automation table is treated like one that lacks the
    // property, with STATUS_NOT_FOUND.
    const PCPROPERTY_ITEM* item = table == nullptr
                                      ? nullptr
                                      : FindItem(table->Properties, table->PropertyCount,
                                                 table->PropertyItemSize, p.Set, p.Id);
    if (item == nullptr) {
        return STATUS_NOT_FOUND;
    }
    ULONG verb = p.Flags & ~ULONG(KSPROPERTY_TYPE_TOPOLOGY);
    // Exactly one verb must remain once the topology bit is gone; GET and SET together are
    // refused.
    if (verb != KSPROPERTY_TYPE_GET && verb != KSPROPERTY_TYPE_SET &&
        verb != KSPROPERTY_TYPE_BASICSUPPORT) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // An item without the verb or without a handler refuses GET and SET, but basic support can
    // still be answered from its flags.
    if ((item->Flags & verb) == 0 || item->Handler == nullptr) {
        if (verb != KSPROPERTY_TYPE_BASICSUPPORT) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        // Port Class answers basic support itself for items that do not serve it: the verbs.
        Reply reply;
        // An item that allows just GET reports GET and BASICSUPPORT.
        reply.Put(ULONG((item->Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET)) |
                        KSPROPERTY_TYPE_BASICSUPPORT));
        return FixedReply(reply, value.data(), ULONG(value.size()), information);
    }
    // The handler sees just the bytes after the fixed part: a node request of 40 bytes, 32 of them
    // KSP_NODE, leaves 8, for example a channel and its reserved field.
    std::vector<UCHAR> instance(input.begin() + header, input.end());
    PCPROPERTY_REQUEST request = {};
    request.MajorTarget = target.miniport;
    request.MinorTarget = nullptr;
    request.Node = nodeId;
    request.PropertyItem = item;
    request.Verb = verb;
    request.InstanceSize = ULONG(instance.size());
    request.Instance = instance.empty() ? nullptr : instance.data();
    request.ValueSize = ULONG(value.size());
    request.Value = value.empty() ? nullptr : value.data();
    request.Irp = irp;
    // The handler may change ValueSize to the bytes written or needed, so information is taken
    // after the call, and on failure as well.
    NTSTATUS status = item->Handler(&request);
    *information = request.ValueSize;
    return status;
}

NTSTATUS Property(const Filter& filter, PIRP irp, PIO_STACK_LOCATION stack) {
    auto& io = stack->Parameters.DeviceIoControl;
    // The length must be known to cover a KSPROPERTY before it is copied out of the input below.
    if (io.InputBufferLength < sizeof(KSPROPERTY) || io.Type3InputBuffer == nullptr) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    if (io.OutputBufferLength != 0 && irp->UserBuffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Captured as KS does: the handler sees buffers of exactly the caller's sizes.
    const auto* in = static_cast<const UCHAR*>(io.Type3InputBuffer);
    std::vector<UCHAR> input(in, in + io.InputBufferLength);
    std::vector<UCHAR> value(io.OutputBufferLength);
    if (!value.empty()) {
        // Done for each verb, so what a GET handler does not write goes back to the caller
        // unchanged.
        memcpy(value.data(), irp->UserBuffer, value.size());  // a SET's value
    }
    KSPROPERTY p;
    memcpy(&p, input.data(), sizeof(p));
    Target target;
    if (!filter.port->Miniport(&target.miniport, &target.descriptor) ||
        target.descriptor == nullptr) {
        return STATUS_DEVICE_REMOVED;
    }
    ULONG_PTR information = 0;
    NTSTATUS status;
    // With the topology flag set the request is meant for a node and goes to the miniport's
    // tables, even when its set is the pin or topology set.
    bool filterSet = (p.Flags & KSPROPERTY_TYPE_TOPOLOGY) == 0;
    // Must come before the general pin branch, since PinProperty has no case for the intersection
    // and would answer STATUS_NOT_FOUND.
    if (filterSet && IsEqualGUID(p.Set, KSPROPSETID_Pin) &&
        p.Id == KSPROPERTY_PIN_DATAINTERSECTION) {
        NTSTATUS answered;
        status = AnswerReadOnlyVerbs(p, value.data(), ULONG(value.size()), &information, &answered)
                     ? answered
                     : PinDataIntersection(target.miniport, target.descriptor, input, value.data(),
                                           ULONG(value.size()), &information);
    } else if (filterSet && IsEqualGUID(p.Set, KSPROPSETID_Pin)) {
        status = PinProperty(filter, target.descriptor, p, input, value.data(), ULONG(value.size()),
                             &information);
    } else if (filterSet && IsEqualGUID(p.Set, KSPROPSETID_Topology)) {
        status =
            TopologyProperty(target.descriptor, p, value.data(), ULONG(value.size()), &information);
    } else {
        status = MiniportProperty(target, irp, p, input, value, &information);
    }
    irp->IoStatus.Information = information;
    // Warnings still copy their data; errors leave the caller's buffer alone. Information can be a
    // required size larger than the buffer, hence the smaller of the two.
    if (!NT_ERROR(status) && !value.empty()) {
        memcpy(irp->UserBuffer, value.data(), std::min<size_t>(information, value.size()));
    }
    return status;
}

// Shared by support queries, adding and removing. A support query passes no entry, and irp is null
// when the events go because the file is closed.
NTSTATUS CallEventHandler(const Target& target, PIRP irp, const PCEVENT_ITEM* item, ULONG node,
                          PKSEVENT_ENTRY entry, ULONG verb) {
    PCEVENT_REQUEST request = {};
    request.MajorTarget = target.miniport;
    request.Node = node;
    request.EventItem = item;
    request.EventEntry = entry;
    request.Verb = verb;
    request.Irp = irp;
    return item->Handler(&request);
}

NTSTATUS EnableEvent(const Filter& filter, PFILE_OBJECT file, PIRP irp, PIO_STACK_LOCATION stack) {
    auto& io = stack->Parameters.DeviceIoControl;
    if (io.InputBufferLength < sizeof(KSEVENT) || io.Type3InputBuffer == nullptr) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    const auto* in = static_cast<const UCHAR*>(io.Type3InputBuffer);
    std::vector<UCHAR> input(in, in + io.InputBufferLength);
    KSEVENT e;
    memcpy(&e, input.data(), sizeof(e));
    ULONG node = PCFILTER_NODE;
    if ((e.Flags & KSEVENT_TYPE_TOPOLOGY) != 0) {
        // The first check covered a KSEVENT alone, and the node number lies behind it.
        if (input.size() < sizeof(KSE_NODE)) {
            return STATUS_INVALID_BUFFER_SIZE;
        }
        memcpy(&node, input.data() + offsetof(KSE_NODE, NodeId), sizeof(node));
    }
    ULONG verb = e.Flags & ~ULONG(KSEVENT_TYPE_TOPOLOGY);
    Target target;
    if (!filter.port->Miniport(&target.miniport, &target.descriptor) ||
        target.descriptor == nullptr) {
        return STATUS_DEVICE_REMOVED;
    }
    const PCAUTOMATION_TABLE* table = nullptr;
    if (!TableOf(target.descriptor, node, &table)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const PCEVENT_ITEM* item = table == nullptr ? nullptr
                                                : FindItem(table->Events, table->EventCount,
                                                           table->EventItemSize, e.Set, e.Id);
    if (item == nullptr || item->Handler == nullptr) {
        return STATUS_NOT_FOUND;
    }
    // A support query names no event, so it is settled before the notification data is demanded.
    if (verb == KSEVENT_TYPE_BASICSUPPORT) {
        if ((item->Flags & KSEVENT_TYPE_BASICSUPPORT) == 0) {
            return STATUS_SUCCESS;  // the event exists
        }
        return CallEventHandler(target, irp, item, node, nullptr, PCEVENT_VERB_SUPPORT);
    }
    if (verb != KSEVENT_TYPE_ENABLE && verb != KSEVENT_TYPE_ONESHOT) {
        return STATUS_NOT_SUPPORTED;
    }
    // The item must declare the exact verb: one that lists just ENABLE refuses a one-shot request.
    if ((item->Flags & verb) == 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The notification record travels in the output buffer although it is input here; EnableEvent
    // in the client sends it that way.
    if (io.OutputBufferLength < sizeof(KSEVENTDATA) || irp->UserBuffer == nullptr) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    KSEVENTDATA data;
    memcpy(&data, irp->UserBuffer, sizeof(data));
    // A user-mode client names an event by its handle; kernel-only notifications are refused.
    if (data.NotificationType != KSEVENTF_EVENT_HANDLE || data.EventHandle.Event == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The port owns the record. Its entry points back to the data inside it, so the record must
    // stay in place for as long as the event is enabled.
    EventRecord* record = filter.port->NewEvent();
    record->data = data;
    record->set = e.Set;
    record->id = e.Id;
    record->node = node;
    record->oneShot = verb == KSEVENT_TYPE_ONESHOT;
    record->file = file;
    record->item = item;
    record->entry.NotificationType = data.NotificationType;
    record->entry.EventData = &record->data;
    record->entry.EventItem = item;
    record->entry.FileObject = file;
    // The record has to be complete by now, because the handler may put the entry on the port's
    // list during this call.
    NTSTATUS status = CallEventHandler(target, irp, item, node, &record->entry, PCEVENT_VERB_ADD);
    // The status is passed on unchanged, so a handler that succeeds without listing the entry
    // yields success with no event kept.
    if (!NT_SUCCESS(status) || !record->listed) {
        filter.port->TakeEvent(record);  // freed: the handler did not keep it
    }
    return status;
}

// Disables the file's events: the one whose notification record matches, or all (NULL).
void DisableEvents(const Filter& filter, PFILE_OBJECT file, PIRP irp, const KSEVENTDATA* match,
                   size_t* disabled) {
    // The records leave the port first and then live in this local until the function ends, so
    // each entry is still valid while its handler removes it.
    auto taken = filter.port->TakeEvents(file, match);
    *disabled = taken.size();
    Target target;
    // Only the miniport is needed: the item was stored in the record when the event was enabled,
    // so the description is not consulted again.
    if (!filter.port->Miniport(&target.miniport, &target.descriptor)) {
        return;  // the miniport is gone: nobody to tell
    }
    for (auto& record : taken) {
        CallEventHandler(target, irp, record->item, record->node, &record->entry,
                         PCEVENT_VERB_REMOVE);
    }
}

NTSTATUS DisableEvent(const Filter& filter, PFILE_OBJECT file, PIRP irp, PIO_STACK_LOCATION stack) {
    auto& io = stack->Parameters.DeviceIoControl;
    size_t disabled = 0;
    // No input means all events of this file, which succeeds even when there were none. Naming one
    // event that is not found fails instead.
    if (io.InputBufferLength == 0) {
        DisableEvents(filter, file, irp, nullptr, &disabled);
        return STATUS_SUCCESS;
    }
    if (io.InputBufferLength < sizeof(KSEVENTDATA) || io.Type3InputBuffer == nullptr) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    KSEVENTDATA data;
    memcpy(&data, io.Type3InputBuffer, sizeof(data));
    DisableEvents(filter, file, irp, &data, &disabled);
    return disabled != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

}  // namespace

NTSTATUS OpenFilter(PDEVICE_OBJECT fdo, const std::u16string& name, PUNKNOWN subdevice,
                    PFILE_OBJECT file) {
    // The reference that comes with the port passes to the new Filter, or is released when no
    // filter is made.
    CSimPort* port = PortOf(subdevice);
    if (port == nullptr) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    PUNKNOWN miniport = nullptr;
    const PCFILTER_DESCRIPTOR* descriptor = nullptr;
    bool described = port->Miniport(&miniport, &descriptor) && descriptor != nullptr;
    // The miniport was fetched just to learn whether a description exists; each later request
    // fetches it anew.
    SAFE_RELEASE(miniport);
    if (!described) {
        // The ports that do not describe a filter yet (WaveCyclic, WaveRT) open a plain file, as
        // before they served filters.
        port->Release();
        return STATUS_SUCCESS;
    }
    auto* filter = new Filter{port, fdo, name};
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().filters.insert(filter);
    }
    // FilterOf needs both the set entry and this pointer, so the file counts as a filter from here
    // on.
    file->FsContext = filter;
    return STATUS_SUCCESS;
}

bool IsFilter(PFILE_OBJECT file) {
    return FilterOf(file) != nullptr;
}

const PCPIN_DESCRIPTOR* PinDescriptorOf(const PCFILTER_DESCRIPTOR* descriptor, ULONG pin) {
    return PinOf(descriptor, pin);
}

CSimPort* FilterPort(PFILE_OBJECT file) {
    Filter* filter = FilterOf(file);
    if (filter == nullptr) {
        return nullptr;
    }
    // The caller gets its own reference and must release it, as CreatePinFromBytes does.
    filter->port->AddRef();
    return filter->port;
}

void CloseFilter(PFILE_OBJECT file) {
    Filter* filter = FilterOf(file);
    if (filter == nullptr) {
        return;
    }
    size_t disabled = 0;
    // Comes first, because telling the handlers needs the port, which this filter's reference
    // keeps alive.
    DisableEvents(*filter, file, nullptr, nullptr, &disabled);
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        // Erased before the delete, so that a lookup cannot find a freed record.
        S().filters.erase(filter);
    }
    file->FsContext = nullptr;
    filter->port->Release();
    delete filter;
}

NTSTATUS FilterDeviceControl(PFILE_OBJECT file, PIRP irp) {
    Filter* filter = FilterOf(file);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Cleared before any early return, so a refused request does not report a stale length.
    irp->IoStatus.Information = 0;
    if (filter == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Requests must arrive at APC_LEVEL or below, since handlers and the shared mutex are used
    // from here.
    PAGED_CODE();
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_KS_PROPERTY:
            return Property(*filter, irp, stack);
        case IOCTL_KS_ENABLE_EVENT:
            return EnableEvent(*filter, file, irp, stack);
        case IOCTL_KS_DISABLE_EVENT:
            return DisableEvent(*filter, file, irp, stack);
        default:
            return STATUS_INVALID_DEVICE_REQUEST;
    }
}

}  // namespace sim::wdk::internal
