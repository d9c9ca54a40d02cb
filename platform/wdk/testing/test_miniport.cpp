// test_miniport.cpp - the minimal Topology miniport of the tests.
#include <sim/wdk/test_miniport.h>

#include <atomic>

namespace sim::wdk::testing {
namespace {
std::atomic<int> g_live{0};
}  // namespace

// Returns NULL when the pool allocation fails. CUnknown starts its count at zero, so the AddRef
// here gives the caller the one reference it has to release.
TestTopologyMiniport* TestTopologyMiniport::Create(const PCFILTER_DESCRIPTOR* descriptor) {
    auto* miniport = new (NonPagedPoolNx, 'pMsT') TestTopologyMiniport(descriptor);
    if (miniport != nullptr) {
        miniport->AddRef();
    }
    return miniport;
}

TestTopologyMiniport::TestTopologyMiniport(const PCFILTER_DESCRIPTOR* descriptor)
    : CUnknown(nullptr), m_descriptor(descriptor) {
    ++g_live;
}

// The events interface was queried from the port in Init, so it is released first, while the port
// is still held.
TestTopologyMiniport::~TestTopologyMiniport() {
    SAFE_RELEASE(m_events);
    SAFE_RELEASE(m_port);
    --g_live;
}

int TestTopologyMiniport::Live() {
    return g_live.load();
}

// Both interface bases derive from IUnknown, so an identity query must settle on one path. It
// takes the IMiniportTopology one each time, which keeps IUnknown pointers comparable.
NTSTATUS TestTopologyMiniport::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, IID_IMiniport) ||
        IsEqualGUID(id, IID_IMiniportTopology)) {
        *out = static_cast<IMiniportTopology*>(this);
    } else if (IsEqualGUID(id, IID_IPowerNotify)) {
        *out = static_cast<IPowerNotify*>(this);
    } else {
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS TestTopologyMiniport::GetDescription(PPCFILTER_DESCRIPTOR* Description) {
    *Description = const_cast<PPCFILTER_DESCRIPTOR>(m_descriptor);
    return m_descriptor != nullptr ? STATUS_SUCCESS : STATUS_DEVICE_CONFIGURATION_ERROR;
}

NTSTATUS TestTopologyMiniport::Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList,
                                    PPORTTOPOLOGY Port) {
    // Counted before the forced failure, so refused calls show in m_inits too; on that path no
    // reference is taken.
    ++m_inits;
    if (!NT_SUCCESS(m_initStatus)) {
        return m_initStatus;
    }
    m_adapter = UnknownAdapter;
    m_resources = ResourceList;
    m_port = Port;
    m_port->AddRef();
    return m_port->QueryInterface(IID_IPortEvents, reinterpret_cast<PVOID*>(&m_events));
}

void TestTopologyMiniport::PowerChangeNotify(POWER_STATE PowerState) {
    m_lastPower = PowerState;
    ++m_powerNotifications;
}

// Returns a borrowed pointer: no reference is added, so the caller must not release it.
PPORTEVENTS TestTopologyMiniport::Events() {
    return m_events;
}

}  // namespace sim::wdk::testing
