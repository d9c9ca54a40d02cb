/*
 * Runs run_speaker_test against a simulated Windows audio stack and checks its result, the samples
 * it writes and the state in which it leaves the stream. The fixture sets up one 7.1 float
 * endpoint at 48000 Hz and a virtual clock that the player's own sleeps move, so that durations
 * can be compared within narrow bounds. A test then changes one condition, such as the mix format,
 * the granted buffer or a failing call, runs the player and reads the stream records. The test of
 * the lock stops the automatic clock to hold a first run in mid-play on another thread.
 */
#include "audio/speaker_test/speaker_test_player.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sim/audio_client.h>
#include <sim/error_info.h>
#include <sim/test_support.h>

#include "audio/testing/result_matchers.h"
#include "audio/speaker_test/test_tone.h"

namespace sonvexa::audio::speaker_test {
namespace {

using namespace std::chrono_literals;
using test_support::IsError;
using test_support::IsOk;

const std::u16string kSpeakersId = u"{0.0.0.00000000}.{station-speakers}";
// Eight bits are set, 0 to 5, 9 and 10, one for each channel. Samples in a frame follow the order
// of the bits, so bit 3, the low-frequency speaker, is sample 3.
constexpr DWORD kSevenOne = 0x63F;

// The player keeps its texts in an unnamed namespace, so they are spelled out again here; a change
// of wording has to be made in both places.
constexpr char kUnknownChannel[] = "Неизвестный канал теста";
constexpr char kAlreadyRunning[] = "Тест уже запущен";
constexpr char kNotSevenOne[] = "Для теста выберите конфигурацию динамиков 7.1 в Windows";
constexpr char kUnsupported[] = "Формат выхода Varnel не поддерживает этот тест 7.1";
constexpr char kBufferTooSmall[] = "Недостаточный размер буфера для теста";
constexpr char kNotPlayedOut[] = "Windows не завершила вывод тестового сигнала";

class SpeakerTestTest : public sim::win32::WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        sim::win32::add_endpoint(
            sim::win32::Endpoint{kSpeakersId, eRender, DEVICE_STATE_ACTIVE, {}}.with_device_path(
                u"USB\\VID_2E47&PID_0519&MI_01\\7&1A2B3C4D&0&0001"));
        sim::win32::set_mix_format(kSpeakersId, sim::win32::float_mix_format(8, kSevenOne, 48000));
        sim::win32::set_auto_advance(true);  // the test's sleeps move the virtual clock
    }

    // Returns a snapshot by value: call it again after a run to see what that run added. The tests
    // take back() for the latest stream.
    static std::vector<sim::win32::RenderStreamRecord> streams() {
        return sim::win32::render_streams(kSpeakersId);
    }
};

TEST_F(SpeakerTestTest, TheToneGoesOnTheRequestedChannelOnlyAndPlaysOut) {
    // The first and last valid positions, and 3, which gets the 70 Hz tone instead of the 520 Hz
    // one.
    for (uint32_t channel : {0u, 3u, 7u}) {
        SCOPED_TRACE(channel);
        const auto started = sim::win32::clock_now();
        ASSERT_TRUE(IsOk(run_speaker_test(channel)));
        const auto took = sim::win32::clock_now() - started;
        // 19200 frames at 48000 Hz last 400 ms. With sleeps of 12 ms the first poll past that
        // point comes after 34 of them, at 408 ms, which leaves some room below the upper bound.
        EXPECT_GE(took, 400ms);
        EXPECT_LT(took, 420ms);  // polled every 12 ms

        // Must be a copy, because the vector returned by streams() is destroyed at the end of this
        // statement.
        const sim::win32::RenderStreamRecord stream = streams().back();
        EXPECT_EQ(stream.stream_flags, DWORD{AUDCLNT_STREAMFLAGS_NOPERSIST});
        EXPECT_EQ(stream.buffer_duration, 10'000'000);
        EXPECT_EQ(stream.periodicity, 0);
        EXPECT_FALSE(stream.session_guid_given);
        EXPECT_EQ(stream.starts, 1);
        EXPECT_EQ(stream.stops, 1);
        EXPECT_EQ(stream.padding, 0u);

        // 2 * 48000 / 5 = 19200 frames of 8 samples. Exact equality is possible because the same
        // function with the same arguments fills both sides, and it covers the seven silent
        // channels too.
        std::vector<float> expected(19200 * 8);
        fill_test_tone(expected.data(), expected.size(), channel, 48000);
        EXPECT_EQ(stream.written_floats(), expected);
    }
}

