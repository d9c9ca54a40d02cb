/*
 * Checks the simulated audio client through the ordinary COM route: enumerator, device,
 * IAudioClient, then IAudioRenderClient. Each test starts with one render endpoint, "out", and one
 * capture endpoint, "in". Time moves only where a test advances the simulated clock, so the
 * padding left after playback can be compared exactly. Results are read both through the COM
 * getters and through render_streams, which shows what the stream recorded. Unless a test sets a
 * format, endpoints use the default stereo float format at 48 kHz, 8 bytes a frame.
 */
#include <audioclient.h>

#include <chrono>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <mmdeviceapi.h>
#include <sim/audio_client.h>
#include <sim/test_support.h>
#include <wrl/client.h>

namespace {

using Microsoft::WRL::ComPtr;
using namespace std::chrono_literals;

// Eight bits are set, one for each channel of the eight-channel formats built with it.
constexpr DWORD kSevenOneMask = 0x63F;

class AudioClientTest : public sim::win32::WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        sim::win32::add_endpoint({u"out", eRender, DEVICE_STATE_ACTIVE, {}});
        sim::win32::add_endpoint({u"in", eCapture, DEVICE_STATE_ACTIVE, {}});
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(
            CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                             reinterpret_cast<void**>(enumerator_.GetAddressOf())),
            S_OK);
    }
    void TearDown() override {
        // The enumerator must be released before CoUninitialize; left to the member's destructor,
        // it would be released after COM had been shut down.
        enumerator_.Reset();
        CoUninitialize();
        WorldTest::TearDown();
    }

    // The helpers use EXPECT because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    ComPtr<IAudioClient> client(const char16_t* id) {
        ComPtr<IMMDevice> device;
        EXPECT_EQ(enumerator_->GetDevice(id, &device), S_OK);
        ComPtr<IAudioClient> audio;
        EXPECT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr,
                                   reinterpret_cast<void**>(audio.GetAddressOf())),
                  S_OK);
        return audio;
    }

    // A client initialised in shared mode with the endpoint's own mix format.
    ComPtr<IAudioClient> initialised(const char16_t* id, REFERENCE_TIME duration = 10'000'000) {
        ComPtr<IAudioClient> audio = client(id);
        WAVEFORMATEX* mix = nullptr;
        EXPECT_EQ(audio->GetMixFormat(&mix), S_OK);
        EXPECT_EQ(audio->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, duration, 0, mix, nullptr), S_OK);
        // Can be freed at once, since Initialize stores its own copy of the format bytes.
        CoTaskMemFree(mix);
        return audio;
    }

    ComPtr<IAudioRenderClient> render(IAudioClient* audio) {
        ComPtr<IAudioRenderClient> out;
        EXPECT_EQ(
            audio->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(out.GetAddressOf())),
            S_OK);
        return out;
    }

    UINT32 padding(IAudioClient* audio) {
        // A start value no test expects, so a getter that left it untouched would be noticed.
        UINT32 frames = 12345;
        EXPECT_EQ(audio->GetCurrentPadding(&frames), S_OK);
        return frames;
    }

    ComPtr<IMMDeviceEnumerator> enumerator_;
};

