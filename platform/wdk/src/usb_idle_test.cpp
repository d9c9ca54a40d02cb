// usb_idle_test.cpp - the hub's idle notification, the power manager's requests, the timer
// resolution rule and the timer/DPC check on freed pool.
#include <sim/wdk/clock.h>
#include <sim/wdk/io.h>
#include <sim/wdk/kernel_counts.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/power.h>
#include <sim/wdk/usb_idle.h>
#include <usbioctl.h>

#include "power_internal.h"

#include <atomic>

namespace {

namespace io = sim::wdk::io;
namespace usb = sim::wdk::usb;

// Holds the outcome of one request; OnDone writes it through the completion context, so it must
// outlive the IRP. m_irps owns it until the fixture is destroyed, which keeps the pointers
// returned by Submit valid through the test body.
struct Sent {
    KEVENT done;
    NTSTATUS status = STATUS_PENDING;
};

// Returning STATUS_MORE_PROCESSING_REQUIRED stops completion there and leaves the IRP with the
// fixture. TearDown can therefore free it, and a test can still reach it through m_irps.
NTSTATUS OnDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* sent = static_cast<Sent*>(context);
    sent->status = irp->IoStatus.Status;
    KeSetEvent(&sent->done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Atomic because the hub calls Callback on its own thread while the test body reads the values.
std::atomic<int> g_callbacks{0};
std::atomic<int> g_callbackIrql{-1};
VOID Callback(PVOID) {
    g_callbackIrql = KeGetCurrentIrql();
    g_callbacks += 1;
}

class UsbIdleTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        g_callbacks = 0;
        m_pdo = io::CreatePdo();
        m_info.IdleCallback = Callback;
        m_info.IdleContext = this;
    }
    // Frees the IRPs before the PDO goes away. Each request must have completed by now, since the
    // hub still holds the pointer of a pending one.
    void TearDown() override {
        for (auto& s : m_irps) {
            IoFreeIrp(s.first);
        }
        io::DeletePdo(m_pdo);
        KernelTest::TearDown();
    }
    // Sends one idle request; cancelled first when asked.
    Sent* Submit(bool cancelFirst = false) {
        PIRP irp = IoAllocateIrp(1, FALSE);
        auto* sent = new Sent;
        KeInitializeEvent(&sent->done, NotificationEvent, FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode =
            IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION;
        // The hub copies this structure when it accepts the request, so all requests can share
        // m_info.
        next->Parameters.DeviceIoControl.Type3InputBuffer = &m_info;
        next->Parameters.DeviceIoControl.InputBufferLength = sizeof(m_info);
        IoSetCompletionRoutine(irp, OnDone, sent, TRUE, TRUE, TRUE);
        // No cancel routine is set yet, so this only marks the IRP as cancelled. The hub sees the
        // mark after installing its routine and cancels again, which completes the request inside
        // IoCallDriver without arming the timer.
        if (cancelFirst) {
            IoCancelIrp(irp);
        }
        IoCallDriver(m_pdo, irp);
        m_irps.push_back({irp, std::unique_ptr<Sent>(sent)});
        return sent;
    }
    PDEVICE_OBJECT m_pdo = nullptr;
    USB_IDLE_CALLBACK_INFO m_info = {};
    std::vector<std::pair<PIRP, std::unique_ptr<Sent>>> m_irps;
};

TEST_F(UsbIdleTest, OneRequestPendsItsCallbackRunsAtPassiveAfterTheDelayAndD0EndsIt) {
    usb::SetIdleCallbackDelayMs(m_pdo, 50);
    Sent* first = Submit();
    EXPECT_EQ(first->status, STATUS_PENDING);
    EXPECT_EQ(Submit()->status, STATUS_DEVICE_BUSY);
    // The 50 ms delay becomes a relative due time of -500000 units of 100 ns. At 49 ms the timer
    // is still armed, and the next millisecond reaches it.
    sim::wdk::AdvanceTimeMs(49);
    EXPECT_EQ(usb::Idle(m_pdo).callbacks, 0);
    sim::wdk::AdvanceTimeMs(1);
    // The hub raises the callback count after the callback returns, under the same lock that
    // clears inCallback. Past this wait the recorded IRQL is set, and the D0 request below ends
    // the idle request at once instead of being deferred.
    ASSERT_TRUE(usb::WaitForIdleCallbacks(m_pdo, 1));
    EXPECT_EQ(g_callbackIrql, PASSIVE_LEVEL);
    EXPECT_EQ(first->status, STATUS_PENDING);
    EXPECT_EQ(io::SendSetPower(m_pdo, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(first->status, STATUS_SUCCESS);
    EXPECT_EQ(usb::Idle(m_pdo).woken, 1);
}

TEST_F(UsbIdleTest, CancelRemovalAndRefusalEndTheRequest) {
    struct Case {
        const char* name;
        bool cancelFirst;
        // Zero is also IRP_MN_START_DEVICE, so this table cannot express a start request.
        UCHAR pnp;  // 0: cancel the pending request instead
        NTSTATUS refusal;
        NTSTATUS expected;
    };
    const Case cases[] = {
        {"cancelled before", true, 0, STATUS_SUCCESS, STATUS_CANCELLED},
        {"cancelled while pending", false, 0, STATUS_SUCCESS, STATUS_CANCELLED},
        {"surprise removal", false, IRP_MN_SURPRISE_REMOVAL, STATUS_SUCCESS, STATUS_CANCELLED},
        {"removal", false, IRP_MN_REMOVE_DEVICE, STATUS_SUCCESS, STATUS_CANCELLED},
        {"refused", false, 0, STATUS_NOT_SUPPORTED, STATUS_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusal stays on the port until overwritten, so every case sets it; STATUS_SUCCESS
        // turns it off.
        usb::RefuseIdleNotifications(m_pdo, c.refusal);
        Sent* sent = Submit(c.cancelFirst);
        // Requests that were refused or cancelled beforehand have already completed inside Submit
        // and need no further step.
        if (sent->status == STATUS_PENDING) {
            if (c.pnp != 0) {
                io::SendPnp(m_pdo, c.pnp);
            } else {
                IoCancelIrp(m_irps.back().first);
            }
        }
        EXPECT_EQ(sent->status, c.expected);
        EXPECT_FALSE(usb::Idle(m_pdo).pending);
    }
    // Ending a pending request also cancels its timer; moving the clock on would expose one left
    // armed.
    sim::wdk::AdvanceTimeMs(100);
    EXPECT_EQ(g_callbacks, 0);
}

// The context points to a local of the test, so the request must finish before that test returns.
VOID RecordPowerDone(PDEVICE_OBJECT, UCHAR, POWER_STATE state, PVOID context,
                     PIO_STATUS_BLOCK status) {
    *static_cast<NTSTATUS*>(context) = status->Status;
}

TEST_F(UsbIdleTest, PowerRequestsTravelDownThePdoStackAndComplete) {
    NTSTATUS done = STATUS_PENDING;
    POWER_STATE d2;
    d2.DeviceState = PowerDeviceD2;
    EXPECT_EQ(PoRequestPowerIrp(m_pdo, IRP_MN_SET_POWER, d2, RecordPowerDone, &done, NULL),
              STATUS_PENDING);
    // The request only returned STATUS_PENDING, so its result is read after the queue has been
    // drained.
    sim::wdk::power::DrainPowerRequests();
    EXPECT_EQ(done, STATUS_SUCCESS);
    ASSERT_EQ(sim::wdk::power::PowerRequests().size(), 1u);
    EXPECT_EQ(sim::wdk::power::PowerRequests()[0].state, PowerDeviceD2);
    EXPECT_EQ(io::LiveIrps(), 0u);
}

TEST_F(UsbIdleTest, TimerResolutionIsCountedAndPoolWithAnArmedTimerCannotBeFreed) {
    ExSetTimerResolution(10000, TRUE);
    EXPECT_EQ(sim::wdk::power::OutstandingTimerResolutionRequests(), 1);
    ExSetTimerResolution(0, FALSE);
    // The first withdrawal matches the one request; this second has none left, so the outstanding
    // count stays at 0 and the unmatched count becomes 1.
    ExSetTimerResolution(0, FALSE);
    EXPECT_EQ(sim::wdk::power::OutstandingTimerResolutionRequests(), 0);
    EXPECT_EQ(sim::wdk::power::UnmatchedWithdrawals(), 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the layer's threads run
    EXPECT_BUGCHECK(TIMER_OR_DPC_INVALID, {
        auto* timer =
            static_cast<PKTIMER>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KTIMER), 'mitT'));
        KeInitializeTimer(timer);
        LARGE_INTEGER due;
        due.QuadPart = -10000;
        KeSetTimer(timer, due, NULL);
        EXPECT_EQ(sim::wdk::ArmedTimersWithin(timer, sizeof(KTIMER)), 1u);
        ExFreePoolWithTag(timer, 'mitT');
    });
}

// Sets the resolution before completing the IRP, while the thread is still handling it.
NTSTATUS PowerDispatchThatSetsTheResolution(PDEVICE_OBJECT, PIRP irp) {
    ExSetTimerResolution(10000, TRUE);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS EntryWithThatPowerDispatch(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_POWER] = PowerDispatchThatSetsTheResolution;
    return STATUS_SUCCESS;
}

// Attaching the driver's device above m_pdo puts its power dispatch in the path of the D3 request,
// and the dispatch then makes the forbidden call.
TEST_F(UsbIdleTest, TimerResolutionOnAThreadHandlingAPowerIrpIsABugCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_BUGCHECK(DRIVER_POWER_STATE_FAILURE, {
        PDRIVER_OBJECT driver = io::LoadDriver(EntryWithThatPowerDispatch, u"PowerT", nullptr);
        PDEVICE_OBJECT fdo = nullptr;
        IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
        IoAttachDeviceToDeviceStack(fdo, m_pdo);
        io::SendSetPower(m_pdo, PowerDeviceD3);
    });
}

}  // namespace
