// Test support for the balance engine: the station's speakers, their sessions and the backup
// values in the simulated world, and a way to drive the mixer thread's one-second tick on the
// virtual clock. Header-only; for tests only.
#ifndef SRC_AUDIO_STEREO_TESTING_STATION_H_
#define SRC_AUDIO_STEREO_TESTING_STATION_H_

#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sim/audio_client.h>
#include <sim/audio_sessions.h>
#include <sim/registry.h>
#include <sim/test_support.h>

#include "audio/stereo/backup_value_name.h"
#include "audio/stereo/balance_guard.h"
#include "audio/stereo/mixer.h"

namespace sonvexa::audio::stereo::testing {

inline const std::u16string kSpeakers = u"{0.0.0.00000000}.{6e0a4c4f-0001-4b1e-9d0c-speakers}";
inline const std::u16string kDockPath = u"USB\\VID_2E47&PID_0519&MI_01\\7&2A8B1F3&0&0001";
inline constexpr ChannelMask kStereo = 0x3;
inline constexpr ChannelMask kSurround71 = 0x63F;

// The station's render endpoint with a float mix format of the mask's channels.
inline void add_speakers(ChannelMask mask = kStereo, const std::u16string& id = kSpeakers,
                         const std::u16string& path = kDockPath) {
    sim::win32::add_endpoint(
        sim::win32::Endpoint{id, eRender, DEVICE_STATE_ACTIVE, {}}.with_device_path(path));
    sim::win32::set_mix_format(
        id, sim::win32::float_mix_format(static_cast<WORD>(channel_count(mask)), mask, 48000));
}

inline void add_session(const std::u16string& instance, const std::u16string& session,
                        std::vector<float> levels,
                        AudioSessionState state = AudioSessionStateActive,
                        const std::u16string& endpoint = kSpeakers) {
    sim::win32::add_audio_session(endpoint, {session, instance, state, std::move(levels), 0});
}

inline std::vector<float> levels_of(const std::u16string& instance) {
    const auto session = sim::win32::find_audio_session(instance);
    return session ? session->levels : std::vector<float>{};
}

inline std::u16string name16(ChannelMask mask, const std::u16string& session) {
    const std::string name = backup_value_name(mask, session);
    return std::u16string(name.begin(), name.end());
}

// The backup value of a session identifier as text, or nothing when there is none.
inline std::optional<std::u16string> backup_of(ChannelMask mask, const std::u16string& session) {
    return sim::win32::registry::get_string(HKEY_CURRENT_USER, BALANCE_BACKUP_KEY,
                                            name16(mask, session));
}

inline void store_backup(ChannelMask mask, const std::u16string& session,
                         const std::u16string& text) {
    sim::win32::registry::set_string(HKEY_CURRENT_USER, BALANCE_BACKUP_KEY, name16(mask, session),
                                     text);
}

// The session's channel volume, as product code would find it.
inline Microsoft::WRL::ComPtr<IChannelAudioVolume> channel_volume_of(
    const std::u16string& instance, const std::u16string& endpoint = kSpeakers) {
    Microsoft::WRL::ComPtr<IMMDeviceEnumerator> enumerator;
    EXPECT_EQ(
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&enumerator)),
        S_OK);
    Microsoft::WRL::ComPtr<IMMDevice> device;
    EXPECT_EQ(enumerator->GetDevice(endpoint.c_str(), &device), S_OK);
    Microsoft::WRL::ComPtr<IAudioSessionManager2> manager;
    EXPECT_EQ(device->Activate(IID_IAudioSessionManager2, CLSCTX_ALL, nullptr,
                               reinterpret_cast<void**>(manager.GetAddressOf())),
              S_OK);
    Microsoft::WRL::ComPtr<IAudioSessionEnumerator> sessions;
    EXPECT_EQ(manager->GetSessionEnumerator(&sessions), S_OK);
    int count = 0;
    sessions->GetCount(&count);
    for (int i = 0; i < count; ++i) {
        Microsoft::WRL::ComPtr<IAudioSessionControl> control;
        sessions->GetSession(i, &control);
        Microsoft::WRL::ComPtr<IAudioSessionControl2> control2;
        control->QueryInterface(IID_PPV_ARGS(&control2));
        LPWSTR id = nullptr;
        control2->GetSessionInstanceIdentifier(&id);
        const bool match = instance == id;
        CoTaskMemFree(id);
        if (match) {
            Microsoft::WRL::ComPtr<IChannelAudioVolume> volume;
            control->QueryInterface(IID_PPV_ARGS(&volume));
            return volume;
        }
    }
    ADD_FAILURE() << "no such session";
    return nullptr;
}

// Polls `done` on real time; the mixer thread works on its own.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds{10}) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    return true;
}

// Runs one re-apply of the mixer thread: waits until it is parked in its one-second wait,
// advances the virtual clock by that second, and waits until the pass is done and the thread is
// parked again.
inline void tick() {
    ASSERT_TRUE(sim::win32::wait_for_blocked_waiters(1));
    const std::size_t passes = sim::win32::call_count("IMMDeviceEnumerator::EnumAudioEndpoints");
    sim::win32::advance_clock(std::chrono::seconds{1});
    ASSERT_TRUE(eventually([&] {
        return sim::win32::call_count("IMMDeviceEnumerator::EnumAudioEndpoints") > passes;
    }));
    ASSERT_TRUE(sim::win32::wait_for_blocked_waiters(1));
}

// A world with the station's speakers; the test thread is in the multithreaded apartment. After
// each test the balance is reset, the mixer thread has ended and nothing leaked.
class StationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::win32::reset();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }
    void TearDown() override {
        sim::win32::clear_faults();
        set_balance(BalanceReset{});
        CoUninitialize();
        // The mixer thread leaves COM last, after releasing everything it held.
        EXPECT_TRUE(eventually([] { return sim::win32::leak_report().empty(); }))
            << sim::win32::leak_report();
    }
};

}  // namespace sonvexa::audio::stereo::testing

#endif  // SRC_AUDIO_STEREO_TESTING_STATION_H_
