/*
 * Checks that changes to the simulated world survive the end of a process, by saving them in a
 * temporary folder, rebuilding the default world and loading the folder over it. The fixture owns
 * that folder, and its restart() plays the part of a new process within the same one; one test
 * instead kills a real writer process and examines what it left. Other tests cover damaged state
 * files, a folder locked by another keeper, and concurrent changes. The world and its keeper are
 * shared by the whole process, so each test must let go of the folder before it is deleted or
 * reused. The last test needs no folder and checks only how the environment chooses one.
 */
#include <sim/durable_world.h>

#include <audiopolicy.h>
#include <audiosystemeffects.h>
#include <endpointvolume.h>
#include <fcntl.h>
#include <mmdeviceapi.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winreg.h>
#include <wrl/client.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sim/audio_sessions.h>
#include <sim/effects_store.h>
#include <sim/endpoint_volume.h>
#include <sim/endpoints.h>
#include <sim/registry.h>
#include <sim/test_support.h>

// Handed to posix_spawn so that the writer process inherits this one's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Microsoft::WRL::ComPtr;
using sim::win32::WorldKeeping;
using ::testing::HasSubstr;

const std::u16string kSpeakers = sim::win32::kDefaultSpeakersId;
// The full instance identifier. The session identifier checked further down is the same text
// without the final "|1".
const std::u16string kMusic = u"{0.0.0.00000000}.{music-player}|#%b{7f2a1c00-0001}|1";
constexpr char16_t kBalanceKey[] = u"Software\\Sonvexa\\Balance";
// The station's sound component and its level key, as the default world seeds them.
DEFINE_GUID(kSoundComponent, 0xC31A35A5, 0x22EC, 0x425E, 0x9B, 0x74, 0xB6, 0x47, 0x00, 0xF0, 0x67,
            0xDA);
DEFINE_PROPERTYKEY(kSoundLevel, 0x5E96E4D9, 0xFF2C, 0x4D84, 0x9B, 0xD6, 0xFE, 0x10, 0xCF, 0x81,
                   0x50, 0x09, 1);

// A file that cannot be opened reads as an empty text, with no failure reported.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream closes at the end of the statement, so the text has left its buffer before
// the function returns.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Matches by prefix because the rest of the name holds the time at which the file was set aside.
std::vector<fs::path> damaged_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("world.json.damaged-")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Gives each test a folder of its own and the default world, with the keeping still in memory
// until the test calls keep_world_in().
class DurableWorldTest : public sim::win32::WorldTest {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it has to be a writable copy of the
        // pattern.
        char pattern[] = "/tmp/sv-win32-world-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // The folder is a child that does not exist yet, so the keeper has to create it, and a
        // test can tell from its absence that nothing was written.
        folder_ = fs::path(pattern) / "state";
        sim::win32::reset_to_default_world();
        sim::win32::WorldTest::SetUp();
        sim::win32::reset_to_default_world();
    }
    void TearDown() override {
        // Letting go first closes the lock file and stops commits, so nothing writes to the folder
        // while it is removed.
        sim::win32::keep_world_in_memory();
        fs::remove_all(folder_.parent_path());
        sim::win32::WorldTest::TearDown();
    }

    // The end of a program and the start of the next: the world as a new process builds it, with
    // the folder's state loaded over it.
    WorldKeeping restart() {
        // The keeper must let go before the reset; while it is still writing, a commit of the
        // default world could replace the very state that is to be loaded.
        sim::win32::keep_world_in_memory();
        sim::win32::reset_to_default_world();
        return sim::win32::keep_world_in(folder_);
    }

    // Makes a new enumerator on each call, so no interface is carried over a restart. COM must be
    // initialised on the calling thread. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    static ComPtr<IMMDevice> speakers() {
        ComPtr<IMMDeviceEnumerator> enumerator;
        EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                   IID_PPV_ARGS(&enumerator)),
                  S_OK);
        ComPtr<IMMDevice> device;
        EXPECT_EQ(enumerator->GetDevice(kSpeakers.c_str(), &device), S_OK);
        return device;
    }

    // `iid` must be the identifier of `I`, since the result is written through a void** that the
    // compiler cannot check. `params` is needed just for the effects store, which is chosen by its
    // component.
    template <class I>
    static ComPtr<I> activate(REFIID iid, PROPVARIANT* params = nullptr) {
        ComPtr<I> out;
        EXPECT_EQ(speakers()->Activate(iid, CLSCTX_ALL, params,
                                       reinterpret_cast<void**>(out.GetAddressOf())),
                  S_OK);
        return out;
    }

    fs::path folder_;
};

