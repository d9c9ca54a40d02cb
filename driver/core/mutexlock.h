// mutexlock.h - CMutexLock, a lock object over one kernel mutex (recursive for its owner).
//
// Lock and TryLock at PASSIVE_LEVEL or APC_LEVEL only; TryLock never waits.
#pragma once

#include "common.h"

// The lock interface, in the order of its table of functions.
class ILockObject {
  public:
    virtual BOOLEAN Lock() = 0;
    virtual BOOLEAN Reserved1() = 0;  // no caller: returns FALSE
    virtual BOOLEAN Unlock() = 0;
    virtual BOOLEAN Reserved2() = 0;  // no caller: returns FALSE
    virtual BOOLEAN TryLock() = 0;
    virtual BOOLEAN UnlockNonPaged() = 0;  // Unlock, callable from non-paged paths
};

class CMutexLock : public ILockObject {
  public:
    CMutexLock();
    _IRQL_requires_max_(APC_LEVEL) BOOLEAN Lock() override;
    BOOLEAN Reserved1() override { return FALSE; }
    _IRQL_requires_max_(DISPATCH_LEVEL) BOOLEAN Unlock() override;
    BOOLEAN Reserved2() override { return FALSE; }
    // TRUE only when the mutex was taken without waiting.
    _IRQL_requires_max_(APC_LEVEL) BOOLEAN TryLock() override;
    _IRQL_requires_max_(DISPATCH_LEVEL) BOOLEAN UnlockNonPaged() override;

  private:
    KMUTEX m_Mutex;
};
