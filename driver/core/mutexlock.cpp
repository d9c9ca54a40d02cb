// mutexlock.cpp - CMutexLock.
#include "mutexlock.h"

#pragma code_seg("PAGE")
// Wraps one kernel mutex that belongs to a thread: the thread that took it must release it, once
// for each successful Lock or TryLock. Lock waits without limit, while TryLock polls.
CMutexLock::CMutexLock() {
    PAGED_CODE();
    KeInitializeMutex(&m_Mutex, 0);
}

BOOLEAN CMutexLock::Lock() {
    PAGED_CODE();
    KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, NULL);
    return TRUE;
}

BOOLEAN CMutexLock::Unlock() {
    PAGED_CODE();
    KeReleaseMutex(&m_Mutex, FALSE);
    return TRUE;
}

BOOLEAN CMutexLock::TryLock() {
    PAGED_CODE();
    LARGE_INTEGER timeout;
    timeout.QuadPart = 0;
    // STATUS_TIMEOUT also passes NT_SUCCESS, so only a comparison with STATUS_SUCCESS shows that
    // the mutex was taken.
    return KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS
               ? TRUE
               : FALSE;
}

// Releasing never pages: this copy serves non-paged callers.
#pragma code_seg()
BOOLEAN CMutexLock::UnlockNonPaged() {
    KeReleaseMutex(&m_Mutex, FALSE);
    return TRUE;
}
