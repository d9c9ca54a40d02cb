/*
 * Picks the station's endpoint out of the active render endpoints, derives a channel mask from its
 * mix format and collects the audio sessions whose channel count fits that mask.
 * list_speaker_sessions chains the steps: the endpoint feeds both later ones, and the mask filters
 * the sessions. Nothing is kept between calls, so each call sees the endpoints and sessions as
 * they are then. A failing step ends the call with its error, so a caller gets a whole result and
 * never a partial list.
 */
#include "audio/stereo/speaker_sessions.h"

#include <audioclient.h>
#include <mmreg.h>
#include <propsys.h>

#include <optional>
#include <utility>

#include "audio/dock_endpoint.h"
#include "audio/dock_identity.h"
#include "audio/wide_text.h"

namespace sonvexa::audio::stereo {

namespace {

using Microsoft::WRL::ComPtr;

// The smallest cbSize of a WAVEFORMATEXTENSIBLE.
constexpr WORD EXTENSIBLE_EXTRA_BYTES = 22;
// Bits 0 and 1, the front left and front right positions; stands in as the mask of a two-channel
// format that carries none.
constexpr ChannelMask FRONT_LEFT_AND_RIGHT = 0x3;

AppError failed(HRESULT hr) {
    return AppError::from_hresult(hr);
}

}  // namespace

Result<ComPtr<IMMDevice>> find_dock_speakers(IMMDeviceEnumerator* enumerator) {
    ComPtr<IMMDeviceCollection> collection;
    HRESULT hr = enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &collection);
    if (FAILED(hr)) {
        return failed(hr);
    }
    if (!collection) {
        return AppError::null_interface();
    }
    UINT count = 0;
    hr = collection->GetCount(&count);
    if (FAILED(hr)) {
        return failed(hr);
    }
    ComPtr<IMMDevice> speakers;
    // The loop goes on after a match, because a second station must be noticed: with matches at 1
    // and 3, index 3 ends the search with an error instead of the first match winning.
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IMMDevice> device;
        hr = collection->Item(i, &device);
        if (FAILED(hr)) {
            return failed(hr);
        }
        if (!device) {
            return AppError::null_interface();
        }
        ComPtr<IPropertyStore> store;
        hr = device->OpenPropertyStore(STGM_READ, &store);
        // A property store that cannot be opened ends the search even when the endpoint is not the
        // station's; only a failure to read the path from an opened store skips the endpoint.
        if (FAILED(hr)) {
            return failed(hr);
        }
        if (!store) {
            return AppError::null_interface();
        }
        Result<std::string> path = read_property_string(store.Get(), DEVICE_PATH_KEY);
        if (!path.ok() || !is_dock_instance_path(path.value())) {
            continue;  // an unreadable path is no path
        }
        if (speakers) {
            return AppError::own(E_FAIL, "Подключите только одну станцию Varnel");
        }
        // A non-null `speakers` doubles as the "already found" flag tested above and after the
        // loop.
        speakers = std::move(device);
    }
    if (!speakers) {
        return AppError::own(E_FAIL, "Нет активных динамиков Varnel");
    }
    return speakers;
}

Result<ChannelMask> read_channel_scheme(IMMDevice* device) {
    ComPtr<IAudioClient> client;
    HRESULT hr = device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr,
                                  reinterpret_cast<void**>(client.GetAddressOf()));
    if (FAILED(hr)) {
        return failed(hr);
    }
    if (!client) {
        return AppError::null_interface();
    }
    // GetMixFormat allocates this block and the caller must free it, so no return may be added
    // between the null check and CoTaskMemFree.
    WAVEFORMATEX* format = nullptr;
    hr = client->GetMixFormat(&format);
    if (FAILED(hr)) {
        return failed(hr);
    }
    if (format == nullptr) {
        return AppError::null_interface();
    }
    // Stays 0 for a format without a usable mask that is not two-channel, such as plain mono; the
    // check below then refuses it.
    ChannelMask mask = 0;
    // cbSize counts the bytes after the WAVEFORMATEX part, so it must be tested before the cast: a
    // shorter block need not hold the whole extension. With cbSize 21 and two channels the mask
    // becomes 0x3 by the other branch.
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= EXTENSIBLE_EXTRA_BYTES) {
        mask = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->dwChannelMask;
    } else if (format->nChannels == 2) {
        mask = FRONT_LEFT_AND_RIGHT;
    }
    // Copied out because `format` is gone after the free, which comes before the check so that
    // refused and accepted formats are both released. Eight channels with mask 0x3F, which has six
    // bits, are refused.
    const unsigned channels = format->nChannels;
    CoTaskMemFree(format);
    if (!is_balanceable_mask(mask, channels)) {
        return AppError::own(E_FAIL, "Неизвестная схема каналов Varnel");
    }
    return mask;
}

