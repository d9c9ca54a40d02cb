// dispatcher.cpp - dispatcher objects, waits, the clock, timers, DPCs and system threads.
//
// Model: one dispatcher lock (as in the NT kernel) guards the state of every event, mutex,
// semaphore, timer and thread object, the timer list and the DPC queue; one condition variable
// wakes every waiter on any change, and each waiter re-checks its own objects. The clock is
// virtual (moved by AdvanceTime) or real (the monotonic clock). DPCs run on one DPC thread at
// DISPATCH_LEVEL; with the real clock a timer thread expires timers at their due times.
#include "internal.h"
#include "process_internal.h"
#include "power_internal.h"

#include <sim/wdk/clock.h>
#include <sim/wdk/kernel_counts.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <map>
#include <functional>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

// The layer's thread object. The header is first so that waits treat it like any dispatcher object.
struct _KTHREAD {
    DISPATCHER_HEADER Header;
    KPRIORITY priority;
    PKSTART_ROUTINE routine;
    PVOID context;
    // Set for threads made by PsCreateSystemThread; PsTerminateSystemThread bug checks on a thread
    // without it.
    bool system;
};

namespace sim::wdk::internal {
namespace {

// Stored in Header.Type, from which Signalled and Satisfy decide how a wait tests and consumes the
// object.
enum ObjectType : UCHAR {
    kEventNotification = 0,
    kEventSynchronization = 1,
    kMutant = 2,
    kSemaphore = 5,
    kThread = 6,
    kTimerNotification = 8,
    kTimerSynchronization = 9,
    kInitialized = 0x5A,  // Header.Reserved1 marks an initialised object
};

// System time of interrupt time 0: 2026-01-01 00:00 UTC in 100 ns units since 1601.
constexpr int64_t kSystemTimeAtStart = 134116992000000000LL;

// A thread inside a kernel wait, with what would let it go.
struct BlockedWait {
    PKTHREAD self;
    ULONG count;
    // The waiter's own array and not a copy, so it may be read only while the record stands in the
    // blocked map.
    PVOID* objects;
    WAIT_TYPE type;
    int64_t deadline;  // -1: none
};

struct Dispatcher {
    std::mutex lock;
    // Waiters, the DPC thread, the timer thread and DrainDpcs all sleep on this, so it needs
    // notify_all: notify_one could wake a thread whose condition is still false and leave the
    // right one asleep.
    std::condition_variable changed;
    bool virtualClock = true;                         // guarded by lock
    int64_t virtualNow = 0;                           // guarded by lock
    std::chrono::steady_clock::time_point realStart;  // guarded by lock
    // The clock's value at realStart, which lets real time carry on from the virtual time reached
    // before the switch.
    int64_t realOffset = 0;                           // guarded by lock
    std::set<PKTIMER> timers;                         // guarded by lock
    std::deque<PKDPC> dpcQueue;                       // guarded by lock
    bool dpcRunning = false;                          // guarded by lock
    // Kept for address comparison while the routine runs, because a running DPC has already left
    // dpcQueue.
    PKDPC runningDpc = nullptr;                       // guarded by lock
    // Counts the objects of PsCreateSystemThread until they are destroyed, while liveSystemThreads
    // falls as soon as the thread ends. A handle or reference left open shows up here alone.
    size_t liveThreadObjects = 0;                     // guarded by lock
    bool dpcThreadStarted = false;                    // guarded by lock
    bool timerThreadStarted = false;                  // guarded by lock
    size_t liveSystemThreads = 0;                     // guarded by lock
    uint64_t timerSequence = 0;                       // guarded by lock
    std::map<std::thread::id, BlockedWait> blocked;   // guarded by lock
};

Dispatcher& D() {
    static Dispatcher* d = new Dispatcher;  // never destroyed: its threads outlive main
    return *d;
}

thread_local PKTHREAD t_thread = nullptr;

// Gives interrupt time in 100 ns units. With the real clock, a realOffset of 50000 and 3 ms
// elapsed, the result is 50000 + 3000000 / 100 = 80000.
int64_t NowLocked() {
    Dispatcher& d = D();
    if (d.virtualClock) {
        return d.virtualNow;
    }
    auto elapsed = std::chrono::steady_clock::now() - d.realStart;
    return d.realOffset +
           std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
}

// The inverse of NowLocked for the real clock: with realOffset 50000, time 80000 lies 30000 units,
// or 3 ms, after realStart. Meaningful only after UseRealClock has set both values.
std::chrono::steady_clock::time_point RealTimeOf(int64_t t) {
    return D().realStart + std::chrono::nanoseconds((t - D().realOffset) * 100);
}

void CheckInitialized(DISPATCHER_HEADER* h, const char* routine) {
    if (h->Reserved1 != kInitialized) {
        BugCheck(INVALID_DATA_ACCESS_TRAP, ULONG_PTR(h), h->Type, 0, 0,
                 std::string(routine) + " on an object that was never initialised");
    }
}

// A mutex also counts as signalled for its owner, which lets that thread acquire it again without
// blocking on itself.
bool Signalled(DISPATCHER_HEADER* h, PKTHREAD self) {
    if (h->Type == kMutant) {
        return h->SignalState > 0 || reinterpret_cast<PKMUTEX>(h)->OwnerThread == self;
    }
    return h->SignalState > 0;
}

// Applies what a successful wait does to the object; call it only after Signalled returned true
// under the same hold of the lock. Notification events, notification timers and threads fall to
// the default and stay signalled, so they release later waiters too.
void Satisfy(DISPATCHER_HEADER* h, PKTHREAD self) {
    switch (h->Type) {
        case kEventSynchronization:
        case kTimerSynchronization:
            h->SignalState = 0;
            break;
        case kMutant:
            // Free is 1, owned once is 0, and a second acquire by the owner makes it -1, so the
            // owner needs as many releases as acquires.
            h->SignalState -= 1;
            reinterpret_cast<PKMUTEX>(h)->OwnerThread = self;
            break;
        case kSemaphore:
            h->SignalState -= 1;
            break;
        default:
            break;
    }
}

void QueueDpcLocked(PKDPC dpc, PVOID a1, PVOID a2, bool* queued);
void StartDpcThreadLocked();

// Expires every timer due at or before now; returns whether any DPC was queued.
bool ExpireTimersLocked(int64_t now) {
    bool queued = false;
    for (;;) {
        PKTIMER next = nullptr;
        for (PKTIMER t : D().timers) {
            // Picks the earliest due timer on each pass, so expiries happen in time order although
            // the set is sorted by address.
            if (int64_t(t->DueTime.QuadPart) <= now &&
                (next == nullptr || t->DueTime.QuadPart < next->DueTime.QuadPart)) {
                next = t;
            }
        }
        if (next == nullptr) {
            return queued;
        }
        int64_t due = int64_t(next->DueTime.QuadPart);
        next->Header.SignalState = 1;
        if (next->Period != 0) {
            // Counts from the due time and not from now, so a late call doesn't shift the period.
            // With a due time of 10000, a period of 1 ms and now at 35000, the timer expires for
            // 10000, 20000 and 30000 and stays armed for 40000.
            next->DueTime.QuadPart = ULONGLONG(due + int64_t(next->Period) * 10000);
        } else {
            D().timers.erase(next);
        }
        if (next->Dpc != nullptr) {
            LARGE_INTEGER systemTime;
            // The DPC receives the system time at which the timer was due, split into low and high
            // halves, even when the expiry is handled late.
            systemTime.QuadPart = due + kSystemTimeAtStart;
            bool q = false;
            QueueDpcLocked(next->Dpc, reinterpret_cast<PVOID>(ULONG_PTR(systemTime.LowPart)),
                           reinterpret_cast<PVOID>(ULONG_PTR(ULONG(systemTime.HighPart))), &q);
            queued = queued || q;
        }
        D().changed.notify_all();
    }
}

void* DpcThreadMain(void*) {
    KfRaiseIrql(DISPATCH_LEVEL);
    Dispatcher& d = D();
    std::unique_lock<std::mutex> lock(d.lock);
    for (;;) {
        // Sleeps at DISPATCH_LEVEL for the thread's whole life, so a routine that calls Wait with
        // anything but a zero time-out bug checks.
        d.changed.wait(lock, [&] { return !d.dpcQueue.empty(); });
        PKDPC dpc = d.dpcQueue.front();
        d.dpcQueue.pop_front();
        // Cleared before the call, so the routine can queue its own DPC again. The arguments are
        // copied out below for the same reason: requeuing overwrites them.
        dpc->DpcData = nullptr;
        PVOID a1 = dpc->SystemArgument1;
        PVOID a2 = dpc->SystemArgument2;
        d.dpcRunning = true;
        d.runningDpc = dpc;
        // Routines set events and timers, which take this lock; holding it here would deadlock on
        // the first such call.
        lock.unlock();
        dpc->DeferredRoutine(dpc, dpc->DeferredContext, a1, a2);
        if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
            BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), ULONG_PTR(dpc->DeferredRoutine), 0,
                     0, "a DPC returned at another IRQL than DISPATCH_LEVEL");
        }
        lock.lock();
        d.dpcRunning = false;
        d.runningDpc = nullptr;
        // Wakes DrainDpcs, which waits for dpcRunning to fall as well as for an empty queue.
        d.changed.notify_all();
    }
    return nullptr;
}

