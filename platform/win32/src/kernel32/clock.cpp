// The layer's clock and its waits: Sleep, GetTickCount64, the performance counter.
#include <sim/clock.h>

#include <condition_variable>
#include <cstdio>

#include "internal/waits.h"

namespace sim::win32 {
namespace {

using std::chrono::nanoseconds;
using std::chrono::steady_clock;

// A wait on the virtual clock that has not ended after this much real time prints a hint once.
constexpr auto kStuckWaitHint = std::chrono::seconds{30};

// The clock shares its mutex and condition with the waitable objects, so a waiter can check its
// object and its deadline under one lock, and either kind of change wakes it.
struct ClockState {
    std::mutex mutex;
    std::condition_variable changed;
    bool is_virtual = false;     // guarded by mutex
    nanoseconds virtual_now{0};  // guarded by mutex
    bool auto_advance = false;   // guarded by mutex
    std::size_t blocked = 0;     // guarded by mutex
};

ClockState& clock_state() {
    static ClockState* instance = new ClockState;
    return *instance;
}

// Requires the clock's mutex. The real and virtual times have unrelated starting points, so values
// from the two must not be mixed.
nanoseconds now_locked(const ClockState& c) {
    return c.is_virtual ? c.virtual_now : steady_clock::now().time_since_epoch();
}

}  // namespace

namespace internal {

std::mutex& wait_mutex() {
    return clock_state().mutex;
}
void notify_locked() {
    clock_state().changed.notify_all();
}

}  // namespace internal

void use_real_clock() {
    ClockState& c = clock_state();
    std::lock_guard lock(c.mutex);
    c.is_virtual = false;
    c.changed.notify_all();
}

void use_virtual_clock(nanoseconds start) {
    ClockState& c = clock_state();
    std::lock_guard lock(c.mutex);
    c.is_virtual = true;
    c.virtual_now = start;
    c.changed.notify_all();
}

bool clock_is_virtual() {
    ClockState& c = clock_state();
    std::lock_guard lock(c.mutex);
    return c.is_virtual;
}

// Ignored on the real clock and for zero or negative steps, so it cannot turn virtual time back.
void advance_clock(nanoseconds by) {
    ClockState& c = clock_state();
    std::lock_guard lock(c.mutex);
    if (c.is_virtual && by.count() > 0) {
        c.virtual_now += by;
        c.changed.notify_all();
    }
}

void set_auto_advance(bool on) {
    ClockState& c = clock_state();
    std::lock_guard lock(c.mutex);
    c.auto_advance = on;
    c.changed.notify_all();
}

nanoseconds clock_now() {
    ClockState& c = clock_state();
    std::lock_guard lock(c.mutex);
    return now_locked(c);
}

std::size_t blocked_waiters() {
    ClockState& c = clock_state();
    std::lock_guard lock(c.mutex);
    return c.blocked;
}

// Lets a test be sure that other threads are inside wait_until before it advances the clock. The
// timeout is real time even on the virtual clock; false means that it passed first.
bool wait_for_blocked_waiters(std::size_t count, std::chrono::milliseconds real_timeout) {
    ClockState& c = clock_state();
    std::unique_lock lock(c.mutex);
    return c.changed.wait_for(lock, real_timeout, [&] { return c.blocked >= count; });
}

// Returns true once ready() holds and false on a timeout; a timeout of 0 checks once and never
// blocks. ready() runs with the mutex held, so it must not call anything that locks it again, such
// as clock_now or notify_waiters.
bool wait_until(const std::function<bool()>& ready, DWORD timeout_ms) {
    ClockState& c = clock_state();
    std::unique_lock lock(c.mutex);
    if (ready()) {
        return true;
    }
    if (timeout_ms == 0) {
        return false;
    }
    const bool infinite = timeout_ms == INFINITE;
    const nanoseconds timeout = std::chrono::milliseconds{timeout_ms};
    // Fixed once, on the clock in force at entry; a later change of clock does not recompute it.
    const nanoseconds deadline = now_locked(c) + timeout;
    ++c.blocked;
    c.changed.notify_all();  // wait_for_blocked_waiters
    const auto started = steady_clock::now();
    bool hinted = false;
    bool result = false;
    for (;;) {
        // Checked before the deadline, so an object signalled by the time the deadline is reached
        // still counts as a success.
        if (ready()) {
            result = true;
            break;
        }
        if (!infinite && now_locked(c) >= deadline) {
            break;
        }
        if (c.is_virtual) {
            if (c.auto_advance && !infinite) {
                // Jumps straight to the deadline instead of blocking: a 250 ms wait begun at 1,000
                // ms sets the clock to 1,250 ms. The next pass tries ready() once more and then
                // times out.
                c.virtual_now = std::max(c.virtual_now, deadline);
                c.changed.notify_all();
                continue;
            }
            // Woken by advance_clock, a signal or a mode change; the periodic wake only serves the
            // hint.
            c.changed.wait_for(lock, std::chrono::seconds{1});
            if (!hinted && steady_clock::now() - started > kStuckWaitHint) {
                hinted = true;
                std::fprintf(
                    stderr,
                    "win32 layer: a wait on the virtual clock has been blocked for 30 s of real "
                    "time; does the test advance the clock?\n");
            }
        } else if (infinite) {
            c.changed.wait(lock);
        } else {
            // May wake early, for another object's signal or spuriously. The loop then checks
            // again and waits only for the time that is left.
            c.changed.wait_for(lock, deadline - now_locked(c));
        }
    }
    --c.blocked;
    return result;
}

void notify_waiters() {
    ClockState& c = clock_state();
    std::lock_guard lock(c.mutex);
    c.changed.notify_all();
}

}  // namespace sim::win32

// The condition is never true, so only the timeout ends the wait. On the virtual clock the sleep
// lasts until the clock is advanced, Sleep(0) returns at once, and INFINITE never returns.
void WINAPI Sleep(DWORD dwMilliseconds) {
    sim::win32::wait_until([] { return false; }, dwMilliseconds);
}

ULONGLONG WINAPI GetTickCount64() {
    // Rounds down to whole milliseconds: 1,999,999 ns reads as 1.
    return static_cast<ULONGLONG>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sim::win32::clock_now()).count());
}

namespace {
constexpr LONGLONG kPerformanceFrequency = 10'000'000;  // 100 ns ticks
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (lpPerformanceCount == nullptr) {
        return FALSE;
    }
    // Nanoseconds divided by 100 match the reported frequency: one second is 1,000,000,000 ns, or
    // 10,000,000 ticks. Change the divisor and kPerformanceFrequency together.
    lpPerformanceCount->QuadPart = sim::win32::clock_now().count() / 100;
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (lpFrequency == nullptr) {
        return FALSE;
    }
    lpFrequency->QuadPart = kPerformanceFrequency;
    return TRUE;
}
