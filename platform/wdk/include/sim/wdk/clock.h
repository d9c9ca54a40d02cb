// sim/wdk/clock.h - control API of kernel time, DPCs and system threads.
//
// Thread-safe. The clock starts virtual at every ResetWorld: time stands still until a test
// advances it. Tools switch to the real clock, which follows the machine's monotonic clock.
#pragma once

#include <ntdef.h>

#include <cstdint>
#include <functional>

namespace sim::wdk {

void UseVirtualClock();
void UseRealClock();
bool ClockIsVirtual();

// Interrupt time in 100 ns units since the world started.
int64_t Now100ns();

// Moves the virtual clock forward. Timers expire in due order and each expiry's DPC has run
// before time moves on to the next expiry; waits whose time-out passed return STATUS_TIMEOUT.
void AdvanceTime(int64_t delta100ns);
inline void AdvanceTimeMs(int64_t ms) {
    AdvanceTime(ms * 10000);
}

// Waits until the DPC queue is empty and no DPC is running.
void DrainDpcs();

// Runs `call` on a thread of its own and moves the clock a millisecond at a time, each step only
// once the call sleeps in a kernel wait that nothing satisfies (DPCs drained first), until it
// returns. Between its waits the call runs with the clock standing still, however slowly the
// machine schedules it. `eachMs`, when given, runs after every step (a test's audio engine
// answering its notifications). Returns the call's status.
NTSTATUS RunWhileClockMoves(const std::function<NTSTATUS()>& call,
                            const std::function<void()>& eachMs = nullptr);

// System threads created and not yet ended.
size_t LiveSystemThreads();
// Open kernel handles (threads, keys, files).
size_t OpenHandleCount();

}  // namespace sim::wdk
