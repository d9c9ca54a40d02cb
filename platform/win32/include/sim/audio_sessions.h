// sim/audio_sessions.h: the audio sessions of the simulated endpoints, for tests and tools only.
//
// Each endpoint holds a list of sessions in the order they were added; an endpoint's
// IAudioSessionManager2 enumerates a snapshot of that list. Levels set here are set "as another
// program": product code sees them through IChannelAudioVolume and its own SetAllVolumes calls
// show up in set_calls(). A session object handed out for an endpoint that is no longer active
// (unplugged, disabled or removed) fails its calls with AUDCLNT_E_DEVICE_INVALIDATED.
//
// Fault names: "IAudioSessionManager2::GetSessionEnumerator", "IAudioSessionEnumerator::GetCount",
// "IAudioSessionEnumerator::GetSession", "IAudioSessionControl::GetState",
// "IAudioSessionControl2::GetSessionIdentifier",
// "IAudioSessionControl2::GetSessionInstanceIdentifier", "IChannelAudioVolume::GetChannelCount",
// "IChannelAudioVolume::GetAllVolumes", "IChannelAudioVolume::SetAllVolumes", and the queries of a
// session object "QueryInterface(IChannelAudioVolume)" and "QueryInterface(IAudioSessionControl2)"
// (return_null makes a query succeed without an interface). Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_AUDIO_SESSIONS_H_
#define PLATFORM_WIN32_INCLUDE_SIM_AUDIO_SESSIONS_H_

#include <audiopolicy.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sim::win32 {

struct AudioSession {
    std::u16string session_identifier;   // shared by the instances of one application's session
    std::u16string instance_identifier;  // unique; the key of the functions below
    AudioSessionState state = AudioSessionStateActive;
    std::vector<float> levels;  // one volume scalar per channel; the channel count is its size
    DWORD process_id = 0;
};

// Appends the session to the endpoint's list (the endpoint need not exist yet), or replaces the
// session with the same instance identifier.
void add_audio_session(const std::u16string& endpoint_id, AudioSession session);
// Takes the session out of its endpoint's list; objects already handed out report it expired.
void remove_audio_session(const std::u16string& instance_identifier);
void set_audio_session_state(const std::u16string& instance_identifier, AudioSessionState state);
// Sets the session's levels as another program would.
void set_audio_session_levels(const std::u16string& instance_identifier, std::vector<float> levels);

// The session as it stands now, or nothing for an unknown instance identifier.
std::optional<AudioSession> find_audio_session(const std::u16string& instance_identifier);

// The levels of each successful SetAllVolumes call on the session, oldest first, made while the
// call log was on (sim/faults.h).
std::vector<std::vector<float>> audio_session_set_calls(const std::u16string& instance_identifier);

// Disconnects every session object handed out so far, as the end of the process that held them
// would: their calls then fail with RPC_E_DISCONNECTED (release still works). Objects handed out
// later work normally. The sessions and their levels stay.
void disconnect_audio_session_clients();

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_AUDIO_SESSIONS_H_