// Detached because nothing joins these threads: the DPC and timer loops never end, and system
// threads finish through pthread_exit.
void StartDetached(void* (*main)(void*), void* argument) {
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&thread, &attributes, main, argument) != 0) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0, 0, 0, 0,
                 "the layer could not start a thread");
    }
    pthread_attr_destroy(&attributes);
}

// Started on first use. The caller holds the lock, so the new thread can't look at the queue until
// the caller lets go.
void StartDpcThreadLocked() {
    if (!D().dpcThreadStarted) {
        D().dpcThreadStarted = true;
        StartDetached(DpcThreadMain, nullptr);
    }
}

void QueueDpcLocked(PKDPC dpc, PVOID a1, PVOID a2, bool* queued) {
    // A DPC sits in the queue at most once. Queuing it again before it runs changes nothing, and
    // the arguments of the first request stand.
    if (dpc->DpcData != nullptr) {
        *queued = false;
        return;
    }
    dpc->DpcData = dpc;  // marks "queued"
    dpc->SystemArgument1 = a1;
    dpc->SystemArgument2 = a2;
    D().dpcQueue.push_back(dpc);
    StartDpcThreadLocked();
    D().changed.notify_all();
    *queued = true;
}

void* TimerThreadMain(void*) {
    Dispatcher& d = D();
    std::unique_lock<std::mutex> lock(d.lock);
    for (;;) {
        // With the virtual clock AdvanceTime expires the timers, so this thread just sleeps until
        // something changes.
        if (d.virtualClock || d.timers.empty()) {
            d.changed.wait(lock);
            continue;
        }
        int64_t earliest = INT64_MAX;
        for (PKTIMER t : d.timers) {
            earliest = std::min<int64_t>(earliest, int64_t(t->DueTime.QuadPart));
        }
        if (earliest > NowLocked()) {
            // Goes round again after waking instead of expiring at once, because an earlier timer
            // may have been armed, this one cancelled, or the clock made virtual in the meantime.
            d.changed.wait_until(lock, RealTimeOf(earliest));
            continue;
        }
        ExpireTimersLocked(NowLocked());
    }
    return nullptr;
}

