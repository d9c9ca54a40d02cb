// The audio sessions of the program's default world: what plays on the station's speakers when
// the program starts. The speakers are set up for 7.1, so every session has eight channels.
#include <sim/audio_sessions.h>
#include <sim/endpoints.h>
#include <sim/win32.h>

namespace sim::win32 {
namespace {

const DefaultWorldBuilder default_station_sessions{[] {
    const std::vector<float> full(8, 1.0f);
    add_audio_session(kDefaultSpeakersId,
                      AudioSession{u"{0.0.0.00000000}.{music-player}|#%b{7f2a1c00-0001}",
                                   u"{0.0.0.00000000}.{music-player}|#%b{7f2a1c00-0001}|1",
                                   AudioSessionStateActive, full, 4120});
    add_audio_session(kDefaultSpeakersId,
                      AudioSession{u"{0.0.0.00000000}.{web-browser}|#%b{7f2a1c00-0002}",
                                   u"{0.0.0.00000000}.{web-browser}|#%b{7f2a1c00-0002}|1",
                                   AudioSessionStateActive, std::vector<float>(8, 0.8f), 5304});
    add_audio_session(kDefaultSpeakersId,
                      AudioSession{u"{0.0.0.00000000}.{system-sounds}|#%b{7f2a1c00-0003}",
                                   u"{0.0.0.00000000}.{system-sounds}|#%b{7f2a1c00-0003}|1",
                                   AudioSessionStateInactive, full, 0});
}};

}  // namespace
}  // namespace sim::win32
