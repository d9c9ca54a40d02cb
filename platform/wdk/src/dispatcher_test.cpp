// dispatcher_test.cpp - events, mutexes, waits on the virtual clock, timers, DPCs, system threads.
#include <wdm.h>

#include <sim/wdk/clock.h>
#include <sim/wdk/kernel_test.h>

#include <atomic>
#include <thread>

namespace {

using sim::wdk::KernelTest;

// Drives events, mutexes, timers, DPCs, system threads and work items through the WDK calls a
// driver would make. Outside the one test that switches to the real clock, timeouts and timers end
// only when a test calls AdvanceTimeMs, so exact counts and deadlines can be asserted. Blocking
// waits run on helper or system threads while the test thread signals objects or moves time.
// Objects live on the test's stack, so each test joins, cancels or waits for whatever still uses
// them before it returns.
class DispatcherTest : public KernelTest {};
class DispatcherDeathTest : public KernelTest {};

// A negative due time is relative, in units of 100 ns: RelativeMs(50) gives -500000. Positive
// values are absolute system times.
LARGE_INTEGER RelativeMs(LONGLONG ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms * 10000;
    return t;
}

TEST_F(DispatcherTest, SynchronizationEventsWakeOneWaiterNotificationEventsStaySet) {
    KEVENT sync, notify;
    KeInitializeEvent(&sync, SynchronizationEvent, TRUE);
    KeInitializeEvent(&notify, NotificationEvent, TRUE);
    LARGE_INTEGER zero = {};
    // A zero timeout polls without blocking. The first poll consumes the synchronization event's
    // signal, so the second times out.
    EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    EXPECT_EQ(KeWaitForSingleObject(&notify, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&notify, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    // Returns the previous state, 1 because the two polls left the event set. Resetting it makes
    // the next wait depend on the setter thread.
    EXPECT_EQ(KeResetEvent(&notify), 1);

    std::thread setter([&] { KeSetEvent(&notify, IO_NO_INCREMENT, FALSE); });
    EXPECT_EQ(KeWaitForSingleObject(&notify, Executive, KernelMode, FALSE, nullptr),
              STATUS_SUCCESS);
    setter.join();
    // Only notify is still set, so the wait ends with index 1. With no timeout, it would hang if
    // the earlier wait had cleared notify.
    PVOID both[] = {&sync, &notify};
    EXPECT_EQ(
        KeWaitForMultipleObjects(2, both, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr),
        STATUS_WAIT_1);
}

TEST_F(DispatcherTest, MutexIsRecursiveForItsOwnerAndExcludesOthers) {
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    // Must run on another thread, because the owner would just acquire the mutex again. A
    // successful try releases it there, since only the owning thread may do so; the join orders
    // the write of status before its return.
    auto tryFromOtherThread = [&] {
        NTSTATUS status = STATUS_PENDING;
        std::thread([&] {
            LARGE_INTEGER zero = {};
            status = KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &zero);
            if (status == STATUS_SUCCESS) {
                KeReleaseMutex(&mutex, FALSE);
            }
        }).join();
        return status;
    };
    // Two acquisitions need two releases: the hold count goes 2, 1, 0, and only at 0 does the
    // other thread get in.
    EXPECT_EQ(tryFromOtherThread(), STATUS_TIMEOUT);
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(tryFromOtherThread(), STATUS_TIMEOUT);  // still held once
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(tryFromOtherThread(), STATUS_SUCCESS);
}

TEST_F(DispatcherTest, TimeOutsEndOnlyWhenVirtualTimePassesThem) {
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    LARGE_INTEGER timeout;  // absolute, so the waiter's start time does not matter
    KeQuerySystemTime(&timeout);
    timeout.QuadPart += 500 * 10000;
    std::thread waiter(
        [&] { result = KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout); });
    // Real sleep, which does not move virtual time; it gives the waiter a chance to block first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sim::wdk::AdvanceTimeMs(499);
    // Gives a waiter that was wrongly woken at 499 ms time to store its result before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), STATUS_PENDING);
    // 499 + 1 reaches the 500 ms deadline exactly, which is enough to end the wait.
    sim::wdk::AdvanceTimeMs(1);
    waiter.join();
    EXPECT_EQ(result.load(), STATUS_TIMEOUT);
    // Interrupt time counts just the two advances, so the real sleeps add nothing.
    EXPECT_EQ(KeQueryInterruptTime(), 500u * 10000u);
}

// Context handed to the DPC. The atomics let the test read the results whichever thread runs the
// routine.
struct TimerCounter {
    KDPC dpc;
    KTIMER timer;
    std::atomic<int> runs{0};
    std::atomic<KIRQL> irql{PASSIVE_LEVEL};
};

TEST_F(DispatcherTest, PeriodicTimerRunsItsDpcOncePerPeriodAtDispatchLevel) {
    TimerCounter c;
    KeInitializeDpc(
        &c.dpc,
        [](PKDPC, PVOID context, PVOID, PVOID) {
            auto* counter = static_cast<TimerCounter*>(context);
            counter->irql = KeGetCurrentIrql();
            counter->runs += 1;
        },
        &c);
    KeInitializeTimerEx(&c.timer, SynchronizationTimer);
    // FALSE means the timer was not already queued. It is first due at 50 ms, then every 50 ms.
    EXPECT_FALSE(KeSetTimerEx(&c.timer, RelativeMs(50), 50, &c.dpc));
    sim::wdk::AdvanceTimeMs(49);
    EXPECT_EQ(c.runs.load(), 0);
    // Brings the total to 1000 ms, with expiries at 50, 100, ... 1000, which makes 20. One large
    // advance must run each of them, and the DPCs must be done when it returns, as the count is
    // read at once.
    sim::wdk::AdvanceTimeMs(1000 - 49);
    EXPECT_EQ(c.runs.load(), 20);
    EXPECT_EQ(c.irql.load(), DISPATCH_LEVEL);
    // A periodic timer stays queued after expiring, hence TRUE. Cancelling also keeps it from
    // firing into c once the test has ended.
    EXPECT_TRUE(KeCancelTimer(&c.timer));
    sim::wdk::AdvanceTimeMs(1000);
    EXPECT_EQ(c.runs.load(), 20);
}

TEST_F(DispatcherTest, SystemThreadsRunAndCanBeJoinedThroughTheirObject) {
    // Static because the thread routine is passed as a plain function pointer, so its lambda
    // cannot capture locals.
    static std::atomic<KPRIORITY> seen{0};
    static LARGE_INTEGER wakeAt;  // absolute, so the thread's start time does not matter
    KeQuerySystemTime(&wakeAt);
    wakeAt.QuadPart += 10 * 10000;
    HANDLE handle;
    ASSERT_EQ(PsCreateSystemThread(
                  &handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                  [](PVOID) {
                      KeSetPriorityThread(KeGetCurrentThread(), 24);
                      seen = KeQueryPriorityThread(KeGetCurrentThread());
                      // Keeps the thread alive until virtual time reaches wakeAt, so the
                      // zero-timeout poll below finds it unfinished.
                      KeDelayExecutionThread(KernelMode, FALSE, &wakeAt);
                      PsTerminateSystemThread(STATUS_SUCCESS);
                  },
                  nullptr),
              STATUS_SUCCESS);
    PVOID thread;
    // Waits take an object pointer, not a handle. This reference keeps the thread object valid
    // after the handle is closed.
    ASSERT_EQ(
        ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, nullptr),
        STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    LARGE_INTEGER zero = {};
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    // Reaches wakeAt. A thread that gets to its delay only after this finds the time already past
    // and does not block.
    sim::wdk::AdvanceTimeMs(10);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(seen.load(), 24);
    ObDereferenceObject(thread);
    EXPECT_EQ(sim::wdk::LiveSystemThreads(), 0u);
    EXPECT_EQ(sim::wdk::OpenHandleCount(), 0u);
}

TEST_F(DispatcherTest, WithTheRealClockTimersExpireOnTheirOwn) {
    sim::wdk::UseRealClock();
    KTIMER timer;
    KeInitializeTimerEx(&timer, NotificationTimer);
    KeSetTimer(&timer, RelativeMs(20), nullptr);
    // Bounds the wait if the timer never fires; a working timer ends it after about 20 ms.
    LARGE_INTEGER generous = RelativeMs(5000);
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, &generous),
              STATUS_SUCCESS);
    EXPECT_GE(KeQueryInterruptTime(), 20u * 10000u);
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    LARGE_INTEGER shortWait = RelativeMs(10);
    EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &shortWait),
              STATUS_TIMEOUT);
    sim::wdk::UseVirtualClock();
}

