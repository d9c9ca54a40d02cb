// hal_golden_support.h - the golden dumps of the HAL tests: what a HAL built (units with their
// control nodes, every node with its sources, the streams with their nodes and formats), the
// Topology filter as a KS client reads it and the physical connections the adapter registered,
// each filter through the KS topology checks; and the driver-image creators that let a dump see
// the starting adapter and map each WaveRT stand-in to its stream's streaming terminal.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <ksmedia.h>

#include <sim/wdk/ks_client.h>
#include <sim/wdk/portcls_connections.h>

#include "driverimage_test_support.h"
#include "haluac10.h"
#include "interfaces.h"
#include "ks_topology_check.h"

namespace hal_golden {

namespace ks = sim::wdk::ks;
namespace usb = sim::wdk::usb;

inline constexpr char16_t kTopologyFilter[] = u"Kelvorn";

inline std::string Hex(ULONG value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

// The GUID in registry form, followed by its symbol where it is one the filter may use.
inline std::string GuidText(const GUID& g) {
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
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    for (const auto& named : kNamed) {
        if (IsEqualGUID(g, *named.guid)) {
            return std::string(text) + " " + named.name;
        }
    }
    return text;
}

inline std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out += c < 0x80 ? char(c) : '?';
    }
    return out;
}

inline std::string FilterEnd(ULONG node, ULONG pin) {
    return (node == KSFILTER_NODE ? std::string("filter") : "node " + std::to_string(node)) + "." +
           std::to_string(pin);
}

// The pin's name when the filter serves KSPROPERTY_PIN_NAME (a zero-terminated wide string).
inline std::optional<std::u16string> PinName(const ks::Filter& filter, ULONG pin) {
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
    for (size_t at = 0; at + 2 <= name.value.size(); at += 2) {
        char16_t c = char16_t(name.value[at] | name.value[at + 1] << 8);
        if (c == 0) {
            break;
        }
        text.push_back(c);
    }
    return text;
}

inline std::string DataFlowText(ULONG flow) {
    return flow == KSPIN_DATAFLOW_IN ? "in" : flow == KSPIN_DATAFLOW_OUT ? "out" : Hex(flow);
}

// The Topology filter of the started device and the adapter's physical connections; the KS
// topology checks' faults go to the test's failures.
inline std::string DumpTopology(PDEVICE_OBJECT pdo) {
    std::ostringstream out;
    ks::Filter filter;
    NTSTATUS status = ks::OpenFilter(pdo, kTopologyFilter, &filter);
    EXPECT_EQ(status, STATUS_SUCCESS);
    if (!NT_SUCCESS(status)) {
        return "topology filter not opened\n";
    }
    ks::Topology t;
    status = ks::ReadTopology(filter, &t);
    EXPECT_EQ(status, STATUS_SUCCESS);
    out << "topology filter " << Narrow(kTopologyFilter) << "\n";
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
        ADD_FAILURE() << "KS topology check: " << fault;
    }
    EXPECT_EQ(ks::CloseFilter(filter), STATUS_SUCCESS);

    PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(pdo);
    ObDereferenceObject(fdo);
    auto connections = sim::wdk::portcls::PhysicalConnections(fdo);
    out << "physical connections " << connections.size() << "\n";
    std::set<ULONG> bridgePins;
    for (const auto& c : connections) {
        out << "  " << Narrow(c.fromSubdevice) << "." << c.fromPin << " -> "
            << Narrow(c.toSubdevice) << "." << c.toPin << "\n";
        // Each stream's wave filter meets the Topology filter at its own host-facing pin.
        const bool intoTopology = c.toSubdevice == kTopologyFilter;
        const ULONG pin = intoTopology ? c.toPin : c.fromPin;
        EXPECT_TRUE(pin < t.pins.size() && t.pins[pin].category &&
                    IsEqualGUID(*t.pins[pin].category, KSCATEGORY_AUDIO) &&
                    t.pins[pin].dataFlow == (intoTopology ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT))
            << "physical connection on Topology pin " << pin << " that is no streaming pin";
        EXPECT_TRUE(bridgePins.insert(pin).second) << "two streams on Topology pin " << pin;
    }
    return out.str();
}