PKTHREAD CurrentThread() {
    if (t_thread == nullptr) {
        // A thread the layer did not create (a test's thread): give it a thread object once.
        auto* thread = new _KTHREAD{};
        thread->Header.Type = kThread;
        thread->Header.Reserved1 = kInitialized;
        thread->priority = 8;
        // The destroy function does nothing, so the object stays valid for whoever kept the
        // pointer after the thread ended. Its system flag is false, which keeps
        // PsTerminateSystemThread away from such threads.
        RegisterObject(
            thread, [](void*) {}, 1);
        t_thread = thread;
    }
    return t_thread;
}

// Records the calling thread as blocked for as long as it sleeps in one wait (the dispatcher
// lock is held whenever the record changes).
class BlockedScope {
  public:
    explicit BlockedScope(const BlockedWait& wait) {
        D().blocked[std::this_thread::get_id()] = wait;
    }
    ~BlockedScope() { D().blocked.erase(std::this_thread::get_id()); }
    BlockedScope(const BlockedScope&) = delete;
    BlockedScope& operator=(const BlockedScope&) = delete;
};

// True when the thread sleeps in a wait that nothing has satisfied yet. Dispatcher lock held.
bool StillBlocked(std::thread::id id) {
    auto it = D().blocked.find(id);
    if (it == D().blocked.end()) {
        return false;
    }
    const BlockedWait& w = it->second;
    // Past its deadline the thread will leave the wait by itself, even if it hasn't woken yet.
    if (w.deadline >= 0 && NowLocked() >= w.deadline) {
        return false;
    }
    bool any = false;
    bool all = true;
    for (ULONG i = 0; i < w.count; ++i) {
        bool signalled = Signalled(static_cast<DISPATCHER_HEADER*>(w.objects[i]), w.self);
        any = any || signalled;
        all = all && signalled;
    }
    // A delay has no objects, so the deadline tested above is the only thing that can end it.
    if (w.count == 0) {
        return true;
    }
    return w.type == WaitAny ? !any : !all;
}

// Common path of the two wait calls. It tests the objects, consumes them if they satisfy the wait,
// and otherwise sleeps until something changes and tests again. Objects are tested before the
// deadline, so one that is signalled at the moment of the time-out still gives success.
NTSTATUS Wait(ULONG count, PVOID* objects, WAIT_TYPE type, PLARGE_INTEGER timeout,
              const char* routine) {
    KIRQL irql = KeGetCurrentIrql();
    bool zeroTimeout = timeout != nullptr && timeout->QuadPart == 0;
    // At DISPATCH_LEVEL polling with a zero time-out is allowed. A null time-out means waiting
    // forever, so it is refused there like any other that could block.
    if (irql > DISPATCH_LEVEL || (irql == DISPATCH_LEVEL && !zeroTimeout)) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, 0, 0, 0,
                 std::string(routine) + " with a time-out at IRQL " + std::to_string(irql));
    }
    PKTHREAD self = CurrentThread();
    Dispatcher& d = D();
    std::unique_lock<std::mutex> lock(d.lock);
    // Fixed once, before the loop: working out a relative time-out again after each wake-up would
    // push the deadline back.
    int64_t deadline = DeadlineFromTimeout(timeout);
    for (ULONG i = 0; i < count; ++i) {
        CheckInitialized(static_cast<DISPATCHER_HEADER*>(objects[i]), routine);
    }
    for (;;) {
        if (type == WaitAny) {
            // The lowest signalled index wins and just that object is consumed; with objects 1 and
            // 2 both signalled the result is STATUS_WAIT_0 + 1 and object 2 keeps its state.
            for (ULONG i = 0; i < count; ++i) {
                auto* h = static_cast<DISPATCHER_HEADER*>(objects[i]);
                if (Signalled(h, self)) {
                    Satisfy(h, self);
                    return STATUS_WAIT_0 + NTSTATUS(i);
                }
            }
        } else {
            bool all = true;
            for (ULONG i = 0; i < count && all; ++i) {
                all = Signalled(static_cast<DISPATCHER_HEADER*>(objects[i]), self);
            }
            // Nothing is consumed until the whole set is signalled. Testing and consuming under
            // one hold of the lock keeps another thread from taking one of the objects in between.
            if (all) {
                for (ULONG i = 0; i < count; ++i) {
                    Satisfy(static_cast<DISPATCHER_HEADER*>(objects[i]), self);
                }
                return STATUS_WAIT_0;
            }
        }
        if (zeroTimeout || (deadline >= 0 && NowLocked() >= deadline)) {
            return STATUS_TIMEOUT;
        }
        // Lives until the end of this pass, when the lock is held again, so the record covers just
        // the sleep.
        BlockedScope blocked(BlockedWait{self, count, objects, type, deadline});
        if (!d.virtualClock && deadline >= 0) {
            d.changed.wait_until(lock, RealTimeOf(deadline));
        } else {
            // With the virtual clock a deadline has no real time to sleep until; AdvanceTime
            // notifies after moving the clock, and the loop then tests the deadline.
            d.changed.wait(lock);
        }
    }
}

