// The station's endpoint states and the changes of set_audio.
#include "audio/endpoint_state.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>
#include <wrl/client.h>

#include "audio/com_scope.h"
#include "audio/dock_endpoint.h"
#include "audio/dock_identity.h"
#include "audio/effects/effect_keys.h"
#include "audio/effects/effects_store.h"
#include "audio/stereo/mixer.h"

namespace sonvexa::audio {
namespace {

using Microsoft::WRL::ComPtr;

// Disabled endpoints are walked too, so that a station switched off in Windows is reported as
// inactive and not as absent.
constexpr DWORD kActiveOrDisabled = DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED;

constexpr std::string_view kNoUsbAccess = "Нет доступа к аудиоустройству Pellix Varnel по USB";
constexpr std::string_view kVolumeRange = "Допустимый уровень от 0 до 100%";
constexpr std::string_view kNoChannel = "Канал недоступен";
constexpr std::uint8_t kMaxPercent = 100;

// A failure that is not reported still takes the error information the call may have left on the
// thread, so that it cannot pass for the explanation of a later failure.
void drop_failure(HRESULT hr) {
    (void)AppError::from_hresult(hr);
}

// The property as text; "" when it cannot be read.
std::string read_text_or_empty(IPropertyStore* store, const PROPERTYKEY& key) {
    // A failure needs no drop_failure() here, because read_property_string() has already passed it
    // through AppError::from_hresult().
    Result<std::string> text = read_property_string(store, key);
    return text.ok() ? std::move(text.value()) : std::string();
}

// The endpoint's volume control, or null when it cannot be activated.
ComPtr<IAudioEndpointVolume> activate_volume(IMMDevice* device) {
    ComPtr<IAudioEndpointVolume> volume;
    const HRESULT hr = device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                                        reinterpret_cast<void**>(volume.GetAddressOf()));
    if (FAILED(hr)) {
        drop_failure(hr);
        return nullptr;
    }
    return volume;
}

Result<Done> from_call(HRESULT hr) {
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    return Done{};
}

// REQUIRES: the endpoint is writable.
Result<Done> apply_change(IAudioEndpointVolume* volume, EDataFlow flow, const Change& change) {
    // The return type of the lambda is spelled out because its branches return both errors and
    // results. The last branch has no type test and takes whatever alternative is left, so a new
    // kind of change needs its own branch before it.
    return std::visit(
        [&](const auto& c) -> Result<Done> {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, VolumeChange>) {
                // Refused before Windows is called: 100 becomes the scalar 1.0 and 37 becomes
                // 0.37, but 101 would lie above the scalar's range.
                if (c.volume > kMaxPercent) {
                    return AppError::own(E_INVALIDARG, kVolumeRange);
                }
                return from_call(volume->SetMasterVolumeLevelScalar(
                    static_cast<float>(c.volume) / 100.0f, nullptr));
            } else if constexpr (std::is_same_v<C, MutedChange>) {
                return from_call(volume->SetMute(c.muted ? TRUE : FALSE, nullptr));
            } else if constexpr (std::is_same_v<C, ChannelChange>) {
                // The balance belongs to the speakers; a microphone request stops here and does
                // not reach the mixer, which is not told the flow.
                if (flow != eRender) {
                    return AppError::own(E_INVALIDARG, kNoChannel);
                }
                return stereo::set_balance(stereo::BalanceChannel{c.index, c.volume});
            } else {
                if (flow != eRender) {
                    return AppError::own(E_INVALIDARG, kNoChannel);
                }
                return stereo::reset_balance();
            }
        },
        change);
}

// A volume scalar in whole percent: limited to 0.0 to 1.0, halves rounded away from zero; a value
// that is not a number reads as 0.
std::uint8_t volume_percent(float scalar) {
    // Comes before the clamp, which would let a NaN through to lround(), where the result is
    // unspecified.
    if (std::isnan(scalar)) {
        return 0;
    }
    const double limited = std::clamp(static_cast<double>(scalar), 0.0, 1.0);
    // For example 0.375 gives 37.5 and so 38, while 1.2 has already been limited to 1.0 and gives
    // 100.
    return static_cast<std::uint8_t>(std::lround(limited * 100.0));
}

// The surround effect's switch from the speakers' effects store; nothing when it cannot be read
// or holds neither 0 nor 1.
std::optional<bool> read_surround(IMMDevice* speakers) {
    const effects::EffectRow& surround = effects::effect_row(Effect::surround);
    Result<ComPtr<IPropertyStore>> store =
        effects::open_effects_store(speakers, surround.component, STGM_READ);
    if (!store.ok()) {
        return std::nullopt;
    }
    Result<effects::StoredValue> value = effects::read_property_u32(
        store.value().Get(), effects::effect_key(surround, surround.switch_pid));
    if (!value.ok() || value->value > 1) {
        return std::nullopt;
    }
    return value->value == 1;
}

