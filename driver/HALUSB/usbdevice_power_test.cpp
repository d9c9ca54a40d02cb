// usbdevice_power_test.cpp - CUSBDevice's power changes, selective suspend and timer resolution
// on the simulated kernel: the idle cycle on the virtual clock, the idle rules, and the races that
// the layer's hooks force (they run under ASan and TSan).
#include <gtest/gtest.h>

#include <sim/wdk/clock.h>
#include <sim/wdk/faults.h>
#include <sim/wdk/hooks.h>
#include <sim/wdk/kernel_counts.h>
#include <sim/wdk/power.h>
#include <sim/wdk/usb_idle.h>

#include <atomic>
#include <thread>

#include "usbdevice_test_support.h"

namespace {

using namespace usb_test;
namespace power = sim::wdk::power;
namespace usb = sim::wdk::usb;

// Waits (bounded by real time as a safety net, not as a timing assumption) for a condition that
// another thread brings about.
template <class F>
bool Eventually(F condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return condition();
}

// A HAL with a worker thread that runs in D0 and ends in D1 to D3, as the class HALs' interrupt
// threads do; it notices two power calls that overlap.
struct ThreadHalState {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
};
ThreadHalState g_Thread;

class CThreadHal : public CFakeHal {
  public:
    explicit CThreadHal(PUNKNOWN outer) : CFakeHal(outer) {
        KeInitializeEvent(&m_Stop, NotificationEvent, FALSE);
    }
    ~CThreadHal() override { StopThread(); }
    void PowerChangeState(POWER_STATE state) override {
        if (g_Thread.inside.fetch_add(1) != 0) {
            g_Thread.overlapped = true;
        }
        CFakeHal::PowerChangeState(state);
        if (state.DeviceState == PowerDeviceD0) {
            StartThread();
        } else {
            StopThread();
        }
        g_Thread.inside.fetch_sub(1);
    }

  private:
    static VOID ThreadMain(PVOID context) {
        auto* hal = static_cast<CThreadHal*>(context);
        KeWaitForSingleObject(&hal->m_Stop, Executive, KernelMode, FALSE, NULL);
        PsTerminateSystemThread(STATUS_SUCCESS);
    }
    void StartThread() {
        if (m_pThread != NULL) {
            return;
        }
        KeClearEvent(&m_Stop);
        HANDLE handle = NULL;
        if (NT_SUCCESS(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, NULL, NULL, NULL,
                                            ThreadMain, this))) {
            ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                      &m_pThread, NULL);
            ZwClose(handle);
        }
    }
    void StopThread() {
        if (m_pThread == NULL) {
            return;
        }
        KeSetEvent(&m_Stop, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(m_pThread, Executive, KernelMode, FALSE, NULL);
        ObDereferenceObject(m_pThread);
        m_pThread = NULL;
    }
    KEVENT m_Stop;
    PVOID m_pThread = NULL;
};

NTSTATUS CreateThreadHal(CUSBDevice*, PUNKNOWN outer, PUNKNOWN* hal, PUCHAR controlInterface) {
    auto* object = NewPoolObject<CThreadHal>(NonPagedPoolNx, kFakeHalTag, outer);
    if (object == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *hal = reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(object));
    (*hal)->AddRef();
    *controlInterface = 0;
    return STATUS_SUCCESS;
}