void* SystemThreadMain(void* argument) {
    auto* thread = static_cast<_KTHREAD*>(argument);
    t_thread = thread;
    thread->routine(thread->context);
    // A routine that simply returns ends the same way as one that terminates itself. The call
    // leaves through pthread_exit, so no return value follows.
    PsTerminateSystemThread(STATUS_SUCCESS);
}

}  // namespace

void StartLayerThread(void* (*main)(void*), void* argument) {
    StartDetached(main, argument);
}

int64_t InterruptTime100ns() {
    std::lock_guard<std::mutex> lock(D().lock);
    return NowLocked();
}

// Turns a kernel time-out into interrupt time; the caller holds the dispatcher lock. Zero or
// negative is relative: -10000 at time 50000 gives 60000. Positive is an absolute system time, and
// one before the start is raised to 0, because a negative result would mean no deadline.
int64_t DeadlineFromTimeout(const LARGE_INTEGER* timeout) {
    if (timeout == nullptr) {
        return -1;
    }
    if (timeout->QuadPart <= 0) {
        return NowLocked() - timeout->QuadPart;
    }
    return std::max<int64_t>(0, timeout->QuadPart - kSystemTimeAtStart);
}

void ResetDispatcher() {
    // Comes before the lock is taken, since DrainDpcs takes it and the DPC thread needs it to
    // finish.
    DrainDpcs();
    Dispatcher& d = D();
    std::lock_guard<std::mutex> lock(d.lock);
    for (PKTIMER t : d.timers) {
        t->Header.SignalState = 0;
    }
    d.timers.clear();
    // Returns to virtual time 0 even after a test that used the real clock; the timer thread, once
    // started, stays and goes back to sleep.
    d.virtualClock = true;
    d.virtualNow = 0;
    d.changed.notify_all();
}

}  // namespace sim::wdk::internal

