/*
 * Tests the layer's audio session interfaces against a small world of one speaker endpoint with
 * two sessions. The fixture enters COM and adds the endpoint and sessions before a test body runs;
 * its helpers then walk from the device enumerator down to a session's control or channel volume.
 * The tests act from two sides: through the COM interfaces, and through sim::win32 calls that play
 * the part of other programs, unplugged devices and injected results. Interfaces fetched before
 * such a change are then used again to see how they react.
 */
#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sim/audio_sessions.h>
#include <sim/test_support.h>

namespace {

using Microsoft::WRL::ComPtr;

// Both codes have the top bit set, which marks an HRESULT as a failure, so the unsigned-looking
// literals are cast to the signed type.
constexpr HRESULT kDeviceInvalidated = static_cast<HRESULT>(0x88890004L);
constexpr HRESULT kDisconnected = static_cast<HRESULT>(0x80010108L);
const std::u16string kSpeakers = u"{0.0.0.00000000}.{speakers}";

class AudioSessionsTest : public sim::win32::WorldTest {
  protected:
    // The base class goes first, then COM, then the world's contents. If the ASSERT fails, gtest
    // skips the test body but still runs TearDown; its CoUninitialize does nothing on a thread
    // without entries.
    void SetUp() override {
        WorldTest::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        sim::win32::add_endpoint(sim::win32::Endpoint{kSpeakers, eRender, DEVICE_STATE_ACTIVE, {}});
        // Sessions are listed in the order they are added, so this one is index 0 and app|b is
        // index 1. The tests rely on those positions.
        sim::win32::add_audio_session(
            kSpeakers, {u"app|a", u"app|a#1", AudioSessionStateActive, {1.0f, 0.5f}, 10});
        // Six levels against the two of app|a let a test tell from the channel count which session
        // answered.
        sim::win32::add_audio_session(kSpeakers, {u"app|b",
                                                  u"app|b#1",
                                                  AudioSessionStateInactive,
                                                  {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f},
                                                  11});
    }
    // Undoes SetUp in reverse, so the thread's COM entry is given back before the base teardown
    // runs.
    void TearDown() override {
        CoUninitialize();
        WorldTest::TearDown();
    }

    // Builds a new list on each call, so a caller sees the sessions as they are now. The checks
    // are EXPECT because a gtest ASSERT returns without a value, which a function with a result
    // cannot do.
    static ComPtr<IAudioSessionEnumerator> sessions() {
        ComPtr<IMMDeviceEnumerator> enumerator;
        EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                   IID_PPV_ARGS(&enumerator)),
                  S_OK);
        ComPtr<IMMDevice> device;
        EXPECT_EQ(enumerator->GetDevice(kSpeakers.c_str(), &device), S_OK);
        ComPtr<IAudioSessionManager2> manager;
        // Activate hands back an untyped pointer, so the typed address is cast to void**; it must
        // match the interface ID passed with it.
        EXPECT_EQ(device->Activate(IID_IAudioSessionManager2, CLSCTX_ALL, nullptr,
                                   reinterpret_cast<void**>(manager.GetAddressOf())),
                  S_OK);
        ComPtr<IAudioSessionEnumerator> list;
        EXPECT_EQ(manager->GetSessionEnumerator(&list), S_OK);
        return list;
    }

    // The returned reference keeps the volume usable after the list and the control used to reach
    // it are released.
    static ComPtr<IChannelAudioVolume> volume_of(int index) {
        ComPtr<IAudioSessionControl> control;
        EXPECT_EQ(sessions()->GetSession(index, &control), S_OK);
        ComPtr<IChannelAudioVolume> volume;
        EXPECT_EQ(control->QueryInterface(IID_PPV_ARGS(&volume)), S_OK);
        return volume;
    }

    // Takes over a string the callee allocated: copies it, then frees it with CoTaskMemFree, which
    // accepts null. A null pointer gives an empty string.
    static std::u16string take(LPWSTR text) {
        std::u16string copy = text != nullptr ? text : u"";
        CoTaskMemFree(text);
        return copy;
    }
};

TEST_F(AudioSessionsTest, ListsTheEndpointsSessionsWithTheirIdentifiersStateAndLevels) {
    ComPtr<IAudioSessionEnumerator> list = sessions();
    int count = 0;
    ASSERT_EQ(list->GetCount(&count), S_OK);
    ASSERT_EQ(count, 2);
    ComPtr<IAudioSessionControl> control;
    ASSERT_EQ(list->GetSession(1, &control), S_OK);
    // Starts at a value other than the expected one, so a GetState that returned S_OK without
    // writing would be noticed.
    AudioSessionState state = AudioSessionStateExpired;
    EXPECT_EQ(control->GetState(&state), S_OK);
    EXPECT_EQ(state, AudioSessionStateInactive);

    ComPtr<IAudioSessionControl2> control2;
    ASSERT_EQ(control->QueryInterface(IID_PPV_ARGS(&control2)), S_OK);
    LPWSTR text = nullptr;
    ASSERT_EQ(control2->GetSessionIdentifier(&text), S_OK);
    EXPECT_EQ(take(text), u"app|b");
    // Reusing text loses nothing, since take has already freed the first string.
    ASSERT_EQ(control2->GetSessionInstanceIdentifier(&text), S_OK);
    EXPECT_EQ(take(text), u"app|b#1");

    // The channel volume answers for the same session, and leads back to the control.
    ComPtr<IChannelAudioVolume> volume;
    ASSERT_EQ(control2->QueryInterface(IID_PPV_ARGS(&volume)), S_OK);
    UINT32 channels = 0;
    EXPECT_EQ(volume->GetChannelCount(&channels), S_OK);
    EXPECT_EQ(channels, 6u);
    ComPtr<IAudioSessionControl2> back;
    EXPECT_EQ(volume->QueryInterface(IID_PPV_ARGS(&back)), S_OK);
    // With two sessions the valid indexes are 0 and 1, so an index equal to the count is refused.
    EXPECT_EQ(list->GetSession(2, &control), E_INVALIDARG);
}