// Windows calls as the program makes them, each on interfaces of its own.
void set_backup_value(const char16_t* name, const std::u16string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kBalanceKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminator, as REG_SZ data should: a text of 3 units
    // is passed as 8 bytes.
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Each step makes one change, restarts and checks what was loaded. The steps run in order on the
// same folder and build on one another: the deletion needs the value set before it, and the mute
// check expects the 0.62 of the step before.
TEST_F(DurableWorldTest, EveryCallThatChangesTheWorldIsCommittedBeforeItReturns) {
    ASSERT_EQ(sim::win32::keep_world_in(folder_), WorldKeeping::kWriting);
    // Odd names and levels must read back exactly: an unpaired surrogate has no UTF-8 form, and the
    // balance backup compares levels as 32-bit floats.
    const std::u16string odd_name = u"0123456789abcdef\xD800";
    const std::vector<float> balanced = {0.1f, 0.7f, 1.0f, 1.0f, 0.1f, 0.7f, 0.1f, 0.7f};
    // The change and the check are separate so that the restart can come between them. The lambdas
    // capture the test's locals by reference and must not outlive it.
    struct Step {
        const char* name;
        std::function<void()> change;
        std::function<void()> check;
    } steps[] = {
        {"RegSetValueExW", [&] { set_backup_value(odd_name.c_str(), u"{\"original\":[1.0]}"); },
         [&] {
             EXPECT_EQ(sim::win32::registry::get_string(HKEY_CURRENT_USER, kBalanceKey, odd_name),
                       u"{\"original\":[1.0]}");
         }},
        {"RegDeleteValueW",
         [&] {
             HKEY key = nullptr;
             ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kBalanceKey, 0, KEY_SET_VALUE, &key),
                       ERROR_SUCCESS);
             EXPECT_EQ(RegDeleteValueW(key, odd_name.c_str()), ERROR_SUCCESS);
             RegCloseKey(key);
         },
         [&] {
             // Deleting the last value must leave the key itself in place, so an empty key has to
             // be saved too.
             EXPECT_TRUE(sim::win32::registry::key_exists(HKEY_CURRENT_USER, kBalanceKey));
             EXPECT_TRUE(sim::win32::registry::value_names(HKEY_CURRENT_USER, kBalanceKey).empty());
         }},
        {"IAudioEndpointVolume::SetMasterVolumeLevelScalar",
         [&] {
             EXPECT_EQ(activate<IAudioEndpointVolume>(IID_IAudioEndpointVolume)
                           ->SetMasterVolumeLevelScalar(0.62f, nullptr),
                       S_OK);
         },
         [&] { EXPECT_EQ(sim::win32::endpoint_volume(kSpeakers).level, 0.62f); }},
        {"IAudioEndpointVolume::SetMute",
         [&] {
             EXPECT_EQ(
                 activate<IAudioEndpointVolume>(IID_IAudioEndpointVolume)->SetMute(TRUE, nullptr),
                 S_OK);
         },
         [&] {
             EXPECT_TRUE(sim::win32::endpoint_volume(kSpeakers).muted);
             EXPECT_EQ(sim::win32::endpoint_volume(kSpeakers).level, 0.62f);
         }},
        {"IChannelAudioVolume::SetAllVolumes",
         [&] {
             ComPtr<IAudioSessionEnumerator> list;
             ASSERT_EQ(activate<IAudioSessionManager2>(IID_IAudioSessionManager2)
                           ->GetSessionEnumerator(&list),
                       S_OK);
             ComPtr<IAudioSessionControl> control;
             // Takes the first session in the list; the check then looks for its levels under
             // kMusic, so the default world must list the music session first.
             ASSERT_EQ(list->GetSession(0, &control), S_OK);
             ComPtr<IChannelAudioVolume> volume;
             ASSERT_EQ(control.As(&volume), S_OK);
             EXPECT_EQ(volume->SetAllVolumes(8, balanced.data(), nullptr), S_OK);
         },
         [&] {
             const auto music = sim::win32::find_audio_session(kMusic);
             ASSERT_TRUE(music);
             EXPECT_EQ(music->levels, balanced);
             EXPECT_EQ(music->session_identifier,
                       u"{0.0.0.00000000}.{music-player}|#%b{7f2a1c00-0001}");
         }},
        {"IPropertyStore(effects)::Commit",
         [&] {
             // Neither PROPVARIANT here is cleared: PropVariantClear would hand the address of the
             // local `clsid` to CoTaskMemFree.
             PROPVARIANT param;
             PropVariantInit(&param);
             param.vt = VT_CLSID;
             // puuid points to a non-const CLSID, so the constant is copied into a local that
             // stays alive through the activation.
             CLSID clsid = kSoundComponent;
             param.puuid = &clsid;
             auto effects = activate<IAudioSystemEffectsPropertyStore>(
                 IID_IAudioSystemEffectsPropertyStore, &param);
             ComPtr<IPropertyStore> store;
             ASSERT_EQ(effects->OpenUserPropertyStore(STGM_READWRITE, &store), S_OK);
             PROPVARIANT value;
             PropVariantInit(&value);
             value.vt = VT_UI4;
             value.ulVal = 9;
             ASSERT_EQ(store->SetValue(kSoundLevel, value), S_OK);
             EXPECT_EQ(store->Commit(), S_OK);
         },
         [&] {
             EXPECT_EQ(sim::win32::effects_store(kSpeakers, kSoundComponent)->get(kSoundLevel),
                       sim::win32::PropertyValue::uint32(9));
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // COM is started and ended around each change. The interfaces are locals of the lambda and
        // so are released before CoUninitialize.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        step.change();
        CoUninitialize();
        // The process ends right after the call returned; the next one finds the change.
        ASSERT_EQ(restart(), WorldKeeping::kWriting);
        step.check();
    }
}

// Sets values at the edges of what each kind can hold, restarts once and compares them all.
TEST_F(DurableWorldTest, EveryKindOfStateReadsBackAsItWasSet) {
    using sim::win32::PropertyValue;
    ASSERT_EQ(sim::win32::keep_world_in(folder_), WorldKeeping::kWriting);
    // The string holds a proper surrogate pair and then a lone low surrogate, which forces the
    // form as an array of code units. The integers are the largest unsigned and the smallest
    // signed 32-bit values; the latter is written as a subtraction because 2147483648 does not fit
    // an int.
    const std::vector<std::pair<DWORD, PropertyValue>> values = {
        {1, PropertyValue::string(u"Ст\xD83D\xDE00 \xDC00")},
        {2, PropertyValue::uint32(0xFFFFFFFF)},
        {3, PropertyValue::int32(-2147483647 - 1)},
        {4, PropertyValue::boolean(true)},
        {5, PropertyValue::blob({0x00, 0xFF, 0x7F})},
        {6, PropertyValue::failing(E_ACCESSDENIED)},
    };
    // All 16 bytes differ, so a byte lost or swapped on the way through the text form would lead
    // to another store.
    const GUID component = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    auto bag =
        sim::win32::effects_store(u"elsewhere", component, sim::win32::EffectsStoreKind::kVolatile);
    for (const auto& [pid, value] : values) {
        bag->set(PROPERTYKEY{component, pid}, value);
    }
    // NaN and, below, minus infinity have no JSON number, so both take the string form of a level.
    sim::win32::set_endpoint_volume(u"odd", {std::nanf(""), true, 3});
    sim::win32::set_endpoint_volume_level(kSpeakers, -INFINITY);
    // An empty name stands for the key's default value, and the nested path checks that a deeper
    // key is found again.
    sim::win32::registry::set_value(HKEY_LOCAL_MACHINE, u"SYSTEM\\Odd\\Deeper", u"", REG_BINARY,
                                    {0x01, 0x00, 0xFE});
    // A key without any values has nothing but its own entry to bring it back.
    sim::win32::registry::create_key(HKEY_USERS, u"Empty");

    ASSERT_EQ(restart(), WorldKeeping::kWriting);
    // Asked for again under the same endpoint, component and kind, because `bag` was obtained
    // before the world was rebuilt.
    auto loaded =
        sim::win32::effects_store(u"elsewhere", component, sim::win32::EffectsStoreKind::kVolatile);
    for (const auto& [pid, value] : values) {
        EXPECT_EQ(loaded->get(PROPERTYKEY{component, pid}), value) << pid;
    }
    // NaN is unequal even to itself, so it is tested with isnan and not compared.
    EXPECT_TRUE(std::isnan(sim::win32::endpoint_volume(u"odd").level));
    EXPECT_TRUE(sim::win32::endpoint_volume(u"odd").muted);
    EXPECT_EQ(sim::win32::endpoint_volume(u"odd").channels, 3u);
    EXPECT_EQ(sim::win32::endpoint_volume(kSpeakers).level, -INFINITY);
    const auto binary =
        sim::win32::registry::get_value(HKEY_LOCAL_MACHINE, u"SYSTEM\\Odd\\Deeper", u"");
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(binary->data, (std::vector<BYTE>{0x01, 0x00, 0xFE}));
    EXPECT_TRUE(sim::win32::registry::key_exists(HKEY_USERS, u"Empty"));
}

// Four threads each make 40 registry writes and 40 level changes. If an older snapshot could reach
// the disk after a newer one, some thread's last round would be missing after the restart.
TEST_F(DurableWorldTest, ChangesFromManyThreadsAllReachTheDisk) {
    ASSERT_EQ(sim::win32::keep_world_in(folder_), WorldKeeping::kWriting);
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Gives the names "thread0" to "thread3". As no two threads write the same entry, the
            // final value of each is known whatever order they run in.
            const std::u16string name = u"thread" + std::u16string(1, char16_t(u'0' + t));
            for (int round = 1; round <= kRounds; ++round) {
                const DWORD value = static_cast<DWORD>(round);
                HKEY key = nullptr;
                // Inside a thread an ASSERT ends only that thread's lambda; the checks after the
                // join then find its rounds incomplete.
                ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Threads", 0, nullptr,
                                          REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                          nullptr),
                          ERROR_SUCCESS);
                ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_DWORD,
                                         reinterpret_cast<const BYTE*>(&value), sizeof value),
                          ERROR_SUCCESS);
                RegCloseKey(key);
                // The last round gives 40 / 40, exactly 1.0f, so the check below can compare
                // without a tolerance.
                sim::win32::set_endpoint_volume_level(name, static_cast<float>(round) / kRounds);
            }
        });
    }
    for (auto& thread : threads) {
        // All changes have to be finished before the restart, which would otherwise throw some
        // away or mix them into the rebuilt world.
        thread.join();
    }
    ASSERT_EQ(restart(), WorldKeeping::kWriting);
    for (int t = 0; t < kThreads; ++t) {
        const std::u16string name = u"thread" + std::u16string(1, char16_t(u'0' + t));
        const auto value =
            sim::win32::registry::get_value(HKEY_CURRENT_USER, u"Software\\Threads", name);
        ASSERT_TRUE(value);
        DWORD round = 0;
        // Copied out because a byte buffer should not be read through a DWORD pointer.
        std::memcpy(&round, value->data.data(), sizeof round);
        EXPECT_EQ(round, static_cast<DWORD>(kRounds));
        EXPECT_EQ(sim::win32::endpoint_volume(name).level, 1.0f);
    }
}