TEST_F(AudioClientTest, MixFormatIsACallerOwnedCopyOfTheEndpointsFormat) {
    sim::win32::set_mix_format(u"out", sim::win32::float_mix_format(8, kSevenOneMask, 44100));
    ComPtr<IAudioClient> audio = client(u"out");
    WAVEFORMATEX* mix = nullptr;
    ASSERT_EQ(audio->GetMixFormat(&mix), S_OK);
    // Asserted before the cast result is read: without the 22 extension bytes, the channel mask
    // and subformat would lie outside the allocation.
    ASSERT_EQ(mix->cbSize, 22);
    const auto* extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mix);
    EXPECT_EQ(mix->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(mix->nChannels, 8);
    EXPECT_EQ(mix->nSamplesPerSec, 44100u);
    EXPECT_EQ(mix->nBlockAlign, 32);
    EXPECT_EQ(extensible->dwChannelMask, kSevenOneMask);
    EXPECT_EQ(extensible->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    // The returned format is the one task allocation still open, which shows that the caller has
    // to free it.
    EXPECT_EQ(sim::win32::live_task_allocations(), 1);
    CoTaskMemFree(mix);

    // A plain WAVEFORMATEX carries no extension bytes.
    sim::win32::set_mix_format(u"out", sim::win32::pcm_mix_format(2, 48000));
    // The client made earlier reports the new format, because GetMixFormat looks it up on each
    // call.
    ASSERT_EQ(audio->GetMixFormat(&mix), S_OK);
    EXPECT_EQ(mix->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(mix->cbSize, 0);
    CoTaskMemFree(mix);
}

TEST_F(AudioClientTest, InitializeAcceptsOnlyTheMixFormatInSharedModeAndOnlyOnce) {
    ComPtr<IAudioClient> audio = client(u"out");
    // Differs from the endpoint's default in channel count and mask, so the byte comparison fails
    // although rate and sample type agree.
    WAVEFORMATEXTENSIBLE other = sim::win32::float_mix_format(8, kSevenOneMask, 48000);
    EXPECT_EQ(audio->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 10'000'000, 0, &other.Format, nullptr),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
    WAVEFORMATEX* mix = nullptr;
    ASSERT_EQ(audio->GetMixFormat(&mix), S_OK);
    EXPECT_EQ(audio->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, 0, 10'000'000, 0, mix, nullptr),
              AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED);
    // Succeeds on the same client after two refusals, which shows that a failed Initialize leaves
    // the stream unchanged.
    EXPECT_EQ(audio->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_NOPERSIST, 10'000'000,
                                0, mix, nullptr),
              S_OK);
    EXPECT_EQ(audio->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 10'000'000, 0, mix, nullptr),
              AUDCLNT_E_ALREADY_INITIALIZED);
    CoTaskMemFree(mix);

    UINT32 frames = 0;
    EXPECT_EQ(audio->GetBufferSize(&frames), S_OK);
    EXPECT_EQ(frames, 48000u);  // 1 s at the default 48 kHz
    const std::vector<sim::win32::RenderStreamRecord> streams = sim::win32::render_streams(u"out");
    // Only the successful Initialize added a stream; its flags are the ones recorded, not those of
    // the later refused call.
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].stream_flags, DWORD{AUDCLNT_STREAMFLAGS_NOPERSIST});
    EXPECT_EQ(streams[0].buffer_duration, 10'000'000);
    EXPECT_FALSE(streams[0].session_guid_given);
}

