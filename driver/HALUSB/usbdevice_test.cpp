// usbdevice_test.cpp - CUSBDevice on the simulated USB stack: start-up from real descriptor
// dumps, synchronous URBs and their time-out, vendor requests, names, port check and cycle,
// interfaces and the ASIO start-up values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ksmedia.h>

#include <sim/wdk/clock.h>
#include <sim/wdk/debug.h>
#include <sim/wdk/faults.h>
#include <sim/wdk/pool.h>

#include <thread>

#include "usbdevice_test_support.h"

namespace usb_test {
namespace {

using sim::wdk::usb::ControlReply;
using sim::wdk::usb::ControlRequest;

// Reads a registry value as text. A missing value gives "<absent>", so a test can tell it from a
// value that is there but empty. The bytes output gets the raw data size with the terminator, and
// stays untouched when the value is missing.
std::u16string StoredText(const std::u16string& key, const std::u16string& name,
                          size_t* bytes = nullptr) {
    auto value = sim::wdk::registry::GetValue(key, name);
    if (!value) {
        return u"<absent>";
    }
    if (bytes != nullptr) {
        *bytes = value->data.size();
    }
    std::u16string text = sim::wdk::registry::WideText(value->data);
    // Only NULs at the end are dropped. One inside the text stays and makes the comparison fail.
    while (!text.empty() && text.back() == 0) {
        text.pop_back();
    }
    return text;
}

struct DumpCase {
    const char* file;
    const char16_t* friendlyName;
    // The count the device object must report. It can be lower than the one the configuration
    // descriptor declares.
    ULONG interfaces;
    USHORT usableTotalLength;  // 0: the declared wTotalLength
    BOOLEAN highSpeed;
};

// Runs the whole life of each device in one test body: plug, start, check, release, remove. Each
// round must undo what it did, because TearDown only cleans up the device that m_pdo points to at
// the end.
TEST_F(UsbDeviceTest, StartsEveryDumpedDeviceAndWritesItsName) {
    const DumpCase cases[] = {
        {"jbl-quantum-810wireless.txt", u"JBL Quantum810 Wireless", 6, 0, TRUE},
        {"steelseries-arctis7.txt", u"SteelSeries Arctis 7", 6, 0, FALSE},
        {"sennheiser-gsx120.txt", u"GSX 1200 Pro Main Audio", 6, 0, FALSE},
        // Declares 4 interfaces and 251 bytes; holds 3 interfaces in 200 bytes.
        {"uac1_stereo_headset.txt", u"USB Audio Device", 3, 200, FALSE},
    };
    for (const DumpCase& c : cases) {
        SCOPED_TRACE(c.file);
        PlugDump(c.file);
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        PUSB_CONFIGURATION_DESCRIPTOR config = m_device->GetConfigurationDescriptor();
        ASSERT_NE(config, nullptr);
        // A truncated dump has its total length corrected to the bytes that could be used, here
        // 200 instead of the declared 251.
        if (c.usableTotalLength != 0) {
            EXPECT_EQ(config->wTotalLength, c.usableTotalLength);
        }
        EXPECT_EQ(m_device->GetInterfaceCount(), c.interfaces);
        EXPECT_EQ(sim::wdk::usb::SelectedConfiguration(m_pdo), config->bConfigurationValue);
        EXPECT_NE(m_device->GetConfigurationHandle(), nullptr);
        EXPECT_EQ(m_device->IsHighSpeed(), c.highSpeed);
        EXPECT_EQ(StoredText(InstanceKey(), u"FriendlyName"), c.friendlyName);
        // Start must create exactly one HAL. The counter is set back to 0 at the end of each
        // round, since SetUp resets it only once per test.
        EXPECT_EQ(g_FakeHal.created, 1);
        // Every interface copy holds its pipes: endpoint addresses came back from the stack.
        for (ULONG i = 0; i < m_device->GetInterfaceCount(); ++i) {
            PUSBD_INTERFACE_INFORMATION info = m_device->GetInterfaceInformation(i);
            ASSERT_NE(info, nullptr);
            // The structure's size grows with its pipe count, so a Length below this would mean
            // that the pipe array is cut short.
            EXPECT_GE(info->Length, GET_USBD_INTERFACE_SIZE(info->NumberOfPipes));
            EXPECT_EQ(info->AlternateSetting, 0);
        }
        // The device object goes before the PDO is removed, and the next check shows that it gave
        // back its reference on the bus interface.
        ReleaseDevice();
        EXPECT_EQ(sim::wdk::usb::BusInterfaceReferences(m_pdo), 0);
        sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
        sim::wdk::io::DeletePdo(m_pdo);
        // Cleared so that TearDown does not remove and delete the same PDO a second time.
        m_pdo = nullptr;
        g_FakeHal.created = 0;
        EXPECT_EQ(sim::wdk::pool::LiveCount(POOL_TAG_USB_DESCRIPTOR), 0u);
    }
}

// Checks the requests on the wire in their order. The configuration is read twice: 9 bytes for the
// header, which holds the total length, then the full 43 bytes it names.
TEST_F(UsbDeviceTest, ReadsTheDescriptorsWithThreeRequestsAndKeepsTheBlock) {
    auto model = SmallDevice();
    Plug(model);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    auto log = sim::wdk::usb::ControlLog(m_pdo);
    // At least four, not exactly four: requests after the product string are not part of this
    // check.
    ASSERT_GE(log.size(), 4u);
    struct Expected {
        USHORT wValue, wIndex, wLength;
    };
    // The high byte of wValue is the descriptor type and the low byte its index: 0x0100 is the
    // device, 0x0200 configuration 0 and 0x0302 string 2, asked for in language 0x0409.
    const Expected wire[] = {
        {0x0100, 0, 18}, {0x0200, 0, 9}, {0x0200, 0, 43}, {0x0302, 0x0409, 256}};
    for (size_t i = 0; i < 4; ++i) {
        // 0x80 is a standard request from device to host, addressed to the device itself.
        EXPECT_EQ(log[i].bmRequestType, 0x80);
        EXPECT_EQ(log[i].bRequest, USB_REQUEST_GET_DESCRIPTOR);
        EXPECT_EQ(log[i].wValue, wire[i].wValue) << i;
        EXPECT_EQ(log[i].wIndex, wire[i].wIndex) << i;
        EXPECT_EQ(log[i].wLength, wire[i].wLength) << i;
    }
    // The kept block must equal the model byte for byte, including the alternate setting and
    // endpoint that follow the first interfaces.
    auto* block = reinterpret_cast<const uint8_t*>(m_device->GetConfigurationDescriptor());
    EXPECT_EQ(std::vector<uint8_t>(block, block + 43), model.configurations[0]);
    EXPECT_EQ(m_device->GetVendorId(), 0x1234);
    EXPECT_EQ(m_device->GetProductId(), 0x5678);
    // The count rests at 1 on an idle device. A request in flight raises it, as the time-out test
    // shows with 2.
    EXPECT_EQ(m_device->GetIoCount(), 1);
    // The manufacturer of a vendor other than the maker is written too.
    EXPECT_EQ(StoredText(InstanceKey(), u"Mfg"), u"Maker");
}

// Each case damages a fresh copy of the small device and expects a given status from Start.
// Whatever the status, the pool must be empty after release and removal.
TEST_F(UsbDeviceTest, MalformedDescriptorsEndStartWithoutLeaks) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*edit)(sim::wdk::usb::DeviceModel&);
        NTSTATUS status;
    };
    // The byte offsets below follow the layout in SmallDevice: 0 to 8 hold the configuration
    // header, with the low byte of the total length at 2, and offset 9 is the length byte of the
    // first interface descriptor. A change to that layout must be carried over here.
    const Case cases[] = {
        {"short device descriptor", [](auto& m) { m.deviceDescriptor.resize(12); },
         STATUS_DEVICE_DATA_ERROR},
        {"configuration of another type", [](auto& m) { m.configurations[0][1] = 4; },
         STATUS_DEVICE_DATA_ERROR},
        {"total length below the header", [](auto& m) { m.configurations[0][2] = 5; },
         STATUS_DEVICE_DATA_ERROR},
        {"no interface at all",
         [](auto& m) { m.configurations[0] = {9, 2, 9, 0, 1, 1, 0, 0x80, 50}; },
         STATUS_DEVICE_DATA_ERROR},
        {"a descriptor of length 0 after the header", [](auto& m) { m.configurations[0][9] = 0; },
         STATUS_DEVICE_DATA_ERROR},
        {"an endpoint promised but cut off",
         [](auto& m) {
             // The header and three interface descriptors take 4 * 9 = 36 bytes, so 38 leaves just
             // the first two bytes of the 7-byte endpoint descriptor.
             m.configurations[0].resize(38);  // alt 1 keeps its bNumEndpoints 1
             m.configurations[0][2] = 38;
         },
         STATUS_SUCCESS},  // alternate setting 1 is not selected at start
        {"no configuration", [](auto& m) { m.configurations.clear(); }, STATUS_UNSUCCESSFUL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew in each round, so that one case's damage does not carry over to the next.
        auto model = SmallDevice();
        c.edit(model);
        Plug(model);
        EXPECT_EQ(Start(), c.status);
        // Needed after a failed start too: Start stores the adapter before it calls Init, so the
        // object exists even when Init fails.
        ReleaseDevice();
        sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
        sim::wdk::io::DeletePdo(m_pdo);
        m_pdo = nullptr;
        EXPECT_EQ(sim::wdk::pool::LiveCount(), 0u) << sim::wdk::pool::LeakReport();
    }
}

