// adapter_scenario_test.cpp - the driver from DriverEntry through AddDevice and StartDevice to its
// adapter object and removal, on the simulated kernel with a fake USB device object.
#include <sim/wdk/clock.h>
#include <sim/wdk/debug.h>
#include <sim/wdk/faults.h>
#include <sim/wdk/io.h>
#include <sim/wdk/pool.h>
#include <sim/wdk/portcls.h>
#include <sim/wdk/sysinfo.h>

#include <gmock/gmock.h>

#include <array>

#include "adapter.h"
#include "asio_test_fakes.h"
#include "asiodispatch.h"
#include "streamengine_test_support.h"
#include "test_fakes.h"
#include "test_support.h"

namespace {

using driver_test::CFakeHal;
using driver_test::CFakeStream;
namespace io = sim::wdk::io;
namespace pool = sim::wdk::pool;

class CFakeUsbDevice;

// What the fake device object saw.
struct Record {
    int devicesCreated = 0;
    int opens = 0;
    int closes = 0;
    // Plain pointers without a reference, in layout order; a test that reads a stream after
    // removal must take its own reference first.
    std::vector<CFakeStream*> streams;
    std::vector<std::array<ULONG, 2>> layout = {{0, 2}, {1, 7}, {0, 2}};  // direction, kind
    CFakeUsbDevice* device = nullptr;
    ULONG capsFlags = ENDPOINT_CAPS_FLAG_ASIO;
    // What Open answers; a test can change it between two creates, since it is read at each call.
    NTSTATUS openStatus = STATUS_SUCCESS;
    // Copied into each stream when it is built, so it has to be set before the start request.
    NTSTATUS removeStatus = STATUS_SUCCESS;
};
// Global because the adapter factories are plain functions with no context argument. The fixture
// and the looping tests replace it with a fresh Record before each device life.
Record g_record;

// The USB device object as StartDevice sees it: a HAL with two HP render streams and one Mic
// capture stream, and the private ASIO operations.
class CFakeUsbDevice : public CFakeHal, public driver_test::CRecordingAsio {
  public:
    explicit CFakeUsbDevice(PUNKNOWN outer) : CFakeHal(outer) {}
    // The three IUnknown methods are forwarded to CFakeHal, so that callers holding either base's
    // interface share one reference count.
    NTSTATUS QueryInterface(REFIID riid, PVOID* ppv) override {
        return CFakeHal::QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return CFakeHal::AddRef(); }
    ULONG Release() override { return CFakeHal::Release(); }
    // Adds the private ASIO interface to those CFakeHal already answers for; every other id is
    // passed on.
    NTSTATUS NonDelegatingQueryInterface(REFIID id, PVOID* out) override {
        if (IsEqualGUID(id, IID_IAsioPrivate)) {
            *out = static_cast<IAsioPrivate*>(this);
            // The pointer handed out carries its own reference, as COM requires; the caller
            // releases it.
            AddRef();
            return STATUS_SUCCESS;
        }
        return CFakeHal::NonDelegatingQueryInterface(id, out);
    }
    NTSTATUS Open(PFILE_OBJECT) override {
        // Counted before the status is returned, so a refused open counts as well.
        ++g_record.opens;
        return g_record.openStatus;
    }
    NTSTATUS Close(PFILE_OBJECT) override {
        ++g_record.closes;
        return STATUS_SUCCESS;
    }
    NTSTATUS ExitIdle(PIRP) override {
        // The counter lives in the device, not in g_record, so reading it after removal needs a
        // reference on the device.
        ++m_exitIdle;
        return STATUS_SUCCESS;
    }
    int m_exitIdle = 0;
};

// Builds the streams in layout order and stops at the first failure. Streams made before that stay
// listed in g_record, and a failed one is never added, so the list holds no null pointers.
NTSTATUS BuildStreams(CFakeHal* hal) {
    hal->SetCaps(g_record.capsFlags);
    for (const auto& s : g_record.layout) {
        CFakeStream* stream = nullptr;
        NTSTATUS status = hal->AddFakeStream(s[0], s[1], &stream);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        stream->m_removeStatus = g_record.removeStatus;
        g_record.streams.push_back(stream);
    }
    return STATUS_SUCCESS;
}

NTSTATUS NewFakeUsbDevice(PUNKNOWN* unknown) {
    // Counted before the allocation: zero proves that the start never got as far as asking for a
    // device.
    ++g_record.devicesCreated;
    auto* device =
        NewPoolObject<CFakeUsbDevice>(NonPagedPoolNx, POOL_TAG_USB_DEVICE, PUNKNOWN(NULL));
    if (device == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Only handed over here; the streams do not exist until the fake HAL calls the builder.
    device->m_builder = BuildStreams;
    // Recorded without a reference, so the fake does not keep the device alive and hide a leak or
    // an early free.
    g_record.device = device;
    *unknown = static_cast<IAdapterCommon*>(device);
    (*unknown)->AddRef();
    return STATUS_SUCCESS;
}

// The Topology miniport "Kelvorn"; it keeps the adapter as the real one does.
NTSTATUS NewFakeTopologyMiniport(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outer, POOL_TYPE type) {
    // The name given here is the one the tests expect as the first subdevice and open as
    // "\Kelvorn".
    auto* miniport = NewPoolObject<driver_test::CFakeSubdeviceMiniport>(
        type, POOL_TAG_TOPOLOGY_MINIPORT, outer, u"Kelvorn", [](ULONG id) { return id; });
    if (miniport == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *unknown = static_cast<ISubdeviceInfo*>(miniport);
    (*unknown)->AddRef();
    return STATUS_SUCCESS;
}

// The function's address is what matters: the naming test compares it with the creator a stream
// received.
NTSTATUS NewFakeWaveRTMiniport(PUNKNOWN*, REFCLSID, PUNKNOWN, POOL_TYPE, ULONG) {
    return STATUS_NOT_IMPLEMENTED;  // the fake streams register their own subdevice
}

class AdapterScenarioTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        // Reset before the factories are installed, so a test can adjust the record between SetUp
        // and the start request.
        g_record = Record();
        g_AdapterFactories = {NewFakeUsbDevice, NewFakeTopologyMiniport, NewFakeWaveRTMiniport};
    }
    void TearDown() override {
        // The factories are cleared before the simulated kernel goes down, so none of these fakes
        // stays installed for a later test.
        g_AdapterFactories = {NULL, NULL, NULL};
        KernelTest::TearDown();
    }
    // Loads the driver and adds the device; returns the AddDevice status.
    NTSTATUS LoadAndAdd() {
        NTSTATUS status;
        m_driver = io::LoadDriver(DriverEntry, u"Q4Z7", &status);
        // A failing DriverEntry is reported here and not returned; the return value speaks for
        // AddDevice alone.
        EXPECT_EQ(status, STATUS_SUCCESS);
        m_pdo = io::CreatePdo();
        return io::AddDevice(m_driver, m_pdo);
    }
    PDEVICE_OBJECT Fdo() {
        // The call returns the top of the device stack with a reference, which is dropped at once
        // because the tests only need the address. With nothing attached the top is the PDO
        // itself, and that case becomes null.
        PDEVICE_OBJECT top = IoGetAttachedDeviceReference(m_pdo);
        ObDereferenceObject(top);
        return top == m_pdo ? nullptr : top;
    }
    // Returns a copy, so the result is a snapshot: after a request that changes the state, call it
    // again. An unregistered class gives a default-constructed entry.
    io::DeviceInterface Interface(const GUID& cls) {
        for (const auto& i : io::Interfaces()) {
            if (IsEqualGUID(i.classGuid, cls)) {
                return i;
            }
        }
        return {};
    }
    void RemoveAndUnload() {
        // Tests that already sent the remove request have no FDO left, and a second removal must
        // not be sent to the bare PDO.
        if (Fdo() != nullptr) {
            io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
        }
        io::DeletePdo(m_pdo);
        io::UnloadDriver(m_driver);
        // Checked only after the PDO and the driver are gone, so whatever is still counted was
        // left behind by the driver.
        EXPECT_EQ(io::LiveDeviceObjects(), 0u);
        EXPECT_EQ(io::LiveIrps(), 0u);
        EXPECT_EQ(sim::wdk::OpenHandleCount(), 0u);
        EXPECT_EQ(sim::wdk::portcls::LivePorts(), 0u);
    }
    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_pdo = nullptr;
};

TEST_F(AdapterScenarioTest, StartNamesStreamsPerKindAndDirectionAndEnablesTheInterfaces) {
    ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
    // Plug and play and device control go through the driver's own routines, while power requests
    // go straight to Port Class.
    EXPECT_EQ(m_driver->MajorFunction[IRP_MJ_PNP], DispatchPnp);
    EXPECT_EQ(m_driver->MajorFunction[IRP_MJ_DEVICE_CONTROL], DispatchDeviceControl);
    EXPECT_EQ(m_driver->MajorFunction[IRP_MJ_POWER], PcDispatchIrp);
    EXPECT_EQ(sim::wdk::portcls::MaxObjects(Fdo()), 20u);
    // AddDevice has already registered both interfaces; the start request is what enables them.
    EXPECT_EQ(Interface(GUID_DEVINTERFACE_PrivateEnum).referenceString, u"QVEnumPrivateInterface");
    EXPECT_FALSE(Interface(GUID_DEVINTERFACE_PrivateAsio).enabled);

    ASSERT_EQ(io::SendPnp(m_pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    ASSERT_EQ(g_record.streams.size(), 3u);
    // Numbers count per kind and direction, not per stream: the layout {0,2}, {1,7}, {0,2} gives
    // HPOut00, then MicIn00 from its own counter, then HPOut01 for the second {0,2}.
    EXPECT_EQ(g_record.streams[0]->m_name, u"HPOut00");
    EXPECT_EQ(g_record.streams[1]->m_name, u"MicIn00");
    EXPECT_EQ(g_record.streams[2]->m_name, u"HPOut01");
    EXPECT_EQ(g_record.streams[0]->m_creator, NewFakeWaveRTMiniport);
    EXPECT_NE(g_record.streams[0]->m_topologyMiniport, nullptr);
    std::vector<std::u16string> names;
    for (const auto& s : sim::wdk::portcls::Subdevices(Fdo())) {
        names.push_back(s.name);
    }
    // The order is checked too: the topology subdevice is registered before the streams, and each
    // stream's subdevice is its name with "Wave" added.
    EXPECT_THAT(names,
                testing::ElementsAre(u"Kelvorn", u"HPOut00Wave", u"MicIn00Wave", u"HPOut01Wave"));
    EXPECT_TRUE(sim::wdk::portcls::PowerManagementRegistered(Fdo()));
    EXPECT_TRUE(Interface(GUID_DEVINTERFACE_PrivateAsio).enabled);
    EXPECT_TRUE(Interface(GUID_DEVINTERFACE_PrivateEnum).enabled);
    EXPECT_NE(GetAdapterCommon(Fdo()), nullptr);
    RemoveAndUnload();
}

TEST_F(AdapterScenarioTest, WithoutAnAsioStreamTheAsioInterfaceStaysDisabled) {
    // BuildStreams reads the flags during the start request, so clearing them here is early
    // enough.
    g_record.capsFlags = 0;
    ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
    ASSERT_EQ(io::SendPnp(m_pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_FALSE(Interface(GUID_DEVINTERFACE_PrivateAsio).enabled);
    // A symbolic link shows that the interface is registered and merely not enabled.
    EXPECT_TRUE(Interface(GUID_DEVINTERFACE_PrivateAsio).symbolicLink.size() > 0);
    EXPECT_TRUE(Interface(GUID_DEVINTERFACE_PrivateEnum).enabled);
    RemoveAndUnload();
}

TEST_F(AdapterScenarioTest, AsioFilesInAnyCaseReachTheAsioOperationsOthersGoToPortClass) {
    ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
    io::OpenFile early;
    EXPECT_EQ(io::Create(m_pdo, u"\\QVASIOPrivateInterface", &early), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(g_record.opens, 0);  // no adapter yet: Port Class answers
    ASSERT_EQ(io::SendPnp(m_pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);

    io::OpenFile asio;
    // The case differs from the registered spelling on purpose: the file name comparison must
    // ignore it.
    ASSERT_EQ(io::Create(m_pdo, u"\\qvasioPRIVATEinterface", &asio), STATUS_SUCCESS);
    EXPECT_EQ(g_record.opens, 1);
    // Device control reaches the ASIO dispatch; IRP_MJ_CLEANUP the ASIO operations' Cleanup.
    ULONG code = IOCTL_ASIOPRIV_GET_SAMPLE_RATE;
    std::vector<uint8_t> rate;
    EXPECT_EQ(io::DeviceControl(asio, code, {}, &rate, 4, nullptr), STATUS_SUCCESS);
    // Guards the call to back() below, which is undefined on an empty vector.
    ASSERT_FALSE(g_record.device->calls.empty());
    EXPECT_EQ(g_record.device->calls.back().op, "GetSampleRate");
    EXPECT_EQ(io::Cleanup(asio), STATUS_SUCCESS);
    EXPECT_EQ(g_record.device->calls.back().op, "Cleanup");
    EXPECT_EQ(io::Close(asio), STATUS_SUCCESS);
    EXPECT_EQ(g_record.closes, 1);

    io::OpenFile filter;
    ASSERT_EQ(io::Create(m_pdo, u"\\Kelvorn", &filter), STATUS_SUCCESS);
    // Still the one ASIO open from before: the topology file went to Port Class and not to the
    // device's Open.
    EXPECT_EQ(g_record.opens, 1);
    EXPECT_EQ(sim::wdk::portcls::DispatchedRequests().back().fileName, u"\\Kelvorn");
    EXPECT_EQ(io::Close(filter), STATUS_SUCCESS);

    g_record.openStatus = STATUS_ACCESS_DENIED;
    // The caller does not see the status Open gave: STATUS_ACCESS_DENIED comes back as
    // STATUS_UNSUCCESSFUL.
    EXPECT_EQ(io::Create(m_pdo, u"\\QVASIOPrivateInterface", &asio), STATUS_UNSUCCESSFUL);
    RemoveAndUnload();
}

TEST_F(AdapterScenarioTest, SurpriseRemovalThenRemovalDisablesThenFreesTheInterfaces) {
    ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
    ASSERT_EQ(io::SendPnp(m_pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(io::SendPnp(m_pdo, IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
    // Surprise removal disables the interfaces but keeps their link names allocated; the later
    // remove request frees them, which the pool counts below tell apart.
    EXPECT_FALSE(Interface(GUID_DEVINTERFACE_PrivateAsio).enabled);
    EXPECT_FALSE(Interface(GUID_DEVINTERFACE_PrivateEnum).enabled);
    for (CFakeStream* s : g_record.streams) {
        EXPECT_EQ(s->m_removals, 1);
    }
    EXPECT_GT(pool::LiveCount(MakePoolTag("IoDi")), 0u);  // link names still allocated
    EXPECT_EQ(io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(pool::LiveCount(MakePoolTag("IoDi")), 0u);
    // Counted before the driver unloads, so removal itself must have freed everything, not the
    // unload.
    EXPECT_EQ(pool::LiveCount(), 0u) << pool::LeakReport();
    // The FDO is already gone, so this only deletes the PDO, unloads the driver and checks the
    // remaining counts.
    RemoveAndUnload();
}

TEST_F(AdapterScenarioTest, AFailingSubdeviceRemovalEndsTheLoopWithItsMessage) {
    // Set before the start request, when BuildStreams copies it into each of the three streams.
    g_record.removeStatus = STATUS_UNSUCCESSFUL;
    ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
    ASSERT_EQ(io::SendPnp(m_pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    std::vector<CFakeStream*> streams = g_record.streams;
    for (CFakeStream* s : streams) {
        s->AddRef();  // kept to look at after removal
    }
    // Surprise removal runs the same loop without the message.
    EXPECT_EQ(io::SendPnp(m_pdo, IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
    EXPECT_THAT(sim::wdk::DebugOutput(), testing::Not(testing::HasSubstr("Remove Miniport")));
    EXPECT_EQ(streams[0]->m_removals, 1);
    // The loop stops at the first failing stream, so the second one is never asked.
    EXPECT_EQ(streams[1]->m_removals, 0);
    EXPECT_EQ(io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_THAT(sim::wdk::DebugOutput(),
                testing::HasSubstr("Remove Miniport Failed StreamEngine ulIdx = 0\n"));
    // The remove request starts again from index 0, which makes 1 + 1 = 2 calls on the first
    // stream and still none on the second.
    EXPECT_EQ(streams[0]->m_removals, 2);
    EXPECT_EQ(streams[1]->m_removals, 0);
    // The references taken above are given back before the driver is unloaded.
    for (CFakeStream* s : streams) {
        s->Release();
    }
    RemoveAndUnload();
}

TEST_F(AdapterScenarioTest, AnOldPortClassFailsStartBeforeTheDeviceObjectIsCreated) {
    // AddDevice still succeeds with this version; the check is made by the start request.
    sim::wdk::portcls::SetVersion(10);
    ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
    EXPECT_EQ(io::SendPnp(m_pdo, IRP_MN_START_DEVICE), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(g_record.devicesCreated, 0);
    // A start that fails this early leaves no adapter stored in the device extension.
    EXPECT_EQ(GetAdapterCommon(Fdo()), nullptr);
    RemoveAndUnload();
}

TEST_F(AdapterScenarioTest, EveryRequestButStartLeavesIdleFirstOnceTheAdapterExists) {
    ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
    ASSERT_EQ(io::SendPnp(m_pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    CFakeUsbDevice* device = g_record.device;
    ASSERT_NE(device, nullptr);
    static_cast<IAdapterCommon*>(device)->AddRef();  // kept to count after removal
    // The start request itself is not counted, so everything below is measured from zero.
    EXPECT_EQ(device->m_exitIdle, 0);

    EXPECT_EQ(io::SendPnp(m_pdo, IRP_MN_QUERY_PNP_DEVICE_STATE), STATUS_SUCCESS);
    EXPECT_EQ(device->m_exitIdle, 1);
    io::OpenFile asio;
    ASSERT_EQ(io::Create(m_pdo, u"\\QVASIOPrivateInterface", &asio), STATUS_SUCCESS);
    ULONG code = CTL_CODE(FILE_DEVICE_SOUND, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
    // The result is ignored: the request only has to pass through the dispatch routine to be
    // counted.
    io::DeviceControl(asio, code, {1}, nullptr, 4, nullptr);
    io::Close(asio);
    // One from the state query plus create, device control and close on the ASIO file: 1 + 3 = 4.
    EXPECT_EQ(device->m_exitIdle, 4);
    io::OpenFile filter;
    ASSERT_EQ(io::Create(m_pdo, u"\\Kelvorn", &filter), STATUS_SUCCESS);
    io::Close(filter);
    // Files that end up in Port Class leave idle too: create and close add two, 4 + 2 = 6.
    EXPECT_EQ(device->m_exitIdle, 6);
    EXPECT_EQ(io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    // Removal leaves idle as well before it takes the device down, giving 7. The reference taken
    // earlier makes this read possible.
    EXPECT_EQ(device->m_exitIdle, 7);
    static_cast<IAdapterCommon*>(device)->Release();
    RemoveAndUnload();
}

// StartDevice ends at its first failing step with that step's status and undoes nothing; only a
// failure to enable the ASIO interface lets the start go on.
TEST_F(AdapterScenarioTest, StartEndsAtTheFailingStepWithItsStatus) {
    // A null failRoutine means the layout or the missing creator causes the failure; otherwise the
    // failNth call of that routine fails, counted from one. In "second subdevice", call 1
    // registers Kelvorn and call 2 would register HPOut00Wave, so only Kelvorn is expected. For
    // IoSetDeviceInterfaceState, call 1 enables the ASIO interface and call 2 the enumeration
    // interface. The subdevices listed are those still registered after the start, because nothing
    // is undone.
    struct Case {
        const char* what;
        std::vector<std::array<ULONG, 2>> layout;
        const char* failRoutine;
        uint64_t failNth;
        NTSTATUS status;
        std::vector<std::u16string> subdevices;
        bool asioEnabled, enumEnabled, adapterStored;
        bool withoutTopologyCreator = false;
    } cases[] = {
        {"no Topology creator",
         {{0, 2}},
         nullptr,
         0,
         STATUS_INVALID_PARAMETER,
         {},
         false,
         false,
         false,
         true},
        {"kind past the names",
         {{0, 2}, {0, 21}},
         nullptr,
         0,
         STATUS_INVALID_PARAMETER,
         {u"Kelvorn", u"HPOut00Wave"},
         false,
         false,
         false},
        {"kind past the counters",
         {{1, 0x10000}},
         nullptr,
         0,
         STATUS_INVALID_PARAMETER,
         {u"Kelvorn"},
         false,
         false,
         false},
        {"second subdevice",
         {{0, 2}, {1, 7}},
         "PcRegisterSubdevice",
         2,
         STATUS_INSUFFICIENT_RESOURCES,
         {u"Kelvorn"},
         false,
         false,
         false},
        {"ASIO interface",
         {{0, 2}},
         "IoSetDeviceInterfaceState",
         1,
         STATUS_SUCCESS,
         {u"Kelvorn", u"HPOut00Wave"},
         false,
         true,
         true},
        {"enumeration interface",
         {{0, 2}},
         "IoSetDeviceInterfaceState",
         2,
         STATUS_INSUFFICIENT_RESOURCES,
         {u"Kelvorn", u"HPOut00Wave"},
         true,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, so each case has to start from its own fresh record.
        g_record = Record();
        g_record.layout = c.layout;
        // Assigned in every case, so that the null of the first one does not carry over into the
        // next.
        g_AdapterFactories.NewTopologyMiniport =
            c.withoutTopologyCreator ? nullptr : NewFakeTopologyMiniport;
        ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
        if (c.failRoutine != nullptr) {
            // Armed after AddDevice, so the failure falls on a call made by the start request.
            sim::wdk::FailCall(c.failRoutine, STATUS_INSUFFICIENT_RESOURCES, c.failNth);
        }
        EXPECT_EQ(io::SendPnp(m_pdo, IRP_MN_START_DEVICE), c.status);
        // Disarmed before removal, which must not run into a failure meant for the start.
        sim::wdk::ClearCallFailures();
        std::vector<std::u16string> names;
        for (const auto& s : sim::wdk::portcls::Subdevices(Fdo())) {
            names.push_back(s.name);
        }
        // Whole vectors are compared, so the order of registration counts as well as the names.
        EXPECT_EQ(names, c.subdevices);
        EXPECT_EQ(Interface(GUID_DEVINTERFACE_PrivateAsio).enabled, c.asioEnabled);
        EXPECT_EQ(Interface(GUID_DEVINTERFACE_PrivateEnum).enabled, c.enumEnabled);
        // The adapter is stored only by a start that succeeds, including the one whose ASIO
        // interface could not be enabled.
        EXPECT_EQ(GetAdapterCommon(Fdo()) != nullptr, c.adapterStored);
        // Removal after a half-finished start has to release what that start left behind; the pool
        // count below checks it.
        RemoveAndUnload();
        EXPECT_EQ(pool::LiveCount(), 0u) << pool::LeakReport();
    }
}

// DriverEntry returns the status of its first failing step; the counted strings are set whenever
// Port Class was reached, the dispatch routines only when it succeeded.
TEST_F(AdapterScenarioTest, DriverEntryFailsOnAnOldSystemOrWithPortClass) {
    struct Case {
        const char* what;
        ULONG ntddi;
        const char* failRoutine;
        NTSTATUS status;
        bool stringsSet;
    } cases[] = {
        {"old system", 0x05000000, nullptr, STATUS_UNSUCCESSFUL, false},
        {"Port Class", 0x0A00000C, "PcInitializeAdapterDriver", STATUS_INSUFFICIENT_RESOURCES,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, since a string set by an earlier load would make the stringsSet
        // check below meaningless.
        g_AsioFileName = UNICODE_STRING();
        sim::wdk::SetNtDdiVersion(c.ntddi);
        if (c.failRoutine != nullptr) {
            sim::wdk::FailCall(c.failRoutine, STATUS_INSUFFICIENT_RESOURCES);
        }
        NTSTATUS status;
        // The driver object is returned even when DriverEntry fails, so its dispatch table can be
        // inspected and it can be unloaded.
        PDRIVER_OBJECT driver = io::LoadDriver(DriverEntry, u"Q4Z7", &status);
        sim::wdk::ClearCallFailures();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(driver->DriverExtension->AddDevice, nullptr);
        EXPECT_NE(driver->MajorFunction[IRP_MJ_PNP], DispatchPnp);
        EXPECT_NE(driver->MajorFunction[IRP_MJ_CREATE], DispatchCreate);
        // Tells the two failures apart: the version check ends before the strings are set, the
        // Port Class failure comes after.
        EXPECT_EQ(g_AsioFileName.Length != 0, c.stringsSet);
        io::UnloadDriver(driver);
    }
}

// Runs the whole life of the device with the n-th pool allocation failing; true while the n-th
// allocation was reached.
bool RunWithFailingAllocation(uint64_t n, AdapterScenarioTest* test) {
    g_record = Record();
    // Taken as a baseline because the count runs on from earlier runs; only the difference belongs
    // to this one.
    uint64_t before = pool::AllocationCount();
    pool::FailNthAllocation(n);
    NTSTATUS status;
    // The load status is not examined; if the load failed, the AddDevice check below decides
    // whether to go on.
    PDRIVER_OBJECT driver = io::LoadDriver(DriverEntry, u"Q4Z7", &status);
    PDEVICE_OBJECT pdo = io::CreatePdo();
    if (NT_SUCCESS(io::AddDevice(driver, pdo))) {
        // The start's status is ignored on purpose: surprise removal and removal must also cope
        // with a device that started only in part.
        io::SendPnp(pdo, IRP_MN_START_DEVICE);
        io::OpenFile file;
        if (NT_SUCCESS(io::Create(pdo, u"\\QVASIOPrivateInterface", &file))) {
            io::Close(file);
        }
        io::SendPnp(pdo, IRP_MN_SURPRISE_REMOVAL);
        io::SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
    }
    // With a baseline of 100 and n = 3, the third allocation was reached once the count is 103 or
    // more.
    bool reached = pool::AllocationCount() - before >= n;
    // In the last run the n-th allocation never happens, so the failure would otherwise stay
    // armed.
    pool::ClearFailures();
    io::DeletePdo(pdo);
    io::UnloadDriver(driver);
    return reached;
}

TEST_F(AdapterScenarioTest, EveryFailingAllocationLeavesNoLeakAndNoCrash) {
    // The loop finds its own end: if a full life makes 40 allocations, runs 1 to 40 each lose one,
    // and run 41 reports that none was left to fail.
    for (uint64_t n = 1; RunWithFailingAllocation(n, this); ++n) {
        // ASSERT stops at the first leak; going on would blame the following allocation numbers
        // for it.
        ASSERT_EQ(pool::LiveCount(), 0u) << "allocation " << n << ":\n" << pool::LeakReport();
        ASSERT_EQ(io::LiveDeviceObjects(), 0u) << "allocation " << n;
        ASSERT_EQ(sim::wdk::OpenHandleCount(), 0u) << "allocation " << n;
    }
}

TEST_F(AdapterScenarioTest, FailingSystemCallsLeaveNoLeakAndNoCrash) {
    const char* routines[] = {
        "IoRegisterDeviceInterface", "IoSetDeviceInterfaceState",        "PcNewPort",
        "PcRegisterSubdevice",       "PcRegisterAdapterPowerManagement", "PcAddAdapterDevice",
        "ExCreateCallback"};
    for (const char* routine : routines) {
        // The default layout registers four subdevices, the topology and three streams, so four
        // rounds reach every PcRegisterSubdevice call of a start.
        for (uint64_t nth = 1; nth <= 4; ++nth) {
            g_record = Record();
            // Armed before the driver is loaded, unlike in the start test, so calls made by
            // DriverEntry and AddDevice can fail too.
            sim::wdk::FailCall(routine, STATUS_INSUFFICIENT_RESOURCES, nth);
            PDRIVER_OBJECT driver = io::LoadDriver(DriverEntry, u"Q4Z7", nullptr);
            PDEVICE_OBJECT pdo = io::CreatePdo();
            if (NT_SUCCESS(io::AddDevice(driver, pdo))) {
                io::SendPnp(pdo, IRP_MN_START_DEVICE);
                io::SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
            }
            // Also disarms a failure whose call number was never reached, before it can hit the
            // next routine's run.
            sim::wdk::ClearCallFailures();
            io::DeletePdo(pdo);
            io::UnloadDriver(driver);
            ASSERT_EQ(pool::LiveCount(), 0u) << routine << " " << nth << "\n" << pool::LeakReport();
            ASSERT_EQ(io::LiveDeviceObjects(), 0u) << routine << " " << nth;
        }
    }
}

}  // namespace