namespace sim::wdk {

using internal::D;

void UseVirtualClock() {
    std::lock_guard<std::mutex> lock(D().lock);
    if (!D().virtualClock) {
        // Read while the clock still counts as real, so virtual time starts from the present
        // moment and doesn't jump back.
        D().virtualNow = internal::NowLocked();
        D().virtualClock = true;
        D().changed.notify_all();
    }
}

void UseRealClock() {
    std::lock_guard<std::mutex> lock(D().lock);
    if (D().virtualClock) {
        D().realOffset = D().virtualNow;
        D().realStart = std::chrono::steady_clock::now();
        D().virtualClock = false;
        if (!D().timerThreadStarted) {
            D().timerThreadStarted = true;
            internal::StartDetached(internal::TimerThreadMain, nullptr);
        }
        // Sleepers picked their kind of wait under the virtual clock and must wake to choose a
        // timed one.
        D().changed.notify_all();
    }
}

bool ClockIsVirtual() {
    std::lock_guard<std::mutex> lock(D().lock);
    return D().virtualClock;
}

int64_t Now100ns() {
    return internal::InterruptTime100ns();
}

// Moves the virtual clock by delta in 100 ns units and does nothing with the real clock. From 0 to
// 25000 with a 1 ms periodic timer due at 10000, it stops at 10000 and 20000 and then at 25000.
// Not for use inside a DPC routine, because DrainDpcs would wait for that routine itself.
void AdvanceTime(int64_t delta) {
    int64_t target;
    {
        std::lock_guard<std::mutex> lock(D().lock);
        if (!D().virtualClock) {
            return;
        }
        target = D().virtualNow + delta;
    }
    // Step from one timer expiry to the next, letting each expiry's DPC run before moving on.
    for (;;) {
        bool queued;
        {
            std::lock_guard<std::mutex> lock(D().lock);
            int64_t next = target;
            for (PKTIMER t : D().timers) {
                next = std::min<int64_t>(next, int64_t(t->DueTime.QuadPart));
            }
            // The maximum keeps time from running backwards when a timer was already overdue.
            D().virtualNow = std::max(D().virtualNow, next);
            queued = internal::ExpireTimersLocked(D().virtualNow);
            D().changed.notify_all();
            // A DPC queued at the target itself forces one more pass, since its routine may arm a
            // timer that is already due.
            if (!queued && D().virtualNow >= target) {
                return;
            }
        }
        DrainDpcs();
    }
}

// Returns once the queue is empty and no routine is running. A DPC routine that called this would
// wait for its own end.
void DrainDpcs() {
    std::unique_lock<std::mutex> lock(D().lock);
    D().changed.wait(lock, [] { return D().dpcQueue.empty() && !D().dpcRunning; });
}

// Runs the call on its own thread and moves the clock 1 ms at a time while that thread is stuck in
// a wait, so time-outs and timers pass without real delay. It returns the call's status after a
// last drain. The eachMs hook, if set, runs on the calling thread after the DPCs of each step.
NTSTATUS RunWhileClockMoves(const std::function<NTSTATUS()>& call,
                            const std::function<void()>& eachMs) {
    std::atomic<bool> finished{false};
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    std::thread worker([&] {
        status = call();
        finished = true;
    });
    // Taken before the join, after which the thread object no longer has an id.
    const std::thread::id id = worker.get_id();
    // Past this many polls without the call blocking in a kernel wait, the clock moves anyway:
    // a call stuck on something other than a kernel object still gets the time it waits for.
    constexpr int kPollsBeforeMovingAnyway = 1 << 20;
    int polls = 0;
    while (!finished) {
        DrainDpcs();
        bool blocked;
        {
            std::lock_guard<std::mutex> lock(D().lock);
            // StillBlocked tests the objects again, so a thread that was released but hasn't woken
            // yet doesn't count as stuck and the clock doesn't run ahead of it.
            blocked = internal::StillBlocked(id);
        }
        if (blocked || ++polls >= kPollsBeforeMovingAnyway) {
            polls = 0;
            AdvanceTimeMs(1);
            DrainDpcs();
            if (eachMs) {
                eachMs();
            }
        } else {
            std::this_thread::yield();
        }
    }
    worker.join();
    DrainDpcs();
    return status;
}

size_t LiveSystemThreads() {
    std::lock_guard<std::mutex> lock(D().lock);
    return D().liveSystemThreads;
}

namespace {

// The end is exclusive: for an object at 0x1000 of size 0x40, 0x103F is inside and 0x1040 is not.
// Only the start address p is tested.
bool Within(const void* p, const void* object, size_t size) {
    auto a = reinterpret_cast<uintptr_t>(p);
    auto b = reinterpret_cast<uintptr_t>(object);
    return a >= b && a < b + size;
}

size_t ArmedTimersWithinLocked(const void* object, size_t size) {
    size_t n = 0;
    for (PKTIMER t : D().timers) {
        n += Within(t, object, size) ? 1 : 0;
    }
    return n;
}

size_t QueuedDpcsWithinLocked(const void* object, size_t size) {
    // A running DPC that has queued itself again is counted twice, once here and once in the
    // queue.
    size_t n = D().runningDpc != nullptr && Within(D().runningDpc, object, size) ? 1 : 0;
    for (PKDPC dpc : D().dpcQueue) {
        n += Within(dpc, object, size) ? 1 : 0;
    }
    return n;
}

}  // namespace

size_t ArmedTimersWithin(const void* object, size_t size) {
    std::lock_guard<std::mutex> lock(D().lock);
    return ArmedTimersWithinLocked(object, size);
}

size_t QueuedDpcsWithin(const void* object, size_t size) {
    std::lock_guard<std::mutex> lock(D().lock);
    return QueuedDpcsWithinLocked(object, size);
}

size_t LiveThreadObjects() {
    std::lock_guard<std::mutex> lock(D().lock);
    return D().liveThreadObjects;
}

// The limit is in real milliseconds whichever clock is in use. Returns false if more than count
// objects are still alive when it runs out.
bool WaitForLiveThreadObjects(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(D().lock);
    return D().changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return D().liveThreadObjects <= count; });
}

void internal::CheckNoTimerOrDpcWithin(const void* block, size_t size) {
    size_t timers;
    size_t dpcs;
    {
        // Both counts come from one hold of the lock, so a timer that expires between them can't
        // be missed as it turns into a queued DPC.
        std::lock_guard<std::mutex> lock(D().lock);
        timers = ArmedTimersWithinLocked(block, size);
        dpcs = QueuedDpcsWithinLocked(block, size);
    }
    if (timers != 0 || dpcs != 0) {
        internal::BugCheck(TIMER_OR_DPC_INVALID, ULONG_PTR(block), timers, dpcs, 0,
                           "pool freed while it holds an armed timer or a queued or running DPC");
    }
}

}  // namespace sim::wdk

using namespace sim::wdk::internal;

extern "C" VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    memset(Event, 0, sizeof(*Event));
    Event->Header.Type = Type == NotificationEvent ? kEventNotification : kEventSynchronization;
    Event->Header.Reserved1 = kInitialized;
    Event->Header.SignalState = State ? 1 : 0;
}

