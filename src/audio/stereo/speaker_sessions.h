// The station's speakers as the balance engine sees them: the one active render endpoint with
// the station's device path, its channel scheme and its audio sessions.
//
// Every function works on the calling thread's COM apartment and returns interfaces owned by the
// caller. Failures are `AppError`s: the HRESULT of a failed call, code 0 for a call that reports
// success but hands back no interface, E_POINTER for a session query without an interface.
#ifndef SRC_AUDIO_STEREO_SPEAKER_SESSIONS_H_
#define SRC_AUDIO_STEREO_SPEAKER_SESSIONS_H_

#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "audio/app_error.h"
#include "audio/stereo/channel_mask.h"

namespace sonvexa::audio::stereo {

// One session found on the speakers.
struct AudioSessionEntry {
    std::string instance_identifier;  // GetSessionInstanceIdentifier, as UTF-8
    Microsoft::WRL::ComPtr<IChannelAudioVolume> channel_volume;
};

// The only active render endpoint whose device instance path is the station's. Fails with E_FAIL
// "Нет активных динамиков Varnel" when there is none and "Подключите только одну станцию Varnel"
// at the second one.
Result<Microsoft::WRL::ComPtr<IMMDevice>> find_dock_speakers(IMMDeviceEnumerator* enumerator);

// The channel mask of the endpoint's mix format: dwChannelMask of an extensible format, else 3
// for two channels. Fails with E_FAIL "Неизвестная схема каналов Varnel" unless the mask has the
// front pair, no position above side right and one bit per channel.
Result<ChannelMask> read_channel_scheme(IMMDevice* device);

// The endpoint's sessions with as many channels as `mask` has bits, in the enumerator's order;
// with `active_only` only the active ones. An instance identifier that is not valid UTF-16 fails
// with E_FAIL "Ошибка идентификатора аудиосеанса".
Result<std::vector<AudioSessionEntry>> list_audio_sessions(IMMDevice* device, ChannelMask mask,
                                                           bool active_only);

// The speakers' channel mask with their sessions: find_dock_speakers, read_channel_scheme and
// list_audio_sessions in turn, the first failure being the result.
struct SpeakerSessions {
    ChannelMask mask = 0;
    std::vector<AudioSessionEntry> sessions;
};
Result<SpeakerSessions> list_speaker_sessions(IMMDeviceEnumerator* enumerator, bool active_only);

}  // namespace sonvexa::audio::stereo

#endif  // SRC_AUDIO_STEREO_SPEAKER_SESSIONS_H_
