// callback.cpp - executive callback objects: named or anonymous, with registrations that are
// called on the notifying thread. Unregistering waits for the registration's running calls.
#include "internal.h"

#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Keeps callback objects in process-wide maps and runs their registered functions on the thread
// that notifies. ExCreateCallback finds or creates an object, ExRegisterCallback appends a
// registration to its list, and ExNotifyCallback counts and copies that list under the lock, then
// calls the functions without it. ExUnregisterCallback takes a registration off the list and
// sleeps until its count is back at zero. One mutex guards the maps, lists and counts; object
// references must be dropped without holding it, because Destroy takes it too.
struct _CALLBACK_OBJECT;

namespace {

struct Registration {
    _CALLBACK_OBJECT* object;
    PCALLBACK_FUNCTION function;
    PVOID context;
    int running = 0;            // guarded by g_mutex
    std::thread::id runningOn;  // guarded by g_mutex; the last thread that called it
};

}  // namespace

struct _CALLBACK_OBJECT {
    std::u16string name;  // upper case; empty when anonymous
    bool allowMultiple;
    std::list<Registration*> registrations;  // guarded by g_mutex
};

namespace {

std::mutex& Mutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
// Shared by all registrations, so a finished call has to wake all waiters; each of them then
// checks its own count.
std::condition_variable& Changed() {
    static std::condition_variable* c = new std::condition_variable;
    return *c;
}
// Named objects, and the permanent ones the namespace keeps a reference to.
std::map<std::u16string, _CALLBACK_OBJECT*>& Names() {  // guarded by Mutex()
    static auto* names = new std::map<std::u16string, _CALLBACK_OBJECT*>;
    return *names;
}
// Used as a set: the bool is never read, and being a key means that the namespace owns one
// reference.
std::map<_CALLBACK_OBJECT*, bool>& Permanent() {  // guarded by Mutex()
    static auto* permanent = new std::map<_CALLBACK_OBJECT*, bool>;
    return *permanent;
}

void Destroy(void* p) {
    auto* object = static_cast<_CALLBACK_OBJECT*>(p);
    std::lock_guard<std::mutex> lock(Mutex());
    if (!object->name.empty()) {
        auto it = Names().find(object->name);
        // The name may belong to a newer object by now. If A was created as X and outlives
        // ResetCallbacks, B can take the name X, and destroying A must leave B's entry in place.
        if (it != Names().end() && it->second == object) {
            Names().erase(it);
        }
    }
    for (Registration* r : object->registrations) {
        delete r;
    }
    delete object;
}

}  // namespace

namespace sim::wdk::internal {

// Forgets the names and gives back the namespace's references. An object that a caller still
// references lives on, but can no longer be found by name.
void ResetCallbacks() {
    std::vector<_CALLBACK_OBJECT*> permanent;
    {
        std::lock_guard<std::mutex> lock(Mutex());
        for (auto& [object, unused] : Permanent()) {
            permanent.push_back(object);
        }
        Permanent().clear();
        Names().clear();
    }
    // Copied under the lock: dropping the namespace's reference may destroy the object, which
    // takes the same lock.
    for (_CALLBACK_OBJECT* object : permanent) {
        ObfDereferenceObject(object);
    }
}

}  // namespace sim::wdk::internal

extern "C" NTSTATUS ExCreateCallback(PCALLBACK_OBJECT* CallbackObject,
                                     POBJECT_ATTRIBUTES ObjectAttributes, BOOLEAN Create,
                                     BOOLEAN AllowMultipleCallbacks) {
    PAGED_CODE();
    *CallbackObject = nullptr;
    if (NTSTATUS injected = sim::wdk::internal::InjectedStatus("ExCreateCallback");
        !NT_SUCCESS(injected)) {
        return injected;
    }
    std::u16string name;
    if (ObjectAttributes != nullptr && ObjectAttributes->ObjectName != nullptr &&
        ObjectAttributes->ObjectName->Buffer != nullptr) {
        const UNICODE_STRING* n = ObjectAttributes->ObjectName;
        // Length counts bytes, so a Length of 8 gives four characters, and no terminator is
        // expected. Names are upper-cased whether or not OBJ_CASE_INSENSITIVE was passed.
        for (USHORT i = 0; i < n->Length / sizeof(WCHAR); ++i) {
            name += char16_t(RtlUpcaseUnicodeChar(n->Buffer[i]));
        }
    }
    bool permanent = ObjectAttributes != nullptr && (ObjectAttributes->Attributes & OBJ_PERMANENT);
    std::unique_lock<std::mutex> lock(Mutex());
    if (!name.empty()) {
        auto it = Names().find(name);
        if (it != Names().end()) {
            _CALLBACK_OBJECT* existing = it->second;
            lock.unlock();
            ObfReferenceObject(existing);
            *CallbackObject = existing;
            return STATUS_SUCCESS;
        }
    }
    // An anonymous request with Create false also ends here, since an empty name is never looked
    // up.
    if (!Create) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto* object = new _CALLBACK_OBJECT{name, AllowMultipleCallbacks != FALSE, {}};
    if (!name.empty()) {
        Names()[name] = object;
    }
    if (permanent) {
        Permanent()[object] = true;
    }
    lock.unlock();
    // A permanent object starts with two references, the caller's and the namespace's, so it
    // survives the caller's release until ResetCallbacks.
    sim::wdk::internal::RegisterObject(object, Destroy, permanent ? 2 : 1);
    *CallbackObject = object;
    return STATUS_SUCCESS;
}

extern "C" PVOID ExRegisterCallback(PCALLBACK_OBJECT CallbackObject,
                                    PCALLBACK_FUNCTION CallbackFunction, PVOID CallbackContext) {
    std::lock_guard<std::mutex> lock(Mutex());
    if (!CallbackObject->allowMultiple && !CallbackObject->registrations.empty()) {
        return nullptr;
    }
    auto* r = new Registration{CallbackObject, CallbackFunction, CallbackContext, 0, {}};
    CallbackObject->registrations.push_back(r);
    return r;
}

extern "C" VOID ExUnregisterCallback(PVOID CallbackRegistration) {
    auto* r = static_cast<Registration*>(CallbackRegistration);
    std::unique_lock<std::mutex> lock(Mutex());
    // Waiting here would never end, because the count can't fall until this very thread returns
    // from the callback.
    if (r->running > 0 && r->runningOn == std::this_thread::get_id()) {
        sim::wdk::internal::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(r), 0, 0, 0,
                                     "ExUnregisterCallback from inside its own callback");
    }
    // Taken off the list before the wait, so later notifications can't pick it up and the count
    // can only fall.
    r->object->registrations.remove(r);
    Changed().wait(lock, [r] { return r->running == 0; });
    delete r;
}

extern "C" VOID ExNotifyCallback(PVOID CallbackObject, PVOID Argument1, PVOID Argument2) {
    auto* object = static_cast<_CALLBACK_OBJECT*>(CallbackObject);
    std::vector<Registration*> calls;
    {
        std::lock_guard<std::mutex> lock(Mutex());
        for (Registration* r : object->registrations) {
            // Counted before the first function is called, so unregistering a later entry of this
            // round also waits and its pointer in the copy stays valid.
            r->running += 1;
            r->runningOn = std::this_thread::get_id();
            calls.push_back(r);
        }
    }
    // Called without the lock: a callback may register or notify in turn.
    for (Registration* r : calls) {
        r->function(r->context, Argument1, Argument2);
        std::lock_guard<std::mutex> lock(Mutex());
        r->running -= 1;
        Changed().notify_all();
    }
}
