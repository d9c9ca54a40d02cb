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

namespace sim::win32 {
namespace {

using StoreId = std::tuple<std::u16string, GUID, EffectsStoreKind>;

struct Stores {
    std::mutex mutex;
    std::map<StoreId, std::shared_ptr<PropertyBag>> bags;  // guarded by mutex
};

Stores& stores() {
    static Stores* instance = new Stores;
    return *instance;
}

const ResetHook reset_stores{[] {
    std::lock_guard lock(stores().mutex);
    stores().bags.clear();
}};

std::shared_ptr<PropertyBag> existing_store(const StoreId& id) {
    std::lock_guard lock(stores().mutex);
    auto it = stores().bags.find(id);
    return it == stores().bags.end() ? nullptr : it->second;
}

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
    HRESULT Open(std::string_view function, EffectsStoreKind kind, DWORD access,
                 IPropertyStore** out) {
        HRESULT hr;
        if (injected(function, out, &hr, "access=" + std::to_string(access))) {
            return hr;
        }
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (access != STGM_READ && access != STGM_WRITE && access != STGM_READWRITE) {
            return E_INVALIDARG;
        }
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
        for (const PROPERTYKEY& key : bag->keys()) {
            bag->erase(key);
        }
        return S_OK;
    }

    const std::u16string endpoint_id_;
    const GUID component_;
};

// The activation parameter names the effects component: a VT_CLSID PROPVARIANT is required.
HRESULT activate_effects_store(const std::u16string& endpoint_id, DWORD, PROPVARIANT* params,
                               void** out) {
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

void seed(const std::u16string& endpoint_id, const GUID& component, const GUID& keys,
          std::initializer_list<std::pair<DWORD, std::uint32_t>> values) {
    std::shared_ptr<PropertyBag> bag = effects_store(endpoint_id, component);
    for (auto [pid, value] : values) {
        bag->set(PROPERTYKEY{keys, pid}, PropertyValue::uint32(value));
    }
}

// The default world's station gets the stores its driver package installs.
const DefaultWorldBuilder default_station_effects{
    [] { seed_station_effects(kDefaultSpeakersId, kDefaultMicrophoneId); }};

}  // namespace

void seed_station_effects(const std::u16string& speakers_id, const std::u16string& microphone_id) {
    seed(speakers_id, kSoundComponent, kSoundKeys, {{0, 0}, {1, 5}, {5, 1}, {7, 4}, {8, 150}});
    seed(speakers_id, kSurroundComponent, kSurroundKeys, {{0, 0}, {2, 1}, {5, 0}});
    seed(speakers_id, kVoiceComponent, kEqualizerKeys,
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}});
    seed(microphone_id, kVoiceComponent, kNoiseReductionKeys, {{0, 1}, {1, 1}});
}

std::shared_ptr<PropertyBag> effects_store(const std::u16string& endpoint_id, REFCLSID component,
                                           EffectsStoreKind kind) {
    std::lock_guard lock(stores().mutex);
    std::shared_ptr<PropertyBag>& bag = stores().bags[{endpoint_id, component, kind}];
    if (bag == nullptr) {
        bag = std::make_shared<PropertyBag>();
    }
    return bag;
}

void remove_effects_store(const std::u16string& endpoint_id, REFCLSID component,
                          EffectsStoreKind kind) {
    std::lock_guard lock(stores().mutex);
    stores().bags.erase({endpoint_id, component, kind});
}

}  // namespace sim::win32
