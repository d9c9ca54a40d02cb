// topology_dump.cpp - the text dump of a started device: the class 1.0 HAL's objects, the
// Topology filter as a KS client reads it and the adapter's physical connections.
#include "topology_dump.h"

#include <cstdio>
#include <optional>
#include <set>
#include <sstream>

#include <ksmedia.h>

#include <sim/wdk/ks_client.h>
#include <sim/wdk/portcls_connections.h>

#include "adapter.h"  // before the HAL test support, which needs the extension
#include "haluac10_test_support.h"
#include "interfaces.h"
#include "ks_topology_check.h"

namespace driver_bench {

namespace {

namespace ks = sim::wdk::ks;

// Renders a started device as plain text and gathers inconsistencies on the side. DumpFunction
// joins two halves: DumpHal walks the objects of the HAL that ClassOneHalOf finds, and
// DumpTopology opens the Topology filter, prints what a client reads from it, closes it and then
// holds the registered physical connections against the pins it read. The small helpers before
// them format values or query one pin or node. Text goes back by return value while faults are
// appended to the caller's vector, so a failing step usually shortens the dump instead of ending
// it.
std::string Hex(ULONG value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

// The GUID in registry form, followed by its symbol where it is one the filter may use.
std::string GuidText(const GUID& g) {
// Pairs a GUID's address with its own spelling, so the printed symbol cannot differ from the
// constant that is compared.
#define SV_NAMED_GUID(guid) \
    { &guid, #guid }
    static const struct {
        const GUID* guid;
        const char* name;
    } kNamed[] = {
        SV_NAMED_GUID(KSCATEGORY_AUDIO),
        SV_NAMED_GUID(KSCATEGORY_TOPOLOGY),
        SV_NAMED_GUID(GUID_DEVINTERFACE_PrivateEnum),
        SV_NAMED_GUID(KSNODETYPE_MUX),
        SV_NAMED_GUID(KSNODETYPE_SUM),
        SV_NAMED_GUID(KSNODETYPE_MUTE),
        SV_NAMED_GUID(KSNODETYPE_VOLUME),
        SV_NAMED_GUID(KSNODETYPE_TONE),
        SV_NAMED_GUID(KSNODETYPE_AGC),
        SV_NAMED_GUID(KSNODETYPE_LOUDNESS),
        SV_NAMED_GUID(KSNODETYPE_DEV_SPECIFIC),
        SV_NAMED_GUID(KSNODETYPE_MICROPHONE),
        SV_NAMED_GUID(KSNODETYPE_DESKTOP_MICROPHONE),
        SV_NAMED_GUID(KSNODETYPE_SPEAKER),
        SV_NAMED_GUID(KSNODETYPE_HEADPHONES),
        SV_NAMED_GUID(KSNODETYPE_COMMUNICATION_SPEAKER),
        SV_NAMED_GUID(KSNODETYPE_HANDSET),
        SV_NAMED_GUID(KSNODETYPE_HEADSET),
        SV_NAMED_GUID(KSNODETYPE_SPEAKERPHONE_NO_ECHO_REDUCTION),
        SV_NAMED_GUID(KSNODETYPE_ECHO_SUPPRESSING_SPEAKERPHONE),
        SV_NAMED_GUID(KSNODETYPE_TELEPHONE),
        SV_NAMED_GUID(KSNODETYPE_ANALOG_CONNECTOR),
        SV_NAMED_GUID(KSNODETYPE_LINE_CONNECTOR),
        SV_NAMED_GUID(KSNODETYPE_SPDIF_INTERFACE),
        SV_NAMED_GUID(KSNODETYPE_CD_PLAYER),
        SV_NAMED_GUID(KSNODETYPE_VIDEO_DISC_AUDIO),
        SV_NAMED_GUID(KSNODETYPE_HDMI_INTERFACE),
        SV_NAMED_GUID(KSNODETYPE_DISPLAYPORT_INTERFACE),
    };
#undef SV_NAMED_GUID
    // The registry form takes 38 characters: 32 hex digits, four hyphens and two braces. With the
    // terminating zero that is 39 of the 40.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    // A GUID outside the table is no error; it is printed in registry form alone.
    for (const auto& named : kNamed) {
        if (IsEqualGUID(g, *named.guid)) {
            return std::string(text) + " " + named.name;
        }
    }
    return text;
}

// One end of a connection. KSFILTER_NODE is the node number KS uses for the filter itself, so its
// pin 2 prints as "filter.2", while pin 1 of node 3 prints as "node 3.1".
std::string FilterEnd(ULONG node, ULONG pin) {
    return (node == KSFILTER_NODE ? std::string("filter") : "node " + std::to_string(node)) + "." +
           std::to_string(pin);
}

// The pin's name when the filter serves KSPROPERTY_PIN_NAME (a zero-terminated wide string).
std::optional<std::u16string> PinName(const ks::Filter& filter, ULONG pin) {
    // A get with an empty buffer asks for the size: a pin that has a name answers
    // STATUS_BUFFER_OVERFLOW with the bytes needed in `information`. Any other answer is taken as
    // "no name", not as a fault.
    ks::Reply size =
        ks::PinProperty(filter, pin, KSPROPSETID_Pin, KSPROPERTY_PIN_NAME, KSPROPERTY_TYPE_GET, 0);
    if (size.status != STATUS_BUFFER_OVERFLOW || size.information == 0) {
        return std::nullopt;
    }
    ks::Reply name = ks::PinProperty(filter, pin, KSPROPSETID_Pin, KSPROPERTY_PIN_NAME,
                                     KSPROPERTY_TYPE_GET, ULONG(size.information));
    if (!NT_SUCCESS(name.status)) {
        return std::nullopt;
    }
    std::u16string text;
    // Rebuilds UTF-16 units from byte pairs, low byte first: 0x4B 0x00 gives 'K'. The bound leaves
    // an odd last byte unread, and the loop also ends properly when no terminator comes.
    for (size_t at = 0; at + 2 <= name.value.size(); at += 2) {
        char16_t c = char16_t(name.value[at] | name.value[at + 1] << 8);
        if (c == 0) {
            break;
        }
        text.push_back(c);
    }
    return text;
}

// A flow that is neither in nor out is shown as its number, so an unexpected value stays visible
// in the dump.
std::string DataFlowText(ULONG flow) {
    return flow == KSPIN_DATAFLOW_IN ? "in" : flow == KSPIN_DATAFLOW_OUT ? "out" : Hex(flow);
}

// The node's source ids as "[1 2]". `got` goes in as the room offered and comes back as the number
// to print. A node with no sources and one whose GetSources fails both print "[]".
std::string Sources(PTOPOLOGYNODE node) {
    ULONG count = node->GetSourceCount();
    std::vector<ULONG> ids(count + 1);
    ULONG got = count;
    std::string out = "[";
    if (count != 0 && NT_SUCCESS(node->GetSources(&got, ids.data()))) {
        for (ULONG i = 0; i < got; ++i) {
            out += (i != 0 ? " " : "") + std::to_string(ids[i]);
        }
    }
    return out + "]";
}

// Shows a status as its unsigned bit pattern, so a negative NTSTATUS reads as 0xC0000001 and not
// as a decimal.
std::string StatusText(NTSTATUS status) {
    return Hex(ULONG(status));
}

}  // namespace

// Works on single UTF-16 units, so a character outside the basic plane, stored as a surrogate
// pair, becomes two question marks.
std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out += c < 0x80 ? char(c) : '?';
    }
    return out;
}

CHalUAC10* ClassOneHalOf(PDEVICE_OBJECT pdo) {
    // This call returns the top device of the stack with a reference added, or `pdo` itself when
    // nothing is attached. The pointer is only compared afterwards, so the reference can be
    // dropped at once.
    PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(pdo);
    ObDereferenceObject(fdo);
    return fdo != pdo ? haluac10_test::HalOf(pdo) : nullptr;  // fdo == pdo: no driver on it
}

std::string DumpHal(CHalUAC10* hal) {
    std::ostringstream out;
    out << "units " << hal->GetUnitCount() << "\n";
    // Unit ids are one byte in audio class 1.0, so probing 0 to 255 meets every possible unit and
    // lists them in ascending id order, whatever order the HAL keeps them in. Ids without a unit
    // are skipped.
    for (ULONG id = 0; id < 256; ++id) {
        PCUSBUAUNIT unit = NULL;
        if (!NT_SUCCESS(hal->FindUnit(id, &unit))) {
            continue;
        }
        // Preset to zero because the status of GetControlCount is not looked at.
        ULONG controls = 0;
        unit->GetControlCount(&controls);
        out << "  unit " << id << " subtype " << unit->GetKind() << " sources " << Sources(unit)
            << " controls [";
        for (ULONG i = 0; i < controls; ++i) {
            PTOPOLOGYNODE control = NULL;
            if (NT_SUCCESS(unit->GetControlAt(i, &control)) && control != NULL) {
                out << (i != 0 ? " " : "") << control->GetId();
            }
        }
        out << "]\n";
    }
    ULONG nodes = hal->GetNodeCount();
    out << "nodes " << nodes << "\n";
    for (ULONG i = 0; i < nodes; ++i) {
        PTOPOLOGYNODE node = NULL;
        if (NT_SUCCESS(hal->GetNode(i, &node)) && node != NULL) {
            out << "  node " << node->GetId() << " kind " << node->GetKind() << " sources "
                << Sources(node) << "\n";
        }
    }
    ULONG streams = hal->GetStreamCount();
    out << "streams " << streams << "\n";
    for (ULONG i = 0; i < streams; ++i) {
        PSTREAMENGINE stream = NULL;
        if (!NT_SUCCESS(hal->GetStream(i, &stream))) {
            continue;
        }
        // The array starts zeroed and the loop below is bounded by its length as well as by the
        // terminator.
        WCHAR name[STREAM_NAME_OUT_CHARS] = {};
        stream->GetName(name);
        std::string text;
        for (ULONG c = 0; c < STREAM_NAME_OUT_CHARS && name[c] != 0; ++c) {
            text += char(name[c]);
        }
        out << "  stream " << i << " " << (stream->GetDirection() != 0 ? "capture" : "render")
            << " name " << text << " kind " << stream->GetEndpointKind() << " nodes [";
        ULONG count = stream->GetNodeCount();
        for (ULONG j = 0; j < count; ++j) {
            PTOPOLOGYNODE node = NULL;
            if (NT_SUCCESS(stream->GetNode(j, &node)) && node != NULL) {
                out << (j != 0 ? " " : "") << node->GetId();
            }
        }
        out << "]\n";
        ULONG formats = stream->GetFormatCount();
        for (ULONG j = 0; j < formats; ++j) {
            // Cleared for each format, so no field carries over from the one before. Only the
            // first field of the subtype GUID is printed; it holds the format tag for subtypes
            // derived from one, so PCM shows as 0x1.
            WAVEFORMATEXTENSIBLE f = {};
            if (!NT_SUCCESS(stream->GetFormat(j, &f))) {
                continue;
            }
            out << "    format " << f.Format.nChannels << "ch " << f.Format.nSamplesPerSec << "Hz "
                << f.Format.wBitsPerSample << "/" << f.Samples.wValidBitsPerSample << "bit mask "
                << Hex(f.dwChannelMask) << " subtype " << Hex(f.SubFormat.Data1) << " avg "
                << f.Format.nAvgBytesPerSec << " align " << f.Format.nBlockAlign << "\n";
        }
    }
    return out.str();
}

// Failing to open the filter is the one failure that ends this function early, and the physical
// connections are then not listed. Later failures add a fault and the dump continues.
std::string DumpTopology(PDEVICE_OBJECT pdo, std::vector<std::string>* faults) {
    std::ostringstream out;
    ks::Filter filter;
    NTSTATUS status = ks::OpenFilter(pdo, kTopologyFilterName, &filter);
    if (!NT_SUCCESS(status)) {
        faults->push_back("topology filter not opened: " + StatusText(status));
        return "topology filter not opened\n";
    }
    ks::Topology t;
    status = ks::ReadTopology(filter, &t);
    if (!NT_SUCCESS(status)) {
        // No return here: the filter is open and must still reach CloseFilter. The dump prints
        // whatever `t` holds, and connections on pins absent from it are reported as further
        // faults below.
        faults->push_back("topology not read: " + StatusText(status));
    }
    out << "topology filter " << Narrow(kTopologyFilterName) << "\n";
    out << "  categories";
    for (const GUID& category : t.categories) {
        out << " " << GuidText(category);
    }
    out << "\n  pins " << t.pins.size() << "\n";
    for (ULONG i = 0; i < t.pins.size(); ++i) {
        const ks::PinInfo& pin = t.pins[i];
        out << "    pin " << i << " " << DataFlowText(pin.dataFlow) << " communication "
            << pin.communication << " category "
            << (pin.category ? GuidText(*pin.category) : std::string("none"));
        // The name is not part of what ReadTopology returned; it is asked for pin by pin, which is
        // why the filter stays open until the listing is finished.
        if (auto name = PinName(filter, i)) {
            out << " name \"" << Narrow(*name) << "\"";
        }
        out << " ranges " << pin.dataRanges.size();
        if (pin.connectedSubdevice) {
            out << " connected " << Narrow(*pin.connectedSubdevice) << "." << pin.connectedPin;
        }
        out << "\n";
    }
    out << "  nodes " << t.nodeTypes.size() << "\n";
    for (ULONG i = 0; i < t.nodeTypes.size(); ++i) {
        out << "    node " << i << " type " << GuidText(t.nodeTypes[i]) << "\n";
    }
    out << "  connections " << t.connections.size() << "\n";
    for (const KSTOPOLOGY_CONNECTION& c : t.connections) {
        out << "    " << FilterEnd(c.FromNode, c.FromNodePin) << " -> "
            << FilterEnd(c.ToNode, c.ToNodePin) << "\n";
    }
    for (const std::string& fault : ks_topology_check::CheckKsTopology(t)) {
        faults->push_back("KS topology check: " + fault);
    }
    status = ks::CloseFilter(filter);
    if (!NT_SUCCESS(status)) {
        faults->push_back("topology filter not closed: " + StatusText(status));
    }

    // The connections are looked up under the top device of the stack, not under the pdo. The
    // reference is given up before the pointer is used, which relies on the device staying started
    // throughout the dump.
    PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(pdo);
    ObDereferenceObject(fdo);
    auto connections = sim::wdk::portcls::PhysicalConnections(fdo);
    out << "physical connections " << connections.size() << "\n";
    // Topology pins already met by a connection, in either direction.
    std::set<ULONG> bridgePins;
    for (const auto& c : connections) {
        out << "  " << Narrow(c.fromSubdevice) << "." << c.fromPin << " -> "
            << Narrow(c.toSubdevice) << "." << c.toPin << "\n";
        // Each stream's wave filter meets the Topology filter at its own host-facing pin.
        const bool intoTopology = c.toSubdevice == kTopologyFilterName;
        // Picks the Topology end of the connection: the target when the Topology filter is the
        // target, otherwise the source.
        const ULONG pin = intoTopology ? c.toPin : c.fromPin;
        // The order matters: the range test protects the indexing and the category test protects
        // the dereference. The direction must match as well: a connection into Topology needs an
        // IN pin, one out of it an OUT pin.
        if (!(pin < t.pins.size() && t.pins[pin].category &&
              IsEqualGUID(*t.pins[pin].category, KSCATEGORY_AUDIO) &&
              t.pins[pin].dataFlow == (intoTopology ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT))) {
            faults->push_back("physical connection on Topology pin " + std::to_string(pin) +
                              " that is no streaming pin");
        }
        // insert reports false in `second` when the pin is already in the set, so a pin used by
        // three connections gives two faults.
        if (!bridgePins.insert(pin).second) {
            faults->push_back("two streams on Topology pin " + std::to_string(pin));
        }
    }
    return out.str();
}

std::string DumpFunction(size_t index, PDEVICE_OBJECT pdo, bool classOne,
                         std::vector<std::string>* faults) {
    std::string text = "function " + std::to_string(index) + "\n";
    // classOne is tested first because ClassOneHalOf may only be called for a class 1.0 function.
    // A null HAL drops the HAL part from the text without adding a fault.
    if (CHalUAC10* hal = classOne ? ClassOneHalOf(pdo) : nullptr) {
        text += DumpHal(hal);
    }
    return text + DumpTopology(pdo, faults);
}

}  // namespace driver_bench