class UsbDevicePowerTest : public UsbDeviceTest {
  protected:
    void SetUp() override {
        UsbDeviceTest::SetUp();
        g_Thread.inside = 0;
        g_Thread.overlapped = false;
        g_HalFactory.CreateHal = CreateThreadHal;
    }
    void TearDown() override {
        for (const char* hooked : {"KeCancelTimer", "KeReleaseSpinLock", "PoRequestPowerIrp"}) {
            sim::wdk::ClearCallHook(hooked);
        }
        sim::wdk::DrainWorkItems();
        power::DrainPowerRequests();
        if (m_registered && m_pdo != nullptr) {
            // Port Class gives its reference back at removal; the test's own is the last.
            sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
            ReleaseDevice();
            sim::wdk::io::DeletePdo(m_pdo);
            m_pdo = nullptr;
        }
        ReleaseDevice();
        EXPECT_EQ(power::OutstandingTimerResolutionRequests(), 0);
        EXPECT_EQ(power::UnmatchedWithdrawals(), 0);
        EXPECT_FALSE(g_Thread.overlapped) << "two HAL power calls overlapped";
        UsbDeviceTest::TearDown();
    }
    // Plugs the small device with "SelectiveSuspendEnabled" (absent when value < 0), starts the
    // USB device object and lets Port Class deliver power changes to it.
    void StartDevice(int value) {
        Plug(SmallDevice());
        if (value >= 0) {
            sim::wdk::registry::SetValue(kDeviceParameters, u"SelectiveSuspendEnabled", REG_DWORD,
                                         {UCHAR(value), 0, 0, 0});
        }
        usb::SetIdleCallbackDelayMs(m_pdo, 100);
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        ASSERT_EQ(PcRegisterAdapterPowerManagement(reinterpret_cast<PUNKNOWN>(m_adapter), m_fdo),
                  STATUS_SUCCESS);
        m_registered = true;
        sim::wdk::DrainWorkItems();
    }
    DEVICE_POWER_STATE HalState() const {
        return g_FakeHal.powerStates.empty() ? PowerDeviceD0 : g_FakeHal.powerStates.back();
    }
    size_t ArmedDeviceTimers() const {
        return sim::wdk::ArmedTimersWithin(m_device, sizeof(CUSBDevice));
    }
    // The 5 s tick: the idle work item ran and (when idle) the request reached the hub.
    void Tick() {
        sim::wdk::AdvanceTimeMs(5000);
        sim::wdk::DrainWorkItems();
    }
    // The hub's callback: D2 requested and delivered by Port Class, the resolution withdrawn.
    void Suspend() {
        int callbacks = usb::Idle(m_pdo).callbacks;
        sim::wdk::AdvanceTimeMs(100);
        ASSERT_TRUE(usb::WaitForIdleCallbacks(m_pdo, callbacks + 1));
        power::DrainPowerRequests();
        sim::wdk::DrainWorkItems();
    }

    static constexpr const char16_t* kDeviceParameters =
        u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1234&PID_5678\\"
        u"5&2C0FFEE&0&1\\Device Parameters";
    bool m_registered = false;
};

TEST_F(UsbDevicePowerTest, IdleCycleSuspendsToD2AndACreateWakesTheDeviceAgain) {
    StartDevice(1);
    ASSERT_TRUE(m_device->IsSelectiveSuspendEnabled());
    EXPECT_EQ(ArmedDeviceTimers(), 1u);
    size_t pool = 0, irps = 0, threads = 0;
    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE(cycle);
        Tick();
        ASSERT_TRUE(usb::Idle(m_pdo).pending);
        EXPECT_EQ(ArmedDeviceTimers(), 0u) << "the timer rests while the request is out";

        Suspend();
        EXPECT_EQ(HalState(), PowerDeviceD2);
        EXPECT_EQ(sim::wdk::LiveSystemThreads(), 0u) << "the HAL thread ends in D2";
        EXPECT_EQ(power::OutstandingTimerResolutionRequests(), 0);

        // A create: the adapter's dispatch brings the device out of idle first.
        EXPECT_EQ(m_adapter->ExitIdle(nullptr), STATUS_SUCCESS);
        power::DrainPowerRequests();
        sim::wdk::DrainWorkItems();
        EXPECT_EQ(HalState(), PowerDeviceD0);
        EXPECT_EQ(sim::wdk::LiveSystemThreads(), 1u);
        EXPECT_EQ(power::OutstandingTimerResolutionRequests(), 1);
        EXPECT_FALSE(usb::Idle(m_pdo).pending);
        EXPECT_EQ(ArmedDeviceTimers(), 1u) << "the completion re-arms the timer";
        if (cycle == 0) {
            pool = sim::wdk::pool::LiveCount();
            irps = sim::wdk::io::LiveIrps();
            threads = sim::wdk::LiveThreadObjects();
        }
    }
    EXPECT_EQ(sim::wdk::pool::LiveCount(), pool);
    EXPECT_EQ(sim::wdk::io::LiveIrps(), irps);
    EXPECT_TRUE(sim::wdk::WaitForLiveThreadObjects(threads)) << sim::wdk::LiveThreadObjects();
    usb::IdleRecord idle = usb::Idle(m_pdo);
    EXPECT_EQ(idle.submitted, 100);
    EXPECT_EQ(idle.cancelled, 100);
    EXPECT_EQ(idle.busy, 0);
    // Every D2 came from the callback and every D0 from the cancelled request's completion.
    EXPECT_EQ(power::PowerRequests().size(), 200u);
}

