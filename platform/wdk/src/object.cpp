// object.cpp - the object manager's references and the kernel handle table.
#include "internal.h"

#include <sim/wdk/clock.h>

#include <map>
#include <mutex>

namespace sim::wdk::internal {
namespace {

struct ObjectEntry {
    LONG references;
    // May be null; the object is then just forgotten when its count reaches zero.
    void (*destroy)(void*);
};

// An open handle holds one reference on its object, taken in CreateHandle and given back in
// ZwClose.
struct HandleEntry {
    void* object;
    HandleKind kind;
};

struct ObjectState {
    std::mutex mutex;
    std::map<void*, ObjectEntry> objects;   // guarded by mutex
    std::map<HANDLE, HandleEntry> handles;  // guarded by mutex
    ULONG_PTR nextHandle = 0x80000004;      // guarded by mutex; kernel handles have the top bit
};

ObjectState& State() {
    static ObjectState* state = new ObjectState;  // never destroyed: threads may outlive main
    return *state;
}

}  // namespace

// Registering an address again replaces its entry, count included, so memory reused for a new
// object starts with a new count.
void RegisterObject(void* object, void (*destroy)(void*), LONG references) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().objects[object] = ObjectEntry{references, destroy};
}

bool IsRegisteredObject(void* object) {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().objects.count(object) != 0;
}

HANDLE CreateHandle(void* object, HandleKind kind) {
    // Before the lock, because ObfReferenceObject takes the same mutex, which is not recursive.
    ObfReferenceObject(object);
    std::lock_guard<std::mutex> lock(State().mutex);
    HANDLE handle = reinterpret_cast<HANDLE>(State().nextHandle);
    // Steps of 4 keep the low two bits clear, as in Windows handles: 0x80000004, then 0x80000008.
    // Closing a handle does not bring its value back.
    State().nextHandle += 4;
    State().handles[handle] = HandleEntry{object, kind};
    return handle;
}

// A handle of another kind counts as not found. The pointer comes back without a reference of its
// own, so it holds only while the handle or another reference does.
void* HandleObject(HANDLE handle, HandleKind kind) {
    std::lock_guard<std::mutex> lock(State().mutex);
    auto it = State().handles.find(handle);
    if (it == State().handles.end() || it->second.kind != kind) {
        return nullptr;
    }
    return it->second.object;
}

void ResetObjects() {
    // Handles and objects of earlier tests stay valid; only the counters start again.
}

}  // namespace sim::wdk::internal

namespace sim::wdk {

// Includes handles left open by earlier tests, since ResetObjects leaves the table alone.
size_t OpenHandleCount() {
    std::lock_guard<std::mutex> lock(internal::State().mutex);
    return internal::State().handles.size();
}

}  // namespace sim::wdk

using sim::wdk::internal::BugCheck;
using sim::wdk::internal::State;

extern "C" LONG_PTR ObfReferenceObject(PVOID Object) {
    std::lock_guard<std::mutex> lock(State().mutex);
    auto it = State().objects.find(Object);
    if (it == State().objects.end() || it->second.references <= 0) {
        BugCheck(INVALID_DATA_ACCESS_TRAP, ULONG_PTR(Object), 0, 0, 0,
                 "ObReferenceObject of an object that does not exist");
    }
    return ++it->second.references;
}

extern "C" LONG_PTR ObfDereferenceObject(PVOID Object) {
    void (*destroy)(void*) = nullptr;
    LONG left;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        auto it = State().objects.find(Object);
        if (it == State().objects.end() || it->second.references <= 0) {
            BugCheck(REFERENCE_BY_POINTER, ULONG_PTR(Object), 0, 0, 0,
                     "ObDereferenceObject of an object without references");
        }
        left = --it->second.references;
        if (left == 0) {
            destroy = it->second.destroy;
            State().objects.erase(it);
        }
    }
    // Outside the lock, so that a destroy function may itself drop references to other objects
    // without locking the mutex twice.
    if (destroy != nullptr) {
        destroy(Object);
    }
    return left;
}

extern "C" NTSTATUS ZwClose(HANDLE Handle) {
    void* object;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        auto it = State().handles.find(Handle);
        if (it == State().handles.end()) {
            return STATUS_INVALID_HANDLE;
        }
        object = it->second.object;
        // Erased under the lock, so of two closes of one handle a single one drops the reference;
        // the other gets STATUS_INVALID_HANDLE.
        State().handles.erase(it);
    }
    ObfDereferenceObject(object);
    return STATUS_SUCCESS;
}