// A good start first counts the allocations that Start makes. Then each of them is made to fail in
// turn, from the first to the last, on the same plugged device.
TEST_F(UsbDeviceTest, EveryAllocationFailureDuringStartLeavesNoLeak) {
    Plug(SmallDevice());
    // Taken after Plug, so that the difference covers Start alone.
    uint64_t before = sim::wdk::pool::AllocationCount();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    uint64_t allocations = sim::wdk::pool::AllocationCount() - before;
    ReleaseDevice();
    int failedStarts = 0;
    for (uint64_t n = 1; n <= allocations; ++n) {
        SCOPED_TRACE(n);
        sim::wdk::pool::FailNthAllocation(n);
        NTSTATUS status = Start();
        // Cleared before the release, so that a failure that was armed but not used cannot hit
        // later code.
        sim::wdk::pool::ClearFailures();
        // Only the names are best effort: every other failure ends the start with its status.
        if (!NT_SUCCESS(status)) {
            ++failedStarts;
            EXPECT_THAT(status, testing::AnyOf(STATUS_INSUFFICIENT_RESOURCES, STATUS_NO_MEMORY,
                                               STATUS_UNSUCCESSFUL));
        }
        ReleaseDevice();
        EXPECT_EQ(sim::wdk::pool::LiveCount(), 0u) << sim::wdk::pool::LeakReport();
    }
    // Guards against a loop that proves nothing: if the failures did not reach Start, or were
    // swallowed, the leak checks alone would still pass.
    EXPECT_GT(failedStarts, 10);
}

