// portcls_connections_test.cpp - physical connections between subdevices and the ports'
// unregister interfaces.
#include <portcls.h>

#include <sim/wdk/faults.h>
#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/portcls.h>
#include <sim/wdk/portcls_connections.h>
#include <sim/wdk/test_miniport.h>

namespace {

using sim::wdk::portcls::PhysicalConnection;
using sim::wdk::portcls::PhysicalConnections;
using sim::wdk::portcls::Subdevices;

NTSTATUS NoStart(PDEVICE_OBJECT, PIRP, PRESOURCELIST) {
    return STATUS_SUCCESS;
}
// The 4 is the subdevice limit for the device; SetUp registers two.
NTSTATUS Add(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    return PcAddAdapterDevice(driver, pdo, NoStart, 4, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}
NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    return PcInitializeAdapterDriver(driver, path, Add);
}

// A miniport stand-in: the ports only hold a reference to it.
struct NullMiniport : IUnknown {
    // Starts at 1 for the fixture's own hold. Reaching zero would not delete anything, because the
    // object is a plain member of the fixture and not heap allocated.
    LONG refs = 1;
    NTSTATUS QueryInterface(REFIID, PVOID* out) override {
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }
};

// The Topology port needs a miniport that describes a filter; no pins are needed here.
const PCFILTER_DESCRIPTOR kEmptyFilter = {};

// Gives each test one adapter device with two registered subdevices, a Topology port and a WaveRT
// port, and keeps a reference to each port. TearDown gives these back, removes the device and then
// checks that no port is left alive.
class PortclsConnectionsTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        m_driver = sim::wdk::io::LoadDriver(Entry, u"Q4Z7", nullptr);
        m_pdo = sim::wdk::io::CreatePdo();
        ASSERT_EQ(sim::wdk::io::AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
        m_fdo = IoGetAttachedDeviceReference(m_pdo);
        // The reference is dropped at once, so m_fdo is a borrowed pointer that stays good only
        // until the device is removed.
        ObDereferenceObject(m_fdo);
        // Has to exist before the Topology subdevice is made, since NewSubdevice passes it to
        // Init.
        m_topologyMiniport = sim::wdk::testing::TestTopologyMiniport::Create(&kEmptyFilter);
        m_topology = NewSubdevice(CLSID_PortTopology, u"Kelvorn");
        m_wave = NewSubdevice(CLSID_PortWaveRT, u"HPOut00Wave");
    }
    void TearDown() override {
        SAFE_RELEASE(m_topology);
        SAFE_RELEASE(m_wave);
        SAFE_RELEASE(m_topologyMiniport);
        // The ports' references held by the fixture are gone by now, so removal can let go of the
        // last ones. The device goes before its PDO, and the driver is unloaded last.
        sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
        sim::wdk::io::DeletePdo(m_pdo);
        sim::wdk::io::UnloadDriver(m_driver);
        // Catches a reference leaked by a test as well as one that Port Class failed to drop on
        // removal.
        EXPECT_EQ(sim::wdk::portcls::LivePorts(), 0u);
        KernelTest::TearDown();
    }
    // Creates, initializes and registers a port, in that order. The returned pointer carries the
    // creation reference, which the caller must release; registration holds its own.
    PPORT NewSubdevice(REFCLSID portClass, const char16_t* name) {
        PPORT port = nullptr;
        EXPECT_EQ(PcNewPort(&port, portClass), STATUS_SUCCESS);
        PUNKNOWN miniport = IsEqualGUID(portClass, CLSID_PortTopology)
                                ? static_cast<IMiniportTopology*>(m_topologyMiniport)
                                : static_cast<PUNKNOWN>(&m_miniport);
        EXPECT_EQ(port->Init(m_fdo, nullptr, miniport, nullptr, nullptr), STATUS_SUCCESS);
        std::u16string writable(name);  // Port Class takes the name as a PWSTR
        EXPECT_EQ(PcRegisterSubdevice(m_fdo, writable.data(), port), STATUS_SUCCESS);
        return port;
    }
    template <class I>
    I* Query(PPORT port, REFIID id) {
        PVOID out = nullptr;
        EXPECT_EQ(port->QueryInterface(id, &out), STATUS_SUCCESS);
        return static_cast<I*>(out);
    }

    // Held by value, so it outlives the ports, which TearDown releases and removes before the
    // fixture is destroyed.
    NullMiniport m_miniport;
    sim::wdk::testing::TestTopologyMiniport* m_topologyMiniport = nullptr;
    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_pdo = nullptr;
    PDEVICE_OBJECT m_fdo = nullptr;
    PPORT m_topology = nullptr;
    PPORT m_wave = nullptr;
};

