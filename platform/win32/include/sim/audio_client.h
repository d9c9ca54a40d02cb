// sim/audio_client.h: shared-mode audio streams on the endpoints, behind IAudioClient and
// IAudioRenderClient.
//
// Each endpoint has a mix format (a render endpoint without one set reports stereo 32-bit float at
// 48 kHz). IAudioClient::Initialize accepts, in shared mode, exactly the mix format (compared byte
// for byte over sizeof(WAVEFORMATEX) + cbSize) and grants a buffer of the requested duration.
// Frames released into the buffer are kept for the test and play out while the stream runs, at the
// stream's rate on the layer's clock (sim/clock.h), so GetCurrentPadding drains on the virtual
// clock; a stalled endpoint never drains.
//
// Call log and failure injection: "IAudioClient::<Method>" and "IAudioRenderClient::<Method>";
// Initialize logs the detail "mode=M flags=0xF duration=D period=P". Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_AUDIO_CLIENT_H_
#define PLATFORM_WIN32_INCLUDE_SIM_AUDIO_CLIENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <audioclient.h>

namespace sim::win32 {

// A WAVEFORMATEXTENSIBLE of 32-bit float samples (cbSize 22).
WAVEFORMATEXTENSIBLE float_mix_format(WORD channels, DWORD channel_mask, DWORD rate);
// A plain WAVEFORMATEX (cbSize 0) of 16-bit PCM.
WAVEFORMATEX pcm_mix_format(WORD channels, DWORD rate);

// Sets the endpoint's mix format: copies sizeof(WAVEFORMATEX) + format.cbSize bytes from &format.
// REQUIRES: that many bytes are readable at &format.
void set_mix_format(const std::u16string& endpoint_id, const WAVEFORMATEX& format);
void set_mix_format(const std::u16string& endpoint_id, const WAVEFORMATEXTENSIBLE& format);
// A device that stops draining: the running streams of the endpoint keep every queued frame.
void set_playback_stalled(const std::u16string& endpoint_id, bool stalled);
// The buffer that Initialize grants on the endpoint from now on, in frames, whatever was asked.
void set_granted_buffer_frames(const std::u16string& endpoint_id, UINT32 frames);

// What happened to one stream, in the order the streams were initialised on the endpoint.
struct RenderStreamRecord {
    AUDCLNT_SHAREMODE share_mode = AUDCLNT_SHAREMODE_SHARED;
    DWORD stream_flags = 0;
    REFERENCE_TIME buffer_duration = 0;
    REFERENCE_TIME periodicity = 0;
    std::vector<std::uint8_t> format;  // the format given to Initialize, cbSize bytes included
    bool session_guid_given = false;
    UINT32 buffer_frames = 0;
    std::vector<std::uint8_t> written;  // every frame released, in order (silent ones as zeros)
    int starts = 0;
    int stops = 0;
    bool running = false;
    UINT32 padding = 0;  // frames queued and not yet played, as of the call

    // `written` as 32-bit float samples.
    std::vector<float> written_floats() const;
};
std::vector<RenderStreamRecord> render_streams(const std::u16string& endpoint_id);

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_AUDIO_CLIENT_H_
