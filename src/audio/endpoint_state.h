// endpoint_state.h: the state of the station's two endpoints, and the one change of a set_audio
// request applied to one of them.
//
// The lookup here is the tolerant one (dock_identity.h): disabled endpoints count, and an endpoint
// without a USB-style path is taken by its friendly name, so that the page can show a station that
// Windows has but the program cannot control; such an endpoint is never writable. Nothing is
// cached: each call enumerates afresh and releases every interface before it returns.
//
// Thread-safe: calls may run side by side on worker threads; they share only the balance levels
// (stereo/mixer.h), read under their lock.
#ifndef SRC_AUDIO_ENDPOINT_STATE_H_
#define SRC_AUDIO_ENDPOINT_STATE_H_

#include <optional>

#include <mmdeviceapi.h>

#include "audio/app_error.h"
#include "audio/records.h"

namespace sonvexa::audio {

// Enters COM, finds the speakers and then the microphone, applies the change given for either
// (at most one is given, by set_audio; none by the diagnostics report) and reads both states back;
// an endpoint not seen is null. A failure of the speakers' probe ends the call before the
// microphone is looked at. A failure undoes nothing: a change applied to the speakers stays when
// the microphone's probe then fails.
Result<AudioState> read_audio_state(const std::optional<Change>& speakers_change,
                                    const std::optional<Change>& microphone_change);

// The station's endpoint of one flow: the first writable one in Windows' order, failing that the
// last active one, failing that the first disabled one; nothing when none is seen. A change is
// applied only to a writable endpoint; with a change and no writable endpoint the probe fails with
// E_FAIL "Нет доступа к аудиоустройству Pellix Varnel по USB". The change's own refusals:
// E_INVALIDARG "Допустимый уровень от 0 до 100%" for a volume above 100 and "Канал недоступен" for
// a channel or balance reset on the microphone. A change that fails reads nothing back.
// REQUIRES: an entered ComScope on this thread; `enumerator` belongs to it.
Result<std::optional<EndpointState>> probe_endpoint(IMMDeviceEnumerator* enumerator, EDataFlow flow,
                                                    const std::optional<Change>& change);

}  // namespace sonvexa::audio

#endif  // SRC_AUDIO_ENDPOINT_STATE_H_
