// sim/wdk/test_miniport.h - a minimal Topology miniport for tests of Port Class and of the
// driver's adapter (wdk_testing): it describes the filter the test gives it, keeps its port as a
// real miniport does, and records what Port Class asked of it.
//
// Not thread-safe for its records; the filter description belongs to the test and must outlive
// the miniport.
#pragma once

#include <portcls.h>

namespace sim::wdk::testing {

class TestTopologyMiniport : public IMiniportTopology, public IPowerNotify, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    // A new miniport (pool tag "TsMp") with one reference, or NULL when the pool has none.
    static TestTopologyMiniport* Create(const PCFILTER_DESCRIPTOR* descriptor);
    explicit TestTopologyMiniport(const PCFILTER_DESCRIPTOR* descriptor);
    ~TestTopologyMiniport() override;

    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* Description) override;
    NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID,
                                   PULONG) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTTOPOLOGY Port) override;
    void PowerChangeNotify(POWER_STATE PowerState) override;

    // The port's event list (borrowed from the port, valid while the port is held).
    PPORTEVENTS Events();
    // Miniports alive now (created and not yet destroyed).
    static int Live();

    NTSTATUS m_initStatus = STATUS_SUCCESS;  // what Init returns
    int m_inits = 0;
    PPORTTOPOLOGY m_port = nullptr;  // one reference from Init
    PUNKNOWN m_adapter = nullptr;    // as given, not referenced
    PRESOURCELIST m_resources = nullptr;
    POWER_STATE m_lastPower = {};
    int m_powerNotifications = 0;

  private:
    const PCFILTER_DESCRIPTOR* m_descriptor;
    PPORTEVENTS m_events = nullptr;
};

}  // namespace sim::wdk::testing