// The node id of the stream's USB streaming terminal (for a render stream an input terminal, for a
// capture stream an output terminal, of endpoint type 0; the last one wins), or `id` without one:
// the mapping the WaveRT miniport gives the stream engine for its physical connection.
inline ULONG StreamingTerminalId(PADAPTERCOMMON adapter, ULONG streamIndex, ULONG id) {
    PSTREAMENGINE stream = NULL;
    if (adapter == NULL || !NT_SUCCESS(adapter->GetStream(streamIndex, &stream))) {
        return id;
    }
    const ULONG kind = stream->GetDirection() == 0 ? 0 : 1;
    for (ULONG j = 0; j < stream->GetNodeCount(); ++j) {
        PTOPOLOGYNODE node = NULL;
        if (!NT_SUCCESS(stream->GetNode(j, &node)) || node == NULL || node->GetKind() != kind) {
            continue;
        }
        PVOID terminal = NULL;
        if (!NT_SUCCESS(node->QueryInterface(IID_ITerminalControl, &terminal))) {
            continue;
        }
        ULONG type = 1;
        static_cast<PTERMINALCONTROL>(terminal)->GetType(&type);
        static_cast<PTERMINALCONTROL>(terminal)->Release();
        if (type == 0) {
            id = node->GetId();
        }
    }
    return id;
}

// The adapter of the device starting now (borrowed): the WaveRT port does not pass it to a
// stand-in miniport, so the test keeps it as the image's USB device creator makes it.
inline NTSTATUS (*g_newUsbDevice)(PUNKNOWN*) = NULL;
inline PUNKNOWN g_startingAdapter = NULL;

inline NTSTATUS NewRecordedUsbDevice(PUNKNOWN* unknown) {
    NTSTATUS status = g_newUsbDevice(unknown);
    g_startingAdapter = NT_SUCCESS(status) ? *unknown : NULL;
    return status;
}

// A WaveRT stand-in that maps to its stream's streaming terminal, so that each stream's physical
// connection lands on the Topology pin of its own terminal.
inline NTSTATUS NewTerminalMappingWaveRTMiniport(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE,
                                                 ULONG index) {
    auto name = u"Wave" + std::u16string(1, char16_t(u'0' + index % 10));
    auto map = [index](ULONG id) {
        PVOID adapter = NULL;
        if (g_startingAdapter == NULL ||
            !NT_SUCCESS(g_startingAdapter->QueryInterface(IID_IAdapterCommon, &adapter))) {
            return id;
        }
        id = StreamingTerminalId(static_cast<PADAPTERCOMMON>(adapter), index, id);
        static_cast<PADAPTERCOMMON>(adapter)->Release();
        return id;
    };
    auto* miniport =
        new (NonPagedPoolNx, 'iMsT') driver_test::CFakeSubdeviceMiniport(NULL, name.c_str(), map);
    if (miniport == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *unknown = reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(miniport));
    (*unknown)->AddRef();
    return STATUS_SUCCESS;
}

inline std::string Sources(PTOPOLOGYNODE node) {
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

inline std::string DumpHal(CHalUAC10* hal) {
    std::ostringstream out;
    out << "units " << hal->GetUnitCount() << "\n";
    for (ULONG id = 0; id < 256; ++id) {
        PCUSBUAUNIT unit = NULL;
        if (!NT_SUCCESS(hal->FindUnit(id, &unit))) {
            continue;
        }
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

// Installs the recording USB device creator and the terminal-mapping WaveRT stand-in (after the
// driver image set its creators); Uninstall forgets the adapter.
inline void InstallGoldenCreators() {
    g_newUsbDevice = g_AdapterFactories.NewUSBDevice;
    g_AdapterFactories.NewUSBDevice = NewRecordedUsbDevice;
    g_AdapterFactories.NewWaveRTMiniport = NewTerminalMappingWaveRTMiniport;
}
inline void UninstallGoldenCreators() {
    g_startingAdapter = NULL;
    g_newUsbDevice = NULL;
}

// Compares Text with the golden file, or writes it when SV_UPDATE_GOLDEN=1 is set.
inline void CompareWithGolden(const std::string& path, const std::string& text) {
    if (std::getenv("SV_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no golden dump " << path << " (SV_UPDATE_GOLDEN=1 writes it)";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(text, expected.str());
}

}  // namespace hal_golden
