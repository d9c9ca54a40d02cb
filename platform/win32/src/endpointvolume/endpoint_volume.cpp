// The simulated endpoint volume controls behind <endpointvolume.h>.
//
// One control record per endpoint id, guarded by one mutex; the COM objects handed out read and
// write that record, so a level set "as another program" is seen at once.
#include <sim/endpoint_volume.h>

#include <audioclient.h>
#include <endpointvolume.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include <sim/activators.h>
#include <sim/com_object.h>
#include <sim/endpoints.h>
#include <sim/faults.h>
#include <sim/win32.h>

#include "internal/durable_json.h"
#include "internal/durable_state.h"
#include "internal/endpoint_world.h"

namespace sim::win32 {
namespace {

// Controls are keyed by endpoint id. Both the COM objects and the setters reach them through
// operator[], so an endpoint nobody configured gets a default EndpointVolume on first access
// rather than an error.
struct Volumes {
    std::mutex mutex;
    std::map<std::u16string, EndpointVolume> controls;  // GUARDED_BY(mutex)
};

Volumes& volumes() {
    // Created on first use, so static objects in other files can reach it in any initialisation
    // order. It is deliberately not deleted, which keeps it usable while other statics are being
    // destroyed.
    static Volumes* instance = new Volumes;
    return *instance;
}

// Emptying the map is enough to reset COM objects that are still held: they keep only an endpoint
// id, so their next call on an active endpoint starts from a fresh default record.
const ResetHook reset_volumes{[] {
    std::lock_guard lock(volumes().mutex);
    volumes().controls.clear();
}};

// An unknown id counts as inactive, as does a known endpoint in any other state. Read and Write
// call this before they lock the volumes mutex, so the endpoint lookup does not run under that
// lock.
bool endpoint_is_active(const std::u16string& endpoint_id) {
    const auto endpoint = internal::endpoint_by_id(endpoint_id);
    return endpoint && endpoint->state == DEVICE_STATE_ACTIVE;
}

// Holds an endpoint id and no volume state, so several objects for one endpoint agree with each
// other. The simulated getters go through Read and the setters through Write. Read asks for an
// injected fault itself, while Write does not, so each setter must ask before calling it.
class SimEndpointVolume : public ComObject<IAudioEndpointVolume> {
  public:
    explicit SimEndpointVolume(std::u16string endpoint_id) : endpoint_id_(std::move(endpoint_id)) {}

    HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* pnChannelCount) override {
        return Read("IAudioEndpointVolume::GetChannelCount", pnChannelCount,
                    [](const EndpointVolume& v) { return v.channels; });
    }

    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float fLevel,
                                                         LPCGUID pguidEventContext) override {
        char detail[32];
        // The buffer is large enough for any float: %g prints at most six significant digits, so
        // even "level=-1.17549e-38" takes 18 characters.
        std::snprintf(detail, sizeof detail, "level=%g", static_cast<double>(fLevel));
        if (const HRESULT hr =
                injected_failure("IAudioEndpointVolume::SetMasterVolumeLevelScalar", detail);
            FAILED(hr)) {
            return hr;
        }
        // Written as a negated range test so that NaN is refused too: both comparisons are false
        // for NaN, whereas "below 0 or above 1" would let it through. The ends 0 and 1 are
        // accepted.
        if (!(fLevel >= 0.0f && fLevel <= 1.0f)) {
            return E_INVALIDARG;
        }
        return Write([&](EndpointVolume& v) {
            v.level = fLevel;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float* pfLevel) override {
        return Read("IAudioEndpointVolume::GetMasterVolumeLevelScalar", pfLevel,
                    [](const EndpointVolume& v) { return v.level; });
    }

    HRESULT STDMETHODCALLTYPE SetMute(BOOL bMute, LPCGUID pguidEventContext) override {
        if (const HRESULT hr =
                injected_failure("IAudioEndpointVolume::SetMute", bMute ? "mute=1" : "mute=0");
            FAILED(hr)) {
            return hr;
        }
        return Write([&](EndpointVolume& v) {
            // Any non-zero BOOL means muted, so passing 2 to a control that is already muted
            // counts as no change.
            const bool muted = bMute != FALSE;
            // The old state must be compared before it is overwritten. S_FALSE is still a success
            // code, so callers that test with SUCCEEDED see no difference.
            const HRESULT result = v.muted == muted ? S_FALSE : S_OK;
            v.muted = muted;
            return result;
        });
    }

    HRESULT STDMETHODCALLTYPE GetMute(BOOL* pbMute) override {
        return Read("IAudioEndpointVolume::GetMute", pbMute,
                    [](const EndpointVolume& v) -> BOOL { return v.muted ? TRUE : FALSE; });
    }

    // Not simulated: notifications, decibel levels, per-channel levels and volume steps.
    HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    UnregisterControlChangeNotify(IAudioEndpointVolumeCallback*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT, float, LPCGUID) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT, float, LPCGUID) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT, float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT, float*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT*, UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetVolumeRange(float*, float*, float*) override { return E_NOTIMPL; }

  private:
    // The order of the checks decides which error wins: an injected fault, then a null pointer,
    // then an inactive endpoint. The output is written only on success. The field function runs
    // under the lock and returns a value, so no reference to the record escapes.
    template <class T, class Field>
    HRESULT Read(const char* function, T* out, Field field) {
        if (const HRESULT hr = injected_failure(function); FAILED(hr)) {
            return hr;
        }
        if (out == nullptr) {
            return E_POINTER;
        }
        if (!endpoint_is_active(endpoint_id_)) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        std::lock_guard lock(volumes().mutex);
        *out = field(volumes().controls[endpoint_id_]);
        return S_OK;
    }

    // Runs the change on the endpoint's record under the lock and hands back the change's own
    // result, which is how SetMute can return S_FALSE. An inactive endpoint is refused before any
    // record is touched or created.
    template <class Change>
    HRESULT Write(Change change) {
        if (!endpoint_is_active(endpoint_id_)) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        HRESULT hr;
        {
            std::lock_guard lock(volumes().mutex);
            hr = change(volumes().controls[endpoint_id_]);
        }
        // Called after the inner scope has released the lock. save_volumes takes the same
        // non-recursive mutex, so a save started from this call would deadlock if the lock were
        // still held.
        internal::durable_state_changed();
        return hr;
    }

    // Const for the object's whole life, so it can be read without the mutex.
    const std::u16string endpoint_id_;
};

// Does not look at the endpoint's state: activation succeeds here, and an inactive endpoint shows
// up as AUDCLNT_E_DEVICE_INVALIDATED on the first Read or Write. The class context and activation
// parameters are ignored.
HRESULT activate_endpoint_volume(const std::u16string& endpoint_id, DWORD, PROPVARIANT*,
                                 void** out) {
    *out = make_com<SimEndpointVolume, IAudioEndpointVolume>(endpoint_id);
    return S_OK;
}

const ActivatorRegistration endpoint_volume_activator{IID_IAudioEndpointVolume,
                                                      &activate_endpoint_volume};

const DefaultWorldBuilder default_station_volumes{
    [] { seed_station_volumes(kDefaultSpeakersId, kDefaultMicrophoneId); }};

// Durable state: [{"endpoint", "level", "muted", "channels"}], one entry per control.
nlohmann::json save_volumes() {
    // Held for the whole loop, so the saved array is one consistent snapshot. The map's ordering
    // also makes equal contents save in the same order.
    std::lock_guard lock(volumes().mutex);
    nlohmann::json saved = nlohmann::json::array();
    for (const auto& [endpoint, control] : volumes().controls) {
        saved.push_back({{"endpoint", internal::wide_to_json(endpoint)},
                         {"level", internal::float_to_json(control.level)},
                         {"muted", control.muted},
                         {"channels", control.channels}});
    }
    return saved;
}

// Works in two steps: the JSON is parsed into a local map now, and the returned function installs
// it later. A parse that throws therefore leaves the live controls untouched. If an endpoint
// appears twice, the later entry wins.
std::function<void()> load_volumes(const nlohmann::json& saved) {
    std::map<std::u16string, EndpointVolume> controls;
    for (const nlohmann::json& entry : internal::array_from_json(saved)) {
        controls[internal::wide_from_json(internal::member(entry, "endpoint"))] =
            EndpointVolume{internal::float_from_json(internal::member(entry, "level")),
                           internal::bool_from_json(internal::member(entry, "muted")),
                           internal::u32_from_json(internal::member(entry, "channels"))};
    }
    return [controls = std::move(controls)] {
        std::lock_guard lock(volumes().mutex);
        // Replaces the whole map, so controls missing from the saved state disappear. The captured
        // map is const inside this lambda, so it is copied, and the function can be run again.
        volumes().controls = controls;
    };
}

const internal::DurableFacet durable_volumes{"endpoint_volumes", &save_volumes, &load_volumes};

}  // namespace

// Overwrites the full record, channel count included. Unlike the COM setters, it checks neither
// the level's range nor the endpoint's state.
void set_endpoint_volume(const std::u16string& endpoint_id, EndpointVolume volume) {
    {
        std::lock_guard lock(volumes().mutex);
        volumes().controls[endpoint_id] = volume;
    }
    internal::durable_state_changed();
}

// Changes the level alone and keeps mute and channels. The value is stored unchecked, so a test
// can plant one that SetMasterVolumeLevelScalar would refuse, such as NaN.
void set_endpoint_volume_level(const std::u16string& endpoint_id, float level) {
    {
        std::lock_guard lock(volumes().mutex);
        volumes().controls[endpoint_id].level = level;
    }
    internal::durable_state_changed();
}

void set_endpoint_mute(const std::u16string& endpoint_id, bool muted) {
    {
        std::lock_guard lock(volumes().mutex);
        volumes().controls[endpoint_id].muted = muted;
    }
    internal::durable_state_changed();
}

EndpointVolume endpoint_volume(const std::u16string& endpoint_id) {
    std::lock_guard lock(volumes().mutex);
    // Uses find rather than operator[], so that merely asking about an endpoint does not add a
    // control that would then be saved. An unknown endpoint reads as the defaults.
    auto it = volumes().controls.find(endpoint_id);
    return it == volumes().controls.end() ? EndpointVolume{} : it->second;
}

void seed_station_volumes(const std::u16string& speakers_id, const std::u16string& microphone_id) {
    // The fields are level, muted and channels: speakers at 0.35 with 8 channels, microphone at
    // 0.8 with 1, both unmuted.
    set_endpoint_volume(speakers_id, EndpointVolume{0.35f, false, 8});
    set_endpoint_volume(microphone_id, EndpointVolume{0.8f, false, 1});
}

}  // namespace sim::win32