// Setting an event that is already signalled adds nothing. All sleepers wake, but for a
// synchronization event the first to get the lock resets it in Satisfy and the rest sleep again.
// Increment and Wait have no effect.
extern "C" LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0,
                 "KeSetEvent above DISPATCH_LEVEL");
    }
    sim::wdk::internal::NoteEventSet(Event);
    std::lock_guard<std::mutex> lock(D().lock);
    CheckInitialized(&Event->Header, "KeSetEvent");
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 1;
    D().changed.notify_all();
    return previous;
}

extern "C" VOID KeClearEvent(PRKEVENT Event) {
    std::lock_guard<std::mutex> lock(D().lock);
    CheckInitialized(&Event->Header, "KeClearEvent");
    // Wakes nobody, because clearing an event can't satisfy a wait.
    Event->Header.SignalState = 0;
}

extern "C" LONG KeResetEvent(PRKEVENT Event) {
    std::lock_guard<std::mutex> lock(D().lock);
    CheckInitialized(&Event->Header, "KeResetEvent");
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return previous;
}

extern "C" LONG KeReadStateEvent(PRKEVENT Event) {
    std::lock_guard<std::mutex> lock(D().lock);
    return Event->Header.SignalState;
}

extern "C" VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG Level) {
    memset(Mutex, 0, sizeof(*Mutex));
    Mutex->Header.Type = kMutant;
    Mutex->Header.Reserved1 = kInitialized;
    // 1 means free; Satisfy lowers it with each acquire.
    Mutex->Header.SignalState = 1;
}

extern "C" LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait) {
    PKTHREAD self = CurrentThread();
    std::lock_guard<std::mutex> lock(D().lock);
    CheckInitialized(&Mutex->Header, "KeReleaseMutex");
    if (Mutex->OwnerThread != self || Mutex->Header.SignalState > 0) {
        BugCheck(THREAD_NOT_MUTEX_OWNER, ULONG_PTR(Mutex), ULONG_PTR(Mutex->OwnerThread),
                 ULONG_PTR(self), 0, "KeReleaseMutex by a thread that does not own it");
    }
    // After two acquires the state is -1. The first release returns -1 and leaves the mutex owned
    // at 0; the second returns 0, frees it at 1 and wakes the waiters.
    LONG previous = Mutex->Header.SignalState;
    Mutex->Header.SignalState += 1;
    if (Mutex->Header.SignalState == 1) {
        Mutex->OwnerThread = nullptr;
        D().changed.notify_all();
    }
    return previous;
}

extern "C" LONG KeReadStateMutex(PRKMUTEX Mutex) {
    std::lock_guard<std::mutex> lock(D().lock);
    return Mutex->Header.SignalState;
}

extern "C" VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit) {
    memset(Semaphore, 0, sizeof(*Semaphore));
    Semaphore->Header.Type = kSemaphore;
    Semaphore->Header.Reserved1 = kInitialized;
    Semaphore->Header.SignalState = Count;
    Semaphore->Limit = Limit;
}

extern "C" LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment,
                                   BOOLEAN Wait) {
    std::lock_guard<std::mutex> lock(D().lock);
    CheckInitialized(&Semaphore->Header, "KeReleaseSemaphore");
    LONG previous = Semaphore->Header.SignalState;
    // The limit is compared by subtraction so that a large Adjustment can't overflow the sum. With
    // a limit of 5 and a count of 3, releasing 2 passes and releasing 3 bug checks, since 3 is
    // greater than 5 - 3.
    if (Adjustment <= 0 || previous > Semaphore->Limit - Adjustment) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(Semaphore), ULONG(Adjustment), 0, 0,
                 "KeReleaseSemaphore beyond the limit");
    }
    Semaphore->Header.SignalState += Adjustment;
    D().changed.notify_all();
    return previous;
}

extern "C" NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason,
                                          KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                          PLARGE_INTEGER Timeout) {
    // The parameter itself serves as an array of one. WaitReason, WaitMode and Alertable are not
    // used, so the result is STATUS_WAIT_0 or STATUS_TIMEOUT.
    return Wait(1, &Object, WaitAny, Timeout, "KeWaitForSingleObject");
}

extern "C" NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType,
                                             KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                             BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                             PKWAIT_BLOCK WaitBlockArray) {
    // The wait blocks are required above THREAD_WAIT_OBJECTS as in the kernel, but just tested for
    // null: the wait itself keeps its state on the stack.
    if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS ||
        (Count > THREAD_WAIT_OBJECTS && WaitBlockArray == nullptr)) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, Count, 0, 0, 0,
                 "KeWaitForMultipleObjects with a bad object count or no wait blocks");
    }
    return Wait(Count, Object, WaitType, Timeout, "KeWaitForMultipleObjects");
}

extern "C" NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                           PLARGE_INTEGER Interval) {
    KIRQL irql = KeGetCurrentIrql();
    if (irql > APC_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, 0, 0, 0, "KeDelayExecutionThread above APC_LEVEL");
    }
    std::unique_lock<std::mutex> lock(D().lock);
    int64_t deadline = DeadlineFromTimeout(Interval);
    // The hook runs once the deadline stands, so a test that moves the clock from it moves it
    // past a deadline already taken.
    lock.unlock();
    RunCallHooks("KeDelayExecutionThread");
    lock.lock();
    // A null Interval gives deadline -1, and the loop then never ends. An interval of zero is
    // already due and returns without sleeping.
    while (deadline < 0 || NowLocked() < deadline) {
        BlockedScope blocked(BlockedWait{nullptr, 0, nullptr, WaitAny, deadline});
        if (!D().virtualClock && deadline >= 0) {
            D().changed.wait_until(lock, RealTimeOf(deadline));
        } else {
            D().changed.wait(lock);
        }
    }
    return STATUS_SUCCESS;
}

