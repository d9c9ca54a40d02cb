/*
 * Runs the endpoint search, the mask reading and the session listing against a simulated Windows
 * audio world. Each test adds endpoints, sessions, formats or faults to that world and then calls
 * the real functions through real-looking COM interfaces. The base fixture empties the world and
 * enters COM before a test, and afterwards clears faults, resets the balance and checks for leaks.
 * Interfaces are therefore held in locals, which are released before that check.
 */
#include "audio/stereo/speaker_sessions.h"

#include <gtest/gtest.h>
#include <sim/error_info.h>

#include "audio/dock_endpoint.h"
#include "audio/testing/result_matchers.h"
#include "audio/dock_identity.h"
#include "audio/stereo/testing/station.h"

namespace sonvexa::audio::stereo {
namespace {

using Microsoft::WRL::ComPtr;
using namespace testing;
using test_support::HasCode;
using test_support::IsError;

// Adds shortcuts to the two interfaces that the functions under test start from. Both use EXPECT,
// since a fatal ASSERT cannot be used in a function that returns a value.
class SpeakerSessionsTest : public StationTest {
  protected:
    // Makes a new enumerator on each call. Used as a temporary, as in `enumerator().Get()`, it
    // lives until the end of the full expression and so outlasts the call it is passed to.
    ComPtr<IMMDeviceEnumerator> enumerator() {
        Result<ComPtr<IMMDeviceEnumerator>> made = create_device_enumerator();
        EXPECT_TRUE(made.ok());
        return made.value();
    }
    // Returns null after a failed search, so a test that goes on to use the device should assert
    // on it first.
    ComPtr<IMMDevice> speakers() {
        Result<ComPtr<IMMDevice>> found = find_dock_speakers(enumerator().Get());
        EXPECT_TRUE(found.ok());
        return found.ok() ? found.value() : nullptr;
    }
};

TEST_F(SpeakerSessionsTest, FindsTheOneActiveRenderEndpointWithTheStationsPath) {
    using sim::win32::Endpoint;
    // Three near misses: a render endpoint with MI_00 where the station has MI_01, a capture
    // endpoint with a matching path, and a render endpoint whose path cannot be read. The last
    // must be passed over, so the expected error is "none found" and not the property's own
    // failure.
    sim::win32::add_endpoint(Endpoint{u"other", eRender, DEVICE_STATE_ACTIVE, {}}.with_device_path(
        u"USB\\VID_2E47&PID_0519&MI_00\\1"));
    sim::win32::add_endpoint(Endpoint{u"mic", eCapture, DEVICE_STATE_ACTIVE, {}}.with_device_path(
        u"USB\\VID_2E47&PID_0519&MI_01\\1"));
    sim::win32::add_endpoint(Endpoint{u"broken", eRender, DEVICE_STATE_ACTIVE, {}}.with_property(
        sim::win32::kDeviceInstancePathKey, sim::win32::PropertyValue::failing(E_FAIL)));
    EXPECT_TRUE(
        IsError(find_dock_speakers(enumerator().Get()), E_FAIL, "Нет активных динамиков Varnel"));

    // The lower-case path with another tail must still match, so neither letter case nor the part
    // after the last backslash decides.
    add_speakers(kStereo, u"dock-lower", u"usb\\vid_2e47&pid_0519&mi_01\\7&1");
    ComPtr<IMMDevice> found = speakers();
    ASSERT_TRUE(found);
    LPWSTR id = nullptr;
    ASSERT_EQ(found->GetId(&id), S_OK);
    EXPECT_EQ(std::u16string(id), u"dock-lower");
    CoTaskMemFree(id);

    // Takes the default station path, which differs from the first one in case and tail; both
    // still count as stations.
    add_speakers(kStereo, u"second-dock");
    EXPECT_TRUE(IsError(find_dock_speakers(enumerator().Get()), E_FAIL,
                        "Подключите только одну станцию Varnel"));

    // A disabled endpoint drops out of the active enumeration, which leaves one match again.
    sim::win32::set_endpoint_state(u"second-dock", DEVICE_STATE_DISABLED);
    EXPECT_TRUE(speakers());
}

TEST_F(SpeakerSessionsTest, ReadsTheChannelMaskOfTheMixFormat) {
    struct Case {
        const char* what;
        WAVEFORMATEXTENSIBLE format;
        std::optional<ChannelMask> mask;  // nothing: refused
    };
    // Fills only the embedded WAVEFORMATEX and leaves the mask at 0, so two channels must get 0x3
    // from the channel count alone.
    auto plain = [](WORD channels) {
        WAVEFORMATEXTENSIBLE format{};
        format.Format = sim::win32::pcm_mix_format(channels, 48000);
        return format;
    };
    // The mask 0x63F has eight bits and would be refused for two channels. Expecting 0x3 thus
    // proves that cbSize 21, one below the minimum, keeps the mask from being read.
    auto short_extensible = sim::win32::float_mix_format(2, 0x63F, 48000);
    short_extensible.Format.cbSize = 21;
    // Each mask refusal isolates a rule where it can: 0x803 has the front pair and three bits for
    // three channels, so only its top position is wrong, while 0x3F for eight channels and 0x7 for
    // two fail on the bit count alone.
    const Case cases[] = {
        {"stereo", sim::win32::float_mix_format(2, 0x3, 48000), 0x3},
        {"7.1", sim::win32::float_mix_format(8, 0x63F, 48000), 0x63F},
        {"5.1 back", sim::win32::float_mix_format(6, 0x3F, 48000), 0x3F},
        {"plain stereo", plain(2), 0x3},
        {"short extensible stereo", short_extensible, 0x3},
        {"plain mono", plain(1), std::nullopt},
        {"plain 6 channels", plain(6), std::nullopt},
        {"mono", sim::win32::float_mix_format(1, 0x4, 48000), std::nullopt},
        {"no front right", sim::win32::float_mix_format(2, 0x5, 48000), std::nullopt},
        {"top position", sim::win32::float_mix_format(3, 0x803, 48000), std::nullopt},
        {"fewer bits than channels", sim::win32::float_mix_format(8, 0x3F, 48000), std::nullopt},
        {"more bits than channels", sim::win32::float_mix_format(2, 0x7, 48000), std::nullopt},
    };
    add_speakers();
    for (const Case& c : cases) {
        sim::win32::set_mix_format(kSpeakers, c.format);
        Result<ChannelMask> mask = read_channel_scheme(speakers().Get());
        if (c.mask) {
            ASSERT_TRUE(mask.ok()) << c.what;
            EXPECT_EQ(mask.value(), *c.mask) << c.what;
        } else {
            EXPECT_TRUE(IsError(mask, E_FAIL, "Неизвестная схема каналов Varnel")) << c.what;
        }
    }
    // Covers the refused formats as well: each pass was handed an allocated format, and none may
    // be left.
    EXPECT_EQ(sim::win32::live_task_allocations(), 0);
}

TEST_F(SpeakerSessionsTest, ListsSessionsOfTheMasksChannelCountInOrder) {
    add_speakers();
    // Sessions are active unless a state is given, so `a`, `mono` and `c` are active, `b` is
    // inactive and `gone` has expired.
    add_session(u"a#1", u"a", {1.0f, 1.0f});
    add_session(u"mono#1", u"mono", {1.0f});
    add_session(u"b#1", u"b", {0.5f, 0.5f}, AudioSessionStateInactive);
    add_session(u"c#1", u"c", {0.5f, 0.5f});
    add_session(u"gone#1", u"gone", {0.5f, 0.5f}, AudioSessionStateExpired);
    const auto identifiers = [&](bool active_only) {
        Result<std::vector<AudioSessionEntry>> listed =
            list_audio_sessions(speakers().Get(), kStereo, active_only);
        EXPECT_TRUE(listed.ok());
        std::vector<std::string> ids;
        for (const AudioSessionEntry& entry : listed.value()) {
            EXPECT_TRUE(entry.channel_volume);
            ids.push_back(entry.instance_identifier);
        }
        return ids;
    };
    EXPECT_EQ(identifiers(true), (std::vector<std::string>{"a#1", "c#1"}));
    // Without the filter even the expired session is listed; only `mono` is missing, because it
    // has one channel against the mask's two.
    EXPECT_EQ(identifiers(false), (std::vector<std::string>{"a#1", "b#1", "c#1", "gone#1"}));
}

TEST_F(SpeakerSessionsTest, FailsTheWholeListingOnABadSession) {
    add_speakers();
    add_session(u"a#1", u"a", {1.0f, 1.0f});
    // 0xD800 is a high surrogate with no partner, which is invalid UTF-16. The valid `a#1` comes
    // first, yet the result must be the error and not a list of one.
    add_session(std::u16string(u"bad\xD800#1"), u"bad", {1.0f, 1.0f});
    EXPECT_TRUE(IsError(list_audio_sessions(speakers().Get(), kStereo, true), E_FAIL,
                        "Ошибка идентификатора аудиосеанса"));

    // With the bad session gone, only the injected faults below can make the listing fail.
    sim::win32::remove_audio_session(std::u16string(u"bad\xD800#1"));
    // For a plain failure `expected` is both the code injected and the code that must come back
    // unchanged; for a null interface it is the code the listing chooses itself.
    struct Case {
        const char* function;
        bool null_interface;
        HRESULT expected;
    } cases[] = {
        {"QueryInterface(IChannelAudioVolume)", true, E_POINTER},
        {"QueryInterface(IAudioSessionControl2)", true, E_POINTER},
        {"QueryInterface(IChannelAudioVolume)", false, E_NOINTERFACE},
        {"IAudioSessionControl::GetState", false, E_ACCESSDENIED},
        {"IAudioSessionEnumerator::GetSession", true, 0},
        {"IMMDevice::Activate", true, 0},
        {"IChannelAudioVolume::GetChannelCount", false, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        // Fetched before the fault is set, so that the fault meets the listing and not the search
        // for the speakers.
        ComPtr<IMMDevice> device = speakers();
        if (c.null_interface) {
            sim::win32::return_null(c.function);
        } else {
            sim::win32::fail_call(c.function, c.expected);
        }
        EXPECT_TRUE(HasCode(list_audio_sessions(device.Get(), kStereo, true), c.expected))
            << c.function;
    }
}

TEST_F(SpeakerSessionsTest, ACallWithoutAnInterfaceIsCodeZeroWithNoMessageOfItsOwn) {
    add_speakers();
    ComPtr<IMMDevice> device = speakers();
    // Error information that an earlier call left on the thread is not this failure's.
    IErrorInfo* earlier = sim::win32::make_error_info(u"an earlier failure");
    // The thread's slot holds its own reference, so the test can release the one it got from
    // creating the object.
    SetErrorInfo(0, earlier);
    earlier->Release();
    sim::win32::return_null("IMMDevice::Activate");
    EXPECT_TRUE(
        IsError(read_channel_scheme(device.Get()), 0, "The operation completed successfully."));
    // Empties the slot, which drops any error object still held for this thread before the
    // fixture's leak check.
    SetErrorInfo(0, nullptr);
}

}  // namespace
}  // namespace sonvexa::audio::stereo