TEST_F(SpeakerTestTest, ChannelsAboveSevenAreRefusedWithoutTouchingAnything) {
    // Cut to 32 bits, 1 << 32 would become 0 and (1 << 32) + 2 would become 2, both valid
    // channels. These values hold the player to checking the range before it narrows the number.
    for (uint64_t channel : {uint64_t{8}, uint64_t{1} << 32, (uint64_t{1} << 32) + 2,
                             std::numeric_limits<uint64_t>::max()}) {
        EXPECT_TRUE(IsError(run_speaker_test(channel), E_FAIL, kUnknownChannel));
    }
    EXPECT_TRUE(sim::win32::calls().empty());
    EXPECT_TRUE(streams().empty());
}

TEST_F(SpeakerTestTest, TheMixFormatMustBeSevenOneFloat) {
    auto seven_one = [](DWORD rate) { return sim::win32::float_mix_format(8, kSevenOne, rate); };
    WAVEFORMATEXTENSIBLE pcm16 = seven_one(48000);
    // The block size is kept consistent with the sample size, 8 * 2 = 16 bytes here and 8 * 3 = 24
    // below, so these are well-formed PCM formats that the player refuses for not being float.
    pcm16.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    pcm16.Format.wBitsPerSample = 16;
    pcm16.Format.nBlockAlign = 16;
    WAVEFORMATEXTENSIBLE pcm24 = pcm16;
    pcm24.Format.wBitsPerSample = 24;
    pcm24.Format.nBlockAlign = 24;
    WAVEFORMATEXTENSIBLE short_extension = seven_one(48000);
    // One byte less than the 22 that WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX, so the mask and
    // subformat may not be read.
    short_extension.Format.cbSize = 21;
    WAVEFORMATEX plain = seven_one(48000).Format;
    plain.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    plain.cbSize = 0;

    struct Case {
        const char* name;
        const WAVEFORMATEX* format;
        const char* message;  // null: accepted
    };
    const WAVEFORMATEXTENSIBLE stereo = sim::win32::float_mix_format(2, 0x3, 48000);
    const WAVEFORMATEXTENSIBLE five_one = sim::win32::float_mix_format(6, 0x60F, 48000);
    // 0xFF also has eight bits set, so this format passes the layout check on the channel count
    // and fails on the mask, which gives the other message.
    const WAVEFORMATEXTENSIBLE other_mask = sim::win32::float_mix_format(8, 0xFF, 48000);
    const WAVEFORMATEXTENSIBLE rates[] = {seven_one(7999), seven_one(8000), seven_one(192000),
                                          seven_one(192001), seven_one(44100)};
    // The table points into the formats above, which have to stay alive and in place until the
    // loop is done.
    const Case cases[] = {
        {"stereo", &stereo.Format, kNotSevenOne},
        {"5.1", &five_one.Format, kNotSevenOne},
        {"plain float", &plain, kNotSevenOne},
        {"cbSize 21", &short_extension.Format, kNotSevenOne},
        {"mask 0xFF", &other_mask.Format, kUnsupported},
        {"16-bit", &pcm16.Format, kUnsupported},
        {"24-bit", &pcm24.Format, kUnsupported},
        {"7999 Hz", &rates[0].Format, kUnsupported},
        {"8000 Hz", &rates[1].Format, nullptr},
        {"192000 Hz", &rates[2].Format, nullptr},
        {"192001 Hz", &rates[3].Format, kUnsupported},
        {"44100 Hz", &rates[4].Format, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::win32::set_mix_format(kSpeakersId, *c.format);
        const size_t before = streams().size();
        if (c.message == nullptr) {
            EXPECT_TRUE(IsOk(run_speaker_test(1)));
            const DWORD rate = c.format->nSamplesPerSec;
            // A frame is 8 channels of 4 bytes, 32 bytes in all; at 44100 Hz that is 17640 * 32 =
            // 564480 bytes.
            EXPECT_EQ(streams().back().written.size(), size_t{test_tone_frames(rate)} * 32);
        } else {
            EXPECT_TRUE(IsError(run_speaker_test(1), E_FAIL, c.message));
            EXPECT_EQ(streams().size(), before);  // never initialised
        }
    }
    // One call for each case shows that the refusals come from the format check and not from an
    // earlier step.
    EXPECT_EQ(sim::win32::call_count("IAudioClient::GetMixFormat"), std::size(cases));
}

TEST_F(SpeakerTestTest, ABufferShorterThanTheToneIsRefused) {
    // One frame short of the tone. The size is known only after Initialize, so the refused run
    // still leaves a stream record, but one that was never started.
    sim::win32::set_granted_buffer_frames(kSpeakersId, 19199);
    EXPECT_TRUE(IsError(run_speaker_test(0), E_FAIL, kBufferTooSmall));
    EXPECT_EQ(streams().back().starts, 0);
    sim::win32::set_granted_buffer_frames(kSpeakersId, 19200);
    EXPECT_TRUE(IsOk(run_speaker_test(0)));
}

TEST_F(SpeakerTestTest, ADeviceThatNeverDrainsTimesOutAfterTwoSecondsAndIsStopped) {
    sim::win32::set_playback_stalled(kSpeakersId, true);
    const auto started = sim::win32::clock_now();
    EXPECT_TRUE(IsError(run_speaker_test(2), E_FAIL, kNotPlayedOut));
    const auto took = sim::win32::clock_now() - started;
    // The limit is checked once per poll: 167 sleeps of 12 ms make 2004 ms, the first poll at or
    // past 2000 ms.
    EXPECT_GE(took, 2000ms);
    EXPECT_LT(took, 2020ms);
    EXPECT_EQ(streams().back().stops, 1);
    EXPECT_FALSE(streams().back().running);

    // The wait's failure wins over a failing Stop, whose error information is taken with it:
    // the next failure on this thread does not read Stop's text.
    IErrorInfo* stop_info = sim::win32::make_error_info(u"Stop's own description");
    sim::win32::fail_call_with_error_info("IAudioClient::Stop", E_UNEXPECTED, stop_info);
    stop_info->Release();
    EXPECT_TRUE(IsError(run_speaker_test(2), E_FAIL, kNotPlayedOut));
    EXPECT_EQ(AppError::from_hresult(E_ACCESSDENIED).message().find("Stop's own"),
              std::string::npos);
}

TEST_F(SpeakerTestTest, WindowsFailuresEndTheTestCleanlyAndReleaseTheLock) {
    const HRESULT kFailure = static_cast<HRESULT>(0x88890004);  // AUDCLNT_E_DEVICE_INVALIDATED
    // Listed in the order in which the player makes these calls, so each pass gets one step
    // further before it fails.
    const char* steps[] = {
        "CoCreateInstance",
        "IMMDevice::Activate",
        "IAudioClient::GetMixFormat",
        "IAudioClient::Initialize",
        "IAudioClient::GetBufferSize",
        "IAudioClient::GetService",
        "IAudioRenderClient::GetBuffer",
        "IAudioRenderClient::ReleaseBuffer",
        "IAudioClient::Start",
        "IAudioClient::GetCurrentPadding",
        "IAudioClient::Stop",
    };
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        // The failure must be used up by the next run, since the second run in this pass is
        // expected to succeed.
        sim::win32::fail_call(step, kFailure);
        Result<Done> result = run_speaker_test(4);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code(), kFailure);
        EXPECT_EQ(sim::win32::leak_report(), "");
        EXPECT_TRUE(IsOk(run_speaker_test(4)));  // the lock was released
    }
    // A failure after Start still stops the stream.
    sim::win32::fail_call("IAudioClient::GetCurrentPadding", kFailure, 3);
    EXPECT_FALSE(run_speaker_test(4).ok());
    EXPECT_EQ(streams().back().stops, 1);

    sim::win32::return_null("IAudioClient::GetService");
    Result<Done> result = run_speaker_test(4);
    ASSERT_FALSE(result.ok());
    // A successful call that yields a null interface is reported with code 0, which tells it apart
    // from the player's own refusals with E_FAIL.
    EXPECT_EQ(result.error().code(), 0);
}

TEST_F(SpeakerTestTest, ASecondTestWhileOnePlaysIsRefusedAtOnce) {
    sim::win32::set_auto_advance(false);  // the first test waits until this thread moves time
    Result<Done> first = Done{};
    // The thread writes `first` through a reference, so this thread must not read it before the
    // join.
    std::thread player([&] { first = run_speaker_test(6); });
    // Without this wait the second request could take the lock before the player thread does.
    ASSERT_TRUE(sim::win32::wait_for_blocked_waiters(1));  // parked in its first poll's sleep

    EXPECT_TRUE(IsError(run_speaker_test(0), E_FAIL, kAlreadyRunning));
    EXPECT_EQ(streams().size(), 1u);

    // Automatic advance goes on first, so that the player's later sleeps move the clock by
    // themselves; the 12 ms then end the sleep in which it is parked.
    sim::win32::set_auto_advance(true);
    sim::win32::advance_clock(12ms);
    player.join();
    EXPECT_TRUE(IsOk(first));
    EXPECT_TRUE(IsOk(run_speaker_test(0)));  // after the first ends a new one plays
    EXPECT_EQ(streams().size(), 2u);
}

}  // namespace
}  // namespace sonvexa::audio::speaker_test