extern "C" VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
    CurrentTime->QuadPart = InterruptTime100ns() + kSystemTimeAtStart;
}

extern "C" ULONGLONG KeQueryInterruptTime(VOID) {
    return ULONGLONG(InterruptTime100ns());
}

extern "C" VOID KeQueryTickCount(PLARGE_INTEGER TickCount) {
    // One tick is 156250 units of 100 ns, or 15.625 ms, so a second makes 64 ticks. It has to
    // agree with KeQueryTimeIncrement, which callers multiply by.
    TickCount->QuadPart = InterruptTime100ns() / 156250;
}

extern "C" ULONG KeQueryTimeIncrement(VOID) {
    return 156250;
}

extern "C" LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency) {
    if (PerformanceFrequency != nullptr) {
        // The counter is interrupt time, which has ten million units a second; with the virtual
        // clock it stands still until time is advanced.
        PerformanceFrequency->QuadPart = 10000000;
    }
    LARGE_INTEGER now;
    now.QuadPart = InterruptTime100ns();
    return now;
}

extern "C" VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine,
                                PVOID DeferredContext) {
    memset(Dpc, 0, sizeof(*Dpc));
    // KeInsertQueueDpc takes this value as proof of initialisation. The memset also clears
    // DpcData, which marks the DPC as not queued.
    Dpc->Type = 0x13;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
}

extern "C" BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
    if (Dpc->Type != 0x13) {
        BugCheck(TIMER_OR_DPC_INVALID, ULONG_PTR(Dpc), 0, 0, 0,
                 "KeInsertQueueDpc of an uninitialised DPC");
    }
    std::lock_guard<std::mutex> lock(D().lock);
    bool queued = false;
    QueueDpcLocked(Dpc, SystemArgument1, SystemArgument2, &queued);
    return queued ? TRUE : FALSE;
}

// Finds a DPC only while it waits in the queue. FALSE can also mean that its routine is running
// right now, so a caller about to free the memory still needs KeFlushQueuedDpcs.
extern "C" BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc) {
    std::lock_guard<std::mutex> lock(D().lock);
    for (auto it = D().dpcQueue.begin(); it != D().dpcQueue.end(); ++it) {
        if (*it == Dpc) {
            D().dpcQueue.erase(it);
            Dpc->DpcData = nullptr;
            return TRUE;
        }
    }
    return FALSE;
}

extern "C" VOID KeFlushQueuedDpcs(VOID) {
    PAGED_CODE();
    sim::wdk::DrainDpcs();
}

extern "C" VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) {
    memset(Timer, 0, sizeof(*Timer));
    Timer->Header.Type = Type == NotificationTimer ? kTimerNotification : kTimerSynchronization;
    Timer->Header.Reserved1 = kInitialized;
}

extern "C" VOID KeInitializeTimer(PKTIMER Timer) {
    KeInitializeTimerEx(Timer, NotificationTimer);
}

// Arms the timer, replacing an earlier setting, and returns whether it was still armed. DueTime
// follows the rules of DeadlineFromTimeout, and Period is in milliseconds, with zero or less
// meaning one shot.
extern "C" BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0,
                 "KeSetTimerEx above DISPATCH_LEVEL");
    }
    // Hooks run before the lock is taken, so one that moves the clock or sets an event can take
    // it.
    RunCallHooks("KeSetTimerEx");
    std::lock_guard<std::mutex> lock(D().lock);
    CheckInitialized(&Timer->Header, "KeSetTimerEx");
    // Erased before DueTime changes, and inserted again once the fields are set.
    bool wasSet = D().timers.erase(Timer) != 0;
    Timer->Header.SignalState = 0;
    Timer->DueTime.QuadPart = ULONGLONG(DeadlineFromTimeout(&DueTime));
    Timer->Period = ULONG(Period < 0 ? 0 : Period);
    Timer->Dpc = Dpc;
    D().timers.insert(Timer);
    // Wakes the timer thread, whose present sleep may last past the new due time.
    D().changed.notify_all();
    return wasSet ? TRUE : FALSE;
}

extern "C" BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

extern "C" BOOLEAN KeCancelTimer(PKTIMER Timer) {
    RunCallHooks("KeCancelTimer");
    std::lock_guard<std::mutex> lock(D().lock);
    // Stops later expiries only: a DPC that is already queued still runs, and the signal state
    // stays as it was. A one-shot timer that has expired gives FALSE, a periodic one gives TRUE
    // until it is cancelled.
    return D().timers.erase(Timer) != 0 ? TRUE : FALSE;
}