TEST_F(DurableWorldTest, AWorldWithoutAFolderOrAfterResetWritesNothing) {
    EXPECT_EQ(sim::win32::world_keeping(), WorldKeeping::kInMemory);
    sim::win32::set_endpoint_volume_level(kSpeakers, 0.5f);
    // A change made while in memory must not even create the folder.
    EXPECT_FALSE(fs::exists(folder_));

    ASSERT_EQ(sim::win32::keep_world_in(folder_), WorldKeeping::kWriting);
    EXPECT_EQ(sim::win32::world_folder(), folder_);
    // The keeper sets 0700 on a folder it creates, so only the owner can enter it, whatever the
    // umask.
    EXPECT_EQ((fs::status(folder_).permissions() & fs::perms::all), fs::perms::owner_all);
    // The file exists already, since keep_world_in commits the world as it stands before it
    // returns.
    const std::string committed = read_text(folder_ / "world.json");
    // A reset must also end the keeping. Otherwise the level set next would be written and the
    // file would differ from `committed`.
    sim::win32::reset();
    EXPECT_EQ(sim::win32::world_keeping(), WorldKeeping::kInMemory);
    sim::win32::set_endpoint_volume_level(kSpeakers, 0.25f);
    EXPECT_EQ(read_text(folder_ / "world.json"), committed);
}

