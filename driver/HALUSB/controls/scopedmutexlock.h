// scopedmutexlock.h - CScopedMutexLock: holds a CMutexLock for one scope (PASSIVE_LEVEL or
// APC_LEVEL), so that every path out of a function releases it.
#pragma once

#include <mutexlock.h>

class CScopedMutexLock {
  public:
    explicit CScopedMutexLock(CMutexLock& Lock) : m_Lock(Lock) { (void)m_Lock.Lock(); }
    ~CScopedMutexLock() { (void)m_Lock.Unlock(); }
    CScopedMutexLock(const CScopedMutexLock&) = delete;
    CScopedMutexLock& operator=(const CScopedMutexLock&) = delete;

  private:
    CMutexLock& m_Lock;
};
