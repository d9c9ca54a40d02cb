// probemutex_test.cpp - the driver-wide probe mutex: its reference count, and a lock that another
// device holds for longer than the wait allows.
#include <gtest/gtest.h>

#include <sim/wdk/clock.h>
#include <sim/wdk/kernel_test.h>

#include <atomic>
#include <future>
#include <thread>

#include "probemutex.h"

namespace {

class ProbeMutexTest : public sim::wdk::KernelTest {};

TEST_F(ProbeMutexTest, LivesFromTheFirstReferenceToTheLast) {
    EXPECT_EQ(LockProbeMutex(), STATUS_UNSUCCESSFUL);  // no reference
    UnlockProbeMutex();                                // nothing to release
    AcquireProbeMutexRef();
    AcquireProbeMutexRef();
    EXPECT_EQ(ProbeMutexReferenceCount(), 2);
    ASSERT_TRUE(ProbeMutexAllocated());
    ASSERT_EQ(LockProbeMutex(), STATUS_SUCCESS);
    EXPECT_TRUE(ProbeMutexOwned());
    UnlockProbeMutex();
    EXPECT_FALSE(ProbeMutexOwned());
    ReleaseProbeMutexRef();
    EXPECT_TRUE(ProbeMutexAllocated());
    ReleaseProbeMutexRef();
    EXPECT_EQ(ProbeMutexReferenceCount(), 0);
    EXPECT_FALSE(ProbeMutexAllocated());
    ReleaseProbeMutexRef();  // an extra release leaves the count at 0
    EXPECT_EQ(ProbeMutexReferenceCount(), 0);
    EXPECT_EQ(LockProbeMutex(), STATUS_UNSUCCESSFUL);
}

TEST_F(ProbeMutexTest, AWaiterGivesUpAfterTenSecondsAndTheNextOneGetsIt) {
    AcquireProbeMutexRef();
    std::promise<void> locked, done;
    std::thread holder([&] {
        AcquireProbeMutexRef();
        EXPECT_EQ(LockProbeMutex(), STATUS_SUCCESS);
        locked.set_value();
        done.get_future().wait();
        UnlockProbeMutex();
        ReleaseProbeMutexRef();
    });
    locked.get_future().wait();

    std::atomic<bool> finished{false};
    NTSTATUS waited = STATUS_SUCCESS;
    std::thread waiter([&] {
        waited = LockProbeMutex();
        finished = true;
    });
    // The waiter's relative time-out starts when it begins to wait; time moves on until it ends.
    for (int step = 0; !finished && step < 1000000; ++step) {
        sim::wdk::AdvanceTimeMs(1000);
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(waited, STATUS_UNSUCCESSFUL);

    done.set_value();
    holder.join();
    EXPECT_EQ(LockProbeMutex(), STATUS_SUCCESS);
    UnlockProbeMutex();
    ReleaseProbeMutexRef();
    EXPECT_FALSE(ProbeMutexAllocated());
}

}  // namespace
