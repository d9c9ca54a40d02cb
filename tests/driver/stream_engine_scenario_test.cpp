// stream_engine_scenario_test.cpp - the driver's start and removal with real stream engines: each
// stream is named, gets its WaveRT filter and the physical connection to the Topology filter
// while its endpoint is plugged, and loses both on removal.
#include <sim/wdk/debug.h>
#include <sim/wdk/io.h>
#include <sim/wdk/pool.h>
#include <sim/wdk/portcls.h>
#include <sim/wdk/portcls_connections.h>

#include <gmock/gmock.h>

#include "adapter.h"
#include "streamengine_test_support.h"

namespace {

using driver_test::CFakeHal;
using driver_test::CFakeSubdeviceMiniport;
using driver_test::CFakeTerminal;
using driver_test::PcmFormat;
using sim::wdk::portcls::PhysicalConnection;
using sim::wdk::portcls::PhysicalConnections;
namespace io = sim::wdk::io;

// The Topology miniport maps a terminal's node id to its bridge pin (id + 100); the wave
// miniports map to their stream's streaming terminal (node id 10 + stream index).
ULONG TopologyPin(ULONG id) {
    // Plain offset, so terminal 20 gets bridge pin 120 and terminal 21 gets 121, the two values
    // the connection checks expect.
    return id + 100;
}

// Holds a borrowed pointer: AddEngine drops its own reference before returning, so the terminal
// can be used only while the engine it was added to keeps it.
struct Device {
    CFakeTerminal* headphones = nullptr;  // the HP stream's output terminal, unplugged at start
};
Device g_device;

// Builds one engine with a single terminal and a single format and hands it to the HAL. Failures
// don't return early once the engine exists: each later step is skipped and control falls through
// to the releases at the end.
NTSTATUS AddEngine(CFakeHal* hal, ULONG direction, ULONG terminalKind, ULONG type,
                   CFakeTerminal** terminalOut) {
    // The last argument counts from 1, while GetStream counts from 0: the headphones' engine is
    // built with 1 and fetched as stream 0.
    auto* engine = NewPoolObject<CStreamEngine>(NonPagedPoolNx, POOL_TAG_STREAM, PUNKNOWN(NULL),
                                                ULONG(hal->GetStreamCount() + 1));
    if (engine == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // This local reference keeps the engine alive through setup and is dropped at the end, whether
    // or not the HAL took the engine.
    engine->AddRef();
    auto* terminal =
        NewPoolObject<CFakeTerminal>(NonPagedPoolNx, driver_test::kFakeTag, PUNKNOWN(NULL),
                                     ULONG(20 + direction), terminalKind, type);
    NTSTATUS status = terminal != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    if (terminal != NULL) {
        terminal->AddRef();
    }
    WAVEFORMATEXTENSIBLE stereo = PcmFormat(2, 48000, 16);
    if (NT_SUCCESS(status))
        status = engine->Init(direction, 0);
    if (NT_SUCCESS(status))
        status = engine->AddNode(terminal);
    if (NT_SUCCESS(status))
        status = engine->AddFormat(&stereo);
    if (NT_SUCCESS(status))
        status = engine->AllocateWorkBuffers();
    // Comes last, so the HAL is only offered an engine whose node, format and work buffers are all
    // in place.
    if (NT_SUCCESS(status))
        status = hal->AddStream(engine);
    // On failure the caller gets NULL rather than a pointer to a terminal that the releases below
    // may free.
    if (terminalOut != NULL) {
        *terminalOut = NT_SUCCESS(status) ? terminal : NULL;
    }
    SAFE_RELEASE(terminal);
    engine->Release();
    return status;
}

// The order fixes the stream indexes: headphones are 0 and the microphone is 1, which the names in
// NewWaveRTMiniport and the GetStream calls in the test depend on.
NTSTATUS BuildStreams(CFakeHal* hal) {
    NTSTATUS status = AddEngine(hal, 0, NODE_KIND_OUTPUT_TERMINAL, 2, &g_device.headphones);
    if (NT_SUCCESS(status)) {
        // Must stay inside the success branch, because AddEngine leaves the pointer NULL on
        // failure. It also has to run before the device start finishes, so that the first install
        // finds the jack unplugged.
        g_device.headphones->SetJacks({0});
        status = AddEngine(hal, 1, NODE_KIND_INPUT_TERMINAL, 7, NULL);
    }
    return status;
}

NTSTATUS NewUsbDevice(PUNKNOWN* unknown) {
    auto* device = NewPoolObject<CFakeHal>(NonPagedPoolNx, POOL_TAG_USB_DEVICE, PUNKNOWN(NULL));
    if (device == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Set before the object is handed out. The caller then receives one reference, taken through
    // the IAdapterCommon base.
    device->m_builder = BuildStreams;
    *unknown = static_cast<IAdapterCommon*>(device);
    (*unknown)->AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS NewTopologyMiniport(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outer, POOL_TYPE type) {
    auto* miniport = NewPoolObject<CFakeSubdeviceMiniport>(type, POOL_TAG_TOPOLOGY_MINIPORT, outer,
                                                           u"Kelvorn", TopologyPin);
    if (miniport == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *unknown = static_cast<ISubdeviceInfo*>(miniport);
    (*unknown)->AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS NewWaveRTMiniport(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outer, POOL_TYPE type,
                           ULONG streamIndex) {
    static const char16_t* const names[] = {u"HPOut00Wave", u"MicIn00Wave"};
    // Guards the lookup in names, which has entries for streams 0 and 1 only.
    if (streamIndex >= 2) {
        return STATUS_INVALID_PARAMETER;
    }
    // The lambda ignores its argument and captures the index by value, so it stays valid after
    // this function returns. Stream 0 yields 20 and stream 1 yields 21, matching the ids AddEngine
    // forms as 20 + direction.
    auto* miniport =
        NewPoolObject<CFakeSubdeviceMiniport>(type, POOL_TAG_WAVERT_NAME, outer, names[streamIndex],
                                              [streamIndex](ULONG) { return 20 + streamIndex; });
    if (miniport == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *unknown = static_cast<ISubdeviceInfo*>(miniport);
    (*unknown)->AddRef();
    return STATUS_SUCCESS;
}

class StreamEngineScenarioTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        // Clears the terminal pointer left by an earlier test, whose object went away with its
        // device.
        g_device = Device();
        // The factories are globals, so they are filled before any driver code runs and cleared
        // again in TearDown.
        g_AdapterFactories = {NewUsbDevice, NewTopologyMiniport, NewWaveRTMiniport};
        NTSTATUS status;
        m_driver = io::LoadDriver(DriverEntry, u"Q4Z7", &status);
        ASSERT_EQ(status, STATUS_SUCCESS);
        m_pdo = io::CreatePdo();
        ASSERT_EQ(io::AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
        // The call returns the top of the device stack with a reference added. That reference is
        // given back at once, so m_fdo is borrowed and must not be used after removal.
        m_fdo = IoGetAttachedDeviceReference(m_pdo);
        ObDereferenceObject(m_fdo);
    }
    void TearDown() override {
        io::DeletePdo(m_pdo);
        io::UnloadDriver(m_driver);
        g_AdapterFactories = {NULL, NULL, NULL};
        // Checked after the device is deleted and the driver unloaded, when a port still alive
        // means a reference was never released.
        EXPECT_EQ(sim::wdk::portcls::LivePorts(), 0u);
        KernelTest::TearDown();
    }
    // Keeps the order in which Subdevices lists the filters; the ElementsAre checks depend on it.
    std::vector<std::u16string> Filters() {
        std::vector<std::u16string> names;
        for (const auto& s : sim::wdk::portcls::Subdevices(m_fdo)) {
            names.push_back(s.name);
        }
        return names;
    }
    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_pdo = nullptr;
    PDEVICE_OBJECT m_fdo = nullptr;
};

TEST_F(StreamEngineScenarioTest, PluggedEndpointsGetConnectedWaveFiltersUntilRemoval) {
    ASSERT_EQ(io::SendPnp(m_pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    PADAPTERCOMMON adapter = GetAdapterCommon(m_fdo);
    ASSERT_NE(adapter, nullptr);
    PSTREAMENGINE headphones = nullptr;
    PSTREAMENGINE microphone = nullptr;
    ASSERT_EQ(adapter->GetStream(0, &headphones), STATUS_SUCCESS);
    ASSERT_EQ(adapter->GetStream(1, &microphone), STATUS_SUCCESS);
    WCHAR name[STREAM_NAME_OUT_CHARS];
    ASSERT_EQ(headphones->GetName(name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"HPOut00");
    ASSERT_EQ(microphone->GetName(name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"MicIn00");

    // The headphones are unplugged: only the microphone has a WaveRT filter.
    EXPECT_THAT(Filters(), testing::ElementsAre(u"Kelvorn", u"MicIn00Wave"));
    // Compares the whole list, so a stray headphone connection would fail too. Capture data runs
    // from the Topology filter, pin 21 + 100 = 121, into the wave filter.
    EXPECT_EQ(PhysicalConnections(m_fdo),
              (std::vector<PhysicalConnection>{{u"Kelvorn", TopologyPin(21), u"MicIn00Wave", 1}}));

    // A jack change: the HAL calls InstallSubdevice again.
    g_device.headphones->SetJacks({1});
    ASSERT_EQ(headphones->InstallSubdevice(m_fdo, nullptr, adapter), STATUS_SUCCESS);
    // The headphone filter comes last although it is stream 0, because it was installed after the
    // microphone's.
    EXPECT_THAT(Filters(), testing::ElementsAre(u"Kelvorn", u"MicIn00Wave", u"HPOut00Wave"));
    // Render runs the other way, from the wave filter into Topology pin 120. Contains leaves the
    // microphone's connection out of this check.
    EXPECT_THAT(PhysicalConnections(m_fdo), testing::Contains(PhysicalConnection{
                                                u"HPOut00Wave", 1, u"Kelvorn", TopologyPin(20)}));

    // Drops the output of the start and the jack change, so the search below sees removal messages
    // only.
    sim::wdk::ClearDebugOutput();
    ASSERT_EQ(io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_THAT(sim::wdk::DebugOutput(),
                testing::Not(testing::HasSubstr("Remove Miniport Failed")));
    // Counts blocks right after removal, before TearDown deletes the device, so an engine that
    // outlives the removal itself is caught here.
    EXPECT_EQ(sim::wdk::pool::LiveCount(POOL_TAG_STREAM), 0u) << sim::wdk::pool::LeakReport();
}

}  // namespace
