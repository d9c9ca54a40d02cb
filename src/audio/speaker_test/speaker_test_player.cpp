#include "audio/speaker_test/speaker_test_player.h"

#include <atomic>

#include <audioclient.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <objbase.h>
#include <windows.h>
#include <wrl/client.h>

#include "audio/com_scope.h"
#include "audio/dock_endpoint.h"
#include "audio/speaker_test/test_tone.h"

namespace sonvexa::audio::speaker_test {

using Microsoft::WRL::ComPtr;

namespace {

constexpr char kUnknownChannel[] = "Неизвестный канал теста";
constexpr char kAlreadyRunning[] = "Тест уже запущен";
constexpr char kNotSevenOne[] = "Для теста выберите конфигурацию динамиков 7.1 в Windows";
constexpr char kFormatUnsupported[] = "Формат выхода Varnel не поддерживает этот тест 7.1";
constexpr char kBufferTooSmall[] = "Недостаточный размер буфера для теста";
constexpr char kNotPlayedOut[] = "Windows не завершила вывод тестового сигнала";

constexpr REFERENCE_TIME kBufferDuration = 10'000'000;  // 1 s in 100-ns units
constexpr DWORD kPollIntervalMs = 12;
constexpr ULONGLONG kPlayOutLimitMs = 2000;                                            // from Start
constexpr WORD kExtensibleSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);  // 22
constexpr DWORD kMinRate = 8000;
constexpr DWORD kMaxRate = 192000;

// The process-wide speaker-test lock: a flag, not a mutex, so that taking it without waiting never
// fails spuriously; held from the try to the end of the test.
std::atomic_flag SPEAKER_TEST_LOCK = ATOMIC_FLAG_INIT;

class TestLock {
  public:
    TestLock() : held_(!SPEAKER_TEST_LOCK.test_and_set(std::memory_order_acquire)) {}
    ~TestLock() {
        if (held_) {
            SPEAKER_TEST_LOCK.clear(std::memory_order_release);
        }
    }
    TestLock(const TestLock&) = delete;
    TestLock& operator=(const TestLock&) = delete;
    bool held() const { return held_; }

  private:
    const bool held_;
};

// The mix format, freed with CoTaskMemFree when the holder goes.
struct MixFormat {
    WAVEFORMATEX* format = nullptr;
    ~MixFormat() { CoTaskMemFree(format); }
};

// First the layout (7.1 extensible), then the sample format.
Result<Done> check_mix_format(const WAVEFORMATEX& format) {
    if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE || format.nChannels != kTestChannels ||
        format.cbSize < kExtensibleSize) {
        return AppError::own(E_FAIL, kNotSevenOne);
    }
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    if (extensible.dwChannelMask != KSAUDIO_SPEAKER_7POINT1_SURROUND ||
        extensible.SubFormat != KSDATAFORMAT_SUBTYPE_IEEE_FLOAT || format.wBitsPerSample != 32 ||
        format.nBlockAlign != kTestChannels * sizeof(float) || format.nSamplesPerSec < kMinRate ||
        format.nSamplesPerSec > kMaxRate) {
        return AppError::own(E_FAIL, kFormatUnsupported);
    }
    return Done{};
}

// Polls the stream until nothing is queued, or fails once the limit from `started_ms` passed.
Result<Done> wait_for_play_out(IAudioClient* client, ULONGLONG started_ms) {
    const ULONGLONG deadline = started_ms + kPlayOutLimitMs;
    for (;;) {
        UINT32 queued = 0;
        const HRESULT hr = client->GetCurrentPadding(&queued);
        if (FAILED(hr)) {
            return AppError::from_hresult(hr);
        }
        if (queued == 0) {
            return Done{};
        }
        if (GetTickCount64() >= deadline) {
            return AppError::own(E_FAIL, kNotPlayedOut);
        }
        Sleep(kPollIntervalMs);
    }
}

// Everything a test does once it holds the lock. What it obtains is released by its holders on
// every return, in reverse order: the render client, the mix format, the client, the ComScope.
Result<Done> play_test_tone(uint32_t channel) {
    Result<ComScope> com = ComScope::enter();
    if (!com) {
        return com.error();
    }
    ComPtr<IAudioClient> client;
    MixFormat mix;
    {
        Result<ComPtr<IMMDeviceEnumerator>> enumerator = create_device_enumerator();
        if (!enumerator) {
            return enumerator.error();
        }
        Result<ComPtr<IMMDevice>> speakers = find_dock_endpoint(enumerator->Get(), eRender);
        if (!speakers) {
            return speakers.error();
        }
        HRESULT hr = (*speakers)->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr,
                                           reinterpret_cast<void**>(client.GetAddressOf()));
        if (FAILED(hr)) {
            return AppError::from_hresult(hr);
        }
        if (!client) {
            return AppError::null_interface();
        }
        hr = client->GetMixFormat(&mix.format);
        if (FAILED(hr)) {
            return AppError::from_hresult(hr);
        }
        if (mix.format == nullptr) {
            return AppError::null_interface();
        }
        Result<Done> format_ok = check_mix_format(*mix.format);
        if (!format_ok) {
            return format_ok;
        }
    }  // the endpoint and the enumerator are released here; the client and the format stay

    HRESULT hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_NOPERSIST,
                                    kBufferDuration, 0, mix.format, nullptr);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    UINT32 buffer_frames = 0;
    hr = client->GetBufferSize(&buffer_frames);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    const uint32_t rate = mix.format->nSamplesPerSec;
    const uint32_t frames = test_tone_frames(rate);
    if (buffer_frames < frames) {
        return AppError::own(E_FAIL, kBufferTooSmall);
    }
    ComPtr<IAudioRenderClient> render;
    hr =
        client->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(render.GetAddressOf()));
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    if (!render) {
        return AppError::null_interface();
    }
    BYTE* data = nullptr;
    hr = render->GetBuffer(frames, &data);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    if (data == nullptr) {
        return AppError::null_interface();
    }
    fill_test_tone(reinterpret_cast<float*>(data), size_t{frames} * kTestChannels, channel, rate);
    hr = render->ReleaseBuffer(frames, 0);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }

    hr = client->Start();
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    Result<Done> played = wait_for_play_out(client.Get(), GetTickCount64());
    hr = client->Stop();
    if (!played) {
        // A failure of Stop is dropped behind the wait's; making its error still takes the
        // error information Stop left on this thread.
        if (FAILED(hr)) {
            AppError::from_hresult(hr);
        }
        return played;
    }
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    return Done{};
}

}  // namespace

Result<Done> run_speaker_test(uint64_t channel) {
    if (channel >= kTestChannels) {
        return AppError::own(E_FAIL, kUnknownChannel);
    }
    TestLock lock;
    if (!lock.held()) {
        return AppError::own(E_FAIL, kAlreadyRunning);
    }
    return play_test_tone(static_cast<uint32_t>(channel));
}

}  // namespace sonvexa::audio::speaker_test
