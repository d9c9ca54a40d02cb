// CoCreateInstance over the classes the facets register.
#include <objbase.h>

#include <map>
#include <mutex>

#include <sim/activators.h>
#include <sim/faults.h>
#include <sim/win32.h>

#include "internal/counters.h"
#include "internal/text.h"

namespace sim::win32 {
namespace {

struct Classes {
    std::mutex mutex;
    std::map<CLSID, ClassFactory> factories;  // guarded by mutex
};

// Built on first use, so a registration made during static initialization finds it ready whatever
// the order of the source files. It is never deleted, so it also stays usable while the program
// exits.
Classes& classes() {
    static Classes* instance = new Classes;
    return *instance;
}

}  // namespace

ClassRegistration::ClassRegistration(REFCLSID clsid, ClassFactory factory) {
    std::lock_guard lock(classes().mutex);
    // Registering a class ID again replaces its earlier factory.
    classes().factories[clsid] = std::move(factory);
}

}  // namespace sim::win32

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv) {
    HRESULT hr;
    if (sim::win32::injected("CoCreateInstance", ppv, &hr,
                             sim::win32::internal::guid_text(rclsid))) {
        return hr;
    }
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // Checked after *ppv is cleared, so from here on a failed call leaves the caller with null
    // rather than an old pointer.
    if (!sim::win32::internal::thread_in_com()) {
        return CO_E_NOTINITIALIZED;
    }
    if (pUnkOuter != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    sim::win32::ensure_default_world();
    sim::win32::ClassFactory factory;
    {
        // The lock ends with this block. std::mutex is not recursive, so a factory that created
        // another object while it was held would block on its own thread.
        auto& c = sim::win32::classes();
        std::lock_guard lock(c.mutex);
        auto it = c.factories.find(rclsid);
        if (it == c.factories.end()) {
            return REGDB_E_CLASSNOTREG;
        }
        factory = it->second;  // copied: the factory may call back into the layer
    }
    return factory(riid, ppv);
}

int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    std::string text = sim::win32::internal::guid_text(rguid);
    // The terminator counts towards both the room needed and the result: a text of 38 characters
    // needs cchMax of at least 39 and returns 39. A smaller buffer is left untouched.
    if (lpsz == nullptr || cchMax < static_cast<int>(text.size()) + 1) {
        return 0;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        lpsz[i] = static_cast<OLECHAR>(text[i]);
    }
    lpsz[text.size()] = 0;
    return static_cast<int>(text.size()) + 1;
}
