// Events and WaitForSingleObject on the layer's clock.
#include <sim/clock.h>
#include <sim/faults.h>

#include <vector>

#include "internal/waits.h"

namespace sim::win32 {
namespace {

// Waitable object whose state changes are made under wait_mutex(), so a signal and the wait that
// uses it up cannot interleave. The reset mode is fixed at construction; the signal is the one
// part that changes.
class Event : public internal::KernelObject {
  public:
    Event(bool manual_reset, bool signalled) : manual_reset_(manual_reset), signalled_(signalled) {}

    // Tests and takes the signal in one call, so the caller must hold wait_mutex(). An auto-reset
    // event clears itself here, which is what lets one signal satisfy one wait; a manual-reset
    // event stays signalled until ResetEvent.
    bool try_acquire() override {
        if (!signalled_) {
            return false;
        }
        if (!manual_reset_) {
            signalled_ = false;
        }
        return true;
    }
    // Looks without taking, so a wait for all can test its objects before it changes one of them.
    bool signalled() const override { return signalled_; }
    void set(bool signalled) { signalled_ = signalled; }  // REQUIRES: wait_mutex() held

  private:
    const bool manual_reset_;
    bool signalled_;  // guarded by wait_mutex()
};

// Null for an unknown handle and also for a handle to another kind of kernel object, because the
// cast fails. The returned pointer keeps the event alive if another thread closes the handle
// meanwhile.
std::shared_ptr<Event> event_of(HANDLE handle) {
    return std::dynamic_pointer_cast<Event>(internal::lookup_handle(handle));
}

BOOL set_event_state(HANDLE handle, bool signalled) {
    std::shared_ptr<Event> event = event_of(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(internal::wait_mutex());
    event->set(signalled);
    // A reset cannot satisfy a wait, so waiters are woken only for a signal, still under the lock
    // that made the change.
    if (signalled) {
        internal::notify_locked();
    }
    return TRUE;
}

}  // namespace
}  // namespace sim::win32

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCWSTR lpName) {
    HRESULT injected = sim::win32::injected_failure("CreateEventW");
    if (FAILED(injected)) {
        // An injected 0x80070005 has the Win32 facility and becomes error 5; 0x80004005 has
        // another facility and becomes ERROR_NOT_ENOUGH_MEMORY.
        SetLastError(HRESULT_FACILITY(injected) == FACILITY_WIN32 ? HRESULT_CODE(injected)
                                                                  : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (lpName != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return sim::win32::internal::insert_handle(
        std::make_shared<sim::win32::Event>(bManualReset != FALSE, bInitialState != FALSE));
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
    return sim::win32::set_event_state(hEvent, true);
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
    return sim::win32::set_event_state(hEvent, false);
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    // This reference keeps the object alive through the wait, even if its handle is closed in the
    // meantime.
    std::shared_ptr<sim::win32::internal::KernelObject> object =
        sim::win32::internal::lookup_handle(hHandle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // The predicate runs under wait_mutex(), which guards the object's state.
    bool signalled = sim::win32::wait_until([&] { return object->try_acquire(); }, dwMilliseconds);
    return signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<sim::win32::internal::KernelObject>> objects;
    for (DWORD i = 0; i < nCount; ++i) {
        // Handles are resolved before the wait starts, so one unknown handle fails the call with
        // nothing acquired.
        objects.push_back(sim::win32::internal::lookup_handle(lpHandles[i]));
        if (!objects.back()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    DWORD index = 0;
    // The predicate runs under wait_mutex(): a wait for all takes every object at once or none.
    bool signalled = sim::win32::wait_until(
        [&] {
            if (bWaitAll) {
                // Two passes are needed: taking during the first would use up auto-reset signals
                // even when a later object turns out not to be signalled.
                for (auto& object : objects) {
                    if (!object->signalled()) {
                        return false;
                    }
                }
                for (auto& object : objects) {
                    object->try_acquire();
                }
                return true;
            }
            // The lowest signalled index wins and later objects keep their signals. With objects 1
            // and 2 signalled, index becomes 1 and the call returns WAIT_OBJECT_0 + 1.
            for (DWORD i = 0; i < nCount; ++i) {
                if (objects[i]->try_acquire()) {
                    index = i;
                    return true;
                }
            }
            return false;
        },
        dwMilliseconds);
    return signalled ? WAIT_OBJECT_0 + (bWaitAll ? 0 : index) : WAIT_TIMEOUT;
}
