// topology_test_support.h - the fixture of the Topology miniport's tests: a fake HAL on an adapter
// device, built by the test's description, with the Topology filter installed on it and opened;
// a full topology with one control of each kind; helpers for KS requests and events.
#pragma once

#include <ksmedia.h>

#include <sim/wdk/ks_client.h>

#include <cstring>
#include <functional>
#include <vector>

#include "topology_test_fakes.h"
#include "test_support.h"

namespace driver_test::topology {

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
constexpr ULONG kProcessingParams = 4;
constexpr ULONG kEffectParams = 17;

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
    jack.NotConnected = connected ^ 1;
    return jack;
}

inline NTSTATUS BuildFull(CFakeHal* h) {
    FullControls& c = g_full;
    c = FullControls{};
    NTSTATUS s = h->Add<CFakeTerminal>({}, (CFakeTerminal**)NULL, kHostInId,
                                       NODE_KIND_INPUT_TERMINAL, ENDPOINT_KIND_STREAM);
#define SV_ADD(expr) \
    if (NT_SUCCESS(s)) \
    s = (expr)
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
    SV_ADD(h->Add<CFakeSelector>({kAgcId, kVolumeId}, &c.mux, kMuxId));
    SV_ADD(h->Add<CFakeTerminal>({kMuxId}, (CFakeTerminal**)NULL, kHostOutId,
                                 NODE_KIND_OUTPUT_TERMINAL, ENDPOINT_KIND_STREAM));
    SV_ADD(h->Add<CFakeNode>({}, (CFakeNode**)NULL, kClockId, NODE_KIND_CLOCK));
#undef SV_ADD
    if (NT_SUCCESS(s)) {
        c.speaker->m_jacks = {Jack(3, 0x00FF00, 0, 1), Jack(4, 0x0000FF, 1, 0)};
        c.speaker->m_caps.FeatureBits = 0x11223344;
        c.speaker->m_caps.Flags = ENDPOINT_CAPS_FLAG_ASIO;
    }
    return s;
}

// Pins of the full topology: host-facing ones first in reverse, then the others.
constexpr ULONG kHostOutPin = 0, kHostInPin = 1, kSpeakerPin = 2, kMicPin = 3;

class TopologyMiniportTest : public AdapterDeviceTest {
  protected:
    void SetUp() override {
        AdapterDeviceTest::SetUp();
        s_build = nullptr;
        m_hal = NewPoolObject<CFakeHal>(NonPagedPoolNx, kFakeTag, PUNKNOWN(NULL));
        ASSERT_NE(m_hal, nullptr);
        m_hal->AddRef();
        m_hal->m_builder = [](CFakeHal* hal) { return s_build ? s_build(hal) : STATUS_SUCCESS; };
    }
    void TearDown() override {
        m_topology.Close();
        if (m_hal != nullptr) {
            static_cast<IAdapterCommon*>(m_hal)->Release();
        }
        AdapterDeviceTest::TearDown();
    }
    // The HAL built from m_build.
    NTSTATUS StartHal() {
        s_build = m_build;
        return m_hal->Init(NULL, m_fdo, m_fdo, m_pdo);
    }
    // The HAL and the Topology filter on it, opened.
    NTSTATUS Start() {
        NTSTATUS status = StartHal();
        if (NT_SUCCESS(status)) {
            status = m_topology.Create(m_fdo, m_hal);
        }
        if (NT_SUCCESS(status)) {
            status = m_topology.Register(m_fdo, m_pdo);
        }
        return status;
    }
    PPCFILTER_DESCRIPTOR Description() {
        PPCFILTER_DESCRIPTOR d = NULL;
        CTopologyMiniport* miniport = m_topology.Miniport();
        return miniport != NULL && NT_SUCCESS(miniport->GetDescription(&d)) ? d : NULL;
    }
    ISubdeviceInfo* SubdeviceInfo() { return m_topology.Miniport(); }
    ULONG KsIndexOf(ULONG id) {
        CTopologyMiniport* miniport = m_topology.Miniport();
        for (ULONG i = 0; i < miniport->GetKsNodeCount(); ++i) {
            if (miniport->GetKsNode(i)->ulId == id) {
                return i;
            }
        }
        ADD_FAILURE() << "no KS node for id " << id;
        return ULONG(-2);
    }
    static std::vector<std::vector<ULONG>> Connections(const sim::wdk::ks::Topology& t) {
        std::vector<std::vector<ULONG>> out;
        for (const auto& c : t.connections) {
            out.push_back({c.FromNode, c.FromNodePin, c.ToNode, c.ToNodePin});
        }
        return out;
    }
    sim::wdk::ks::Reply Node(ULONG node, const GUID& set, ULONG id, ULONG verb,
                             const std::vector<uint8_t>& instance, ULONG valueLength,
                             const std::vector<uint8_t>& valueIn = {}) {
        return sim::wdk::ks::NodeProperty(m_topology.filter, node, set, id, verb, instance,
                                          valueLength, valueIn);
    }
    sim::wdk::ks::Reply Pin(ULONG pin, const GUID& set, ULONG id, ULONG verb, ULONG valueLength) {
        return sim::wdk::ks::PinProperty(m_topology.filter, pin, set, id, verb, valueLength);
    }
    NTSTATUS EnableControlChange(ULONG node, sim::wdk::ks::Event* event) {
        return sim::wdk::ks::EnableEvent(m_topology.filter, node, KSEVENTSETID_AudioControlChange,
                                         KSEVENT_CONTROL_CHANGE, event);
    }
    // What a HAL sends when a node's value changed on the device.
    void Notify(ULONG id, ULONG noticeType = 1) {
        NodeChangeNotice notice = {noticeType, 1, id, 0, 0};
        ExNotifyCallback(m_hal->GetCallbackObject(), &notice, NULL);
    }

    static inline std::function<NTSTATUS(CFakeHal*)> s_build;
    std::function<NTSTATUS(CFakeHal*)> m_build;
    CFakeHal* m_hal = nullptr;
    InstalledTopology m_topology;
    FullControls& m_controls = g_full;
};

// Little-endian bytes of 32-bit values.
inline std::vector<uint8_t> Ulong(ULONG value) {
    std::vector<uint8_t> bytes(sizeof(value));
    memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}
inline std::vector<uint8_t> Ulongs(std::initializer_list<ULONG> values) {
    std::vector<uint8_t> bytes;
    for (ULONG v : values) {
        auto b = Ulong(v);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    return bytes;
}
template <class T>
std::vector<uint8_t> BytesOf(const T& value) {
    std::vector<uint8_t> bytes(sizeof(T));
    memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

}  // namespace driver_test::topology
