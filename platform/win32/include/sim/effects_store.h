// sim/effects_store.h: the audio-effects components' property stores on the endpoints, behind
// IAudioSystemEffectsPropertyStore.
//
// Each endpoint keeps, per effects component (named by its CLSID, the activation parameter), a
// user, a default and a volatile store. A store exists once a test (or the default world) asks for
// it here; opening a store that does not exist answers E_NOTFOUND, so a wrong CLSID finds nothing.
// The stores are PropertyBags (sim/property_store.h): a test sets values "as the component or
// another program", reads what was committed, and plays the component with the bag's commit hook (a
// value it rewrites or a commit it refuses). The IPropertyStore handed out is the layer's
// (open_property_store): it reads the bag live, keeps its SetValue calls until its Commit, and
// refuses writes when opened with STGM_READ (STG_E_ACCESSDENIED).
//
// Call log and failure injection: "IAudioSystemEffectsPropertyStore::OpenUserPropertyStore" (detail
// "access=N"), and, for the stores it hands out, kEffectsStoreInterface + "::GetValue",
// "::SetValue", "::Commit" ..., with the details of sim/property_store.h. Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_EFFECTS_STORE_H_
#define PLATFORM_WIN32_INCLUDE_SIM_EFFECTS_STORE_H_

#include <memory>
#include <string>
#include <string_view>

#include <guiddef.h>
#include <sim/property_store.h>

namespace sim::win32 {

inline constexpr std::string_view kEffectsStoreInterface = "IPropertyStore(effects)";

enum class EffectsStoreKind { kUser, kDefault, kVolatile };

// The store of `component` on the endpoint, created empty on first use. The endpoint need not exist
// yet. The bag is live: every store opened over it reads it.
std::shared_ptr<PropertyBag> effects_store(const std::u16string& endpoint_id, REFCLSID component,
                                           EffectsStoreKind kind = EffectsStoreKind::kUser);
// Drops the store; opening it then answers E_NOTFOUND (stores already open keep their bag).
void remove_effects_store(const std::u16string& endpoint_id, REFCLSID component,
                          EffectsStoreKind kind = EffectsStoreKind::kUser);

// The station's effects components as its driver package installs them, for the program's default
// world: on the speakers the sound component (tolvane off at level 5, bass on at level 4 and
// 150 Hz), the surround component (off, room size 1, mode 0) and the equalizer (off, flat); on the
// microphone noise reduction (processing on, noise reduction on). Every key is stored as VT_UI4.
void seed_station_effects(const std::u16string& speakers_id, const std::u16string& microphone_id);

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_EFFECTS_STORE_H_
