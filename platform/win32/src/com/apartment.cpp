// Per-thread COM apartments: CoInitializeEx / CoUninitialize.
#include <objbase.h>

#include <sim/apartment.h>
#include <sim/faults.h>

#include "internal/counters.h"

namespace sim::win32 {
namespace {

// A thread that ends with unbalanced entries keeps them in the global count: that is the leak.
struct ThreadApartment {
    Apartment kind = Apartment::kNone;
    unsigned entries = 0;
};

// Each thread has its own copy, so these fields need no lock and one thread's entries never affect
// another's mode.
thread_local ThreadApartment current;

}  // namespace

namespace internal {
bool thread_in_com() {
    return current.entries > 0;
}
}  // namespace internal

Apartment current_apartment() {
    return current.kind;
}
unsigned current_com_entries() {
    return current.entries;
}

}  // namespace sim::win32

using sim::win32::Apartment;

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    // COINIT_MULTITHREADED has no bit of its own, so the absence of the apartment flag means
    // multithreaded.
    const bool sta = (dwCoInit & COINIT_APARTMENTTHREADED) != 0;
    // Comes before any state changes, so an injected failure leaves no entry to balance.
    HRESULT injected = sim::win32::injected_failure("CoInitializeEx", sta ? "STA" : "MTA");
    if (FAILED(injected)) {
        return injected;
    }
    if (pvReserved != nullptr) {
        return E_INVALIDARG;
    }
    auto& thread = sim::win32::current;
    const Apartment wanted = sta ? Apartment::kSingleThreaded : Apartment::kMultithreaded;
    // Refusing the other mode changes neither kind nor count, so the caller owes no CoUninitialize
    // for it.
    if (thread.entries > 0 && thread.kind != wanted) {
        return RPC_E_CHANGED_MODE;
    }
    const bool first = thread.entries == 0;
    thread.kind = wanted;
    ++thread.entries;
    ++sim::win32::internal::counters().com_entries;
    // S_FALSE is also a success: the entry was counted and needs its own CoUninitialize.
    return first ? S_OK : S_FALSE;
}

HRESULT WINAPI CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void WINAPI CoUninitialize() {
    sim::win32::record_call("CoUninitialize");
    auto& thread = sim::win32::current;
    if (thread.entries == 0) {
        return;  // unbalanced: Windows ignores it
    }
    --sim::win32::internal::counters().com_entries;
    // Only the last exit clears the kind; going from 2 entries to 1 keeps the thread in its
    // apartment.
    if (--thread.entries == 0) {
        thread.kind = Apartment::kNone;
    }
}
