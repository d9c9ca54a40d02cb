// streamengine_subdevice_test.cpp - CStreamEngine's WaveRT subdevice: installation through Port
// Class, the physical connection to the Topology filter, the jack state, and their failures.
#include "streamengine.h"

#include <sim/wdk/faults.h>
#include <sim/wdk/io.h>
#include <sim/wdk/portcls.h>
#include <sim/wdk/portcls_connections.h>

#include "streamengine_test_support.h"

namespace {

using driver_test::CFakeHal;
using driver_test::CFakeSubdeviceMiniport;
using driver_test::CFakeTerminal;
using driver_test::CTestStreamEngine;
using driver_test::NewEngine;
using driver_test::NewNode;
using sim::wdk::portcls::PhysicalConnection;
using sim::wdk::portcls::PhysicalConnections;

constexpr ULONG kStreamTerminalId = 5;  // what the wave miniport's MapId answers
// The wave map turns pin 0 into terminal 5, and this one turns 5 into pin 11. Using only this map
// would give 1 and only the wave map 5, so an expected pin of 11 shows that both ran, in that
// order.
ULONG TopologyPinOf(ULONG id) {
    return id * 2 + 1;  // the Topology miniport's MapId
}

// The wave miniports the creator made: the stream index each was made for.
std::vector<ULONG> g_createdFor;
// A failure status here makes the creator fail; SetUp puts success back so that one test's choice
// cannot reach the next.
NTSTATUS g_creatorStatus = STATUS_SUCCESS;
// Borrowed: the creator takes no extra reference for it, so it may be read only while the miniport
// is held elsewhere, as it is during an installation.
CFakeSubdeviceMiniport* g_lastWave = nullptr;

NTSTATUS NewFakeWaveMiniport(PUNKNOWN* out, REFCLSID, PUNKNOWN outer, POOL_TYPE pool,
                             ULONG streamIndex) {
    *out = nullptr;
    // Failing before the index is recorded keeps g_createdFor a count of miniports really made.
    if (!NT_SUCCESS(g_creatorStatus)) {
        return g_creatorStatus;
    }
    g_createdFor.push_back(streamIndex);
    auto* miniport =
        NewPoolObject<CFakeSubdeviceMiniport>(pool, driver_test::kFakeTag, outer, u"HPOut00Wave",
                                              [](ULONG) { return kStreamTerminalId; });
    // This reference belongs to the caller; InstallWaveSubdevice gives it up at Done, whether the
    // installation worked or not.
    miniport->AddRef();
    g_lastWave = miniport;
    *out = static_cast<ISubdeviceInfo*>(miniport);
    return STATUS_SUCCESS;
}

// Starting the device registers nothing: the fixture and the engine register their subdevices by
// direct calls on the device object.
NTSTATUS NoStart(PDEVICE_OBJECT, PIRP, PRESOURCELIST) {
    return STATUS_SUCCESS;
}
NTSTATUS Add(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    return PcAddAdapterDevice(driver, pdo, NoStart, MAX_ADAPTER_SUBDEVICES,
                              PORT_CLASS_DEVICE_EXTENSION_SIZE);
}
NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    return PcInitializeAdapterDriver(driver, path, Add);
}

