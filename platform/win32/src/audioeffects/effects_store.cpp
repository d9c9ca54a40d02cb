// IAudioSystemEffectsPropertyStore: the effects components' property stores on the endpoints.
//
// The facet keeps one PropertyBag per (endpoint, component CLSID, store kind). Activation only
// checks the activation parameter; which stores exist is decided when one is opened.
#include <sim/effects_store.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <tuple>

#include <audioclient.h>
#include <audiosystemeffects.h>
#include <sim/activators.h>
#include <sim/com_object.h>
#include <sim/endpoints.h>
#include <sim/faults.h>
#include <sim/win32.h>

#include "internal/durable_json.h"
#include "internal/durable_state.h"
#include "internal/text.h"

namespace sim::win32 {
namespace {

using StoreId = std::tuple<std::u16string, GUID, EffectsStoreKind>;

// The mutex covers the map alone; a bag takes its own lock for its values. Bags are held by
// shared_ptr, so erasing an entry ends the lookup by id but does not destroy a bag that someone
// else still holds.
struct Stores {
    std::mutex mutex;
    std::map<StoreId, std::shared_ptr<PropertyBag>> bags;  // guarded by mutex
};

// Built on first use, so static objects in other source files can call it during start-up whatever
// the initialisation order. The instance is never deleted, so no destructor runs at exit while
// other static objects may still reach it.
Stores& stores() {
    static Stores* instance = new Stores;
    return *instance;
}

// Drops the map's references only. A caller that kept a bag from effects_store still has it after
// a reset, but the next effects_store call for that id makes a different, empty bag.
const ResetHook reset_stores{[] {
    std::lock_guard lock(stores().mutex);
    stores().bags.clear();
}};

// A bag of this facet: its changes are durable state.
std::shared_ptr<PropertyBag> make_durable_bag() {
    auto bag = std::make_shared<PropertyBag>();
    // The observer is attached before the bag is handed out, so it is already in place when seed()
    // writes the first values. load_stores does it the other way round.
    bag->set_change_observer(&internal::durable_state_changed);
    return bag;
}

// A lookup that never creates: it uses find, where operator[] would insert an entry. Open and
// Reset depend on this to tell a store that does not exist (null, reported as E_NOTFOUND) from one
// that is merely empty. The returned shared_ptr is a copy, so the bag outlives the lock.
std::shared_ptr<PropertyBag> existing_store(const StoreId& id) {
    std::lock_guard lock(stores().mutex);
    auto it = stores().bags.find(id);
    return it == stores().bags.end() ? nullptr : it->second;
}

// One object stands for one (endpoint, component) pair and holds no bag itself. Open and Reset add
// the kind to complete the StoreId and look the bag up on each call, so a store created or removed
// after activation is noticed by the next call.
class SimAudioSystemEffects : public ComObject<IAudioSystemEffectsPropertyStore> {
  public:
    SimAudioSystemEffects(std::u16string endpoint_id, const GUID& component)
        : endpoint_id_(std::move(endpoint_id)), component_(component) {}

