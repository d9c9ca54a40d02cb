// IAudioClient and IAudioRenderClient: shared-mode streams that play out on the layer's clock.
//
// Model: a stream holds the frames released into its buffer and not yet played (`queued`). While
// it runs, the engine consumes them at the stream's rate, measured on clock_now(); the consumption
// is brought up to date (settled) whenever the stream's state is read or changed. A stalled
// endpoint consumes nothing.
#include <sim/audio_client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <mmdeviceapi.h>
#include <sim/activators.h>
#include <sim/clock.h>
#include <sim/com_object.h>
#include <sim/endpoints.h>
#include <sim/faults.h>
#include <sim/win32.h>

namespace sim::win32 {
namespace {

using std::chrono::nanoseconds;

constexpr REFERENCE_TIME kHundredNsPerSecond = 10'000'000;
constexpr REFERENCE_TIME kDevicePeriod = 100'000;           // 10 ms
constexpr REFERENCE_TIME kMinimumDevicePeriod = 30'000;     // 3 ms
// Initialize raises shorter requests to this floor, so at 48 kHz a computed buffer has at least
// 960 frames.
constexpr REFERENCE_TIME kMinimumBufferDuration = 200'000;  // 20 ms
constexpr std::uint8_t kUnwrittenByte = 0xFF;  // fresh buffer space: NaN floats, loud PCM

// Flattens a format into its header plus the cbSize extension bytes that follow it in memory. The
// caller must pass a reference to the whole original: a WAVEFORMATEXTENSIBLE gives 18 + 22 = 40
// bytes, a plain PCM header with cbSize 0 gives 18. Formats are stored and compared in this form,
// so a difference in the extension counts as a different format.
std::vector<std::uint8_t> format_bytes(const WAVEFORMATEX& format) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(&format);
    return {first, first + sizeof(WAVEFORMATEX) + format.cbSize};
}

// Copies the fixed part back out of the flattened bytes, which must hold at least
// sizeof(WAVEFORMATEX). Copying avoids reading a byte array through a WAVEFORMATEX pointer.
WAVEFORMATEX format_header(const std::vector<std::uint8_t>& bytes) {
    WAVEFORMATEX header;
    std::memcpy(&header, bytes.data(), sizeof header);
    return header;
}

// State shared by a client, its render clients and, after Initialize, the endpoint's stream list.
// Shared ownership keeps it alive after the COM objects are gone, so render_streams can still
// report it. The endpoint id and flow are set before the client is created and do not change; the
// rest is touched under the facet's mutex.
struct Stream {
    std::u16string endpoint_id;
    EDataFlow flow = eRender;
    bool initialized = false;
    RenderStreamRecord record;
    // Zero until Initialize copies the rate from the mix format. A later set_mix_format does not
    // alter a stream that is already initialised.
    DWORD rate = 0;
    WORD block_align = 0;
    // Stays at or below record.buffer_frames: GetBuffer refuses a request larger than the free
    // space, and ReleaseBuffer adds no more than GetBuffer handed out.
    UINT32 queued = 0;          // frames released and not yet played
    nanoseconds settled_at{0};  // clock time up to which playback is accounted for
    nanoseconds credit{0};      // time played past the last whole frame
    bool buffer_out = false;    // GetBuffer handed out space not yet released
    UINT32 buffer_out_frames = 0;
    std::vector<std::uint8_t> buffer_out_bytes;
};

// Settings and streams of one endpoint id. Entries are created with these defaults on first
// lookup, so a test may configure an id before any client for it exists.
struct EndpointAudio {
    // Flattened format as made by format_bytes; while unset, mix_format_locked supplies the
    // default.
    std::optional<std::vector<std::uint8_t>> mix_format;
    bool stalled = false;
    // When set, replaces the computed buffer size in later Initialize calls, including the 20 ms
    // floor.
    std::optional<UINT32> granted_frames;
    std::vector<std::shared_ptr<Stream>> streams;  // in order of Initialize
};

struct Facet {
    std::mutex mutex;
    std::map<std::u16string, EndpointAudio> endpoints;  // guarded by mutex; streams too
};

// Built on first use and never deleted, so static objects can reach it during start-up and during
// program exit, whatever their order.
Facet& facet() {
    static Facet* instance = new Facet;
    return *instance;
}

// Clearing the map drops formats, stall flags, granted sizes and stream lists together. A stream
// still held by a client survives through its shared pointer but is no longer listed.
const ResetHook reset_audio{[] {
    std::lock_guard lock(facet().mutex);
    facet().endpoints.clear();
}};

// Brings the stream's playback up to `now`. REQUIRES: facet().mutex held.
void settle(Stream& stream, nanoseconds now) {
    // Stalling is looked up on each settle, so whoever changes the flag has to settle the streams
    // first, as set_playback_stalled does.
    const bool stalled = facet().endpoints[stream.endpoint_id].stalled;
    if (stream.record.running && !stalled && stream.rate != 0 && now > stream.settled_at) {
        // The leftover from the last settle is added back, so frequent polling does not lose
        // fractions of a frame. At 48 kHz, 30,000 ns gives 1.44 frames: one is played, taking
        // 20,833 ns, and 9,167 ns are carried over.
        const nanoseconds elapsed = now - stream.settled_at + stream.credit;
        const long long frames = elapsed.count() * stream.rate / 1'000'000'000LL;
        // Time can cover more frames than are queued; the cap keeps the unsigned subtraction below
        // from wrapping.
        const UINT32 played = static_cast<UINT32>(std::min<long long>(frames, stream.queued));
        stream.queued -= played;
        // An emptied queue forgets its leftover time, so time spent with nothing to play is not
        // charged to frames released later. Otherwise all the computed frames were played, and the
        // leftover is the elapsed time less their duration.
        stream.credit = stream.queued == 0
                            ? nanoseconds{0}
                            : elapsed - nanoseconds{frames * 1'000'000'000LL / stream.rate};
    }
    // Moves on even when the stream is stopped or stalled. Without this, the idle time would be
    // played in one burst once the stream ran again.
    stream.settled_at = now;
}

// The caller must hold the facet's mutex. Returns a copy, which stays valid after the lock is
// released; an endpoint with no format set gets stereo float at 48 kHz.
std::vector<std::uint8_t> mix_format_locked(const std::u16string& endpoint_id) {
    EndpointAudio& audio = facet().endpoints[endpoint_id];
    if (audio.mix_format) {
        return *audio.mix_format;
    }
    return format_bytes(float_mix_format(2, 0x3, 48000).Format);
}

// The writing side of a stream. GetBuffer lends out a scratch buffer and ReleaseBuffer appends the
// written part to the record and the queue; one loan may be open at a time. Clients obtained from
// the same IAudioClient share the Stream, and so share that one loan.
class SimAudioRenderClient : public ComObject<IAudioRenderClient> {
  public:
    explicit SimAudioRenderClient(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

    HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 NumFramesRequested, BYTE** ppData) override {
        // The injected result is fetched first but returned only after the out pointer is checked
        // and cleared. A null pointer therefore takes precedence, and an injected failure leaves
        // the caller with a null buffer.
        HRESULT hr = injected_failure("IAudioRenderClient::GetBuffer",
                                      "frames=" + std::to_string(NumFramesRequested));
        if (ppData == nullptr) {
            return E_POINTER;
        }
        *ppData = nullptr;
        if (FAILED(hr)) {
            return hr;
        }
        const nanoseconds now = clock_now();
        std::lock_guard lock(facet().mutex);
        Stream& s = *stream_;
        if (s.buffer_out) {
            return AUDCLNT_E_OUT_OF_ORDER;
        }
        // Playback is settled before the free space is computed, so frames played since the last
        // call make room. With 960 frames of buffer and 900 queued, a request for 60 passes and
        // one for 61 is refused.
        settle(s, now);
        if (NumFramesRequested > s.record.buffer_frames - s.queued) {
            return AUDCLNT_E_BUFFER_TOO_LARGE;
        }
        // A request for nothing succeeds with a null pointer and opens no loan, so a following
        // ReleaseBuffer of zero frames is accepted as well.
        if (NumFramesRequested == 0) {
            return S_OK;
        }
        s.buffer_out = true;
        s.buffer_out_frames = NumFramesRequested;
        // The pointer handed out stays valid until the matching release, because no second
        // GetBuffer can reassign the vector while the loan is open. Filling the space afresh makes
        // frames the caller forgot to write visible in the record.
        s.buffer_out_bytes.assign(size_t{NumFramesRequested} * s.block_align, kUnwrittenByte);
        *ppData = s.buffer_out_bytes.data();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 NumFramesWritten, DWORD dwFlags) override {
        HRESULT hr = injected_failure(
            "IAudioRenderClient::ReleaseBuffer",
            "frames=" + std::to_string(NumFramesWritten) + " flags=" + std::to_string(dwFlags));
        if (FAILED(hr)) {
            return hr;
        }
        std::lock_guard lock(facet().mutex);
        Stream& s = *stream_;
        if (!s.buffer_out) {
            return NumFramesWritten == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
        }
        // Refusing here leaves the loan open, so the caller can still release a correct count.
        if (NumFramesWritten > s.buffer_out_frames) {
            return AUDCLNT_E_INVALID_SIZE;
        }
        const size_t bytes = size_t{NumFramesWritten} * s.block_align;
        // The silent flag records zeros whatever the caller left in the buffer, so the caller need
        // not write to it at all.
        if ((dwFlags & AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
            s.record.written.insert(s.record.written.end(), bytes, 0);
        } else {
            s.record.written.insert(s.record.written.end(), s.buffer_out_bytes.begin(),
                                    s.buffer_out_bytes.begin() + bytes);
        }
        // Only the frames written are queued. Releasing fewer than were requested gives the
        // remaining space back, and releasing zero cancels the loan.
        s.queued += NumFramesWritten;
        s.buffer_out = false;
        s.buffer_out_frames = 0;
        s.buffer_out_bytes.clear();
        return S_OK;
    }

  private:
    const std::shared_ptr<Stream> stream_;
};

// The control side of a stream: Initialize fixes format and size, Start and Stop switch
// consumption on and off, and GetService makes the render client. GetMixFormat, IsFormatSupported
// and GetDevicePeriod also work before Initialize.
class SimAudioClient : public ComObject<IAudioClient> {
  public:
    explicit SimAudioClient(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE ShareMode, DWORD StreamFlags,
                                         REFERENCE_TIME hnsBufferDuration,
                                         REFERENCE_TIME hnsPeriodicity, const WAVEFORMATEX* pFormat,
                                         LPCGUID AudioSessionGuid) override {
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%X", StreamFlags);
        HRESULT hr = injected_failure("IAudioClient::Initialize",
                                      "mode=" + std::to_string(ShareMode) + " flags=" + flags +
                                          " duration=" + std::to_string(hnsBufferDuration) +
                                          " period=" + std::to_string(hnsPeriodicity));
        if (FAILED(hr)) {
            return hr;
        }
        if (pFormat == nullptr) {
            return E_POINTER;
        }
        // Checked at call time, since the endpoint may have gone after the client was activated.
        if (!has_endpoint(stream_->endpoint_id)) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        std::lock_guard lock(facet().mutex);
        Stream& s = *stream_;
        // The checks from here on change nothing in the stream, so after a refused mode or format
        // the same client can try again.
        if (s.initialized) {
            return AUDCLNT_E_ALREADY_INITIALIZED;
        }
        if (ShareMode != AUDCLNT_SHAREMODE_SHARED) {
            return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
        }
        // Only a byte-for-byte match with the mix format is accepted. The same rate and channel
        // count with another channel mask or subformat is refused.
        const std::vector<std::uint8_t> mix = mix_format_locked(s.endpoint_id);
        if (format_bytes(*pFormat) != mix) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        EndpointAudio& audio = facet().endpoints[s.endpoint_id];
        const WAVEFORMATEX header = format_header(mix);
        const REFERENCE_TIME duration = std::max(hnsBufferDuration, kMinimumBufferDuration);
        // Rounds up to whole frames so the buffer is not shorter than the duration. At 48 kHz,
        // 200,000 units give 960 frames and 200,001 give 961.
        const UINT32 frames = audio.granted_frames.value_or(static_cast<UINT32>(
            (duration * header.nSamplesPerSec + kHundredNsPerSecond - 1) / kHundredNsPerSecond));
        s.initialized = true;
        s.rate = header.nSamplesPerSec;
        s.block_align = header.nBlockAlign;
        s.record.share_mode = ShareMode;
        s.record.stream_flags = StreamFlags;
        // The duration is recorded as requested, before the floor is applied; buffer_frames holds
        // the outcome.
        s.record.buffer_duration = hnsBufferDuration;
        s.record.periodicity = hnsPeriodicity;
        s.record.format = format_bytes(*pFormat);
        s.record.session_guid_given = AudioSessionGuid != nullptr;
        s.record.buffer_frames = frames;
        // The stream joins the endpoint's list only here, so activated but uninitialised clients
        // do not appear in render_streams.
        audio.streams.push_back(stream_);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* pNumBufferFrames) override {
        return ReadInitialized("IAudioClient::GetBufferSize", pNumBufferFrames,
                               [](Stream& s) { return s.record.buffer_frames; });
    }

    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* phnsLatency) override {
        return ReadInitialized("IAudioClient::GetStreamLatency", phnsLatency,
                               [](Stream&) { return kDevicePeriod; });
    }

    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* pNumPaddingFrames) override {
        return ReadInitialized("IAudioClient::GetCurrentPadding", pNumPaddingFrames,
                               [](Stream& s) { return s.queued; });
    }

    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE ShareMode,
                                                const WAVEFORMATEX* pFormat,
                                                WAVEFORMATEX** ppClosestMatch) override {
        HRESULT hr;
        if (injected("IAudioClient::IsFormatSupported", ppClosestMatch, &hr)) {
            return hr;
        }
        // No alternative format is proposed: the closest match is set to null even when the format
        // is refused.
        if (ppClosestMatch != nullptr) {
            *ppClosestMatch = nullptr;
        }
        if (pFormat == nullptr) {
            return E_POINTER;
        }
        if (ShareMode != AUDCLNT_SHAREMODE_SHARED) {
            return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
        }
        std::lock_guard lock(facet().mutex);
        return format_bytes(*pFormat) == mix_format_locked(stream_->endpoint_id)
                   ? S_OK
                   : AUDCLNT_E_UNSUPPORTED_FORMAT;
    }

    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** ppDeviceFormat) override {
        HRESULT hr;
        if (injected("IAudioClient::GetMixFormat", ppDeviceFormat, &hr)) {
            return hr;
        }
        if (ppDeviceFormat == nullptr) {
            return E_POINTER;
        }
        *ppDeviceFormat = nullptr;
        if (!has_endpoint(stream_->endpoint_id)) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // The format is copied under the lock and the COM allocation is made after the lock is
        // released. The caller owns the block and frees it with CoTaskMemFree.
        std::vector<std::uint8_t> mix;
        {
            std::lock_guard lock(facet().mutex);
            mix = mix_format_locked(stream_->endpoint_id);
        }
        void* copy = CoTaskMemAlloc(mix.size());
        if (copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(copy, mix.data(), mix.size());
        *ppDeviceFormat = static_cast<WAVEFORMATEX*>(copy);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* phnsDefaultDevicePeriod,
                                              REFERENCE_TIME* phnsMinimumDevicePeriod) override {
        HRESULT hr = injected_failure("IAudioClient::GetDevicePeriod");
        if (FAILED(hr)) {
            return hr;
        }
        // Either pointer may be null if only one period is wanted, but not both.
        if (phnsDefaultDevicePeriod == nullptr && phnsMinimumDevicePeriod == nullptr) {
            return E_POINTER;
        }
        if (phnsDefaultDevicePeriod != nullptr) {
            *phnsDefaultDevicePeriod = kDevicePeriod;
        }
        if (phnsMinimumDevicePeriod != nullptr) {
            *phnsMinimumDevicePeriod = kMinimumDevicePeriod;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Start() override {
        HRESULT hr = injected_failure("IAudioClient::Start");
        if (FAILED(hr)) {
            return hr;
        }
        const nanoseconds now = clock_now();
        std::lock_guard lock(facet().mutex);
        Stream& s = *stream_;
        if (!s.initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        if (s.record.running) {
            return AUDCLNT_E_NOT_STOPPED;
        }
        s.record.running = true;
        ++s.record.starts;
        // Counting begins at this moment with no leftover, so time before Start plays nothing.
        s.settled_at = now;
        s.credit = nanoseconds{0};
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Stop() override {
        HRESULT hr = injected_failure("IAudioClient::Stop");
        if (FAILED(hr)) {
            return hr;
        }
        const nanoseconds now = clock_now();
        std::lock_guard lock(facet().mutex);
        Stream& s = *stream_;
        if (!s.initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        // Stopping a stopped stream is not an error and does not raise the stop count.
        if (!s.record.running) {
            return S_FALSE;
        }
        // Must come before running is cleared: settle plays nothing for a stopped stream, so
        // frames played since the last settle would otherwise stay queued.
        settle(s, now);
        s.record.running = false;
        ++s.record.stops;
        return S_OK;
    }

    // Discards the queued frames but keeps the written record and the start and stop counts. It
    // needs a stopped stream with no open loan, so no playback is left to settle here.
    HRESULT STDMETHODCALLTYPE Reset() override {
        HRESULT hr = injected_failure("IAudioClient::Reset");
        if (FAILED(hr)) {
            return hr;
        }
        std::lock_guard lock(facet().mutex);
        Stream& s = *stream_;
        if (!s.initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        if (s.record.running) {
            return AUDCLNT_E_NOT_STOPPED;
        }
        if (s.buffer_out) {
            return AUDCLNT_E_BUFFER_OPERATION_PENDING;
        }
        s.queued = 0;
        s.credit = nanoseconds{0};
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override {
        HRESULT hr = injected_failure("IAudioClient::SetEventHandle");
        return FAILED(hr) ? hr : E_NOTIMPL;  // event-driven streams are not simulated
    }

    HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) override {
        HRESULT hr;
        if (injected("IAudioClient::GetService", ppv, &hr)) {
            return hr;
        }
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        std::lock_guard lock(facet().mutex);
        if (!stream_->initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        // Only render streams offer this interface; a capture stream gets E_NOINTERFACE even when
        // initialised. Each successful call makes a new object on the same Stream.
        if (riid == IID_IAudioRenderClient && stream_->flow == eRender) {
            *ppv = make_com<SimAudioRenderClient, IAudioRenderClient>(stream_);
            return S_OK;
        }
        return E_NOINTERFACE;
    }

  private:
    // The opening of the getters that need an initialised stream: logs, checks, settles, reads.
    template <class T, class Read>
    HRESULT ReadInitialized(std::string_view function, T* out, Read read) {
        // A null pointer is reported ahead of an injected failure, and the output is zeroed before
        // any other error is returned.
        HRESULT hr = injected_failure(function);
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = 0;
        if (FAILED(hr)) {
            return hr;
        }
        const nanoseconds now = clock_now();
        std::lock_guard lock(facet().mutex);
        Stream& s = *stream_;
        if (!s.initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        // The reader runs under the lock on a settled stream, so the padding it returns excludes
        // frames already played by now.
        settle(s, now);
        *out = read(s);
        return S_OK;
    }

    const std::shared_ptr<Stream> stream_;
};

// Each activation makes a separate stream, so one endpoint can carry several. The class context
// and activation parameters are ignored, and the out pointer is left alone when the endpoint is
// not found.
HRESULT activate_audio_client(const std::u16string& endpoint_id, DWORD, PROPVARIANT*, void** out) {
    std::optional<Endpoint> endpoint = find_endpoint(endpoint_id);
    if (!endpoint) {
        return AUDCLNT_E_DEVICE_INVALIDATED;
    }
    auto stream = std::make_shared<Stream>();
    stream->endpoint_id = endpoint_id;
    stream->flow = endpoint->flow;
    *out = make_com<SimAudioClient, IAudioClient>(std::move(stream));
    return S_OK;
}

const ActivatorRegistration audio_client_activator{IID_IAudioClient, &activate_audio_client};

// The default world's station is set up for 7.1 in Windows, so that its speaker test can play.
const DefaultWorldBuilder default_station_format{[] {
    set_mix_format(kDefaultSpeakersId,
                   float_mix_format(8, KSAUDIO_SPEAKER_7POINT1_SURROUND, 48000));
}};

}  // namespace

WAVEFORMATEXTENSIBLE float_mix_format(WORD channels, DWORD channel_mask, DWORD rate) {
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = channels;
    format.Format.nSamplesPerSec = rate;
    format.Format.wBitsPerSample = 32;
    // Four bytes per 32-bit sample: eight channels give 32 bytes a frame, and at 48 kHz 1,536,000
    // bytes a second.
    format.Format.nBlockAlign = static_cast<WORD>(channels * 4);
    format.Format.nAvgBytesPerSec = rate * format.Format.nBlockAlign;
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = 32;
    format.dwChannelMask = channel_mask;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    return format;
}

WAVEFORMATEX pcm_mix_format(WORD channels, DWORD rate) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    // Two bytes per 16-bit sample: stereo gives 4 bytes a frame, and at 48 kHz 192,000 bytes a
    // second.
    format.nBlockAlign = static_cast<WORD>(channels * 2);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    format.cbSize = 0;
    return format;
}

void set_mix_format(const std::u16string& endpoint_id, const WAVEFORMATEX& format) {
    std::lock_guard lock(facet().mutex);
    facet().endpoints[endpoint_id].mix_format = format_bytes(format);
}

void set_mix_format(const std::u16string& endpoint_id, const WAVEFORMATEXTENSIBLE& format) {
    // Passes a reference into the full structure, so format_bytes can read the extension lying
    // behind the header. Going through a WAVEFORMATEX copy would lose it.
    set_mix_format(endpoint_id, format.Format);
}

void set_playback_stalled(const std::u16string& endpoint_id, bool stalled) {
    const nanoseconds now = clock_now();
    std::lock_guard lock(facet().mutex);
    EndpointAudio& audio = facet().endpoints[endpoint_id];
    for (auto& stream : audio.streams) {
        settle(*stream, now);  // playback so far counts under the old setting
    }
    audio.stalled = stalled;
}

// Affects streams initialised afterwards; existing ones keep their size.
void set_granted_buffer_frames(const std::u16string& endpoint_id, UINT32 frames) {
    std::lock_guard lock(facet().mutex);
    facet().endpoints[endpoint_id].granted_frames = frames;
}

std::vector<RenderStreamRecord> render_streams(const std::u16string& endpoint_id) {
    const nanoseconds now = clock_now();
    std::lock_guard lock(facet().mutex);
    std::vector<RenderStreamRecord> records;
    for (auto& stream : facet().endpoints[endpoint_id].streams) {
        settle(*stream, now);
        records.push_back(stream->record);
        // Padding is filled in on the returned copy from the settled queue; the stream's own
        // record does not track it.
        records.back().padding = stream->queued;
    }
    return records;
}

// Reads the recorded bytes as interleaved floats, which is meaningful only for a float mix format.
// Bytes that do not fill a whole float at the end are dropped.
std::vector<float> RenderStreamRecord::written_floats() const {
    std::vector<float> samples(written.size() / sizeof(float));
    std::memcpy(samples.data(), written.data(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace sim::win32
