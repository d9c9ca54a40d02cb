/*
 * Runs events, waits, sleeps and tick counts through the public Win32 functions, mostly on a
 * virtual clock that the test moves by hand. Tests that block start a second thread, wait until it
 * is counted as blocked, then advance the clock or signal an event, and join before reading the
 * result. That order matters: acting earlier could let the clock move before the wait has begun.
 * Further cases cover the real clock, the leak report and waits on several events at once.
 */
#include <windows.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <sim/test_support.h>

namespace {

using namespace std::chrono_literals;

class EventsTest : public sim::win32::WorldTest {};

TEST_F(EventsTest, AutoResetEventReleasesOneWaitAndManualResetStaysSignalled) {
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    // The wait above used up the initial signal, so a zero time-out finds nothing to take.
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(automatic));
    EXPECT_TRUE(CloseHandle(manual));
    // The first close removed the table entry, so the same value is now unknown to CloseHandle and
    // to the wait below.
    EXPECT_FALSE(CloseHandle(manual));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
}

TEST_F(EventsTest, VirtualTimeOutEndsOnlyWhenTheTestAdvancesPastIt) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD result = 0;
    std::thread waiter([&] { result = WaitForSingleObject(event, 1000); });
    ASSERT_TRUE(sim::win32::wait_for_blocked_waiters(1));
    sim::win32::advance_clock(999ms);
    // Real time, not virtual: it gives a waiter that woke too early the chance to leave before the
    // count is checked. At 999 of 1000 ms it must still be blocked.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sim::win32::blocked_waiters(), 1u);
    sim::win32::advance_clock(1ms);
    waiter.join();
    EXPECT_EQ(result, WAIT_TIMEOUT);
    // The two steps add up, 999 + 1, on a clock that started at 0.
    EXPECT_EQ(GetTickCount64(), 1000u);
    CloseHandle(event);
}

TEST_F(EventsTest, SignalWakesAVirtualWaitBeforeItsTimeOut) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD result = 0;
    // With INFINITE no clock step can end the wait, so the join returns only if SetEvent wakes the
    // thread.
    std::thread waiter([&] { result = WaitForSingleObject(event, INFINITE); });
    ASSERT_TRUE(sim::win32::wait_for_blocked_waiters(1));
    SetEvent(event);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    CloseHandle(event);
}

TEST_F(EventsTest, SleepOnTheVirtualClockWaitsForTheTestOrAutoAdvances) {
    std::thread sleeper([] { Sleep(250); });
    ASSERT_TRUE(sim::win32::wait_for_blocked_waiters(1));
    sim::win32::advance_clock(250ms);
    sleeper.join();

    // From here a sleep moves the clock itself; without this the next call would block the test's
    // own thread with nobody left to advance time.
    sim::win32::set_auto_advance(true);
    Sleep(500);
    // 250 ms advanced by hand plus 500 ms by the sleep.
    EXPECT_EQ(GetTickCount64(), 750u);
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    // The performance counter must agree with the tick count: 750 ms expressed in counter ticks.
    EXPECT_EQ(counter.QuadPart, 750 * frequency.QuadPart / 1000);
}

TEST_F(EventsTest, RealClockTimeOutPasses) {
    sim::win32::use_real_clock();
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
    // One millisecond below the 30 ms time-out, leaving room for tick counts rounded to whole
    // milliseconds.
    EXPECT_GE(GetTickCount64() - start, 29u);
    CloseHandle(event);
}

TEST_F(EventsTest, UnclosedHandleShowsInTheLeakReport) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The report is read while the handle is still open; closing it afterwards keeps the test
    // itself from leaking.
    EXPECT_EQ(sim::win32::leak_report(), "open handles: 1 (baseline 0)\n");
    CloseHandle(event);
}

}  // namespace

namespace {

class WaitForMultipleTest : public sim::win32::WorldTest {};

TEST_F(WaitForMultipleTest, AnyTakesTheFirstSignalledAndAllTakesEveryOneAtOnce) {
    HANDLE events[3] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                        CreateEventW(nullptr, FALSE, TRUE, nullptr),
                        CreateEventW(nullptr, FALSE, TRUE, nullptr)};
    // Event 0 is unset, so the first wait takes event 1, the second takes event 2 and the third
    // finds none left.
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    SetEvent(events[0]);
    SetEvent(events[1]);
    // Events 0 and 1 are set but 2 is not, so the wait for all times out and must leave both
    // signals in place.
    EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0)
        << "a failed wait for all takes nothing";
    // Replaces the signal just taken from event 0. Event 1 is still set, so the waiter below lacks
    // only event 2.
    SetEvent(events[0]);
    DWORD result = 0;
    std::thread waiter([&] { result = WaitForMultipleObjects(3, events, TRUE, INFINITE); });
    ASSERT_TRUE(sim::win32::wait_for_blocked_waiters(1));
    SetEvent(events[2]);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    // Shows that the completed wait for all used up the three auto-reset signals.
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    for (HANDLE event : events) {
        CloseHandle(event);
    }
    EXPECT_EQ(WaitForMultipleObjects(0, events, FALSE, 0), WAIT_FAILED);
}

}  // namespace