// Whatever is wrong with the file, the keeper must still become the writer, keep the damaged file
// under a new name and go on with the default world.
TEST_F(DurableWorldTest, ADamagedOrUnreadableStateFileIsSetAsideAndTheDefaultWorldUsed) {
    // The first four are refused for the document as a whole, the next four for the contents of
    // one section. The deep one nests 5001 levels, far over the limit of 16, and must be refused
    // before the recursive parser sees it. "Truncated to nothing" is a single space because an
    // empty text marks the folder case.
    const struct {
        const char* name;
        std::string text;  // empty: the state file is a folder, which cannot be read
    } cases[] = {
        {"not JSON", "{\"format\": 1, \"registry\": ["},
        {"truncated to nothing", " "},
        {"not an object", "[1, 2]"},
        {"another format", "{\"format\": 2}"},
        {"a key outside the roots",
         R"({"format": 1, "registry": [{"key": "HKEY_X\\A", "values": []}]})"},
        {"a level that is text",
         R"({"format": 1, "endpoint_volumes": [{"endpoint": "e", "level": "loud", "muted": false, "channels": 2}]})"},
        {"a session without levels",
         R"({"format": 1, "audio_sessions": [{"endpoint": "e", "sessions": [{"session_identifier": "s", "instance_identifier": "i", "state": 1, "process_id": 1}]}]})"},
        {"a store of no kind",
         R"({"format": 1, "effects_stores": [{"endpoint": "e", "component": "{C31A35A5-22EC-425E-9B74-B64700F067DA}", "kind": "odd", "values": []}]})"},
        {"nested too deeply",
         "{\"format\": 1, \"x\": " + std::string(5000, '[') + std::string(5000, ']') + "}"},
        {"unreadable", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty folder for each case, so that the count of files set aside below belongs to
        // this case alone.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        if (c.text.empty()) {
            // A folder can be opened for reading but read() on it fails, even for root, whom file
            // permissions would not stop. It can still be renamed like a file.
            fs::create_directory(folder_ / "world.json");
        } else {
            write_text(folder_ / "world.json", c.text);
        }
        // Lets go of the previous case's folder before the reset, so that resetting the world
        // cannot write over the damaged file just prepared.
        sim::win32::keep_world_in_memory();
        sim::win32::reset_to_default_world();
        testing::internal::CaptureStderr();
        EXPECT_EQ(sim::win32::keep_world_in(folder_), WorldKeeping::kWriting);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_THAT(said, HasSubstr("cannot be used"));
        EXPECT_THAT(said, HasSubstr("set aside as world.json.damaged-"));
        EXPECT_THAT(said, HasSubstr("the default world is used"));

        const std::vector<fs::path> aside = damaged_files(folder_);
        ASSERT_EQ(aside.size(), 1u);
        // The folder case has no text to compare; for the others the damaged contents must be kept
        // unchanged.
        if (!c.text.empty()) {
            EXPECT_EQ(read_text(aside[0]), c.text);
        }
        EXPECT_EQ(sim::win32::endpoint_volume(kSpeakers).level, 0.35f);
        ASSERT_TRUE(sim::win32::find_audio_session(kMusic));
        // The world as it stands is committed in place of the damaged file, and reads back.
        sim::win32::set_endpoint_volume_level(kSpeakers, 0.5f);
        // The second start must be silent: a complaint here would mean that the replacement file
        // is itself unusable.
        testing::internal::CaptureStderr();
        EXPECT_EQ(restart(), WorldKeeping::kWriting);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(sim::win32::endpoint_volume(kSpeakers).level, 0.5f);
    }
}