extern "C" BOOLEAN KeReadStateTimer(PKTIMER Timer) {
    std::lock_guard<std::mutex> lock(D().lock);
    return Timer->Header.SignalState > 0 ? TRUE : FALSE;
}

// Distinct non-null marks and not real objects: ObReferenceObjectByHandle compares the pointer and
// doesn't follow it.
POBJECT_TYPE g_threadType = reinterpret_cast<POBJECT_TYPE>(0x1);
POBJECT_TYPE g_eventType = reinterpret_cast<POBJECT_TYPE>(0x2);
EXTERN_C_START
POBJECT_TYPE* PsThreadType = &g_threadType;
POBJECT_TYPE* ExEventObjectType = &g_eventType;
EXTERN_C_END

extern "C" NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess,
                                         POBJECT_ATTRIBUTES ObjectAttributes, HANDLE ProcessHandle,
                                         PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                                         PVOID StartContext) {
    PAGED_CODE();
    NTSTATUS injected = sim::wdk::internal::InjectedStatus("PsCreateSystemThread");
    if (!NT_SUCCESS(injected)) {
        return injected;  // no thread, no handle
    }
    auto* thread = new _KTHREAD{};
    thread->Header.Type = kThread;
    thread->Header.Reserved1 = kInitialized;
    thread->priority = 8;
    thread->routine = StartRoutine;
    thread->context = StartContext;
    thread->system = true;
    // One reference for the running thread, released when it ends.
    RegisterObject(
        thread,
        [](void* p) {
            {
                std::lock_guard<std::mutex> lock(D().lock);
                // Runs without the lock held by the caller, which is why PsTerminateSystemThread
                // drops its reference outside its locked block.
                D().liveThreadObjects -= 1;
                D().changed.notify_all();
            }
            delete static_cast<_KTHREAD*>(p);
        },
        1);
    *ThreadHandle = CreateHandle(thread, HandleKind::Thread);
    if (ClientId != nullptr) {
        ClientId->UniqueProcess = reinterpret_cast<HANDLE>(4);
        // The same value that PsGetCurrentThreadId returns inside the new thread, so the two can
        // be compared.
        ClientId->UniqueThread = reinterpret_cast<HANDLE>(thread);
    }
    {
        std::lock_guard<std::mutex> lock(D().lock);
        // Counted before the thread starts, because a short routine could end at once and lower a
        // count that hasn't been raised yet.
        D().liveSystemThreads += 1;
        D().liveThreadObjects += 1;
    }
    StartDetached(SystemThreadMain, thread);
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus) {
    PKTHREAD self = CurrentThread();
    if (!self->system) {
        BugCheck(INVALID_PROCESS_ATTACH_ATTEMPT, 0, 0, 0, 0,
                 "PsTerminateSystemThread outside a system thread");
    }
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0,
                 "a system thread ended above PASSIVE_LEVEL");
    }
    {
        std::lock_guard<std::mutex> lock(D().lock);
        // A thread object is never reset, so waits that begin after the end succeed at once. This
        // must precede the dereference below, which may delete the object.
        self->Header.SignalState = 1;
        D().liveSystemThreads -= 1;
        D().changed.notify_all();
    }
    ObfDereferenceObject(self);
    pthread_exit(nullptr);
}

extern "C" PKTHREAD KeGetCurrentThread(VOID) {
    return CurrentThread();
}
extern "C" PETHREAD PsGetCurrentThread(VOID) {
    return reinterpret_cast<PETHREAD>(CurrentThread());
}
extern "C" HANDLE PsGetCurrentThreadId(VOID) {
    return reinterpret_cast<HANDLE>(CurrentThread());
}

// Only stores the number, which KeQueryPriorityThread reads back; the host thread's scheduling
// doesn't change.
extern "C" KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
    if (Priority < LOW_PRIORITY || Priority > HIGH_PRIORITY) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG(Priority), 0, 0, 0,
                 "KeSetPriorityThread outside 0..31");
    }
    std::lock_guard<std::mutex> lock(D().lock);
    KPRIORITY old = Thread->priority;
    Thread->priority = Priority;
    return old;
}

extern "C" KPRIORITY KeQueryPriorityThread(PKTHREAD Thread) {
    std::lock_guard<std::mutex> lock(D().lock);
    return Thread->priority;
}

extern "C" NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                              POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                              PVOID* Object,
                                              POBJECT_HANDLE_INFORMATION HandleInformation) {
    NTSTATUS processStatus;
    // Process handles are tried first; true means that the handle was dealt with there and
    // processStatus is the answer. What remains is looked up as a thread handle.
    if (sim::wdk::internal::ReferenceProcessHandle(Handle, DesiredAccess, ObjectType, AccessMode,
                                                   Object, &processStatus)) {
        return processStatus;
    }
    void* object = HandleObject(Handle, HandleKind::Thread);
    if (object == nullptr) {
        *Object = nullptr;
        return STATUS_INVALID_HANDLE;
    }
    // A null ObjectType accepts the thread without a check. On success the caller owns the
    // reference taken below and has to drop it.
    if (ObjectType != nullptr && ObjectType != *PsThreadType) {
        *Object = nullptr;
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    ObfReferenceObject(object);
    *Object = object;
    return STATUS_SUCCESS;
}