// Runs a driver call on its own thread, as a request that blocks in a wait needs.
template <class F>
std::thread Async(F f) {
    // The thread gets its own copy of f, but the tests' lambdas capture locals by reference. Join
    // the thread before those locals are read or go out of scope.
    return std::thread(f);
}

// The driver call blocks on a second thread while this one moves the simulated clock. After the
// cancelled request, a normal one must work on the same device.
TEST_F(UsbDeviceTest, APendingUrbIsCancelledAfter500MsAndTheDeviceKeepsWorking) {
    Plug(SmallDevice());
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    bool pend = true;
    // The handler captures pend by reference, so clearing the flag later changes its answer
    // without installing a new handler.
    sim::wdk::usb::SetControlHandler(m_pdo, [&](const ControlRequest&) {
        ControlReply reply;
        if (pend) {
            reply.kind = ControlReply::Kind::Pend;
        } else {
            reply.data = {7, 8};
        }
        return reply;
    });
    // Emptied so that a STATUS_TIMEOUT found below can only come from this request.
    sim::wdk::ClearDebugOutput();
    UCHAR buffer[4] = {};
    ULONG length = sizeof(buffer);
    NTSTATUS status = STATUS_PENDING;
    std::thread caller = Async([&] { status = m_device->VendorRequestIn(buffer, &length, 1, 0); });
    ASSERT_TRUE(sim::wdk::usb::WaitForPendingRequests(m_pdo, 1));
    // One for the idle device and one for the request that is now pending.
    EXPECT_EQ(m_device->GetIoCount(), 2);
    // The caller's wait begins at some point after the request reached the device: step the
    // clock until the request is cancelled; it never is before 500 ms have passed.
    int64_t pendedAt = sim::wdk::Now100ns();
    // The step limit keeps the loop from running forever if the request is not cancelled. The
    // yield gives the caller's thread a chance to enter its wait and to act on the time-out.
    for (int step = 0; step < 1000000 && sim::wdk::usb::PendingRequests(m_pdo) > 0; ++step) {
        sim::wdk::AdvanceTimeMs(1);
        std::this_thread::yield();
    }
    // The clock counts units of 100 ns, so 500 ms are 500 * 10000 = 5,000,000 units.
    EXPECT_GE(sim::wdk::Now100ns() - pendedAt, 500 * 10000);
    caller.join();
    // The caller gets the status of the cancelled request. The time-out itself shows only in the
    // debug output.
    EXPECT_EQ(status, STATUS_CANCELLED);
    EXPECT_EQ(length, 0u);
    EXPECT_THAT(sim::wdk::DebugOutput(), testing::HasSubstr("STATUS_TIMEOUT"));
    EXPECT_EQ(m_device->GetIoCount(), 1);
    EXPECT_EQ(sim::wdk::io::LiveIrps(), 0u);

    pend = false;
    // Set again because the cancelled call left it at 0, and the call takes the buffer size from
    // it.
    length = sizeof(buffer);
    // This reply comes at once, so the call can run on the test's own thread without anyone moving
    // the clock.
    EXPECT_EQ(m_device->VendorRequestIn(buffer, &length, 1, 0), STATUS_SUCCESS);
    EXPECT_EQ(length, 2u);
    EXPECT_TRUE(m_device->IsDevicePresent());
}

