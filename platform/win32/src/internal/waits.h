// The layer's wait machinery: one lock and one condition for every waitable object and the clock.
#ifndef PLATFORM_WIN32_SRC_INTERNAL_WAITS_H_
#define PLATFORM_WIN32_SRC_INTERNAL_WAITS_H_

#include <memory>
#include <mutex>

#include <windows.h>

namespace sim::win32::internal {

// Guards the state of every waitable object and of the virtual clock.
std::mutex& wait_mutex();
// Wakes every waiter to look again. REQUIRES: wait_mutex() held.
void notify_locked();

// A kernel object behind a HANDLE.
class KernelObject {
  public:
    virtual ~KernelObject() = default;
    // Takes the object when it is signalled (an auto-reset event resets). REQUIRES: wait_mutex()
    // held.
    virtual bool try_acquire() { return false; }
    // Whether try_acquire would succeed, without taking. REQUIRES: wait_mutex() held.
    virtual bool signalled() const { return false; }
};

HANDLE insert_handle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> lookup_handle(HANDLE handle);
bool close_handle(HANDLE handle);

}  // namespace sim::win32::internal

#endif  // PLATFORM_WIN32_SRC_INTERNAL_WAITS_H_
