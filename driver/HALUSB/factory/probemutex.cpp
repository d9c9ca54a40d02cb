// probemutex.cpp - the reference-counted driver-wide probe mutex.
#include "probemutex.h"

#include "halusb.h"
#include "memory.h"

namespace {

// Keeps one kernel mutex alive for as long as references to it are counted, and locks it with a
// bounded wait. A caller takes a reference, locks, unlocks and then drops the reference, in that
// order. The spin lock guards only the count and the pointer; waiting happens outside it, because
// a thread must not block at DISPATCH_LEVEL.
constexpr ULONG POOL_TAG_PROBE_MUTEX = MakePoolTag("PrbM");

KSPIN_LOCK g_ProbeLock;  // zero is the released state
LONG g_lProbeReferences;
PKMUTEX g_pProbeMutex;

// The mutex while a reference is held, else NULL.
PKMUTEX CurrentMutex() {
    // The pointer outlives the spin lock, so it stays valid only while the caller holds its own
    // reference.
    KIRQL irql;
    KeAcquireSpinLock(&g_ProbeLock, &irql);
    PKMUTEX mutex = g_lProbeReferences > 0 ? g_pProbeMutex : NULL;
    KeReleaseSpinLock(&g_ProbeLock, irql);
    return mutex;
}

}  // namespace

VOID AcquireProbeMutexRef() {
    PAGED_CODE();
    // Allocated before the lock is taken, so the pool is never asked at DISPATCH_LEVEL; freed
    // again when another caller got there first.
    auto* fresh = static_cast<PKMUTEX>(
        AllocateZeroedPool(sizeof(KMUTEX), NonPagedPoolNx, POOL_TAG_PROBE_MUTEX));
    if (fresh != NULL) {
        KeInitializeMutex(fresh, 0);
    }
    KIRQL irql;
    KeAcquireSpinLock(&g_ProbeLock, &irql);
    // Counted even when the allocation failed, so each acquire still pairs with one release, and a
    // later acquire can supply the mutex.
    ++g_lProbeReferences;
    if (g_pProbeMutex == NULL) {
        g_pProbeMutex = fresh;
        fresh = NULL;
    }
    KeReleaseSpinLock(&g_ProbeLock, irql);
    if (fresh != NULL) {
        ExFreePoolWithTag(fresh, POOL_TAG_PROBE_MUTEX);
    }
}

VOID ReleaseProbeMutexRef() {
    PAGED_CODE();
    PKMUTEX freed = NULL;
    KIRQL irql;
    KeAcquireSpinLock(&g_ProbeLock, &irql);
    // The first test keeps an unmatched release from driving the count below zero.
    if (g_lProbeReferences > 0 && --g_lProbeReferences == 0) {
        freed = g_pProbeMutex;
        g_pProbeMutex = NULL;
    }
    KeReleaseSpinLock(&g_ProbeLock, irql);
    if (freed != NULL) {
        ExFreePoolWithTag(freed, POOL_TAG_PROBE_MUTEX);
    }
}

NTSTATUS LockProbeMutex() {
    PAGED_CODE();
    PKMUTEX mutex = CurrentMutex();
    if (mutex == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    LARGE_INTEGER timeout;
    // Negative means relative to now, in 100 ns units: ten seconds is -100,000,000.
    timeout.QuadPart = -LONGLONG(PROBE_MUTEX_WAIT_MS) * HNSTIME_PER_MILLISECOND;
    NTSTATUS status = KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, &timeout);
    // STATUS_TIMEOUT passes NT_SUCCESS, so only an exact STATUS_SUCCESS counts as ownership.
    return status == STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

VOID UnlockProbeMutex() {
    PAGED_CODE();
    PKMUTEX mutex = CurrentMutex();
    if (mutex != NULL) {
        // Must run on the thread whose LockProbeMutex succeeded; the kernel raises an exception
        // when a non-owner releases a mutex.
        KeReleaseMutex(mutex, FALSE);
    }
}

LONG ProbeMutexReferenceCount() {
    KIRQL irql;
    KeAcquireSpinLock(&g_ProbeLock, &irql);
    LONG references = g_lProbeReferences;
    KeReleaseSpinLock(&g_ProbeLock, irql);
    return references;
}

BOOLEAN ProbeMutexAllocated() {
    KIRQL irql;
    KeAcquireSpinLock(&g_ProbeLock, &irql);
    BOOLEAN allocated = g_pProbeMutex != NULL;
    KeReleaseSpinLock(&g_ProbeLock, irql);
    return allocated;
}

BOOLEAN ProbeMutexOwned() {
    KIRQL irql;
    KeAcquireSpinLock(&g_ProbeLock, &irql);
    // The state reads 1 when free, 0 when owned and negative when its owner has locked it again.
    BOOLEAN owned = g_pProbeMutex != NULL && KeReadStateMutex(g_pProbeMutex) <= 0;
    KeReleaseSpinLock(&g_ProbeLock, irql);
    return owned;
}