// A process that cannot get the lock still sees the saved world, but its own changes stay in
// memory.
TEST_F(DurableWorldTest, AFolderAnotherProcessKeepsIsLoadedButNotWritten) {
    ASSERT_EQ(sim::win32::keep_world_in(folder_), WorldKeeping::kWriting);
    sim::win32::set_endpoint_volume_level(kSpeakers, 0.5f);
    // Releases the keeper's lock, without which the flock below would fail.
    sim::win32::keep_world_in_memory();

    // Opened without O_CREAT, so this also shows that the lock file stays behind when the keeper
    // lets go.
    const int other = ::open((folder_ / "world.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);  // a second open file: another keeper
    sim::win32::reset_to_default_world();
    testing::internal::CaptureStderr();
    EXPECT_EQ(sim::win32::keep_world_in(folder_), WorldKeeping::kReadOnly);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("kept by another process"));
    EXPECT_EQ(sim::win32::endpoint_volume(kSpeakers).level, 0.5f);
    const std::string committed = read_text(folder_ / "world.json");
    // Changes only the copy in memory, which is why the restart at the end finds 0.5 and not 0.75.
    sim::win32::set_endpoint_volume_level(kSpeakers, 0.75f);
    EXPECT_EQ(read_text(folder_ / "world.json"), committed);

    ::close(other);
    EXPECT_EQ(restart(), WorldKeeping::kWriting);
    EXPECT_EQ(sim::win32::endpoint_volume(kSpeakers).level, 0.5f);
}

TEST_F(DurableWorldTest, AWriterKilledAtAnyMomentLeavesItsLastCommittedRound) {
    // The writer sets the backup-like registry value before the session levels in each round, as
    // the balance engine does; a kill never leaves levels ahead of the value.
    for (const int rounds_seen : {1, 3, 17, 60, 250}) {
        SCOPED_TRACE(rounds_seen);
        // Each turn starts without a state, so a round left by the turn before cannot satisfy the
        // checks.
        fs::remove_all(folder_);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The writer's standard output becomes the pipe, and its copy of the reading end is
        // closed. The test thus learns of each round from a printed number.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string program = SV_WIN32_WORLD_WRITER;
        const std::string folder = folder_.string();
        // posix_spawn takes pointers to non-const characters; `program` and `folder` are named
        // locals so that these pointers stay valid during the call.
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()),
                        nullptr};
        pid_t writer = 0;
        ASSERT_EQ(posix_spawn(&writer, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);

        FILE* lines = ::fdopen(out[0], "r");
        unsigned last = 0;
        // Blocks until enough numbers have arrived. Should the writer die early, the loop ends at
        // the end of the pipe, which comes only because this process has closed its own writing
        // end.
        for (int seen = 0; seen < rounds_seen && std::fscanf(lines, "%u", &last) == 1; ++seen) {
        }
        ::kill(writer, SIGKILL);
        // Waiting matters for more than the exit status: once the writer is gone its lock is
        // released, and without that the restart could come up read-only.
        int status = 0;
        ::waitpid(writer, &status, 0);
        std::fclose(lines);
        // The printed rounds count up from 1, so after 17 numbers the last must be 17. This also
        // catches a writer that ended too soon.
        ASSERT_EQ(last, static_cast<unsigned>(rounds_seen));

        // A kill in the middle of a write may leave a partial temporary file, but the state file
        // is replaced only by a rename and so must load without complaint.
        testing::internal::CaptureStderr();
        ASSERT_EQ(restart(), WorldKeeping::kWriting);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const auto value =
            sim::win32::registry::get_value(HKEY_CURRENT_USER, u"Software\\WorldWriter", u"round");
        ASSERT_TRUE(value);
        ASSERT_EQ(value->data.size(), sizeof(DWORD));
        DWORD round = 0;
        std::memcpy(&round, value->data.data(), sizeof round);
        // The writer may have gone on after the last number read here, so the saved round can be
        // later but not earlier.
        EXPECT_GE(round, last);
        const auto music = sim::win32::find_audio_session(kMusic);
        ASSERT_TRUE(music);
        // The first level holds the round in millionths: 0.000017 gives 17. Rounding removes the
        // small error of the float.
        const float level_round = std::round(music->levels[0] * 1e6f);
        // Together these two checks allow one state between rounds: with a saved value of 61 the
        // levels may be of round 61, or of round 60 if the kill came between the two changes.
        EXPECT_LE(level_round, static_cast<float>(round));
        EXPECT_GE(level_round, static_cast<float>(round) - 1);
        // Lets go before the next turn deletes the folder.
        sim::win32::keep_world_in_memory();
    }
}

