// sim/clock.h: the layer's clock, real or virtual.
//
// Sleep, GetTickCount64, QueryPerformanceCounter and every time-out of the layer's waits read it.
// The program runs on the real clock; reset() switches to the virtual clock at 0, where time moves
// only when the test calls advance_clock (or, with auto-advance, when a lone waiter would block).
// Real threads that wait on the virtual clock wake when the test advances past their time-out.
// Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_CLOCK_H_
#define PLATFORM_WIN32_INCLUDE_SIM_CLOCK_H_

#include <chrono>
#include <cstddef>
#include <functional>

#include <windows.h>

namespace sim::win32 {

void use_real_clock();
void use_virtual_clock(std::chrono::nanoseconds start = std::chrono::nanoseconds{0});
bool clock_is_virtual();

// Moves the virtual clock forward and wakes every waiter whose time-out has passed.
// REQUIRES: the virtual clock.
void advance_clock(std::chrono::nanoseconds by);

// With auto-advance a timed wait that nothing can end jumps the virtual clock to its time-out at
// once, so single-threaded code that sleeps runs without a driver thread. Off after reset().
void set_auto_advance(bool on);

// Time since the clock's start (virtual) or since boot (real).
std::chrono::nanoseconds clock_now();

// Threads blocked right now in a wait of the layer (events, Sleep, wait_until).
std::size_t blocked_waiters();
// Blocks (on real time) until at least `count` threads wait; false when real_timeout passed first.
// Lets a test advance the clock only once the thread under test is parked.
bool wait_for_blocked_waiters(std::size_t count,
                              std::chrono::milliseconds real_timeout = std::chrono::seconds{10});

// ---- for facet implementations ----

// Waits on the layer's clock until ready() holds or timeout_ms (INFINITE: never) passed; true when
// ready. ready() runs under the layer's wait lock: it may take a facet's own lock, but the facet
// must then call notify_waiters() after releasing that lock whenever it changes what ready() reads.
bool wait_until(const std::function<bool()>& ready, DWORD timeout_ms);
void notify_waiters();

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_CLOCK_H_