// An adapter device with the Topology filter "Kelvorn" registered and a HAL whose second stream
// is the engine under test (the first is a fake).
class StreamSubdeviceTest : public sim::wdk::KernelTest {
  public:  // the cases of a table arrange the fixture through a pointer
    void SetUp() override {
        KernelTest::SetUp();
        g_createdFor.clear();
        g_creatorStatus = STATUS_SUCCESS;
        m_driver = sim::wdk::io::LoadDriver(Entry, u"Q4Z7", nullptr);
        m_pdo = sim::wdk::io::CreatePdo();
        ASSERT_EQ(sim::wdk::io::AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
        // The call returns the top of the device stack with a reference. It is dropped at once,
        // since the device stays until TearDown removes it; m_fdo is therefore a plain pointer
        // that must not be released again.
        m_fdo = IoGetAttachedDeviceReference(m_pdo);
        ObDereferenceObject(m_fdo);

        m_topologyMiniport = NewPoolObject<CFakeSubdeviceMiniport>(
            NonPagedPoolNx, driver_test::kFakeTag, PUNKNOWN(NULL), u"Kelvorn", TopologyPinOf);
        // The fixture's own reference, given back in TearDown, so that m_mapped can be read
        // whatever the port does with its miniport.
        m_topologyMiniport->AddRef();
        ASSERT_EQ(PcNewPort(&m_topologyPort, CLSID_PortTopology), STATUS_SUCCESS);
        ASSERT_EQ(
            m_topologyPort->Init(m_fdo, nullptr, static_cast<ISubdeviceInfo*>(m_topologyMiniport),
                                 nullptr, nullptr),
            STATUS_SUCCESS);
        // PcRegisterSubdevice takes a non-const PWSTR, hence a local array instead of the literal
        // itself.
        WCHAR topologyName[] = u"Kelvorn";
        ASSERT_EQ(PcRegisterSubdevice(m_fdo, topologyName, m_topologyPort), STATUS_SUCCESS);

        m_hal = NewPoolObject<CFakeHal>(NonPagedPoolNx, driver_test::kFakeTag, PUNKNOWN(NULL));
        m_hal->AddRef();
        ASSERT_EQ(m_hal->Init(nullptr, m_fdo, m_fdo, m_pdo), STATUS_SUCCESS);
        // Takes index 0, so the engine added later gets index 1. InstallWaveSubdevice starts its
        // streamIndex at 0, and with the engine in first place a search that never set the index
        // would go unnoticed.
        ASSERT_EQ(m_hal->AddFakeStream(0, 1), STATUS_SUCCESS);
    }
    void TearDown() override {
        SAFE_RELEASE(m_engine);
        if (m_hal != nullptr) {
            static_cast<IAdapterCommon*>(m_hal)->Release();
        }
        SAFE_RELEASE(m_topologyPort);
        m_topologyMiniport->Release();
        sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
        sim::wdk::io::DeletePdo(m_pdo);
        sim::wdk::io::UnloadDriver(m_driver);
        // Counted only after the device is removed, because the Topology filter stays registered
        // until then. A port reference leaked by a test shows up here.
        EXPECT_EQ(sim::wdk::portcls::LivePorts(), 0u);
        KernelTest::TearDown();
    }
    // The engine with one terminal of the stream's terminal kind (type HP), wired to the HAL.
    void MakeEngine(ULONG direction, bool addToHal = true) {
        m_engine = NewEngine(direction);
        ASSERT_NE(m_engine, nullptr);
        // The kind must follow the direction, as IsEndpointConnected passes over terminals of the
        // other kind. The type must not be 0, or the terminal would be passed over as well and
        // nothing would be installed.
        m_terminal = NewNode<CFakeTerminal>(
            ULONG(kStreamTerminalId),
            direction == 0 ? NODE_KIND_OUTPUT_TERMINAL : NODE_KIND_INPUT_TERMINAL, ULONG(2));
        ASSERT_EQ(m_engine->AddNode(m_terminal), STATUS_SUCCESS);
        m_terminal->Release();  // the engine keeps it alive
        // Without this step the engine is complete but absent from the adapter's streams, so
        // InstallWaveSubdevice cannot find its index and fails.
        if (addToHal) {
            ASSERT_EQ(m_hal->AddStream(m_engine), STATUS_SUCCESS);
        }
        ASSERT_EQ(m_engine->SetMiniportCreator(NewFakeWaveMiniport, CLSID_PortWaveRT),
                  STATUS_SUCCESS);
        ASSERT_EQ(
            m_engine->SetTopology(m_topologyPort, static_cast<ISubdeviceInfo*>(m_topologyMiniport)),
            STATUS_SUCCESS);
    }
    // Asks for an evaluation rather than a plain installation: depending on the jacks and on what
    // is installed, the same call adds the filter, removes it or changes nothing.
    NTSTATUS Install() {
        return m_engine->InstallSubdevice(m_fdo, nullptr, static_cast<IAdapterCommon*>(m_hal));
    }
    NTSTATUS Remove() { return m_engine->RemoveSubdevice(m_fdo, nullptr, nullptr); }
    // Also sets m_engine to NULL, so a test can call MakeEngine again and TearDown does not
    // release the engine twice.
    void ReleaseEngine() { SAFE_RELEASE(m_engine); }
    // The comparisons with kTopologyOnly and kBoth depend on order as well as content; the
    // Topology filter is registered first, in SetUp.
    std::vector<std::u16string> Filters() {
        std::vector<std::u16string> names;
        for (const auto& s : sim::wdk::portcls::Subdevices(m_fdo)) {
            names.push_back(s.name);
        }
        return names;
    }
    const std::vector<std::u16string> kTopologyOnly = {u"Kelvorn"};
    const std::vector<std::u16string> kBoth = {u"Kelvorn", u"HPOut00Wave"};
    const ULONG kPin = TopologyPinOf(kStreamTerminalId);

    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_pdo = nullptr;
    PDEVICE_OBJECT m_fdo = nullptr;
    CFakeSubdeviceMiniport* m_topologyMiniport = nullptr;
    PPORT m_topologyPort = nullptr;
    CFakeHal* m_hal = nullptr;
    CTestStreamEngine* m_engine = nullptr;
    CFakeTerminal* m_terminal = nullptr;  // borrowed: held by the engine
};

TEST_F(StreamSubdeviceTest, RenderStreamGetsAWaveFilterConnectedFromPinOneToItsTopologyPin) {
    MakeEngine(0);
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    EXPECT_EQ(g_createdFor, std::vector<ULONG>{1});  // found by comparing the HAL's streams
    // The wave miniport is asked about pin 0, and its answer, 5, is what the Topology miniport is
    // then asked about.
    EXPECT_EQ(g_lastWave->m_mapped, std::vector<ULONG>{0});
    EXPECT_EQ(m_topologyMiniport->m_mapped, std::vector<ULONG>{kStreamTerminalId});
    EXPECT_EQ(Filters(), kBoth);
    EXPECT_EQ(
        PhysicalConnections(m_fdo),
        (std::vector<PhysicalConnection>{{u"HPOut00Wave", STREAM_WAVE_PIN, u"Kelvorn", kPin}}));

    ASSERT_EQ(Install(), STATUS_SUCCESS);  // installed already: nothing more
    EXPECT_EQ(g_createdFor.size(), 1u);
    EXPECT_EQ(Filters(), kBoth);

    ASSERT_EQ(Remove(), STATUS_SUCCESS);
    EXPECT_EQ(Filters(), kTopologyOnly);
    EXPECT_TRUE(PhysicalConnections(m_fdo).empty());
    EXPECT_EQ(sim::wdk::portcls::LivePorts(), 1u);  // the Topology port alone
    // With no wave port held, TakeSubdeviceBack has nothing to do and reports success, so a
    // removal may be repeated.
    EXPECT_EQ(Remove(), STATUS_SUCCESS);
}

TEST_F(StreamSubdeviceTest, CaptureConnectionRunsFromTheTopologyPinToTheWaveFilter) {
    // Any direction other than 0 makes ConnectionEnds swap the two ends: the Topology pin becomes
    // the source and the wave pin the destination.
    MakeEngine(1);
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    EXPECT_EQ(
        PhysicalConnections(m_fdo),
        (std::vector<PhysicalConnection>{{u"Kelvorn", kPin, u"HPOut00Wave", STREAM_WAVE_PIN}}));
    ASSERT_EQ(Remove(), STATUS_SUCCESS);
    EXPECT_TRUE(PhysicalConnections(m_fdo).empty());
    EXPECT_EQ(Filters(), kTopologyOnly);
}

TEST_F(StreamSubdeviceTest, TheFilterComesAndGoesWithTheJackState) {
    MakeEngine(0);
    // Two jacks, both unplugged. Installing nothing is a success here, not an error.
    m_terminal->SetJacks({0, 0});
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    EXPECT_EQ(Filters(), kTopologyOnly);

    // One plugged jack among several is enough to connect the endpoint.
    m_terminal->SetJacks({0, 1});
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    EXPECT_EQ(Filters(), kBoth);
    EXPECT_EQ(PhysicalConnections(m_fdo).size(), 1u);

    m_terminal->SetJacks({0, 0});
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    EXPECT_EQ(Filters(), kTopologyOnly);
    EXPECT_TRUE(PhysicalConnections(m_fdo).empty());

    // A terminal whose endpoint type is 0 (the host side) says nothing about the endpoint.
    m_terminal->SetJacks({});
    // With a nonzero type, an empty jack list would count as connected and bring the filter back.
    // Type 0 makes the terminal be skipped before its jacks are counted.
    m_terminal->m_type = 0;
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    EXPECT_EQ(Filters(), kTopologyOnly);
}

TEST_F(StreamSubdeviceTest, JacksAreReadNoFurtherThanTheLimitWhateverTheDeviceReports) {
    MakeEngine(0);
    m_terminal->SetJacks({0, 0});
    m_terminal->m_reportedJackCount = 0x10000000;  // 36 x count wraps in 32 bits
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    // The count is capped before it is multiplied, so the size cannot wrap: uncapped, 0x10000000 x
    // 36 is 0x240000000, of which 32 bits keep only 0x40000000.
    EXPECT_EQ(m_terminal->m_jackBytesRead, STREAM_MAX_JACKS * sizeof(JackRecord));
    // A failed read would count as connected, so the missing filter also shows that the capped
    // read succeeded and found no plugged jack.
    EXPECT_EQ(Filters(), kTopologyOnly);
}

TEST_F(StreamSubdeviceTest, AFailedConnectionTakesTheSubdeviceBackSoTheNextInstallRetries) {
    MakeEngine(0);
    // The failure is spent on one call: the second Install below succeeds without clearing it.
    sim::wdk::FailCall("PcRegisterPhysicalConnection", STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Install(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Filters(), kTopologyOnly);
    // The port pointer must be gone too; had it stayed, the next evaluation would take the
    // subdevice for installed and never retry the connection.
    EXPECT_FALSE(m_engine->IsSubdeviceInstalled());
    EXPECT_EQ(sim::wdk::portcls::LivePorts(), 1u);

    ASSERT_EQ(Install(), STATUS_SUCCESS);
    EXPECT_EQ(Filters(), kBoth);
    EXPECT_EQ(PhysicalConnections(m_fdo).size(), 1u);
}

// What an endpoint-type switch's step saw, and what it asks for while it runs (as a connector
// message or a second switch handled meanwhile would).
struct SwitchProbe {
    StreamSubdeviceTest* test = nullptr;
    // One entry for each run of the step, so its size also counts the runs.
    std::vector<std::vector<std::u16string>> filtersSeen;
    NTSTATUS result = STATUS_SUCCESS;
    // Both requests are cleared by the step before it acts on them. If switchAgain stayed set,
    // each step would ask for another and the switch would never end.
    bool reEvaluate = false;
    bool switchAgain = false;
};

class StreamSwitchTest : public StreamSubdeviceTest {
  public:
    static NTSTATUS Step(PVOID context, PSTREAMENGINE, NTSTATUS removeStatus) {
        auto* probe = static_cast<SwitchProbe*>(context);
        // Valid only because the tests that use a probe point it at a StreamSwitchTest.
        StreamSwitchTest* test = static_cast<StreamSwitchTest*>(probe->test);
        probe->filtersSeen.push_back(test->Filters());
        if (probe->reEvaluate) {
            probe->reEvaluate = false;
            // The subdevice is already claimed, so the call only records the request and returns
            // success. It can take m_SubdeviceLock on this same thread because the lock is not
            // held while the step runs.
            EXPECT_EQ(test->Install(), STATUS_SUCCESS);  // left to the switch
            EXPECT_EQ(test->Filters(), test->kTopologyOnly);
        }
        if (probe->switchAgain) {
            probe->switchAgain = false;
            EXPECT_EQ(test->Switch(probe), STATUS_SUCCESS);  // runs once this step is done
            // A nested run would have added a second entry by now.
            EXPECT_EQ(probe->filtersSeen.size(), 1u);
        }
        return NT_SUCCESS(removeStatus) ? probe->result : removeStatus;
    }
    NTSTATUS Switch(SwitchProbe* probe) {
        return m_engine->SwitchSubdevice(m_fdo, static_cast<IAdapterCommon*>(m_hal), Step, probe);
    }
};

TEST_F(StreamSwitchTest, WorkAskedForDuringASwitchWaitsForItsStepAndRunsOnTheSwitchingThread) {
    MakeEngine(0);
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    SwitchProbe probe;
    probe.test = this;
    probe.reEvaluate = true;
    probe.switchAgain = true;
    EXPECT_EQ(Switch(&probe), STATUS_SUCCESS);
    // Both steps ran with the subdevice away; it came back once, after the second.
    EXPECT_EQ(probe.filtersSeen,
              (std::vector<std::vector<std::u16string>>{kTopologyOnly, kTopologyOnly}));
    EXPECT_EQ(Filters(), kBoth);
    // The loop runs the first step, then the second switch, which goes before the pending
    // evaluation, and last one evaluation. The requests share a single flag, so three of them lead
    // to one installation.
    EXPECT_EQ(g_createdFor.size(), 2u);  // the first install and the switch's
    EXPECT_EQ(PhysicalConnections(m_fdo).size(), 1u);
}

TEST_F(StreamSwitchTest, AFailedStepIsReportedAndTheSubdeviceComesBack) {
    MakeEngine(0);
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    SwitchProbe probe;
    probe.test = this;
    probe.result = STATUS_INVALID_PARAMETER;
    // RunSubdeviceWork keeps the first failure; the evaluation that follows succeeds but does not
    // replace it.
    EXPECT_EQ(Switch(&probe), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(probe.filtersSeen, (std::vector<std::vector<std::u16string>>{kTopologyOnly}));
    EXPECT_EQ(Filters(), kBoth);
    EXPECT_EQ(PhysicalConnections(m_fdo).size(), 1u);
    // A removal that fails reaches the step, which ends the switch with it.
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    probe.result = STATUS_SUCCESS;
    sim::wdk::FailCall("UnregisterPhysicalConnection", STATUS_DEVICE_BUSY);
    EXPECT_EQ(Switch(&probe), STATUS_DEVICE_BUSY);
    // The filter never left: the removal stopped at the connection, and the evaluation then found
    // the port still held.
    EXPECT_EQ(Filters(), kBoth);
    // A re-evaluation asked for during a failed step still runs.
    ASSERT_EQ(Remove(), STATUS_SUCCESS);
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    probe.result = STATUS_INVALID_PARAMETER;
    probe.reEvaluate = true;
    EXPECT_EQ(Switch(&probe), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Filters(), kBoth);
}

TEST_F(StreamSubdeviceTest, AFailedRemovalIsReportedAndCanBeRepeated) {
    MakeEngine(0);
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    sim::wdk::FailCall("UnregisterPhysicalConnection", STATUS_DEVICE_BUSY);
    EXPECT_EQ(Remove(), STATUS_DEVICE_BUSY);
    // The connection is unregistered first, and its failure ends the removal before the subdevice
    // is touched, so both remain.
    EXPECT_EQ(Filters(), kBoth);
    EXPECT_EQ(PhysicalConnections(m_fdo).size(), 1u);

    sim::wdk::FailCall("UnregisterSubdevice", STATUS_DEVICE_BUSY);
    EXPECT_EQ(Remove(), STATUS_DEVICE_BUSY);
    EXPECT_TRUE(PhysicalConnections(m_fdo).empty());  // the connection went first
    EXPECT_EQ(Filters(), kBoth);
    // The retry takes only what is left (the connection is not unregistered twice).
    EXPECT_EQ(Remove(), STATUS_SUCCESS);
    EXPECT_EQ(Filters(), kTopologyOnly);
}

TEST_F(StreamSubdeviceTest, InstallationErrorsLeaveNoPortBehind) {
    struct Case {
        const char* what;
        // Runs after MakeEngine, so that an injected failure meets the installation and not the
        // set-up.
        std::function<void(StreamSubdeviceTest*)> arrange;
        NTSTATUS expected;
    } cases[] = {
        {"stream not in the adapter",
         [](StreamSubdeviceTest* t) {
             t->ReleaseEngine();
             t->MakeEngine(0, false);
         },
         STATUS_UNSUCCESSFUL},
        {"creator fails", [](StreamSubdeviceTest*) { g_creatorStatus = STATUS_NO_MEMORY; },
         STATUS_NO_MEMORY},
        {"port refuses its miniport",
         [](StreamSubdeviceTest*) { sim::wdk::portcls::SetPortInitStatus(STATUS_DEVICE_BUSY); },
         STATUS_DEVICE_BUSY},
        {"subdevice registration fails",
         [](StreamSubdeviceTest*) {
             // The latest of these failures: port and miniport exist and are joined by then, yet
             // the port is handed out only after registration, so the clean-up at Done must
             // release it.
             sim::wdk::FailCall("PcRegisterSubdevice", STATUS_OBJECT_NAME_COLLISION);
         },
         STATUS_OBJECT_NAME_COLLISION},
        {"no port", [](StreamSubdeviceTest*) { sim::wdk::FailCall("PcNewPort", STATUS_NO_MEMORY); },
         STATUS_NO_MEMORY},
    };
    for (const Case& c : cases) {
        MakeEngine(0);
        c.arrange(this);
        EXPECT_EQ(Install(), c.expected) << c.what;
        EXPECT_EQ(Filters(), kTopologyOnly) << c.what;
        EXPECT_EQ(sim::wdk::portcls::LivePorts(), 1u) << c.what;
        sim::wdk::portcls::SetPortInitStatus(STATUS_SUCCESS);
        // Drops a failure that was set but not used up, which would otherwise hit the next case.
        sim::wdk::ClearCallFailures();
        g_creatorStatus = STATUS_SUCCESS;
        ReleaseEngine();
    }
}

TEST_F(StreamSubdeviceTest, SetUpRefusesMissingPieces) {
    m_engine = NewEngine(0);
    EXPECT_EQ(Install(), STATUS_UNSUCCESSFUL);  // no creator
    EXPECT_EQ(m_engine->SetMiniportCreator(nullptr, CLSID_PortWaveRT), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(m_engine->SetTopology(nullptr, static_cast<ISubdeviceInfo*>(m_topologyMiniport)),
              STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(m_engine->SetTopology(m_topologyPort, nullptr), STATUS_NO_SUCH_DEVICE);
    // A Topology miniport without subdevice information cannot map the pin.
    ASSERT_EQ(m_engine->SetMiniportCreator(NewFakeWaveMiniport, CLSID_PortWaveRT), STATUS_SUCCESS);
    EXPECT_EQ(m_engine->SetTopology(m_topologyPort, m_hal->GetOuterUnknown()),
              STATUS_INVALID_PARAMETER);
    ReleaseEngine();
    MakeEngine(0);
    // Replaces a working Topology miniport. The port is kept but the pin mapping is cleared, so
    // the installation below stops before it creates a port.
    EXPECT_EQ(m_engine->SetTopology(m_topologyPort, m_hal->GetOuterUnknown()),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Install(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Filters(), kTopologyOnly);
}

}  // namespace
