// spinlock_test.cpp - spin locks and interlocked operations under contention, and lock misuse.
#include <wdm.h>

#include <sim/wdk/kernel_test.h>

#include <thread>
#include <vector>

namespace {

using sim::wdk::KernelTest;

// Checks that the lock forms exclude one another, that interlocked calls return the right values
// and that misuse stops with the right bug check. Contention is made with real threads that share
// one lock and an unguarded counter, so a lost update shows up in the final sum. The death tests
// each break a single rule, so the code they expect can come from one check only.
class SpinLockTest : public KernelTest {};
class SpinLockDeathTest : public KernelTest {};

TEST_F(SpinLockTest, EveryFormExcludesTheOthersAndRestoresTheLevel) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    LONG plain = 0;  // guarded by lock
    LONG volatile counted = 0;
    auto worker = [&](int form) {
        for (int i = 0; i < 2000; ++i) {
            if (form == 0) {
                KIRQL old;
                KeAcquireSpinLock(&lock, &old);
                EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
                ++plain;
                KeReleaseSpinLock(&lock, old);
            } else if (form == 1) {
                KLOCK_QUEUE_HANDLE handle;
                KeAcquireInStackQueuedSpinLock(&lock, &handle);
                ++plain;
                KeReleaseInStackQueuedSpinLock(&handle);
            } else {
                // This form raises the level once and takes the lock twice, as the DpcLevel
                // routines neither raise nor lower it.
                KIRQL old = KeRaiseIrqlToDpcLevel();
                KeAcquireSpinLockAtDpcLevel(&lock);
                ++plain;
                KeReleaseSpinLockFromDpcLevel(&lock);
                KLOCK_QUEUE_HANDLE handle;
                KeAcquireInStackQueuedSpinLockAtDpcLevel(&lock, &handle);
                ++plain;
                KeReleaseInStackQueuedSpinLockFromDpcLevel(&handle);
                KeLowerIrql(old);
            }
            InterlockedIncrement(&counted);
            EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        }
    };
    std::vector<std::thread> threads;
    for (int form = 0; form < 3; ++form) {
        threads.emplace_back(worker, form);
    }
    for (auto& t : threads) {
        t.join();
    }
    // Forms 0 and 1 add 2000 each and form 2 adds 4000, which makes 8000. The other counter rises
    // once per pass in three threads: 6000.
    EXPECT_EQ(plain, 2000 * 4);
    EXPECT_EQ(counted, 6000);
    EXPECT_TRUE(KeTestSpinLock(&lock));
}

TEST_F(SpinLockTest, InterlockedOperationsReturnWhatWindowsReturns) {
    LONG volatile v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 1), 9);
    // The value is 10 here (9 stored, then 1 added), so comparing with 3 fails and the next call
    // can still match 10.
    EXPECT_EQ(InterlockedCompareExchange(&v, 20, 3), 10);  // no match: unchanged
    EXPECT_EQ(InterlockedCompareExchange(&v, 20, 10), 10);
    EXPECT_EQ(v, 20);
    // Or and And return the value from before: 20 | 1 stores 21, then 21 & 0x10 stores 16.
    EXPECT_EQ(InterlockedOr(&v, 1), 20);
    EXPECT_EQ(InterlockedAnd(&v, 0x10), 21);
    EXPECT_EQ(v, 0x10);
    LONG64 volatile w = 1LL << 40;
    EXPECT_EQ(InterlockedIncrement64(&w), (1LL << 40) + 1);
    int a = 0, b = 0;
    PVOID volatile p = &a;
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &a), &a);
    EXPECT_EQ(InterlockedExchangePointer(&p, nullptr), &b);
}

TEST_F(SpinLockTest, TryAcquireFailsWhileAnotherThreadHoldsTheLock) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    // Starts as TRUE, so the check below fails unless the thread really stored FALSE.
    BOOLEAN got = TRUE;
    std::thread([&] {
        KIRQL o = KeRaiseIrqlToDpcLevel();
        got = KeTryToAcquireSpinLockAtDpcLevel(&lock);
        KeLowerIrql(o);
    }).join();
    EXPECT_FALSE(got);
    KeReleaseSpinLock(&lock, old);
}

TEST_F(SpinLockDeathTest, RecursionAndForeignReleaseAreBugChecks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_BUGCHECK(SPIN_LOCK_ALREADY_OWNED, {
        KSPIN_LOCK lock;
        KeInitializeSpinLock(&lock);
        KIRQL a, b;
        KeAcquireSpinLock(&lock, &a);
        KeAcquireSpinLock(&lock, &b);
    });
    // The level is raised first so that the IRQL check passes and Unlock is what fails, on finding
    // 0 in the word.
    EXPECT_BUGCHECK(SPIN_LOCK_NOT_OWNED, {
        KSPIN_LOCK lock;
        KeInitializeSpinLock(&lock);
        KIRQL a = KeRaiseIrqlToDpcLevel();
        KeReleaseSpinLock(&lock, a);
    });
    // No raise comes first, so the level check fires before the lock is touched.
    EXPECT_BUGCHECK(IRQL_NOT_GREATER_OR_EQUAL, {
        KSPIN_LOCK lock;
        KeInitializeSpinLock(&lock);
        KeAcquireSpinLockAtDpcLevel(&lock);
    });
}

}  // namespace
