// spinlock.cpp - spin locks on real threads. The lock word holds the owning thread's token
// (0 when free), so recursion and release by a non-owner are caught.
#include "internal.h"
#include "power_internal.h"

#include <atomic>
#include <thread>

namespace {

// Lets threads take and release locks by swapping the lock word between 0 and a nonzero token
// unique to each thread. The exported routines check the IRQL first and then share Spin and
// Unlock, so plain and queued forms can guard the same word. An acquire that raises the IRQL does
// so before it spins, and its release frees the word before lowering the IRQL. A wrong level,
// recursion or a foreign release ends in BugCheck.
std::atomic<ULONG_PTR> g_nextToken{1};
thread_local ULONG_PTR t_token = 0;

// Assigns the token on a thread's first use: the first thread gets 1, the next 2. The counter
// starts at 1 because 0 marks a free lock.
ULONG_PTR ThreadToken() {
    if (t_token == 0) {
        t_token = g_nextToken.fetch_add(1);
    }
    return t_token;
}

using sim::wdk::internal::BugCheck;

void RequireDispatch(const char* routine) {
    KIRQL irql = KeGetCurrentIrql();
    if (irql < DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_GREATER_OR_EQUAL, irql, DISPATCH_LEVEL, 0, 0,
                 std::string(routine) + " at IRQL " + std::to_string(irql));
    }
}

void RequireAtMostDispatch(const char* routine) {
    KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, DISPATCH_LEVEL, 0, 0,
                 std::string(routine) + " at IRQL " + std::to_string(irql));
    }
}

void Spin(PKSPIN_LOCK lock) {
    ULONG_PTR self = ThreadToken();
    // A relaxed read is enough, since no other thread stores this token. Without the test, the
    // loop below would wait forever for the thread itself.
    if (__atomic_load_n(lock, __ATOMIC_RELAXED) == self) {
        BugCheck(SPIN_LOCK_ALREADY_OWNED, ULONG_PTR(lock), 0, 0, 0,
                 "spin lock acquired again by its owner");
    }
    for (unsigned spins = 0;; ++spins) {
        // A failed exchange overwrites this with the token it found, so it must be 0 again on each
        // pass.
        ULONG_PTR expected = 0;
        if (__atomic_compare_exchange_n(lock, &expected, self, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
            return;
        }
        // The first 65 failures (spins 0 to 64) retry at once; later ones let a holder on the same
        // processor run.
        if (spins > 64) {
            std::this_thread::yield();
        }
    }
}

void Unlock(PKSPIN_LOCK lock) {
    ULONG_PTR self = ThreadToken();
    ULONG_PTR expected = self;
    // On failure, expected receives the word's value, which tells a free lock (0) from a foreign
    // owner below. Release order publishes the writes made under the lock.
    if (!__atomic_compare_exchange_n(lock, &expected, 0, false, __ATOMIC_RELEASE,
                                     __ATOMIC_RELAXED)) {
        BugCheck(SPIN_LOCK_NOT_OWNED, ULONG_PTR(lock), expected, 0, 0,
                 expected == 0 ? "release of a free spin lock"
                               : "release of a spin lock owned by another thread");
    }
}

}  // namespace

extern "C" VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) {
    __atomic_store_n(SpinLock, 0, __ATOMIC_RELEASE);
}

extern "C" KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
    RequireAtMostDispatch("KeAcquireSpinLock");
    KIRQL old = KfRaiseIrql(DISPATCH_LEVEL);
    Spin(SpinLock);
    return old;
}

extern "C" VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    RequireDispatch("KeReleaseSpinLock");
    Unlock(SpinLock);
    KeLowerIrql(NewIrql);
    sim::wdk::internal::RunCallHooks("KeReleaseSpinLock");
}

extern "C" VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    RequireDispatch("KeAcquireSpinLockAtDpcLevel");
    Spin(SpinLock);
}

extern "C" VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
    RequireDispatch("KeReleaseSpinLockFromDpcLevel");
    Unlock(SpinLock);
}

extern "C" BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    RequireDispatch("KeTryToAcquireSpinLockAtDpcLevel");
    ULONG_PTR expected = 0;
    // Tries once; a thread that already holds the lock gets FALSE here, not a bug check.
    return __atomic_compare_exchange_n(SpinLock, &expected, ThreadToken(), false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_RELAXED)
               ? TRUE
               : FALSE;
}

extern "C" BOOLEAN KeTestSpinLock(PKSPIN_LOCK SpinLock) {
    return __atomic_load_n(SpinLock, __ATOMIC_RELAXED) == 0 ? TRUE : FALSE;
}

extern "C" VOID KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock,
                                               PKLOCK_QUEUE_HANDLE LockHandle) {
    RequireAtMostDispatch("KeAcquireInStackQueuedSpinLock");
    LockHandle->LockQueue.Next = nullptr;
    // The handle carries the lock and the old level to the release, which gets nothing else.
    // Waiting still happens on the lock word, so Next stays null.
    LockHandle->LockQueue.Lock = SpinLock;
    LockHandle->OldIrql = KfRaiseIrql(DISPATCH_LEVEL);
    Spin(SpinLock);
}

extern "C" VOID KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle) {
    RequireDispatch("KeReleaseInStackQueuedSpinLock");
    Unlock(LockHandle->LockQueue.Lock);
    LockHandle->LockQueue.Lock = nullptr;
    KeLowerIrql(LockHandle->OldIrql);
}

extern "C" VOID KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock,
                                                         PKLOCK_QUEUE_HANDLE LockHandle) {
    RequireDispatch("KeAcquireInStackQueuedSpinLockAtDpcLevel");
    LockHandle->LockQueue.Next = nullptr;
    LockHandle->LockQueue.Lock = SpinLock;
    LockHandle->OldIrql = DISPATCH_LEVEL;
    Spin(SpinLock);
}

extern "C" VOID KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE LockHandle) {
    RequireDispatch("KeReleaseInStackQueuedSpinLockFromDpcLevel");
    Unlock(LockHandle->LockQueue.Lock);
    LockHandle->LockQueue.Lock = nullptr;
}
