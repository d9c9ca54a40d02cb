// probemutex.h - the driver-wide probe mutex: serialises the chip identification exchanges of all
// devices while the hardware-abstraction class is chosen. Reference-counted: the first holder
// allocates it, the last one frees it.
//
// Threading: every operation is for PASSIVE_LEVEL. The count and the pointer change together
// under one driver-wide spin lock, so a holder never sees a mutex another caller is freeing.
#pragma once

#include <ntddk.h>

constexpr LONG PROBE_MUTEX_WAIT_MS = 10000;

// Takes a reference; allocates the mutex when none exists (a failed allocation leaves it absent,
// and every lock until the next allocation fails).
_IRQL_requires_(PASSIVE_LEVEL) VOID AcquireProbeMutexRef();
// Drops a reference; the last one frees the mutex.
_IRQL_requires_(PASSIVE_LEVEL) VOID ReleaseProbeMutexRef();
// Waits at most PROBE_MUTEX_WAIT_MS; STATUS_UNSUCCESSFUL without a reference, without a mutex or
// when the wait does not end in ownership.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS LockProbeMutex();
_IRQL_requires_(PASSIVE_LEVEL) VOID UnlockProbeMutex();

// The current reference count and whether a mutex exists (for tests and diagnostics).
LONG ProbeMutexReferenceCount();
BOOLEAN ProbeMutexAllocated();
// Whether some thread owns the mutex now.
BOOLEAN ProbeMutexOwned();