// Reads each value on its own: one that fails keeps its default and the rest are still read. The
// result is therefore not an error, and a null `volume` just skips the level and the mute flag.
EndpointState read_back(IMMDevice* device, IAudioEndpointVolume* volume, EDataFlow flow,
                        bool writable) {
    EndpointState state;
    state.active = true;
    state.writable = writable;
    if (volume != nullptr) {
        float scalar = 0.0f;
        if (const HRESULT hr = volume->GetMasterVolumeLevelScalar(&scalar); SUCCEEDED(hr)) {
            state.volume = volume_percent(scalar);
        } else {
            drop_failure(hr);
        }
        BOOL muted = FALSE;
        if (const HRESULT hr = volume->GetMute(&muted); SUCCEEDED(hr)) {
            state.muted = muted != FALSE;
        } else {
            drop_failure(hr);
        }
    }
    // Surround and the channel levels are read for writable speakers alone, as they come from the
    // effects store and the mixer and not from the volume control.
    if (writable && flow == eRender) {
        state.surround = read_surround(device);
        const stereo::Levels levels = stereo::read_balance_levels();
        state.channels = {levels[0], levels[1]};
    }
    return state;
}

EndpointState disabled_state() {
    return EndpointState{};  // inactive, not writable, nothing read
}

}  // namespace

// Walks the endpoints of one flow and settles on one state. The first active, writable endpoint
// takes the change, if there is one, and ends the walk. Failing that, the last active endpoint
// that is not writable wins over a disabled one, whatever their order. An empty result without an
// error means that no endpoint passed for the station.
Result<std::optional<EndpointState>> probe_endpoint(IMMDeviceEnumerator* enumerator, EDataFlow flow,
                                                    const std::optional<Change>& change) {
    Result<EndpointWalk> walk = EndpointWalk::start(enumerator, flow, kActiveOrDisabled);
    if (!walk.ok()) {
        return std::move(walk).error();
    }
    std::optional<EndpointState> remembered;
    for (UINT i = 0; i < walk->count(); ++i) {
        Result<EndpointWalk::Entry> entry = walk->item(i);
        if (!entry.ok()) {
            return std::move(entry).error();
        }
        // An unreadable path or name becomes empty text and does not end the walk, so one damaged
        // endpoint cannot hide the station behind it. Failures of the walk itself and of
        // GetState() do end it.
        const std::string path = read_text_or_empty(entry->store.Get(), DEVICE_PATH_KEY);
        const std::string name = read_text_or_empty(entry->store.Get(), PKEY_Device_FriendlyName);
        entry->store.Reset();
        IMMDevice* device = entry->device.Get();
        if (!is_dock_candidate(path, name)) {
            continue;
        }
        DWORD state = 0;
        if (const HRESULT hr = device->GetState(&state); FAILED(hr)) {
            return AppError::from_hresult(hr);
        }
        if (state != DEVICE_STATE_ACTIVE) {
            // Fills the place only when it is empty, so that a disabled endpoint does not replace
            // an active one found earlier.
            if (!remembered) {
                remembered = disabled_state();
            }
            continue;
        }
        const ComPtr<IAudioEndpointVolume> volume = activate_volume(device);
        // Both halves are needed: a candidate is judged by path and name together, but changes go
        // only to an endpoint whose path is the dock's own and whose volume control could be
        // activated.
        const bool writable = is_dock_instance_path(path) && volume;
        // Applied before the read, so that the returned state already shows the change.
        if (change && writable) {
            if (Result<Done> applied = apply_change(volume.Get(), flow, *change); !applied.ok()) {
                return std::move(applied).error();
            }
        }
        EndpointState read = read_back(device, volume.Get(), flow, writable);
        if (writable) {
            return std::optional<EndpointState>(std::move(read));
        }
        // Replaces an earlier disabled state without a test, unlike the branch above; the walk
        // goes on, since a writable endpoint may still follow.
        remembered = std::move(read);
    }
    // A change that gets here found no writable endpoint. It has to fail even if a state was
    // remembered, or the caller would take that state for the outcome of the change.
    if (change) {
        return AppError::own(E_FAIL, kNoUsbAccess);
    }
    return remembered;
}

// Each flow gets its own walk and its own change, the speakers first. The COM scope is declared
// before the enumerator, so it outlives that pointer.
Result<AudioState> read_audio_state(const std::optional<Change>& speakers_change,
                                    const std::optional<Change>& microphone_change) {
    Result<ComScope> com = ComScope::enter();
    if (!com.ok()) {
        return std::move(com).error();
    }
    Result<ComPtr<IMMDeviceEnumerator>> enumerator = create_device_enumerator();
    if (!enumerator.ok()) {
        return std::move(enumerator).error();
    }
    Result<std::optional<EndpointState>> speakers =
        probe_endpoint(enumerator.value().Get(), eRender, speakers_change);
    if (!speakers.ok()) {
        return std::move(speakers).error();
    }
    Result<std::optional<EndpointState>> microphone =
        probe_endpoint(enumerator.value().Get(), eCapture, microphone_change);
    // An error here also discards the speakers' state, but a speakers change that was already
    // applied is not undone.
    if (!microphone.ok()) {
        return std::move(microphone).error();
    }
    return AudioState{std::move(speakers.value()), std::move(microphone.value())};
}

}  // namespace sonvexa::audio
