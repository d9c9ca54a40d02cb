// The handle table of the layer's kernel objects, and CloseHandle.
#include <map>

#include "internal/counters.h"
#include "internal/waits.h"

namespace sim::win32::internal {
namespace {

// Each entry is one owner of its object. Waits hold further references, so erasing an entry does
// not necessarily destroy the object.
struct HandleTable {
    std::mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;  // guarded by mutex
    std::uintptr_t next = 0x100;                                      // guarded by mutex
};

// Allocated on first use and never deleted, so handles still work while other static objects are
// being destroyed.
HandleTable& table() {
    static HandleTable* instance = new HandleTable;
    return *instance;
}

}  // namespace

// Values go 0x100, 0x104, 0x108 and are not handed out again after a close, so a stale handle
// misses instead of reaching a newer object.
HANDLE insert_handle(std::shared_ptr<KernelObject> object) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    std::uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    ++counters().handles;
    return reinterpret_cast<HANDLE>(value);
}

// The reference is copied under the lock, so a close on another thread cannot free the object
// between lookup and use.
std::shared_ptr<KernelObject> lookup_handle(HANDLE handle) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool close_handle(HANDLE handle) {
    std::shared_ptr<KernelObject> object;  // destroyed after the lock is released
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end()) {
        return false;
    }
    // Moved out before the erase, so removing the entry does not run the object's destructor under
    // the table lock.
    object = std::move(it->second);
    t.objects.erase(it);
    --counters().handles;
    return true;
}

}  // namespace sim::win32::internal

BOOL WINAPI CloseHandle(HANDLE hObject) {
    if (!sim::win32::internal::close_handle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