TEST_F(UsbDevicePowerTest, AD0FromPortClassWhileIdleCompletesTheRequestWithoutAnotherD0) {
    StartDevice(1);
    Tick();
    Suspend();
    ASSERT_EQ(HalState(), PowerDeviceD2);
    EXPECT_EQ(sim::wdk::io::SendSetPower(m_pdo, PowerDeviceD0), STATUS_SUCCESS);
    power::DrainPowerRequests();
    sim::wdk::DrainWorkItems();
    EXPECT_EQ(HalState(), PowerDeviceD0);
    EXPECT_EQ(usb::Idle(m_pdo).woken, 1);
    ASSERT_EQ(power::PowerRequests().size(), 1u);
    EXPECT_EQ(power::PowerRequests()[0].state, PowerDeviceD2);
    EXPECT_EQ(ArmedDeviceTimers(), 1u);
    EXPECT_EQ(power::OutstandingTimerResolutionRequests(), 1);
}

TEST_F(UsbDevicePowerTest, WithoutTheSettingNoTimerRunsAndNoRequestIsSent) {
    StartDevice(-1);
    EXPECT_FALSE(m_device->IsSelectiveSuspendEnabled());
    EXPECT_EQ(ArmedDeviceTimers(), 0u);
    Tick();
    Tick();
    EXPECT_EQ(usb::Idle(m_pdo).submitted, 0);
}

TEST_F(UsbDevicePowerTest, WithTheSettingAtZeroNoTimerRunsAndNoRequestIsSent) {
    StartDevice(0);
    EXPECT_FALSE(m_device->IsSelectiveSuspendEnabled());
    EXPECT_EQ(ArmedDeviceTimers(), 0u);
    Tick();
    EXPECT_EQ(usb::Idle(m_pdo).submitted, 0);
}

TEST_F(UsbDevicePowerTest, ARefusedRequestLeavesTheDeviceInD0AndIsTriedEveryFiveSeconds) {
    StartDevice(1);
    usb::RefuseIdleNotifications(m_pdo, STATUS_NOT_SUPPORTED);
    for (int i = 1; i <= 3; ++i) {
        Tick();
        EXPECT_EQ(usb::Idle(m_pdo).refused, i);
    }
    power::DrainPowerRequests();
    EXPECT_TRUE(power::PowerRequests().empty());
    EXPECT_EQ(HalState(), PowerDeviceD0);
    EXPECT_EQ(ArmedDeviceTimers(), 1u);
}

TEST_F(UsbDevicePowerTest, NoRequestWhileAStreamIsActiveOrASecondPowerChangeToTheSameState) {
    StartDevice(1);
    m_device->IncrementActiveStreams();
    Tick();
    EXPECT_EQ(usb::Idle(m_pdo).submitted, 0);
    m_device->DecrementActiveStreams();

    size_t halCalls = g_FakeHal.powerStates.size();
    size_t resolutionCalls = power::TimerResolutionCalls().size();
    POWER_STATE d0;
    d0.DeviceState = PowerDeviceD0;
    m_device->PowerChangeState(d0);
    sim::wdk::DrainWorkItems();
    EXPECT_EQ(g_FakeHal.powerStates.size(), halCalls);
    EXPECT_EQ(power::TimerResolutionCalls().size(), resolutionCalls);
}