TEST_F(PortclsConnectionsTest, ConnectionIsRecordedByNameAndTakenBackThroughThePort) {
    ASSERT_EQ(PcRegisterPhysicalConnection(m_fdo, m_wave, 1, m_topology, 3), STATUS_SUCCESS);
    EXPECT_EQ(PhysicalConnections(m_fdo),
              (std::vector<PhysicalConnection>{{u"HPOut00Wave", 1, u"Kelvorn", 3}}));
    // The same connection again is a collision; the reverse direction is another connection.
    EXPECT_EQ(PcRegisterPhysicalConnection(m_fdo, m_wave, 1, m_topology, 3),
              STATUS_OBJECT_NAME_COLLISION);

    auto* connections =
        Query<IUnregisterPhysicalConnection>(m_wave, IID_IUnregisterPhysicalConnection);
    // Only the last pin differs, 4 against the recorded 3, which shows that a near match removes
    // nothing. The exact ends then succeed.
    EXPECT_EQ(connections->UnregisterPhysicalConnection(m_fdo, m_wave, 1, m_topology, 4),
              STATUS_NOT_FOUND);
    EXPECT_EQ(connections->UnregisterPhysicalConnection(m_fdo, m_wave, 1, m_topology, 3),
              STATUS_SUCCESS);
    EXPECT_TRUE(PhysicalConnections(m_fdo).empty());
    connections->Release();
}

// The loose port is created but never registered with the device, so its name lookup fails. It is
// tried as the source and then as the target, because either end alone must be enough to refuse
// the connection.
TEST_F(PortclsConnectionsTest, BothEndsMustBeSubdevicesOfTheDevice) {
    PPORT loose = nullptr;
    ASSERT_EQ(PcNewPort(&loose, CLSID_PortWaveRT), STATUS_SUCCESS);
    EXPECT_EQ(PcRegisterPhysicalConnection(m_fdo, loose, 1, m_topology, 0),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PcRegisterPhysicalConnection(m_fdo, m_topology, 0, loose, 1),
              STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(PhysicalConnections(m_fdo).empty());
    // Without this release the port would still be counted when TearDown expects zero live ports.
    loose->Release();
}

TEST_F(PortclsConnectionsTest, UnregisteredSubdeviceLeavesThePortClassRecordsAndItsReference) {
    auto* subdevices = Query<IUnregisterSubdevice>(m_wave, IID_IUnregisterSubdevice);
    EXPECT_EQ(subdevices->UnregisterSubdevice(m_fdo, m_wave), STATUS_SUCCESS);
    ASSERT_EQ(Subdevices(m_fdo).size(), 1u);
    EXPECT_EQ(Subdevices(m_fdo)[0].name, u"Kelvorn");
    // The interface pointer still works after the first call because Query's reference and m_wave
    // keep the port alive. The second call finds no record left to remove.
    EXPECT_EQ(subdevices->UnregisterSubdevice(m_fdo, m_wave), STATUS_NOT_FOUND);
    // This reference has to go before the count below, or the port would survive the release of
    // m_wave.
    subdevices->Release();
    // Port Class held the last reference but ours: releasing ours destroys the port.
    size_t before = sim::wdk::portcls::LivePorts();
    SAFE_RELEASE(m_wave);
    // With the fixture's two ports alive, the count goes from 2 to 1; the Topology port remains.
    EXPECT_EQ(sim::wdk::portcls::LivePorts(), before - 1);
}

// Covers failure on the way in and on the way out. In both cases the records must read the same
// after the failed call as before it.
TEST_F(PortclsConnectionsTest, InjectedFailuresChangeNothing) {
    sim::wdk::FailCall("PcRegisterPhysicalConnection", STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(PcRegisterPhysicalConnection(m_fdo, m_topology, 2, m_wave, 1),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(PhysicalConnections(m_fdo).empty());

    // The same call now succeeds without any reset, so an injected failure is used up by one call.
    ASSERT_EQ(PcRegisterPhysicalConnection(m_fdo, m_topology, 2, m_wave, 1), STATUS_SUCCESS);
    sim::wdk::FailCall("UnregisterPhysicalConnection", STATUS_UNSUCCESSFUL);
    // Faults are keyed by function name, so both can be pending together and each waits for its
    // own call.
    sim::wdk::FailCall("UnregisterSubdevice", STATUS_UNSUCCESSFUL);
    auto* connections =
        Query<IUnregisterPhysicalConnection>(m_topology, IID_IUnregisterPhysicalConnection);
    auto* subdevices = Query<IUnregisterSubdevice>(m_wave, IID_IUnregisterSubdevice);
    EXPECT_EQ(connections->UnregisterPhysicalConnection(m_fdo, m_topology, 2, m_wave, 1),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(subdevices->UnregisterSubdevice(m_fdo, m_wave), STATUS_UNSUCCESSFUL);
    // One connection and two subdevices are still recorded, as before the failed calls.
    EXPECT_EQ(PhysicalConnections(m_fdo).size(), 1u);
    EXPECT_EQ(Subdevices(m_fdo).size(), 2u);
    connections->Release();
    subdevices->Release();
}

TEST_F(PortclsConnectionsTest, RemovingTheAdapterDeviceDropsItsConnections) {
    ASSERT_EQ(PcRegisterPhysicalConnection(m_fdo, m_wave, 1, m_topology, 3), STATUS_SUCCESS);
    PDEVICE_OBJECT fdo = m_fdo;
    ASSERT_EQ(sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    // The old pointer serves only as a map key here; PhysicalConnections never dereferences it, so
    // asking after removal is fine.
    EXPECT_TRUE(PhysicalConnections(fdo).empty());
    // Re-add so that TearDown has a device to remove.
    ASSERT_EQ(sim::wdk::io::AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
}

}  // namespace
