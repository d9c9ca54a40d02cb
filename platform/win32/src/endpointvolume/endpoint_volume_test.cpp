/*
 * Checks the simulated volume control from both sides: through the COM interface a program would
 * use, and through the sim::win32 functions that stand for another program or a changing world.
 * The fixture adds an active render endpoint, initialises COM and activates one control, which the
 * tests then share with the simulator's own record. Teardown undoes this in reverse order. A
 * separate test without the fixture checks the values that the default world is seeded with.
 */
#include <audioclient.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <sim/audio_sessions.h>
#include <sim/endpoint_volume.h>
#include <sim/hid.h>
#include <sim/test_support.h>
#include <wrl/client.h>

namespace {

using Microsoft::WRL::ComPtr;

const std::u16string kSpeakers = u"{0.0.0.00000000}.{speakers}";

class EndpointVolumeTest : public sim::win32::WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        sim::win32::add_endpoint({kSpeakers, eRender, DEVICE_STATE_ACTIVE, {}});
        // Exactly S_OK is required: S_FALSE would mean COM was already initialised on this thread,
        // left over from something earlier.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        volume_ = activate(kSpeakers);
        ASSERT_TRUE(volume_);
    }
    void TearDown() override {
        // The interface must be released before CoUninitialize. Left to the member's destructor,
        // the release would come after COM had been shut down.
        volume_.Reset();
        CoUninitialize();
        WorldTest::TearDown();
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void. SetUp therefore checks the returned pointer itself.
    static ComPtr<IAudioEndpointVolume> activate(const std::u16string& id) {
        ComPtr<IMMDeviceEnumerator> enumerator;
        EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                   IID_PPV_ARGS(&enumerator)),
                  S_OK);
        ComPtr<IMMDevice> device;
        EXPECT_EQ(enumerator->GetDevice(id.c_str(), &device), S_OK);
        ComPtr<IAudioEndpointVolume> volume;
        EXPECT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                                   reinterpret_cast<void**>(volume.GetAddressOf())),
                  S_OK);
        return volume;
    }

    ComPtr<IAudioEndpointVolume> volume_;
};

TEST_F(EndpointVolumeTest, KeepsWhatTheProductSetsAndShowsWhatAnotherProgramSets) {
    // Each variable starts at a value different from the expected default (1.0, FALSE and 2), so a
    // getter that succeeds without writing its output is caught.
    float level = 0;
    BOOL muted = TRUE;
    UINT channels = 0;
    ASSERT_EQ(volume_->GetMasterVolumeLevelScalar(&level), S_OK);
    ASSERT_EQ(volume_->GetMute(&muted), S_OK);
    ASSERT_EQ(volume_->GetChannelCount(&channels), S_OK);
    EXPECT_EQ(level, 1.0f);
    EXPECT_EQ(muted, FALSE);
    EXPECT_EQ(channels, 2u);

    EXPECT_EQ(volume_->SetMasterVolumeLevelScalar(0.25f, nullptr), S_OK);
    EXPECT_EQ(volume_->SetMute(TRUE, nullptr), S_OK);
    EXPECT_EQ(volume_->SetMute(TRUE, nullptr), S_FALSE);  // already muted
    EXPECT_EQ(sim::win32::endpoint_volume(kSpeakers).level, 0.25f);
    EXPECT_TRUE(sim::win32::endpoint_volume(kSpeakers).muted);

    // The simulator's setter skips the range check, so NaN reaches the getter, which must pass it
    // on unchanged. isnan is needed because NaN never compares equal.
    sim::win32::set_endpoint_volume_level(kSpeakers, std::numeric_limits<float>::quiet_NaN());
    ASSERT_EQ(volume_->GetMasterVolumeLevelScalar(&level), S_OK);
    EXPECT_TRUE(std::isnan(level));
    EXPECT_EQ(sim::win32::calls().back().function,
              "IAudioEndpointVolume::GetMasterVolumeLevelScalar");
}

TEST_F(EndpointVolumeTest, RefusesLevelsOutsideTheScalarRangeAndFailsOnceTheEndpointIsGone) {
    // One value just outside each end of the range, plus NaN, which a plain pair of less-than and
    // greater-than tests would miss.
    for (float bad : {-0.01f, 1.01f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(volume_->SetMasterVolumeLevelScalar(bad, nullptr), E_INVALIDARG);
    }
    // Still the default level, so none of the refused calls changed the record.
    EXPECT_EQ(sim::win32::endpoint_volume(kSpeakers).level, 1.0f);

    sim::win32::fail_call("IAudioEndpointVolume::GetMute", E_OUTOFMEMORY);
    BOOL muted = FALSE;
    EXPECT_EQ(volume_->GetMute(&muted), E_OUTOFMEMORY);

    // The control obtained in SetUp is still held, so this shows that the endpoint's state is
    // checked on each call and not just at activation.
    sim::win32::set_endpoint_state(kSpeakers, DEVICE_STATE_DISABLED);
    float level = 0;
    EXPECT_EQ(volume_->GetMasterVolumeLevelScalar(&level), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(volume_->SetMute(TRUE, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
}

TEST(DefaultStationWorldTest, HoldsTheStationsVolumesHidCollectionsAndSessions) {
    sim::win32::reset_to_default_world();
    EXPECT_EQ(sim::win32::endpoint_volume(sim::win32::kDefaultSpeakersId).level, 0.35f);
    EXPECT_EQ(sim::win32::endpoint_volume(sim::win32::kDefaultSpeakersId).channels, 8u);
    EXPECT_EQ(sim::win32::endpoint_volume(sim::win32::kDefaultMicrophoneId).level, 0.8f);
    EXPECT_EQ(sim::win32::hid_interfaces().size(), 4u);
    const auto session =
        sim::win32::find_audio_session(u"{0.0.0.00000000}.{music-player}|#%b{7f2a1c00-0001}|1");
    ASSERT_TRUE(session);
    // This count agrees with the 8 channels seeded for the default speakers; change the two
    // together.
    EXPECT_EQ(session->levels.size(), 8u);  // the speakers' 7.1 layout
    EXPECT_NO_WIN32_LEAKS();
}

}  // namespace