Result<std::vector<AudioSessionEntry>> list_audio_sessions(IMMDevice* device, ChannelMask mask,
                                                           bool active_only) {
    ComPtr<IAudioSessionManager2> manager;
    HRESULT hr = device->Activate(IID_IAudioSessionManager2, CLSCTX_ALL, nullptr,
                                  reinterpret_cast<void**>(manager.GetAddressOf()));
    if (FAILED(hr)) {
        return failed(hr);
    }
    if (!manager) {
        return AppError::null_interface();
    }
    ComPtr<IAudioSessionEnumerator> sessions;
    hr = manager->GetSessionEnumerator(&sessions);
    if (FAILED(hr)) {
        return failed(hr);
    }
    if (!sessions) {
        return AppError::null_interface();
    }
    int count = 0;
    hr = sessions->GetCount(&count);
    if (FAILED(hr)) {
        return failed(hr);
    }
    // The number of mask bits: 2 for 0x3, 8 for 0x63F.
    const auto channels = static_cast<UINT32>(channel_count(mask));
    std::vector<AudioSessionEntry> entries;
    for (int i = 0; i < count; ++i) {
        ComPtr<IAudioSessionControl> control;
        hr = sessions->GetSession(i, &control);
        if (FAILED(hr)) {
            return failed(hr);
        }
        if (!control) {
            return AppError::null_interface();
        }
        // Filtering by state comes first, so a session that is not active cannot fail an
        // active-only listing through the later queries.
        if (active_only) {
            AudioSessionState state = AudioSessionStateInactive;
            hr = control->GetState(&state);
            if (FAILED(hr)) {
                return failed(hr);
            }
            if (state != AudioSessionStateActive) {
                continue;
            }
        }
        ComPtr<IChannelAudioVolume> volume;
        hr = control->QueryInterface(IID_PPV_ARGS(&volume));
        if (FAILED(hr)) {
            return failed(hr);
        }
        if (!volume) {
            return failed(E_POINTER);
        }
        UINT32 session_channels = 0;
        hr = volume->GetChannelCount(&session_channels);
        if (FAILED(hr)) {
            return failed(hr);
        }
        // A mismatch is no error: a mono session under mask 0x3 (1 against 2) is left out, and its
        // identifier is not even read.
        if (session_channels != channels) {
            continue;
        }
        ComPtr<IAudioSessionControl2> control2;
        hr = control->QueryInterface(IID_PPV_ARGS(&control2));
        if (FAILED(hr)) {
            return failed(hr);
        }
        if (!control2) {
            return failed(E_POINTER);
        }
        LPWSTR identifier = nullptr;
        hr = control2->GetSessionInstanceIdentifier(&identifier);
        if (FAILED(hr)) {
            return failed(hr);
        }
        if (identifier == nullptr) {
            return AppError::null_interface();
        }
        std::optional<std::string> text = to_utf8_strict(identifier);
        // The converted text owns its characters, so the COM string can go now, before the check,
        // and is released whether or not the conversion worked.
        CoTaskMemFree(identifier);
        if (!text) {
            return AppError::own(E_FAIL, "Ошибка идентификатора аудиосеанса");
        }
        // The entry takes over the volume reference, which keeps that interface alive after the
        // control, enumerator and manager are released.
        entries.push_back({std::move(*text), std::move(volume)});
    }
    return entries;
}

Result<SpeakerSessions> list_speaker_sessions(IMMDeviceEnumerator* enumerator, bool active_only) {
    Result<ComPtr<IMMDevice>> speakers = find_dock_speakers(enumerator);
    if (!speakers.ok()) {
        return speakers.error();
    }
    Result<ChannelMask> mask = read_channel_scheme(speakers.value().Get());
    if (!mask.ok()) {
        return mask.error();
    }
    Result<std::vector<AudioSessionEntry>> sessions =
        list_audio_sessions(speakers.value().Get(), mask.value(), active_only);
    if (!sessions.ok()) {
        return sessions.error();
    }
    // The mask returned is the one that filtered the list, so each entry has one channel per mask
    // bit.
    return SpeakerSessions{mask.value(), std::move(sessions.value())};
}

}  // namespace sonvexa::audio::stereo