TEST_F(DispatcherTest, WorkItemsRunAtPassiveLevelOnTheWorkerThread) {
    PDEVICE_OBJECT device = nullptr;
    DRIVER_OBJECT driver = {};
    ASSERT_EQ(IoCreateDevice(&driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
              STATUS_SUCCESS);
    // The initial values differ from the expected ones, so the checks pass only if the work
    // routine wrote both fields.
    struct Context {
        KEVENT done;
        KIRQL irql = HIGH_LEVEL;
        PDEVICE_OBJECT device = nullptr;
    } context;
    KeInitializeEvent(&context.done, NotificationEvent, FALSE);
    PIO_WORKITEM item = IoAllocateWorkItem(device);
    ASSERT_NE(item, nullptr);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);  // queued from a DPC-level path
    IoQueueWorkItem(
        item,
        [](PDEVICE_OBJECT d, PVOID p) {
            auto* c = static_cast<Context*>(p);
            c->irql = KeGetCurrentIrql();
            c->device = d;
            // Set last: once it is signaled, the test may read the fields and leave the scope that
            // holds the context.
            KeSetEvent(&c->done, IO_NO_INCREMENT, FALSE);
        },
        DelayedWorkQueue, &context);
    // Must come before the wait, since a blocking wait at DISPATCH_LEVEL is a bug check.
    KeLowerIrql(old);
    KeWaitForSingleObject(&context.done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(context.irql, PASSIVE_LEVEL);
    EXPECT_EQ(context.device, device);
    IoFreeWorkItem(item);
    IoDeleteDevice(device);
}

TEST_F(DispatcherDeathTest, WaitingAtDispatchLevelIsABugCheck) {
    // This style re-executes the test binary for the child process instead of continuing from a
    // fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The event starts signaled, so the wait would not have to block; the raised IRQL alone causes
    // the bug check.
    EXPECT_BUGCHECK(IRQL_NOT_LESS_OR_EQUAL, {
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, TRUE);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    });
    // The mutex was never acquired, so the releasing thread is not its owner.
    EXPECT_BUGCHECK(THREAD_NOT_MUTEX_OWNER, {
        KMUTEX mutex;
        KeInitializeMutex(&mutex, 0);
        KeReleaseMutex(&mutex, FALSE);
    });
}

}  // namespace
