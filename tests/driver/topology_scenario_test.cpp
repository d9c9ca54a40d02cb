// topology_scenario_test.cpp - the driver's start and removal with the real Topology miniport:
// StartDevice installs "Kelvorn" over the HAL's nodes, a KS client reads it and hears a control
// change, and removal leaves no port, miniport, HAL or pool block (the miniport's reference on the
// adapter forms no cycle with the port).
#include <ksmedia.h>

#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/ks_client.h>
#include <sim/wdk/pool.h>
#include <sim/wdk/portcls.h>

#include <gmock/gmock.h>

#include "adapter.h"
#include "topology_test_fakes.h"
#include "topologyminiport.h"

namespace {

using driver_test::CFakeHal;
namespace io = sim::wdk::io;
namespace ks = sim::wdk::ks;
namespace topology = driver_test::topology;

NTSTATUS NewUsbDevice(PUNKNOWN* unknown) {
    auto* device = NewPoolObject<CFakeHal>(NonPagedPoolNx, POOL_TAG_USB_DEVICE, PUNKNOWN(NULL));
    if (device == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    device->m_builder = topology::BuildFull;
    *unknown = static_cast<IAdapterCommon*>(device);
    (*unknown)->AddRef();
    return STATUS_SUCCESS;
}

class TopologyScenarioTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        g_AdapterFactories = {NewUsbDevice, NewTopologyMiniport, NULL};
        NTSTATUS status;
        m_driver = io::LoadDriver(DriverEntry, u"Q4Z7", &status);
        ASSERT_EQ(status, STATUS_SUCCESS);
        m_pdo = io::CreatePdo();
        ASSERT_EQ(io::AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
        m_fdo = IoGetAttachedDeviceReference(m_pdo);
        ObDereferenceObject(m_fdo);
    }
    void TearDown() override {
        io::DeletePdo(m_pdo);
        io::UnloadDriver(m_driver);
        g_AdapterFactories = {NULL, NULL, NULL};
        EXPECT_EQ(sim::wdk::portcls::LivePorts(), 0u);
        KernelTest::TearDown();  // no pool block left: the miniport let go of the HAL
    }
    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_pdo = nullptr;
    PDEVICE_OBJECT m_fdo = nullptr;
};

TEST_F(TopologyScenarioTest, StartedDeviceServesItsTopologyFilterUntilRemoval) {
    ASSERT_EQ(io::SendPnp(m_pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    auto subdevices = sim::wdk::portcls::Subdevices(m_fdo);
    ASSERT_EQ(subdevices.size(), 1u);
    EXPECT_EQ(subdevices[0].name, u"Kelvorn");

    ks::Filter filter;
    ASSERT_EQ(ks::OpenFilter(m_pdo, u"Kelvorn", &filter), STATUS_SUCCESS);
    ks::Topology t;
    ASSERT_EQ(ks::ReadTopology(filter, &t), STATUS_SUCCESS);
    EXPECT_EQ(t.pins.size(), 4u);
    EXPECT_EQ(t.nodeTypes.size(), 11u);
    EXPECT_EQ(t.categories.size(), 3u);

    // KS node 9 is the volume (the node order is the reverse of the adapter order).
    ks::Event event;
    ASSERT_EQ(
        ks::EnableEvent(filter, 9, KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE, &event),
        STATUS_SUCCESS);
    auto* hal = static_cast<CFakeHal*>(GetAdapterCommon(m_fdo));
    NodeChangeNotice notice = {1, 1, topology::kVolumeId, 0, 0};
    ExNotifyCallback(hal->GetCallbackObject(), &notice, NULL);
    EXPECT_EQ(ks::Signals(event), 1u);
    ASSERT_EQ(ks::CloseFilter(filter), STATUS_SUCCESS);

    ASSERT_EQ(io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(sim::wdk::pool::LiveCount(POOL_TAG_TOPOLOGY_MINIPORT), 0u)
        << sim::wdk::pool::LeakReport();
}

}  // namespace