// The counterpart to the cancelled request: a reply after 120 ms lies within the 500 ms limit, so
// the call returns the data and the true length, 3 of 8 bytes.
TEST_F(UsbDeviceTest, AUrbThatCompletesWithinTheTimeOutReturnsItsData) {
    Plug(SmallDevice());
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    sim::wdk::usb::SetControlHandler(m_pdo, [](const ControlRequest&) {
        ControlReply reply;
        reply.data = {1, 2, 3};
        reply.delayMs = 120;
        return reply;
    });
    UCHAR buffer[8] = {};
    ULONG length = sizeof(buffer);
    NTSTATUS status = STATUS_PENDING;
    std::thread caller = Async([&] { status = m_device->VendorRequestIn(buffer, &length, 5, 9); });
    // The clock may move only after the request has reached the device. An earlier step would not
    // count towards its delay.
    ASSERT_TRUE(sim::wdk::usb::WaitForPendingRequests(m_pdo, 1));
    sim::wdk::AdvanceTimeMs(120);
    caller.join();
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(buffer[2], 3);
}

// The first request after the unplug still goes out, and its STATUS_DEVICE_NOT_CONNECTED marks the
// device as gone. The second is refused with STATUS_UNSUCCESSFUL before it is submitted, which the
// unchanged call count proves.
TEST_F(UsbDeviceTest, AfterTheDeviceIsGoneNoUrbReachesTheBus) {
    Plug(SmallDevice());
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    sim::wdk::usb::Unplug(m_pdo);
    ULONG length = 0;
    EXPECT_EQ(m_device->VendorRequestOut(nullptr, &length, 1, 0, 0), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(m_device->IsDevicePresent());
    uint64_t sent = sim::wdk::CallCount("IOCTL_INTERNAL_USB_SUBMIT_URB");
    EXPECT_EQ(m_device->VendorRequestOut(nullptr, &length, 1, 0, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(sim::wdk::CallCount("IOCTL_INTERNAL_USB_SUBMIT_URB"), sent);
    // Both the failed and the refused request must leave the count at its idle value.
    EXPECT_EQ(m_device->GetIoCount(), 1);
    EXPECT_EQ(m_device->SetDevicePresent(0x101), STATUS_SUCCESS);  // the low byte counts
    EXPECT_TRUE(m_device->IsDevicePresent());
}

// Makes four calls: an IN, an OUT, an IN that stalls, and one that is refused. Just the first
// three may appear in the log.
TEST_F(UsbDeviceTest, VendorRequestsGoToTheOtherRecipientWithTheCallersFields) {
    Plug(SmallDevice());
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // Drops the requests made by Start, so that log[0] is the first vendor request.
    sim::wdk::usb::ClearControlLog(m_pdo);
    sim::wdk::usb::SetControlHandler(m_pdo, [](const ControlRequest& r) {
        ControlReply reply;
        if (r.bRequest == 0x33) {
            reply.kind = ControlReply::Kind::Stall;
        }
        reply.data = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE};  // more than asked
        return reply;
    });
    UCHAR in[4] = {};
    ULONG length = sizeof(in);
    EXPECT_EQ(m_device->VendorRequestIn(in, &length, 0x11, 0x2233), STATUS_SUCCESS);
    // The device offers 5 bytes, but the length stays within the 4 that the caller's buffer holds.
    EXPECT_EQ(length, 4u);
    UCHAR out[3] = {1, 2, 3};
    length = sizeof(out);
    EXPECT_EQ(m_device->VendorRequestOut(out, &length, 0x22, 0x4455, 0x6677), STATUS_SUCCESS);
    length = sizeof(in);
    EXPECT_EQ(m_device->VendorRequestIn(in, &length, 0x33, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(length, 0u);
    length = 1;
    // The value 3 for the fourth argument is rejected before anything is sent, which is why the
    // log below has three entries and not four.
    EXPECT_EQ(m_device->VendorRequest(0x44, 0, 0, 3, in, &length), STATUS_INVALID_PARAMETER);

    auto log = sim::wdk::usb::ControlLog(m_pdo);
    ASSERT_EQ(log.size(), 3u);
    // 0xC3 is 0x80 for device to host, 0x40 for a vendor request and 3 for the recipient "other".
    // The OUT request drops the direction bit and gives 0x43.
    EXPECT_EQ(log[0].bmRequestType, 0xC3);
    EXPECT_EQ(log[0].bRequest, 0x11);
    EXPECT_EQ(log[0].wValue, 0x2233);
    // VendorRequestIn has no parameter for the index, so it goes out as 0.
    EXPECT_EQ(log[0].wIndex, 0);
    EXPECT_EQ(log[0].wLength, 4);
    EXPECT_EQ(log[1].bmRequestType, 0x43);
    EXPECT_EQ(log[1].wIndex, 0x6677);
    EXPECT_EQ(log[1].data, (std::vector<uint8_t>{1, 2, 3}));
    // The stalled request must have freed its URB as well.
    EXPECT_EQ(sim::wdk::pool::LiveCount(POOL_TAG_USB_VENDOR_URB), 0u);
}

TEST_F(UsbDeviceTest, NamesAreWrittenWithoutTrailingBlanksAndCutTo49Characters) {
    struct Case {
        std::u16string product;
        std::u16string written;
        // The stored size includes the terminating NUL at two bytes per character: "Speaker" takes
        // (7 + 1) * 2 = 16, the empty name 2, and 49 characters 100.
        size_t bytes;
    };
    // Covers trailing blanks, an empty name, one that is too long and one with a NUL inside, which
    // ends the name there. The last string needs its explicit length of 8, or the constructor
    // would itself stop at the NUL.
    const Case cases[] = {
        {u"Speaker   ", u"Speaker", 16},
        {u"", u"", 2},
        {std::u16string(60, u'x'), std::u16string(49, u'x'), 100},
        {std::u16string(u"Head\0set", 8), u"Head", 10},
    };
    for (const Case& c : cases) {
        auto model = SmallDevice();
        // Replaces string 2, the index that SmallDevice's device descriptor names for the product.
        model.strings[{2, 0x0409}] = sim::wdk::usb::StringDescriptor(c.product);
        Plug(model);
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        size_t bytes = 0;
        EXPECT_EQ(StoredText(InstanceKey(), u"FriendlyName", &bytes), c.written);
        EXPECT_EQ(bytes, c.bytes);
        ReleaseDevice();
        sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
        sim::wdk::io::DeletePdo(m_pdo);
        m_pdo = nullptr;
    }
}

// Vendor 0x2E47 gets no Mfg value for product 0x0519, which has no row, but gets one for 0x0100,
// which has. The friendly name is written in both cases.
TEST_F(UsbDeviceTest, TheMakersOwnDevicesWriteTheirManufacturerOnlyWithARow) {
    // Static, so the rows stay valid through TearDown, which releases the device before it resets
    // the table.
    static const USB_DEVICE_TABLE_ROW rows[] = {{0x2E47, 0x0100, 0, TRUE}};
    SetUsbDeviceTableForTest(rows, 1);
    struct Case {
        USHORT product;
        const char16_t* mfg;
    };
    const Case cases[] = {{0x0519, u"<absent>"}, {0x0100, u"Maker"}};
    for (const Case& c : cases) {
        Plug(SmallDevice(0x2E47, c.product));
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        EXPECT_EQ(StoredText(InstanceKey(), u"Mfg"), c.mfg);
        EXPECT_EQ(StoredText(InstanceKey(), u"FriendlyName"), u"Headset");
        ReleaseDevice();
        sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
        sim::wdk::io::DeletePdo(m_pdo);
        m_pdo = nullptr;
    }
}

// The length argument counts bytes with the terminator: 6 for the two characters of "Ab" and their
// NUL.
TEST_F(UsbDeviceTest, WriteDeviceRegistryStringRefusesOtherProperties) {
    Plug(SmallDevice());
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_EQ(m_device->WriteDeviceRegistryString(DevicePropertyHardwareID, 4, u"x"),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_device->WriteDeviceRegistryString(DevicePropertyDeviceDescription, 6, u"Ab"),
              STATUS_SUCCESS);
    EXPECT_EQ(StoredText(InstanceKey(), u"DeviceDesc"), u"Ab");
}

TEST_F(UsbDeviceTest, PortCheckFollowsWhatThePortReports) {
    struct Case {
        const char* what;
        // The loop below takes the first status and the number of entries, so all entries of one
        // case must be the same status.
        std::vector<NTSTATUS> failures;  // the port-status queries that fail, in order
        bool unplug;
        // What ResetPort returns: TRUE means that the device is to be treated as gone.
        BOOLEAN gone;
        int resets;
        int cycles;
        std::vector<DEVICE_POWER_STATE> power;
    };
    // Only STATUS_NO_SUCH_DEVICE leads to a second query. If that one finds the device, the port
    // is reset once between D3 and D0; if it fails the same way, the port is cycled and the device
    // reported gone. Any other failure, or an unplugged device, is reported at once.
    const Case cases[] = {
        {"connected", {}, false, FALSE, 0, 0, {}},
        {"not connected", {}, true, TRUE, 0, 0, {}},
        {"query fails", {STATUS_UNSUCCESSFUL}, false, TRUE, 0, 0, {}},
        {"no such device, then connected",
         {STATUS_NO_SUCH_DEVICE},
         false,
         FALSE,
         1,
         0,
         {PowerDeviceD3, PowerDeviceD0}},
        {"no such device twice",
         {STATUS_NO_SUCH_DEVICE, STATUS_NO_SUCH_DEVICE},
         false,
         TRUE,
         0,
         1,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plug(SmallDevice());
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        // Forgets what Start may have recorded, so that only ResetPort's power changes are
        // compared.
        g_FakeHal.powerStates.clear();
        if (!c.failures.empty()) {
            sim::wdk::usb::FailPortStatus(m_pdo, c.failures[0], int(c.failures.size()));
        }
        if (c.unplug) {
            sim::wdk::usb::Unplug(m_pdo);
        }
        BOOLEAN gone = FALSE;
        // On its own thread because the retry blocks on the simulated clock, which this thread has
        // to move.
        std::thread caller = Async([&] { gone = m_device->ResetPort(); });
        // Just these cases have a second query to wait for. The others finish without any clock
        // step and go straight to the join.
        if (!c.failures.empty() && c.failures[0] == STATUS_NO_SUCH_DEVICE) {
            // The retry waits 100 ms on the layer's clock.
            while (sim::wdk::usb::Port(m_pdo).statusQueries < 1) {
                std::this_thread::yield();
            }
            // Whenever the delay began, one of these steps ends it.
            for (int i = 0; i < 1000000 && sim::wdk::usb::Port(m_pdo).statusQueries < 2; ++i) {
                sim::wdk::AdvanceTimeMs(100);
                std::this_thread::yield();
            }
        }
        caller.join();
        EXPECT_EQ(gone, c.gone);
        auto port = sim::wdk::usb::Port(m_pdo);
        EXPECT_EQ(port.resets, c.resets);
        EXPECT_EQ(port.cycles, c.cycles);
        // Compares the order as well as the states: D3 must come before D0.
        EXPECT_EQ(g_FakeHal.powerStates, c.power);
        ReleaseDevice();
        sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
        sim::wdk::io::DeletePdo(m_pdo);
        m_pdo = nullptr;
    }
}

// Both calls return TRUE, but only the first one reaches the port, so the cycle count stays at 1.
TEST_F(UsbDeviceTest, ThePortIsCycledOnceAndThenOnlyReported) {
    Plug(SmallDevice());
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_TRUE(m_device->CyclePort());
    EXPECT_TRUE(m_device->CyclePort());
    EXPECT_EQ(sim::wdk::usb::Port(m_pdo).cycles, 1);
    EXPECT_TRUE(m_device->ResetPort());  // gone: nothing is asked of the port
    EXPECT_EQ(sim::wdk::usb::Port(m_pdo).statusQueries, 0);
}

// Runs once with a HAL that refuses IUSBHal and once with one that offers it. In both rounds a
// failed query must clear its output, and no query may leave a reference behind.
TEST_F(UsbDeviceTest, InterfacesFollowTheHalAndHoldNoExtraReference) {
    struct Case {
        bool offerUsbHal;
        NTSTATUS status;
    };
    for (const Case& c : {Case{false, STATUS_INVALID_PARAMETER}, Case{true, STATUS_SUCCESS}}) {
        Plug(SmallDevice());
        g_FakeHal.offerUsbHal = c.offerUsbHal;
        // Must be set before Start, because the factory hands the number over when it creates the
        // HAL.
        g_FakeHal.controlInterface = 3;
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        // A value other than NULL, so that the check below proves that a refused query wrote NULL.
        PVOID usbHal = reinterpret_cast<PVOID>(1);
        EXPECT_EQ(m_adapter->QueryInterface(IID_IUSBHal, &usbHal), c.status);
        EXPECT_EQ(usbHal == nullptr, !c.offerUsbHal);
        if (usbHal != nullptr) {
            // Each successful query adds a reference. Without this call ReleaseDevice would not
            // see the count reach 0.
            static_cast<PUNKNOWN>(usbHal)->Release();
        }
        PVOID device = nullptr;
        ASSERT_EQ(m_adapter->QueryInterface(IID_IUSBDevice, &device), STATUS_SUCCESS);
        EXPECT_EQ(static_cast<PUSBDEVICE>(device)->GetControlInterfaceNumber(), 3);
        static_cast<PUNKNOWN>(device)->Release();
        PVOID other = reinterpret_cast<PVOID>(1);
        EXPECT_EQ(m_adapter->QueryInterface(IID_IStreamEngine, &other), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(other, nullptr);
        ReleaseDevice();  // expects the last reference: the HAL's queries gave theirs back
        // The fake HAL has a pool tag of its own, so this shows that it was freed together with
        // the device object.
        EXPECT_EQ(sim::wdk::pool::LiveCount(kFakeHalTag), 0u);
        sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
        sim::wdk::io::DeletePdo(m_pdo);
        m_pdo = nullptr;
    }
}

// A stored value comes first, then the device's table row, then 16. The row's value is used and
// written back only if a stream has the ASIO flag.
TEST_F(UsbDeviceTest, AsioStartsWithTheStoredOrTheDeviceRowsSampleType) {
    static const USB_DEVICE_TABLE_ROW rows[] = {{0x1234, 0x0027, 27, FALSE}};
    SetUsbDeviceTableForTest(rows, 1);
    struct Case {
        const char* what;
        USHORT product;
        int stored;  // -1: none
        ULONG flags;
        ULONG sampleType;
        int written;  // the stored value afterwards, -1: none
    };
    const Case cases[] = {
        // In this order: the settings of one case stay for the next.
        {"no row, nothing stored", 0x5678, -1, ENDPOINT_CAPS_FLAG_ASIO, 16, -1},
        {"row, no ASIO stream", 0x0027, -1, 0, 16, -1},
        {"row, nothing stored", 0x0027, -1, ENDPOINT_CAPS_FLAG_ASIO, 27, 27},
        {"row, a stored value wins", 0x0027, 18, ENDPOINT_CAPS_FLAG_ASIO, 18, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plug(SmallDevice(0x1234, c.product));
        g_FakeHal.streamCount = 2;
        g_FakeHal.streamFlags = c.flags;
        // With -1 nothing is deleted: whatever an earlier case left in the settings stays. The
        // last case overwrites the 27 that the third one caused to be written.
        if (c.stored >= 0) {
            sim::wdk::registry::SetValue(SettingsPath(), u"ASIOMLDataBitDepth", REG_BINARY,
                                         {uint8_t(c.stored), 0, 0, 0});
        }
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        EXPECT_EQ(m_device->GetAsioSampleType(), c.sampleType);
        EXPECT_EQ(m_device->GetAsioDefaultSampleType(), c.sampleType);
        EXPECT_EQ(m_device->GetAsioLatencyIndex(), 4u);
        EXPECT_EQ(m_device->GetAsioSampleRate(), 48000u);
        auto value = sim::wdk::registry::GetValue(SettingsPath(), u"ASIOMLDataBitDepth");
        // The low byte is enough, since all sample types in the table are below 256.
        EXPECT_EQ(value ? int(value->data[0]) : -1, c.written);
        ReleaseDevice();
        sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
        sim::wdk::io::DeletePdo(m_pdo);
        m_pdo = nullptr;
    }
}

// Stored ASIO values index tables and divide: any that is not one of theirs gives way to its
// start-up value (a stored DSD type too, since handles open in PCM).
TEST_F(UsbDeviceTest, StoredAsioValuesOutsideTheirTablesFallBackToTheStartUpValues) {
    // Each case stores one setting and leaves the others at their start-up values of 16, 4 and
    // 48000, so a wrong result points to that setting.
    struct Case {
        const char16_t* name;
        uint32_t stored;
        ULONG sampleType, latency, rate;
    };
    // Pairs refused values with accepted ones: latency index 8 falls back to 4 while 7 is kept,
    // rate 999 falls back to 48000 while 44100 is kept, and sample type 33 falls back to 16 while
    // 27 is kept.
    const Case cases[] = {
        {u"ASIOMLSampleRate", 999, 16, 4, 48000},   {u"ASIOMLSampleRate", 0, 16, 4, 48000},
        {u"ASIOMLSampleRate", 44100, 16, 4, 44100}, {u"ASIOMLDataLatency", 8, 16, 4, 48000},
        {u"ASIOMLDataLatency", 7, 16, 7, 48000},    {u"ASIOMLDataBitDepth", 99, 16, 4, 48000},
        {u"ASIOMLDataBitDepth", 33, 16, 4, 48000},  {u"ASIOMLDataBitDepth", 27, 27, 4, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Plug(SmallDevice(0x1234, 0x5678));
        g_FakeHal.streamCount = 2;
        g_FakeHal.streamFlags = ENDPOINT_CAPS_FLAG_ASIO;
        // Four bytes with the lowest first: 44100 is 0xAC44 and is stored as 44 AC 00 00.
        sim::wdk::registry::SetValue(SettingsPath(), c.name, REG_BINARY,
                                     {uint8_t(c.stored), uint8_t(c.stored >> 8),
                                      uint8_t(c.stored >> 16), uint8_t(c.stored >> 24)});
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        EXPECT_EQ(m_device->GetAsioSampleType(), c.sampleType);
        EXPECT_EQ(m_device->GetAsioDefaultSampleType(), c.sampleType);
        EXPECT_EQ(m_device->GetAsioLatencyIndex(), c.latency);
        EXPECT_EQ(m_device->GetAsioSampleRate(), c.rate);
        ReleaseDevice();
        sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
        sim::wdk::io::DeletePdo(m_pdo);
        m_pdo = nullptr;
        // Back to the start-up value for the next case.
        uint32_t startUp = std::u16string(c.name) == u"ASIOMLSampleRate"    ? 48000
                           : std::u16string(c.name) == u"ASIOMLDataLatency" ? 4
                                                                            : 16;
        // Two bytes are enough for these values; the largest, 48000, is 0xBB80. Without this step
        // the next case would start with the setting of this one.
        sim::wdk::registry::SetValue(SettingsPath(), c.name, REG_BINARY,
                                     {uint8_t(startUp), uint8_t(startUp >> 8), 0, 0});
    }
}

TEST_F(UsbDeviceTest, ComponentIdCarriesTheUsbAudioGuidsOfTheIds) {
    Plug(SmallDevice(0x2E47, 0x0519));
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    KSCOMPONENTID id;
    // Filled with a pattern so that a field which GetComponentId does not write cannot pass as
    // zero.
    memset(&id, 0xEE, sizeof(id));
    ASSERT_EQ(m_adapter->GetComponentId(&id), STATUS_SUCCESS);
    // The vendor id is added to Data1, not put in place of its low word: 0x4E1CECD2 + 0x2E47 =
    // 0x4E1D1B19, with a carry into the upper half. The product id is added to its GUID in the
    // same way.
    EXPECT_EQ(id.Manufacturer.Data1, 0x4E1CECD2u + 0x2E47);
    EXPECT_EQ(id.Product.Data1, 0xABCC5A5Eu + 0x0519);
    EXPECT_EQ(id.Product.Data4[7], 0xBA);
    EXPECT_TRUE(IsEqualGUID(id.Component, KSCOMPONENTID_USBAUDIO));
    EXPECT_EQ(id.Version, 0u);
    GUID zero = {};
    EXPECT_TRUE(IsEqualGUID(id.Name, zero));
    EXPECT_EQ(m_adapter->IdentifyChip(), STATUS_NOT_IMPLEMENTED);
}

TEST_F(UsbDeviceTest, BusTimeIsTheFrameClockAndActiveStreamsCount) {
    Plug(SmallDevice());
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // Close to the top of the 32-bit range, so that the 32 ms step below takes the counter past
    // it.
    sim::wdk::usb::SetFrameOffset(m_pdo, 0xFFFFFFF0u);
    ULONG first = 0;
    EXPECT_EQ(m_device->QueryBusTime(&first), STATUS_SUCCESS);
    sim::wdk::AdvanceTimeMs(32);
    ULONG second = 0;
    EXPECT_EQ(m_device->QueryBusTime(&second), STATUS_SUCCESS);
    // Unsigned subtraction works modulo 2^32, so the difference is right although the second value
    // is the smaller number.
    EXPECT_EQ(ULONG(second - first), 32u);  // across the 32-bit wrap
    EXPECT_EQ(m_device->IncrementActiveStreams(), 1);
    EXPECT_EQ(m_device->IncrementActiveStreams(), 2);
    EXPECT_EQ(m_device->DecrementActiveStreams(), 1);
    PIRP irp = m_device->AllocateIrp();
    ASSERT_NE(irp, nullptr);
    // One stack location more than the device below needs.
    EXPECT_EQ(irp->StackCount, m_fdo->StackSize + 1);
    EXPECT_EQ(m_device->FreeIrp(irp), STATUS_SUCCESS);
}

TEST_F(UsbDeviceTest, WithoutAHalFactoryStartFailsAsNotImplemented) {
    Plug(SmallDevice());
    // Cleared after SetUp has installed the fake factory and before Start, whose Init looks for
    // it.
    g_HalFactory.CreateHal = NULL;
    EXPECT_EQ(Start(), STATUS_NOT_IMPLEMENTED);
    // The adapter exists despite the failed Init, and must answer without a HAL.
    EXPECT_EQ(m_adapter->GetStreamCount(), 0u);
}

}  // namespace
}  // namespace usb_test