TEST(ProgramWorldFolder, ComesFromTheSettingThenTheStateHomeThenHome) {
    const char* names[] = {"SV_WIN32_WORLD", "XDG_STATE_HOME", "HOME"};
    // An optional keeps an unset variable apart from one set to an empty text. The values are
    // copied because setenv may invalidate what getenv returned.
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    // A value counts only if it begins with a slash, so "relative", an empty text and "state" are
    // passed over for the next variable. The first variable names the folder itself, while the
    // other two get a subfolder. With none usable there is no folder.
    const struct {
        const char* world;
        const char* state;
        const char* home;
        std::optional<fs::path> folder;
    } cases[] = {
        {"/w/here", "/s", "/h", fs::path("/w/here")},
        {"relative", "/s", "/h", fs::path("/s/sv-win32")},
        {nullptr, "", "/h", fs::path("/h/.local/state/sv-win32")},
        {nullptr, "state", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        const char* values[] = {c.world, c.state, c.home};
        for (int i = 0; i < 3; ++i) {
            // A null entry means that the variable is removed, not set to an empty text.
            values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
        }
        EXPECT_EQ(sim::win32::program_world_folder(), c.folder);
    }
    // Restores the environment for the tests that follow. The check above is an EXPECT, so a
    // failure does not skip this.
    for (int i = 0; i < 3; ++i) {
        saved[i] ? setenv(names[i], saved[i]->c_str(), 1) : unsetenv(names[i]);
    }
}

}  // namespace
