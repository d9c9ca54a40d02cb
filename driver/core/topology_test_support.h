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

// A test sets m_build, calls Start (or StartHal for the HAL alone) and then uses the request
// helpers, which need the opened filter. Whatever was reached is undone in TearDown, also after a
// failed Start.
class TopologyMiniportTest : public AdapterDeviceTest {
  protected:
    void SetUp() override {
        AdapterDeviceTest::SetUp();
        // The function is static and outlives a test, so the previous test's description has to be
        // dropped here.
        s_build = nullptr;
        m_hal = NewPoolObject<CFakeHal>(NonPagedPoolNx, kFakeTag, PUNKNOWN(NULL));
        ASSERT_NE(m_hal, nullptr);
        // The fixture's own reference, given back in TearDown.
        m_hal->AddRef();
        // The lambda captures nothing and finds the test's description through s_build. Without
        // one it succeeds and adds no nodes.
        m_hal->m_builder = [](CFakeHal* hal) { return s_build ? s_build(hal) : STATUS_SUCCESS; };
    }
    void TearDown() override {
        // The reverse of the setup: the filter and miniport go while the HAL exists, because the
        // miniport unregisters its callback there, and the HAL goes before its device is removed.
        m_topology.Close();
        if (m_hal != nullptr) {
            static_cast<IAdapterCommon*>(m_hal)->Release();
        }
        AdapterDeviceTest::TearDown();
    }
    // The HAL built from m_build.
    NTSTATUS StartHal() {
        // Copied at this point rather than in SetUp, so a test may assign m_build at any time
        // before the start.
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
    // The descriptor belongs to the miniport and is valid until the topology is closed; NULL means
    // there is no miniport or its Init did not complete.
    PPCFILTER_DESCRIPTOR Description() {
        PPCFILTER_DESCRIPTOR d = NULL;
        CTopologyMiniport* miniport = m_topology.Miniport();
        return miniport != NULL && NT_SUCCESS(miniport->GetDescription(&d)) ? d : NULL;
    }
    ISubdeviceInfo* SubdeviceInfo() { return m_topology.Miniport(); }
    // Needs a created miniport. In the full topology the order is reversed, so the mux (id 13) has
    // index 0 and mute (id 1) has index 10.
    ULONG KsIndexOf(ULONG id) {
        CTopologyMiniport* miniport = m_topology.Miniport();
        for (ULONG i = 0; i < miniport->GetKsNodeCount(); ++i) {
            if (miniport->GetKsNode(i)->ulId == id) {
                return i;
            }
        }
        ADD_FAILURE() << "no KS node for id " << id;
        // The test runs on after ADD_FAILURE, so the result must not hit a real node; it also
        // differs from ULONG(-1), which stands for the filter itself.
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
        // OnControlChange acts only on notice type 1 with event type 1, so another noticeType lets
        // a test check that the notice is dropped.
        NodeChangeNotice notice = {noticeType, 1, id, 0, 0};
        ExNotifyCallback(m_hal->GetCallbackObject(), &notice, NULL);
    }

    static inline std::function<NTSTATUS(CFakeHal*)> s_build;
    std::function<NTSTATUS(CFakeHal*)> m_build;
    CFakeHal* m_hal = nullptr;
    InstalledTopology m_topology;
    // Meaningful only after a start with BuildFull as the description, which refills the shared
    // struct.
    FullControls& m_controls = g_full;
};

// Little-endian bytes of 32-bit values.
inline std::vector<uint8_t> Ulong(ULONG value) {
    std::vector<uint8_t> bytes(sizeof(value));
    // Copies the machine's own byte order, so on a little-endian machine 0x102 becomes 02 01 00
    // 00.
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
// For plain structures only: the object is copied byte by byte, padding included.
template <class T>
std::vector<uint8_t> BytesOf(const T& value) {
    std::vector<uint8_t> bytes(sizeof(T));
    memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

}  // namespace driver_test::topology