TEST_F(AudioSessionsTest, SetsAndReadsLevelsBesideAnotherProgram) {
    ComPtr<IChannelAudioVolume> volume = volume_of(0);
    float levels[2] = {};
    ASSERT_EQ(volume->GetAllVolumes(2, levels), S_OK);
    EXPECT_EQ(std::vector<float>(levels, levels + 2), (std::vector<float>{1.0f, 0.5f}));

    const float target[2] = {0.4f, 0.5f};
    EXPECT_EQ(volume->SetAllVolumes(2, target, nullptr), S_OK);
    // Plays the other program, changing the levels behind the interface's back. The next read must
    // give 0.8, not the 0.4 just set through volume.
    sim::win32::set_audio_session_levels(u"app|a#1", {0.8f, 0.5f});
    ASSERT_EQ(volume->GetAllVolumes(2, levels), S_OK);
    EXPECT_EQ(levels[0], 0.8f);
    // The log holds the one SetAllVolumes call; the outside change to 0.8 is not recorded as a set
    // call.
    EXPECT_EQ(sim::win32::audio_session_set_calls(u"app|a#1"),
              (std::vector<std::vector<float>>{{0.4f, 0.5f}}));

    // Wrong counts and levels outside 0..1 change nothing.
    const float wrong[3] = {0.1f, 0.1f, 0.1f};
    // One level out of range refuses the whole call, even though the second, 0.5, is valid.
    const float loud[2] = {1.5f, 0.5f};
    EXPECT_EQ(volume->SetAllVolumes(3, wrong, nullptr), E_INVALIDARG);
    EXPECT_EQ(volume->SetAllVolumes(2, loud, nullptr), E_INVALIDARG);
    EXPECT_EQ(volume->GetAllVolumes(1, levels), E_INVALIDARG);
    // Reads the stored levels directly; 0.8 and 0.5 show that neither refused set was applied in
    // part.
    EXPECT_EQ(sim::win32::find_audio_session(u"app|a#1")->levels, (std::vector<float>{0.8f, 0.5f}));
}

TEST_F(AudioSessionsTest, SessionObjectsFailOnceTheirEndpointOrProcessIsGone) {
    ComPtr<IChannelAudioVolume> volume = volume_of(0);
    float levels[2] = {};
    sim::win32::set_endpoint_state(kSpeakers, DEVICE_STATE_UNPLUGGED);
    EXPECT_EQ(volume->GetAllVolumes(2, levels), kDeviceInvalidated);
    // An unplugged endpoint fails its objects only while it is away: the same pointer works again
    // once the state is active.
    sim::win32::set_endpoint_state(kSpeakers, DEVICE_STATE_ACTIVE);
    EXPECT_EQ(volume->GetAllVolumes(2, levels), S_OK);

    sim::win32::disconnect_audio_session_clients();
    EXPECT_EQ(volume->GetAllVolumes(2, levels), kDisconnected);
    // Disconnection is lasting for objects already handed out, but a newly fetched volume for the
    // same session works.
    EXPECT_EQ(volume_of(0)->GetAllVolumes(2, levels), S_OK);

    // A removed session is no longer listed and reads as expired.
    ComPtr<IAudioSessionControl> control;
    // The control must be fetched before the removal, because afterwards index 0 would no longer
    // be app|a.
    ASSERT_EQ(sessions()->GetSession(0, &control), S_OK);
    sim::win32::remove_audio_session(u"app|a#1");
    AudioSessionState state = AudioSessionStateActive;
    EXPECT_EQ(control->GetState(&state), S_OK);
    EXPECT_EQ(state, AudioSessionStateExpired);
    int count = 0;
    EXPECT_EQ(sessions()->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1);
}

TEST_F(AudioSessionsTest, QueriesCanBeMadeToSucceedWithoutAnInterface) {
    ComPtr<IAudioSessionControl> control;
    ASSERT_EQ(sessions()->GetSession(0, &control), S_OK);
    // The null result applies to one query: the first returns S_OK with no object, the second
    // succeeds normally.
    sim::win32::return_null("QueryInterface(IAudioSessionControl2)");
    ComPtr<IAudioSessionControl2> control2;
    EXPECT_EQ(control->QueryInterface(IID_PPV_ARGS(&control2)), S_OK);
    EXPECT_EQ(control2, nullptr);
    EXPECT_EQ(control->QueryInterface(IID_PPV_ARGS(&control2)), S_OK);
    EXPECT_NE(control2, nullptr);
}

}  // namespace