TEST_F(AudioClientTest, AStreamMustBeInitialisedBeforeUse) {
    ComPtr<IAudioClient> audio = client(u"out");
    UINT32 frames = 0;
    ComPtr<IAudioRenderClient> render_client;
    EXPECT_EQ(audio->GetBufferSize(&frames), AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(audio->GetCurrentPadding(&frames), AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(audio->Start(), AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(audio->Stop(), AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(audio->GetService(IID_IAudioRenderClient,
                                reinterpret_cast<void**>(render_client.GetAddressOf())),
              AUDCLNT_E_NOT_INITIALIZED);
    // A capture stream has no render client.
    ComPtr<IAudioClient> capture = initialised(u"in");
    // The capture client is initialised first, so the refusal comes from the stream's direction
    // and not from missing initialisation.
    EXPECT_EQ(capture->GetService(IID_IAudioRenderClient,
                                  reinterpret_cast<void**>(render_client.GetAddressOf())),
              E_NOINTERFACE);
}

TEST_F(AudioClientTest, QueuedFramesPlayOutAtTheStreamRateWhileRunning) {
    ComPtr<IAudioClient> audio = initialised(u"out");
    ComPtr<IAudioRenderClient> out = render(audio.Get());
    BYTE* data = nullptr;
    ASSERT_EQ(out->GetBuffer(4800, &data), S_OK);  // 100 ms at 48 kHz, stereo float
    // Two samples per frame, so 4800 frames take 9600 floats.
    std::vector<float> samples(9600, 0.25f);
    std::memcpy(data, samples.data(), samples.size() * sizeof(float));
    ASSERT_EQ(out->ReleaseBuffer(4800, 0), S_OK);

    sim::win32::advance_clock(50ms);
    EXPECT_EQ(padding(audio.Get()), 4800u);  // not started: nothing plays
    ASSERT_EQ(audio->Start(), S_OK);
    sim::win32::advance_clock(25ms);
    // 25 ms at 48 kHz plays 1200 frames, leaving 4800 - 1200 = 3600.
    EXPECT_EQ(padding(audio.Get()), 3600u);
    ASSERT_EQ(audio->Stop(), S_OK);
    EXPECT_EQ(audio->Stop(), S_FALSE);
    sim::win32::advance_clock(1s);
    EXPECT_EQ(padding(audio.Get()), 3600u);  // stopped: paused
    ASSERT_EQ(audio->Start(), S_OK);
    // One second would cover 48,000 frames; playback stops at the 3600 queued instead of going
    // below zero.
    sim::win32::advance_clock(1s);
    EXPECT_EQ(padding(audio.Get()), 0u);

    const std::vector<sim::win32::RenderStreamRecord> streams = sim::win32::render_streams(u"out");
    ASSERT_EQ(streams.size(), 1u);
    // The record keeps frames that have already played, so the whole input can be compared after
    // the queue is empty.
    EXPECT_EQ(streams[0].written_floats(), samples);
    EXPECT_EQ(streams[0].starts, 2);
    // The second Stop returned S_FALSE and was not counted.
    EXPECT_EQ(streams[0].stops, 1);
}

TEST_F(AudioClientTest, AStalledDeviceNeverDrains) {
    // Set before any client exists; the setting belongs to the endpoint id, so the stream made
    // next is subject to it.
    sim::win32::set_playback_stalled(u"out", true);
    ComPtr<IAudioClient> audio = initialised(u"out");
    ComPtr<IAudioRenderClient> out = render(audio.Get());
    BYTE* data = nullptr;
    ASSERT_EQ(out->GetBuffer(480, &data), S_OK);
    ASSERT_EQ(out->ReleaseBuffer(480, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
    ASSERT_EQ(audio->Start(), S_OK);
    // The 480 frames last 10 ms, so without the stall ten seconds would have emptied the queue.
    sim::win32::advance_clock(10s);
    EXPECT_EQ(padding(audio.Get()), 480u);
    // Nothing was written to the buffer, so the 960 zeros come from the silent flag.
    EXPECT_EQ(sim::win32::render_streams(u"out")[0].written_floats(),
              std::vector<float>(960, 0.0f));
}

TEST_F(AudioClientTest, RenderBufferRefusesMoreThanFitsAndReleasesInOrder) {
    ComPtr<IAudioClient> audio = initialised(u"out", 200'000);  // 20 ms: 960 frames
    ComPtr<IAudioRenderClient> out = render(audio.Get());
    BYTE* data = nullptr;
    EXPECT_EQ(out->ReleaseBuffer(10, 0), AUDCLNT_E_OUT_OF_ORDER);
    EXPECT_EQ(out->GetBuffer(961, &data), AUDCLNT_E_BUFFER_TOO_LARGE);
    // A refused request clears the pointer, so a caller cannot go on writing through an old one.
    EXPECT_EQ(data, nullptr);
    ASSERT_EQ(out->GetBuffer(900, &data), S_OK);
    EXPECT_EQ(out->GetBuffer(10, &data), AUDCLNT_E_OUT_OF_ORDER);
    EXPECT_EQ(out->ReleaseBuffer(901, 0), AUDCLNT_E_INVALID_SIZE);
    // The refused oversized release kept the loan open, which is why the correct count still goes
    // through.
    ASSERT_EQ(out->ReleaseBuffer(900, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
    // The stream was never started, so the 900 frames are all still queued and exactly 60 of the
    // 960 are free.
    EXPECT_EQ(out->GetBuffer(61, &data), AUDCLNT_E_BUFFER_TOO_LARGE);
    EXPECT_EQ(out->GetBuffer(60, &data), S_OK);
    // Releasing zero frames closes the open loan without queuing anything.
    EXPECT_EQ(out->ReleaseBuffer(0, 0), S_OK);
}

}  // namespace
