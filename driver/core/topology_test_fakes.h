// topology_test_fakes.h - fake controls behind the Topology filter's pins and nodes (terminals,
// levels, switches, the endpoint-type selector, processing and effect units) and the installed
// filter they make up, with a full topology of one control of each kind, for the Topology
// miniport's tests and its fuzz target.
//
// Test code: the fakes record what the handlers asked of them in plain fields and may use std
// containers. Not thread-safe.
#pragma once

#include <portcls.h>

#include <sim/wdk/io.h>
#include <sim/wdk/ks_client.h>

#include <algorithm>
#include <vector>

#include "controlinterfaces.h"
#include "topologyminiport.h"
#include "test_fakes.h"

namespace driver_test::topology {

// A node that answers one control interface besides ITopologyNode.
template <class Interface, const GUID& InterfaceId>
class CFakeControl : public CFakeNode, public Interface {
  public:
    CFakeControl(PUNKNOWN outer, ULONG id, ULONG kind) : CFakeNode(outer, id, kind) {}
    // Both bases bring IUnknown's three methods. Sending all of them to the node's versions leaves
    // one reference count, whichever of the two interfaces a caller holds.
    NTSTATUS QueryInterface(REFIID riid, PVOID* ppv) override {
        return CFakeNode::QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return CFakeNode::AddRef(); }
    ULONG Release() override { return CFakeNode::Release(); }
    NTSTATUS NonDelegatingQueryInterface(REFIID id, PVOID* out) override {
        // Only the control interface named by the template arguments is answered here; every other
        // id goes on to the base class. The cast matters because Interface is a second base, so
        // its pointer differs from the object's own.
        if (IsEqualGUID(id, InterfaceId)) {
            *out = static_cast<Interface*>(this);
            // This reference belongs to the caller, who gives it back with Release on the pointer
            // just handed out.
            AddRef();
            return STATUS_SUCCESS;
        }
        return CFakeNode::NonDelegatingQueryInterface(id, out);
    }
};

// BuildPinList asks a terminal for this control and sorts it by GetType: ENDPOINT_KIND_STREAM
// makes it a host-facing pin, any other type one of the pins after those.
class CFakeTerminal : public CFakeControl<ITerminalControl, IID_ITerminalControl> {
  public:
    CFakeTerminal(PUNKNOWN outer, ULONG id, ULONG kind, ULONG type)
        : CFakeControl(outer, id, kind), m_type(type) {}
    NTSTATUS GetType(PULONG type) override {
        *type = m_type;
        return STATUS_SUCCESS;
    }
    // Count and list must agree, because GetTypes is told no buffer size: a caller that makes room
    // for one ULONG gets exactly one written.
    NTSTATUS GetTypeCount(PULONG count) override {
        *count = 1;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetTypes(PULONG types) override {
        *types = m_type;
        return STATUS_SUCCESS;
    }
    // The current type is also the only one listed, so after SetType(7) both GetType and GetTypes
    // report 7.
    NTSTATUS SetType(ULONG type) override {
        m_type = type;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetJackCount(PULONG count, ULONG) override {
        *count = ULONG(m_jacks.size());
        return STATUS_SUCCESS;
    }
    NTSTATUS GetJacks(ULONG bytes, JackRecord* jacks, ULONG) override {
        // Only whole records that fit are copied: room for two and a half records yields two. The
        // caller is not told how many were written, so it has to work that out from the count and
        // its buffer.
        size_t n = std::min<size_t>(bytes / sizeof(JackRecord), m_jacks.size());
        std::copy(m_jacks.begin(), m_jacks.begin() + n, jacks);
        // The smaller of the two numbers is removed, so the subtraction cannot wrap: with 2 jacks
        // and m_dropAfterRead at 3 the list becomes empty. Jacks go from the end, after the copy,
        // so this read still returns them and the next GetJackCount does not.
        m_jacks.resize(m_jacks.size() - std::min(m_jacks.size(), m_dropAfterRead));
        return STATUS_SUCCESS;
    }
    NTSTATUS GetEndpointCaps(EndpointCapabilities* caps) override {
        *caps = m_caps;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetEndpointCaps(const EndpointCapabilities* caps) override {
        m_caps = *caps;
        return STATUS_SUCCESS;
    }
    ULONG m_type;
    std::vector<JackRecord> m_jacks;
    size_t m_dropAfterRead = 0;  // jacks unplugged right after a read (the count shrinks)
    EndpointCapabilities m_caps = {};
};

class CFakeLevel : public CFakeControl<ILevelControl, IID_ILevelControl> {
  public:
    CFakeLevel(PUNKNOWN outer, ULONG id, ULONG kind, ULONG channels = 2)
        : CFakeControl(outer, id, kind), m_levels(channels, 0) {}
    NTSTATUS GetLevel(ULONG channel, PLONG level) override {
        // The vector's length is the channel count, so a two-channel level accepts 0 and 1 and
        // refuses 2 without touching the output.
        if (channel >= m_levels.size()) {
            return STATUS_INVALID_PARAMETER;
        }
        *level = m_levels[channel];
        return STATUS_SUCCESS;
    }
    NTSTATUS SetLevel(ULONG channel, LONG level) override {
        if (channel >= m_levels.size()) {
            return STATUS_INVALID_PARAMETER;
        }
        // The level is stored as given, without a check against m_minimum and m_maximum, so a test
        // sees exactly what the caller passed.
        m_levels[channel] = level;
        // Only accepted writes count. A write to a channel that does not exist leaves both the
        // levels and this counter as they were.
        ++m_sets;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetRange(PLONG maximum, PLONG minimum, PLONG step) override {
        *maximum = m_maximum;
        *minimum = m_minimum;
        *step = m_step;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetChannelCount(PULONG count) override {
        *count = ULONG(m_levels.size());
        return STATUS_SUCCESS;
    }
    std::vector<LONG> m_levels;
    // Levels are in steps of 1/65536 dB: 0x000C0000 / 0x10000 = 12, 0x00300000 / 0x10000 = 48, and
    // 0x8000 is half of 0x10000.
    LONG m_maximum = 0x000C0000;   // +12 dB
    LONG m_minimum = -0x00300000;  // -48 dB
    LONG m_step = 0x00008000;      // 0.5 dB
    int m_sets = 0;
};

class CFakeSwitch : public CFakeControl<IBooleanControl, IID_IBooleanControl> {
  public:
    CFakeSwitch(PUNKNOWN outer, ULONG id, ULONG kind, ULONG channels = 1)
        : CFakeControl(outer, id, kind), m_values(channels, 0) {}
    NTSTATUS GetValue(ULONG channel, PBYTE value) override {
        if (channel >= m_values.size()) {
            return STATUS_INVALID_PARAMETER;
        }
        *value = m_values[channel];
        return STATUS_SUCCESS;
    }
    NTSTATUS SetValue(ULONG channel, BYTE value) override {
        if (channel >= m_values.size()) {
            return STATUS_INVALID_PARAMETER;
        }
        // The byte is kept unchanged rather than reduced to 0 or 1, so a 5 written here reads back
        // as 5.
        m_values[channel] = value;
        ++m_sets;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetChannelCount(PULONG count) override {
        *count = ULONG(m_values.size());
        return STATUS_SUCCESS;
    }
    std::vector<BYTE> m_values;
    int m_sets = 0;
};

// Stands for a node whose type can be chosen from several, unlike CFakeTerminal, which lists only
// its current one. The list and the current type are separate fields, and nothing keeps them in
// step.
class CFakeTypeSelector : public CFakeControl<ITerminalTypeSelector, IID_ITerminalTypeSelector> {
  public:
    CFakeTypeSelector(PUNKNOWN outer, ULONG id)
        : CFakeControl(outer, id, NODE_KIND_ENDPOINT_TYPE_SELECTOR) {}
    NTSTATUS GetType(PULONG type) override {
        *type = m_type;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetTypeCount(PULONG count) override {
        *count = ULONG(m_types.size());
        return STATUS_SUCCESS;
    }
    NTSTATUS GetTypes(PULONG types) override {
        // All of m_types is written and no size is passed in, so the caller needs room for the
        // number GetTypeCount reports: three ULONGs with the default list.
        std::copy(m_types.begin(), m_types.end(), types);
        return STATUS_SUCCESS;
    }
    NTSTATUS SetType(ULONG type) override {
        // A type that is not in m_types is stored as well, so m_type shows a test whether the
        // caller let such a value through.
        m_type = type;
        return STATUS_SUCCESS;
    }
    // Change tracking is left out: no change is reported, and AddListener neither stores the
    // listener nor takes a reference on it.
    ULONG GetChanged() override { return 0; }
    NTSTATUS ClearChanged() override { return STATUS_SUCCESS; }
    NTSTATUS AddListener(PUNKNOWN) override { return STATUS_SUCCESS; }
    ULONG m_type = 1;
    std::vector<ULONG> m_types = {1, 2, 14};
};

// A parameter array as processing and effect units keep it; records each call's span.
struct FakeParameters {
    std::vector<LONG> values;
    int gets = 0;
    int sets = 0;
    ULONG lastFirst = 0;
    ULONG lastCount = 0;
    NTSTATUS Get(ULONG first, ULONG count, PLONG out) {
        // The call is recorded before its span is checked, so a test can also see a request that
        // was refused.
        ++gets;
        lastFirst = first;
        lastCount = count;
        // Testing first on its own keeps size - first from wrapping, and no sum is formed that
        // could overflow. With 4 values, first 3 and count 2 fails because 2 > 1, while first 4
        // and count 0 passes and copies nothing.
        if (first > values.size() || count > values.size() - first) {
            return STATUS_INVALID_PARAMETER;  // the handler must never ask for this
        }
        std::copy(values.begin() + first, values.begin() + first + count, out);
        return STATUS_SUCCESS;
    }
    NTSTATUS Set(ULONG first, ULONG count, const LONG* in) {
        ++sets;
        lastFirst = first;
        lastCount = count;
        // The same bounds as in Get. A refused write changes no value but has already raised sets,
        // unlike m_sets of the level and switch fakes, which counts successes only.
        if (first > values.size() || count > values.size() - first) {
            return STATUS_INVALID_PARAMETER;
        }
        std::copy(in, in + count, values.begin() + first);
        return STATUS_SUCCESS;
    }
    NTSTATUS Range(ULONG index, PLONG maximum, PLONG minimum, PLONG step) {
        // The maximum depends on the index so that an answer for the wrong parameter shows: index
        // 0 gives 100, index 3 gives 103. Set does not enforce these limits.
        if (index >= values.size()) {
            return STATUS_INVALID_PARAMETER;
        }
        *maximum = 100 + LONG(index);
        *minimum = -100;
        *step = 1;
        return STATUS_SUCCESS;
    }
};

// {5E0B5B1C-2F4E-4E55-9D3A-3C1B8C0F7A11}: the info GUID of the fake processing and effect units.
constexpr GUID kFakeInfo = {
    0x5E0B5B1C, 0x2F4E, 0x4E55, {0x9D, 0x3A, 0x3C, 0x1B, 0x8C, 0x0F, 0x7A, 0x11}};

// A unit with a parameter array (processing and effect units share these operations).
template <class Interface, const GUID& InterfaceId>
class CFakeParameterUnit : public CFakeControl<Interface, InterfaceId> {
  public:
    CFakeParameterUnit(PUNKNOWN outer, ULONG id, ULONG kind, ULONG paramCount)
        : CFakeControl<Interface, InterfaceId>(outer, id, kind) {
        // The length given here is the parameter count for every other method. The zeros lie
        // inside each range that Range reports, from -100 up to at least 100.
        m_params.values.assign(paramCount, 0);
    }
    // For a node of kind NODE_KIND_EFFECT whose identity takes its name from the node,
    // BuildNodeArray copies this GUID into the node entry and uses it as the KS node's name.
    NTSTATUS GetInfo(GUID* info) override {
        *info = kFakeInfo;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetParamCount(PULONG count) override {
        *count = ULONG(m_params.values.size());
        return STATUS_SUCCESS;
    }
    NTSTATUS GetParams(ULONG first, ULONG count, PLONG values) override {
        return m_params.Get(first, count, values);
    }
    NTSTATUS SetParams(ULONG first, ULONG count, const LONG* values) override {
        return m_params.Set(first, count, values);
    }
    NTSTATUS GetParamRange(ULONG index, PLONG maximum, PLONG minimum, PLONG step) override {
        return m_params.Range(index, maximum, minimum, step);
    }
    FakeParameters m_params;
};

class CFakeProcessing : public CFakeParameterUnit<IProcessingControl, IID_IProcessingControl> {
  public:
    CFakeProcessing(PUNKNOWN outer, ULONG id, ULONG paramCount)
        : CFakeParameterUnit(outer, id, NODE_KIND_PROCESSING, paramCount) {}
};

class CFakeEffect : public CFakeParameterUnit<IEffectControl, IID_IEffectControl> {
  public:
    CFakeEffect(PUNKNOWN outer, ULONG id, ULONG paramCount)
        : CFakeParameterUnit(outer, id, NODE_KIND_EFFECT, paramCount) {}
    NTSTATUS SetEnable(BYTE enable) override {
        // Stored as given, like the switch values, and without any effect on the parameters: they
        // can be read and written while this is 0.
        m_enable = enable;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetEnable(PBYTE enable) override {
        *enable = m_enable;
        return STATUS_SUCCESS;
    }
    BYTE m_enable = 0;
};

// The Topology subdevice of a fake HAL: the real miniport behind a Topology port, registered as
// "Kelvorn" on the adapter's FDO and opened as a KS client opens it.
struct InstalledTopology {
    PUNKNOWN miniportUnknown = NULL;  // one reference
    PPORT port = NULL;                // one reference
    sim::wdk::ks::Filter filter;
    // True only between a successful OpenFilter and Close, so Close never passes on a filter that
    // was not opened.
    bool opened = false;

    // The miniport behind a Topology port: the port's Init status (the miniport's Init) or the
    // first failing step's.
    NTSTATUS Create(PDEVICE_OBJECT fdo, IAdapterCommon* adapter) {
        // Each step runs only if the one before it succeeded. What was created up to a failure
        // stays in the members, and Close releases it.
        NTSTATUS status =
            NewTopologyMiniport(&miniportUnknown, CLSID_PortTopology, NULL, NonPagedPoolNx);
        if (NT_SUCCESS(status)) {
            status = PcNewPort(&port, CLSID_PortTopology);
        }
        if (NT_SUCCESS(status)) {
            // The adapter goes in as a plain IUnknown; the miniport's Init asks it for
            // IAdapterCommon.
            status = port->Init(fdo, NULL, miniportUnknown, static_cast<PUNKNOWN>(adapter), NULL);
        }
        return status;
    }
    // The created port registered as "Kelvorn" and a filter opened on it.
    NTSTATUS Register(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo) {
        // A writable array, because PcRegisterSubdevice takes a pointer to non-const characters.
        WCHAR name[] = u"Kelvorn";
        NTSTATUS status = PcRegisterSubdevice(fdo, name, port);
        if (NT_SUCCESS(status)) {
            status = sim::wdk::ks::OpenFilter(pdo, u"Kelvorn", &filter);
            opened = NT_SUCCESS(status);
        }
        return status;
    }
    // The result is borrowed: it carries no reference and is valid until Close. Before Create it
    // is NULL. The downcast holds because Create makes a CTopologyMiniport, which answers this id
    // with its own IMiniportTopology base.
    CTopologyMiniport* Miniport() const {
        PMINIPORTTOPOLOGY topology = NULL;
        if (miniportUnknown == NULL ||
            !NT_SUCCESS(miniportUnknown->QueryInterface(IID_IMiniportTopology,
                                                        reinterpret_cast<PVOID*>(&topology)))) {
            return NULL;
        }
        topology->Release();  // the test holds the miniport
        return static_cast<CTopologyMiniport*>(topology);
    }
    // Goes backwards through Register and Create: the filter is closed while the port it was
    // opened on is still referenced, then the port and the miniport are released. Members that
    // were never set are skipped, so it also suits a failed start.
    void Close() {
        if (opened) {
            sim::wdk::ks::CloseFilter(filter);
            opened = false;
        }
        SAFE_RELEASE(port);
        SAFE_RELEASE(miniportUnknown);
    }
};

// The full topology: one control of each kind the handlers serve.
//
//   render:  in 0 (Stream) -> mute 1 -> volume 2 -> bass 3 -> gain pad 4 -> switch 5 (kind 18)
//            -> type selector 6 -> processing 7 -> effect 8 -> one-input selector 9
//            -> out 10 (SPK, two jacks)
//   capture: in 11 (Mic) -> AGC 12 -> mux 13 (inputs 12 and 2) -> out 14 (Stream); clock 15
constexpr ULONG kHostInId = 0, kMuteId = 1, kVolumeId = 2, kBassId = 3, kGainPadId = 4,
                kSwitchId = 5, kTypeSelectorId = 6, kProcessingId = 7, kEffectId = 8,
                kPlainSelectorId = 9, kSpeakerId = 10, kMicId = 11, kAgcId = 12, kMuxId = 13,
                kHostOutId = 14, kClockId = 15;
// These become the lengths of the fakes' value arrays, so the valid parameter indexes are 0 to 3
// for processing and 0 to 16 for the effect.
constexpr ULONG kProcessingParams = 4;
constexpr ULONG kEffectParams = 17;

// Plain pointers into the nodes that BuildFull adds; nothing releases them through this struct.
// The stream terminals, the one-input selector and the clock have no field, as their Add calls
// pass NULL instead.
struct FullControls {
    CFakeSwitch* mute = nullptr;
    CFakeLevel* volume = nullptr;
    CFakeLevel* bass = nullptr;
    CFakeLevel* gainPad = nullptr;
    CFakeSwitch* switch18 = nullptr;
    CFakeTypeSelector* typeSelector = nullptr;
    CFakeProcessing* processing = nullptr;
    CFakeEffect* effect = nullptr;
    CFakeTerminal* speaker = nullptr;
    CFakeTerminal* mic = nullptr;
    CFakeSwitch* agc = nullptr;
    CFakeSelector* mux = nullptr;
};
// One object for the whole test program. It describes the HAL that BuildFull filled last, so its
// pointers must not be used once that HAL is gone.
inline FullControls g_full;

inline JackRecord Jack(ULONG mapping, ULONG color, ULONG presenceFlags, ULONG connected) {
    JackRecord jack = {};
    jack.ChannelMapping = mapping;
    jack.Color = color;
    jack.ConnectionType = eConnType3Point5mm;
    jack.GeoLocation = eGeoLocFront;
    jack.GenLocation = eGenLocPrimaryBox;
    jack.PortConnection = ePortConnJack;
    jack.PresenceFlags = presenceFlags;
    jack.IsConnected = connected;
    // The inverse holds for 0 and 1 only: 1 ^ 1 is 0 and 0 ^ 1 is 1, but passing 2 would give 3.
    jack.NotConnected = connected ^ 1;
    return jack;
}

inline NTSTATUS BuildFull(CFakeHal* h) {
    FullControls& c = g_full;
    // Cleared first, so a build that stops halfway leaves NULL in the remaining fields rather than
    // pointers to an earlier test's nodes.
    c = FullControls{};
    NTSTATUS s = h->Add<CFakeTerminal>({}, (CFakeTerminal**)NULL, kHostInId,
                                       NODE_KIND_INPUT_TERMINAL, ENDPOINT_KIND_STREAM);
// The expression sits inside the if, so after a failure the later Add calls are not even evaluated
// and s keeps the first error.
#define SV_ADD(expr)   \
    if (NT_SUCCESS(s)) \
    s = (expr)
    // The ids in braces are what feeds the node, and ConnectNode derives the wiring from them
    // alone: source 0 is a terminal, so mute is fed from a pin, while volume's source 1 is another
    // node.
    SV_ADD(h->Add<CFakeSwitch>({kHostInId}, &c.mute, kMuteId, NODE_KIND_MUTE, 2u));
    SV_ADD(h->Add<CFakeLevel>({kMuteId}, &c.volume, kVolumeId, NODE_KIND_VOLUME, 2u));
    SV_ADD(h->Add<CFakeLevel>({kVolumeId}, &c.bass, kBassId, NODE_KIND_BASS, 1u));
    SV_ADD(h->Add<CFakeLevel>({kBassId}, &c.gainPad, kGainPadId, NODE_KIND_GAIN_PAD, 1u));
    SV_ADD(h->Add<CFakeSwitch>({kGainPadId}, &c.switch18, kSwitchId, NODE_KIND_DEV_SWITCH_18, 1u));
    SV_ADD(h->Add<CFakeTypeSelector>({kSwitchId}, &c.typeSelector, kTypeSelectorId));
    SV_ADD(h->Add<CFakeProcessing>({kTypeSelectorId}, &c.processing, kProcessingId,
                                   kProcessingParams));
    SV_ADD(h->Add<CFakeEffect>({kProcessingId}, &c.effect, kEffectId, kEffectParams));
    SV_ADD(h->Add<CFakeSelector>({kEffectId}, (CFakeSelector**)NULL, kPlainSelectorId));
    SV_ADD(h->Add<CFakeTerminal>({kPlainSelectorId}, &c.speaker, kSpeakerId,
                                 NODE_KIND_OUTPUT_TERMINAL, ENDPOINT_KIND_SPK));
    SV_ADD(h->Add<CFakeTerminal>({}, &c.mic, kMicId, NODE_KIND_INPUT_TERMINAL, 7u /* Mic */));
    SV_ADD(h->Add<CFakeSwitch>({kMicId}, &c.agc, kAgcId, NODE_KIND_AGC, 1u));
    // The order of the sources fixes the mux inputs: AGC feeds KS input pin 1 and volume pin 2.
    // Volume thus feeds both bass and the mux, so the walk over the sources reaches it twice.
    SV_ADD(h->Add<CFakeSelector>({kAgcId, kVolumeId}, &c.mux, kMuxId));
    SV_ADD(h->Add<CFakeTerminal>({kMuxId}, (CFakeTerminal**)NULL, kHostOutId,
                                 NODE_KIND_OUTPUT_TERMINAL, ENDPOINT_KIND_STREAM));
    // Gives BuildNodeList a node to leave out: a clock gets neither a KS node nor a pin.
    SV_ADD(h->Add<CFakeNode>({}, (CFakeNode**)NULL, kClockId, NODE_KIND_CLOCK));
#undef SV_ADD
    if (NT_SUCCESS(s)) {
        // The speaker pointer is set only if its Add ran, hence the check above. The two jacks
        // differ in every argument, so a handler that swaps or repeats records is noticed.
        c.speaker->m_jacks = {Jack(3, 0x00FF00, 0, 1), Jack(4, 0x0000FF, 1, 0)};
        c.speaker->m_caps.FeatureBits = 0x11223344;
        c.speaker->m_caps.Flags = ENDPOINT_CAPS_FLAG_ASIO;
    }
    return s;
}

// Pins of the full topology: host-facing ones first in reverse, then the others.
constexpr ULONG kHostOutPin = 0, kHostInPin = 1, kSpeakerPin = 2, kMicPin = 3;

}  // namespace driver_test::topology