TEST_F(UsbDevicePowerTest, NoRequestWhileAUrbIsInFlight) {
    StartDevice(1);
    sim::wdk::usb::SetControlHandler(m_pdo, [](const sim::wdk::usb::ControlRequest&) {
        sim::wdk::usb::ControlReply reply;
        reply.kind = sim::wdk::usb::ControlReply::Kind::Pend;
        return reply;
    });
    // The request goes out 400 ms before the tick; its 500 ms time-out ends it after the tick.
    sim::wdk::AdvanceTimeMs(4600);
    std::atomic<bool> done{false};
    std::thread request([&] {
        UCHAR buffer[4];
        ULONG length = sizeof(buffer);
        EXPECT_EQ(m_device->VendorRequestIn(buffer, &length, 0x01, 0), STATUS_CANCELLED);
        done = true;
    });
    ASSERT_TRUE(sim::wdk::usb::WaitForPendingRequests(m_pdo, 1, 5000));
    sim::wdk::AdvanceTimeMs(400);
    sim::wdk::DrainWorkItems();
    EXPECT_EQ(usb::Idle(m_pdo).submitted, 0);
    // The sender's time-out counts from its own wait, which may start a little later.
    while (!done) {
        sim::wdk::AdvanceTimeMs(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    request.join();
    EXPECT_EQ(m_device->GetIoCount(), 1);
    Tick();
    EXPECT_EQ(usb::Idle(m_pdo).submitted, 1);
}

TEST_F(UsbDevicePowerTest, ExitIdleRightAfterThePublicationTakesTheRequestBackOnce) {
    StartDevice(1);
    const std::thread::id test = std::this_thread::get_id();
    static thread_local bool t_exiter = false;
    std::thread exiter;
    std::atomic<int> releases{0};
    sim::wdk::SetCallHook("KeReleaseSpinLock", [&] {
        // On the idle work item: the first release ends the busy check, the second publishes.
        if (std::this_thread::get_id() == test || t_exiter || KeGetCurrentIrql() != PASSIVE_LEVEL ||
            releases.fetch_add(1) != 1) {
            return;
        }
        exiter = std::thread([&] {
            t_exiter = true;
            m_adapter->ExitIdle(nullptr);
        });
        EXPECT_TRUE(Eventually([&] { return m_device->GetIdleIrpReferences() == 1; }));
    });
    Tick();
    ASSERT_TRUE(exiter.joinable());
    exiter.join();
    sim::wdk::ClearCallHook("KeReleaseSpinLock");
    // The re-check found the device busy and dropped the request without sending it.
    EXPECT_EQ(usb::Idle(m_pdo).submitted, 0);
    EXPECT_EQ(m_device->GetIdleIrpReferences(), 0);
    EXPECT_EQ(m_device->GetIoCount(), 1);
    Tick();
    EXPECT_EQ(usb::Idle(m_pdo).submitted, 1) << "the next tick submits again";
}

TEST_F(UsbDevicePowerTest, TheTimerResolutionFollowsTheLastStateOffThePowerPath) {
    StartDevice(0);
    // Port Class delivers each change inside IRP_MN_SET_POWER; the layer bug-checks any
    // ExSetTimerResolution there, so every call below came from the work item.
    for (DEVICE_POWER_STATE state : {PowerDeviceD3, PowerDeviceD0, PowerDeviceD1, PowerDeviceD0,
                                     PowerDeviceD2, PowerDeviceD3}) {
        EXPECT_EQ(sim::wdk::io::SendSetPower(m_pdo, state), STATUS_SUCCESS);
    }
    sim::wdk::DrainWorkItems();
    EXPECT_EQ(power::OutstandingTimerResolutionRequests(), 0);
    EXPECT_EQ(sim::wdk::io::SendSetPower(m_pdo, PowerDeviceD0), STATUS_SUCCESS);
    sim::wdk::DrainWorkItems();
    EXPECT_EQ(power::OutstandingTimerResolutionRequests(), 1);
}

TEST_F(UsbDevicePowerTest, ALostD0RequestDoesNotHoldUpExitIdle) {
    StartDevice(1);
    Tick();
    Suspend();
    sim::wdk::FailCall("PoRequestPowerIrp", STATUS_INSUFFICIENT_RESOURCES);
    // Without the signal ExitIdle would wait 500 ms on a clock that does not move here.
    EXPECT_EQ(m_adapter->ExitIdle(nullptr), STATUS_SUCCESS);
    EXPECT_EQ(HalState(), PowerDeviceD2);
    EXPECT_EQ(sim::wdk::io::SendSetPower(m_pdo, PowerDeviceD0), STATUS_SUCCESS);
}

TEST_F(UsbDevicePowerTest, ExitIdleBetweenPublishAndSendCancelsTheRequestOnArrival) {
    StartDevice(1);
    std::thread exiter;
    std::atomic<bool> fired{false};
    sim::wdk::SetCallHook("KeCancelTimer", [&] {
        // The first cancel after the tick is the submitter's, with the IRP published.
        if (fired.exchange(true)) {
            return;
        }
        exiter = std::thread([&] { m_adapter->ExitIdle(nullptr); });
        EXPECT_TRUE(Eventually([&] { return m_device->GetIdleIrpReferences() == 1; }));
    });
    Tick();
    ASSERT_TRUE(exiter.joinable());
    exiter.join();
    sim::wdk::ClearCallHook("KeCancelTimer");
    usb::IdleRecord idle = usb::Idle(m_pdo);
    EXPECT_EQ(idle.cancelled, 1);
    EXPECT_FALSE(idle.pending);
    EXPECT_EQ(idle.callbacks, 0);
    EXPECT_EQ(m_device->GetIoCount(), 1);
    EXPECT_EQ(ArmedDeviceTimers(), 1u);
}

TEST_F(UsbDevicePowerTest, DestructionWhileTheDpcRunsAndItsWorkItemIsQueued) {
    Plug(SmallDevice());
    sim::wdk::registry::SetValue(kDeviceParameters, u"SelectiveSuspendEnabled", REG_DWORD,
                                 {1, 0, 0, 0});
    usb::SetIdleCallbackDelayMs(m_pdo, 60000);  // the hub does not call back in these cases
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    std::thread destroyer;
    std::atomic<bool> fired{false};
    CUSBDevice* device = m_device;
    PADAPTERCOMMON adapter = m_adapter;
    m_adapter = nullptr;
    m_device = nullptr;
    sim::wdk::SetCallHook("KeReleaseSpinLock", [&] {
        // In the DPC, right after it queued the idle work item.
        if (KeGetCurrentIrql() != DISPATCH_LEVEL || fired.exchange(true)) {
            return;
        }
        destroyer = std::thread([adapter] { adapter->Release(); });
        EXPECT_TRUE(Eventually([&] { return device->IsRemoving() != FALSE; }));
    });
    sim::wdk::AdvanceTimeMs(5000);
    ASSERT_TRUE(destroyer.joinable());
    destroyer.join();
    sim::wdk::ClearCallHook("KeReleaseSpinLock");
    EXPECT_TRUE(fired);
    sim::wdk::DrainWorkItems();
    // The work item may have submitted before the mark: then teardown cancelled the request.
    usb::IdleRecord idle = usb::Idle(m_pdo);
    EXPECT_FALSE(idle.pending);
    EXPECT_EQ(idle.submitted, idle.cancelled);
}

TEST_F(UsbDevicePowerTest, DestructionDuringTheIdleCompletion) {
    Plug(SmallDevice());
    sim::wdk::registry::SetValue(kDeviceParameters, u"SelectiveSuspendEnabled", REG_DWORD,
                                 {1, 0, 0, 0});
    usb::SetIdleCallbackDelayMs(m_pdo, 60000);  // the hub does not call back in these cases
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    Tick();
    ASSERT_TRUE(usb::Idle(m_pdo).pending);
    POWER_STATE d2;
    d2.DeviceState = PowerDeviceD2;
    m_device->PowerChangeState(d2);  // as Port Class delivers the callback's request
    sim::wdk::DrainWorkItems();

    std::thread destroyer;
    std::atomic<bool> fired{false};
    CUSBDevice* device = m_device;
    PADAPTERCOMMON adapter = m_adapter;
    m_adapter = nullptr;
    m_device = nullptr;
    // The completion of the cancelled request asks for D0 first: destroy the device there.
    sim::wdk::SetCallHook("PoRequestPowerIrp", [&] {
        if (fired.exchange(true)) {
            return;
        }
        destroyer = std::thread([adapter] { adapter->Release(); });
        EXPECT_TRUE(Eventually([&] { return device->IsRemoving() != FALSE; }));
    });
    EXPECT_EQ(sim::wdk::io::SendPnp(m_pdo, IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
    ASSERT_TRUE(destroyer.joinable());
    destroyer.join();
    sim::wdk::ClearCallHook("PoRequestPowerIrp");
    EXPECT_TRUE(fired);
    EXPECT_EQ(usb::Idle(m_pdo).cancelled, 1);
    power::DrainPowerRequests();
}

TEST_F(UsbDevicePowerTest, AResetPortDuringD2KeepsTheHalInD2) {
    StartDevice(1);
    Tick();
    Suspend();
    ASSERT_EQ(HalState(), PowerDeviceD2);
    g_FakeHal.powerStates.clear();
    usb::FailPortStatus(m_pdo, STATUS_NO_SUCH_DEVICE, 1);
    auto before = usb::Port(m_pdo);
    std::thread recovery([&] { EXPECT_FALSE(m_device->ResetPort()); });
    ASSERT_TRUE(Eventually([&] { return usb::Port(m_pdo).statusQueries > before.statusQueries; }));
    // The retry waits 100 ms on the layer's clock; the idle request stays out meanwhile.
    while (usb::Port(m_pdo).resets == before.resets) {
        sim::wdk::AdvanceTimeMs(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    recovery.join();
    ASSERT_EQ(g_FakeHal.powerStates.size(), 2u);
    EXPECT_EQ(g_FakeHal.powerStates[0], PowerDeviceD3);
    EXPECT_EQ(g_FakeHal.powerStates[1], PowerDeviceD2);
    EXPECT_EQ(sim::wdk::LiveSystemThreads(), 0u);
    m_adapter->ExitIdle(nullptr);
    power::DrainPowerRequests();
    EXPECT_EQ(HalState(), PowerDeviceD0);
}

TEST_F(UsbDevicePowerTest, TheFirstHardwareIdThatHoldsTheValueGivesIt) {
    Plug(SmallDevice());
    // The first ID (with its revision) holds nothing; the second holds 1.
    sim::wdk::registry::SetValue(kDeviceParameters, u"SelectiveSuspendEnabled", REG_DWORD,
                                 {1, 0, 0, 0});
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ULONG value = 7;
    EXPECT_EQ(m_device->ReadSelectiveSuspendValue(sizeof(value), &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 1u);
    // A value larger than the caller's buffer is refused, and nothing is written.
    sim::wdk::registry::SetValue(kDeviceParameters, u"SelectiveSuspendEnabled", REG_BINARY,
                                 std::vector<uint8_t>(8, 0xAB));
    value = 7;
    EXPECT_EQ(m_device->ReadSelectiveSuspendValue(sizeof(value), &value), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(value, 7u);
}

}  // namespace