    HRESULT STDMETHODCALLTYPE OpenDefaultPropertyStore(DWORD stgmAccess,
                                                       IPropertyStore** propStore) override {
        return Open("IAudioSystemEffectsPropertyStore::OpenDefaultPropertyStore",
                    EffectsStoreKind::kDefault, stgmAccess, propStore);
    }
    HRESULT STDMETHODCALLTYPE OpenUserPropertyStore(DWORD stgmAccess,
                                                    IPropertyStore** propStore) override {
        return Open("IAudioSystemEffectsPropertyStore::OpenUserPropertyStore",
                    EffectsStoreKind::kUser, stgmAccess, propStore);
    }
    HRESULT STDMETHODCALLTYPE OpenVolatilePropertyStore(DWORD stgmAccess,
                                                        IPropertyStore** propStore) override {
        return Open("IAudioSystemEffectsPropertyStore::OpenVolatilePropertyStore",
                    EffectsStoreKind::kVolatile, stgmAccess, propStore);
    }
    HRESULT STDMETHODCALLTYPE ResetUserPropertyStore() override {
        return Reset("IAudioSystemEffectsPropertyStore::ResetUserPropertyStore",
                     EffectsStoreKind::kUser);
    }
    HRESULT STDMETHODCALLTYPE ResetVolatilePropertyStore() override {
        return Reset("IAudioSystemEffectsPropertyStore::ResetVolatilePropertyStore",
                     EffectsStoreKind::kVolatile);
    }
    HRESULT STDMETHODCALLTYPE RegisterPropertyChangeNotification(
        IAudioSystemEffectsPropertyChangeNotificationClient*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnregisterPropertyChangeNotification(
        IAudioSystemEffectsPropertyChangeNotificationClient*) override {
        return E_NOTIMPL;
    }

  private:
    // The checks run in a fixed order, and the first that fails decides the result: injected
    // fault, null pointer, access mode, endpoint, then store. A bad mode on a vanished endpoint
    // therefore gives E_INVALIDARG and not the device error.
    HRESULT Open(std::string_view function, EffectsStoreKind kind, DWORD access,
                 IPropertyStore** out) {
        HRESULT hr;
        // The access mode goes into the detail text in decimal, so STGM_READWRITE appears as
        // "access=2".
        if (injected(function, out, &hr, "access=" + std::to_string(access))) {
            return hr;
        }
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        // These modes are the plain values 0, 1 and 2, not bits to test one by one, so the whole
        // number is compared. Any added flag is refused: STGM_READWRITE | STGM_SHARE_EXCLUSIVE is
        // 0x12 and gives E_INVALIDARG.
        if (access != STGM_READ && access != STGM_WRITE && access != STGM_READWRITE) {
            return E_INVALIDARG;
        }
        // Asked at every open because the endpoint can disappear after activation. It comes before
        // the store lookup, since the map may still hold bags for an endpoint that is gone.
        if (!has_endpoint(endpoint_id_)) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        std::shared_ptr<PropertyBag> bag = existing_store({endpoint_id_, component_, kind});
        if (bag == nullptr) {
            return E_NOTFOUND;
        }
        return open_property_store(std::move(bag), access, std::string(kEffectsStoreInterface),
                                   out);
    }

    HRESULT Reset(std::string_view function, EffectsStoreKind kind) {
        HRESULT hr = injected_failure(function);
        if (FAILED(hr)) {
            return hr;
        }
        std::shared_ptr<PropertyBag> bag = existing_store({endpoint_id_, component_, kind});
        if (bag == nullptr) {
            return E_NOTFOUND;
        }
        // Empties the bag and leaves its map entry in place. The store therefore still exists, and
        // a later open finds it without values; dropping the entry would turn that open into
        // E_NOTFOUND.
        for (const PROPERTYKEY& key : bag->keys()) {
            bag->erase(key);
        }
        return S_OK;
    }

    // The two fixed parts of the StoreId. Both are copies, so the object does not depend on the
    // activation arguments staying alive.
    const std::u16string endpoint_id_;
    const GUID component_;
};

// The activation parameter names the effects component: a VT_CLSID PROPVARIANT is required.
HRESULT activate_effects_store(const std::u16string& endpoint_id, DWORD, PROPVARIANT* params,
                               void** out) {
    // The type tag is tested before puuid because puuid is a union member that has meaning only
    // under VT_CLSID. The CLSID is then copied into the new object, so the caller may release its
    // parameter once activation returns.
    if (params == nullptr || params->vt != VT_CLSID || params->puuid == nullptr) {
        return E_INVALIDARG;
    }
    *out = make_com<SimAudioSystemEffects, IAudioSystemEffectsPropertyStore>(endpoint_id,
                                                                             *params->puuid);
    return S_OK;
}

const ActivatorRegistration effects_activator{IID_IAudioSystemEffectsPropertyStore,
                                              &activate_effects_store};

// The station's components and key sets, as its driver package names them.
// {C31A35A5-22EC-425E-9B74-B64700F067DA}
DEFINE_GUID(kSoundComponent, 0xC31A35A5, 0x22EC, 0x425E, 0x9B, 0x74, 0xB6, 0x47, 0x00, 0xF0, 0x67,
            0xDA);
// {5E96E4D9-FF2C-4D84-9BD6-FE10CF815009}
DEFINE_GUID(kSoundKeys, 0x5E96E4D9, 0xFF2C, 0x4D84, 0x9B, 0xD6, 0xFE, 0x10, 0xCF, 0x81, 0x50, 0x09);
// {9C97FB8F-7C45-4EF3-A5A8-67D0AC630E8F}
DEFINE_GUID(kSurroundComponent, 0x9C97FB8F, 0x7C45, 0x4EF3, 0xA5, 0xA8, 0x67, 0xD0, 0xAC, 0x63,
            0x0E, 0x8F);
// {C020CDBF-756F-4B6D-9031-BE6E20CF1C9F}
DEFINE_GUID(kSurroundKeys, 0xC020CDBF, 0x756F, 0x4B6D, 0x90, 0x31, 0xBE, 0x6E, 0x20, 0xCF, 0x1C,
            0x9F);
// {4C6C316B-C24F-421C-A266-690540CABD11}: the equalizer on the speakers, noise reduction on the
// microphone.
DEFINE_GUID(kVoiceComponent, 0x4C6C316B, 0xC24F, 0x421C, 0xA2, 0x66, 0x69, 0x05, 0x40, 0xCA, 0xBD,
            0x11);
// {BD341FFB-9FD1-4ED4-8159-7999D546EA8A}
DEFINE_GUID(kEqualizerKeys, 0xBD341FFB, 0x9FD1, 0x4ED4, 0x81, 0x59, 0x79, 0x99, 0xD5, 0x46, 0xEA,
            0x8A);
// {D9D2C54D-289D-4BF2-8BEF-3270C977AE33}
DEFINE_GUID(kNoiseReductionKeys, 0xD9D2C54D, 0x289D, 0x4BF2, 0x8B, 0xEF, 0x32, 0x70, 0xC9, 0x77,
            0xAE, 0x33);

// Turns (pid, value) pairs into uint32 properties under one key set: {8, 150} with kSoundKeys
// becomes the key (kSoundKeys, 8) holding 150. The store is created if needed, and its kind is
// left to the default argument of effects_store.
void seed(const std::u16string& endpoint_id, const GUID& component, const GUID& keys,
          std::initializer_list<std::pair<DWORD, std::uint32_t>> values) {
    std::shared_ptr<PropertyBag> bag = effects_store(endpoint_id, component);
    for (auto [pid, value] : values) {
        bag->set(PROPERTYKEY{keys, pid}, PropertyValue::uint32(value));
    }
}

// ---- durable state ----
// [{"endpoint", "component": CLSID, "kind": "user" | "default" | "volatile", "values": [{"fmtid",
// "pid", "kind", "value"}]}]. A value's kind is one of PropertyValue's: "string" (text), "uint32",
// "int32", "bool", "blob" (hex bytes) or "failure" (the HRESULT reading it gives).

constexpr const char* kKindNames[] = {"user", "default", "volatile"};

// Stores the value beside a tag that names its type, because the JSON number alone could not tell
// uint32 from int32. load_value picks its branch by that tag, so a new kind needs a case here and
// a matching branch there.
nlohmann::json save_value(const PROPERTYKEY& key, const PropertyValue& value) {
    nlohmann::json saved = {{"fmtid", internal::guid_text(key.fmtid)}, {"pid", key.pid}};
    switch (value.kind()) {
        case PropertyValue::Kind::kString:
            saved["kind"] = "string";
            saved["value"] = internal::wide_to_json(value.text());
            break;
        case PropertyValue::Kind::kUInt32:
            saved["kind"] = "uint32";
            saved["value"] = value.u32();
            break;
        case PropertyValue::Kind::kInt32:
            saved["kind"] = "int32";
            saved["value"] = value.i32();
            break;
        case PropertyValue::Kind::kBool:
            saved["kind"] = "bool";
            saved["value"] = value.flag();
            break;
        case PropertyValue::Kind::kBlob:
            saved["kind"] = "blob";
            saved["value"] = internal::bytes_to_json(value.bytes());
            break;
        // The HRESULT is written as a signed 32-bit number and read back through i32_from_json.
        // E_ACCESSDENIED (0x80070005), for example, is saved as -2147024891.
        case PropertyValue::Kind::kFailure:
            saved["kind"] = "failure";
            saved["value"] = static_cast<std::int32_t>(value.failure());
            break;
    }
    return saved;
}

// Reads the type tag and the value; the caller reads fmtid and pid from the same JSON object.
PropertyValue load_value(const nlohmann::json& saved) {
    const nlohmann::json& kind = internal::member(saved, "kind");
    const nlohmann::json& value = internal::member(saved, "value");
    if (kind == "string") {
        return PropertyValue::string(internal::wide_from_json(value));
    }
    if (kind == "uint32") {
        return PropertyValue::uint32(internal::u32_from_json(value));
    }
    if (kind == "int32") {
        return PropertyValue::int32(internal::i32_from_json(value));
    }
    if (kind == "bool") {
        return PropertyValue::boolean(internal::bool_from_json(value));
    }
    if (kind == "blob") {
        return PropertyValue::blob(internal::bytes_from_json(value));
    }
    if (kind == "failure") {
        return PropertyValue::failing(internal::i32_from_json(value));
    }
    // Throwing here ends the whole load while load_stores is still filling its local map, so the
    // live stores keep their contents.
    throw internal::DurableStateError("a property value's kind is not known");
}

// Works in two steps: the map is copied under the facet's mutex, then the bags are read without
// it. The copy shares the bags and does not duplicate their values, so a change made during the
// save can still be picked up.
nlohmann::json save_stores() {
    std::map<StoreId, std::shared_ptr<PropertyBag>> bags;
    {
        std::lock_guard lock(stores().mutex);
        bags = stores().bags;  // copied: each bag takes its own lock
    }
    nlohmann::json saved = nlohmann::json::array();
    for (const auto& [id, bag] : bags) {
        const auto& [endpoint, component, kind] = id;
        nlohmann::json values = nlohmann::json::array();
        for (const PROPERTYKEY& key : bag->keys()) {
            // The key list and the value are fetched by separate calls, so a key may be erased in
            // between. Such a key comes back without a value and is left out.
            if (std::optional<PropertyValue> value = bag->get(key)) {
                values.push_back(save_value(key, *value));
            }
        }
        // The kind's number indexes kKindNames here, and load_stores casts the index back to the
        // enum. The order of the names must therefore follow the order of the EffectsStoreKind
        // values.
        saved.push_back({{"endpoint", internal::wide_to_json(endpoint)},
                         {"component", internal::guid_text(component)},
                         {"kind", kKindNames[static_cast<int>(kind)]},
                         {"values", std::move(values)}});
    }
    return saved;
}

// Loading has two phases. Everything that can be rejected is parsed into a local map first, and
// the returned function then installs that map. Bad input throws before the function exists, so a
// load never leaves the live stores half replaced.
std::function<void()> load_stores(const nlohmann::json& saved) {
    std::map<StoreId, std::shared_ptr<PropertyBag>> bags;
    for (const nlohmann::json& entry : internal::array_from_json(saved)) {
        const nlohmann::json& kind_name = internal::member(entry, "kind");
        int kind = 0;
        // Finds the name's index: "volatile" stops at 2, while an unknown name runs on to 3, one
        // past the last entry, and is rejected below.
        while (kind < 3 && kind_name != kKindNames[kind]) {
            ++kind;
        }
        if (kind == 3) {
            throw internal::DurableStateError("a store's kind is not user, default or volatile");
        }
        const StoreId id{internal::wide_from_json(internal::member(entry, "endpoint")),
                         internal::guid_from_json(internal::member(entry, "component")),
                         static_cast<EffectsStoreKind>(kind)};
        auto bag = std::make_shared<PropertyBag>();
        for (const nlohmann::json& value :
             internal::array_from_json(internal::member(entry, "values"))) {
            bag->set(PROPERTYKEY{internal::guid_from_json(internal::member(value, "fmtid")),
                                 internal::u32_from_json(internal::member(value, "pid"))},
                     load_value(value));
        }
        // Attached after the values are in, so filling the bag from saved state is not itself
        // reported as a change of that state.
        bag->set_change_observer(&internal::durable_state_changed);
        // If the saved array names the same store twice, the later entry replaces the earlier one;
        // their values are not merged.
        bags[id] = std::move(bag);
    }
    return [bags = std::move(bags)] {
        std::lock_guard lock(stores().mutex);
        stores().bags = bags;  // stores already open keep the bags they read
    };
}

const internal::DurableFacet durable_stores{"effects_stores", &save_stores, &load_stores};

// The default world's station gets the stores its driver package installs.
const DefaultWorldBuilder default_station_effects{
    [] { seed_station_effects(kDefaultSpeakersId, kDefaultMicrophoneId); }};

}  // namespace

// kVoiceComponent is used on both endpoints with different key sets. The two do not collide,
// because the endpoint id is part of the StoreId. On stores that already exist, this sets the
// listed pids back to the values given here.
void seed_station_effects(const std::u16string& speakers_id, const std::u16string& microphone_id) {
    seed(speakers_id, kSoundComponent, kSoundKeys, {{0, 0}, {1, 5}, {5, 1}, {7, 4}, {8, 150}});
    seed(speakers_id, kSurroundComponent, kSurroundKeys, {{0, 0}, {2, 1}, {5, 0}});
    seed(speakers_id, kVoiceComponent, kEqualizerKeys,
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}});
    seed(microphone_id, kVoiceComponent, kNoiseReductionKeys, {{0, 1}, {1, 1}});
}

// Finds the store or creates it. For a new id operator[] inserts a null pointer, which is filled
// before the lock is released, so other threads never see the null. The reference into the map is
// used only under the lock; the caller gets a copy of the pointer.
std::shared_ptr<PropertyBag> effects_store(const std::u16string& endpoint_id, REFCLSID component,
                                           EffectsStoreKind kind) {
    std::lock_guard lock(stores().mutex);
    std::shared_ptr<PropertyBag>& bag = stores().bags[{endpoint_id, component, kind}];
    if (bag == nullptr) {
        bag = make_durable_bag();
    }
    return bag;
}

// Removing a store that does not exist changes nothing in the map, but the notification below is
// sent all the same.
void remove_effects_store(const std::u16string& endpoint_id, REFCLSID component,
                          EffectsStoreKind kind) {
    {
        std::lock_guard lock(stores().mutex);
        stores().bags.erase({endpoint_id, component, kind});
    }
    // Sent after the inner block has released the mutex. save_stores locks the same non-recursive
    // mutex, so a save started from this call on the same thread would otherwise deadlock.
    internal::durable_state_changed();
}

}  // namespace sim::win32
