/*
 * Drives read_audio_state against a simulated Windows and compares the JSON or error text that the
 * page would receive. A case usually builds a world of endpoints, levels and stored properties,
 * arms a fault where one is wanted, makes one call and checks the whole reply. Checks of the
 * simulator's own levels and call counters then show what was really written, which a reply alone
 * cannot prove. Balance levels live outside the simulated world, in process-wide state with a
 * mixer thread behind it, so they have to be reset before the world is. Tables that need a clean
 * start per row go through fresh_world for that order; the fixture does the same work around each
 * test.
 */
#include "audio/endpoint_state.h"

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include <gtest/gtest.h>
#include <sim/effects_store.h>
#include <sim/endpoint_volume.h>
#include <sim/test_support.h>

#include "audio/json_writers.h"
#include "audio/stereo/mixer.h"
#include "audio/stereo/testing/station.h"
#include "audio/testing/station_endpoints.h"

namespace sonvexa::audio {
namespace {

using sim::win32::Endpoint;
using sim::win32::EndpointVolume;
using sim::win32::PropertyValue;

using testing::kMicrophone;
using testing::kSpeakers;
using testing::kStationPath;

// The surround component and its switch key, as the station's effects component keeps them.
constexpr CLSID kSurroundComponent = {
    0x9C97FB8F, 0x7C45, 0x4EF3, {0xA5, 0xA8, 0x67, 0xD0, 0xAC, 0x63, 0x0E, 0x8F}};
constexpr PROPERTYKEY kSurroundSwitch = {
    {0xC020CDBF, 0x756F, 0x4B6D, {0x90, 0x31, 0xBE, 0x6E, 0x20, 0xCF, 0x1C, 0x9F}}, 0};

// The endpoint comes without any property: neither a device path nor a friendly name. Callers
// chain the with_ functions to add what the lookup is to judge it by.
Endpoint endpoint(const std::u16string& id, EDataFlow flow, DWORD state = DEVICE_STATE_ACTIVE) {
    return Endpoint{id, flow, state, {}};
}

// The station's two endpoints: speakers at 35 %, microphone at 80 %, surround off.
void add_station(DWORD state = DEVICE_STATE_ACTIVE) {
    // One state serves both endpoints, so a disabled station is disabled on both sides. The levels
    // are scalars from 0 to 1: 0.35 is reported as 35 and 0.8 as 80.
    testing::add_station_endpoints(state, EndpointVolume{0.35f, false, 2},
                                   EndpointVolume{0.8f, false, 1});
    // Only the speakers get an effects store. Worlds that add endpoints without this step
    // therefore expect a surround of null instead of false.
    sim::win32::effects_store(kSpeakers, kSurroundComponent)
        ->set(kSurroundSwitch, PropertyValue::uint32(0));
}

// set_audio's call: the change placed on its target.
Result<AudioState> set_audio(Target target, const Change& change) {
    // At most one of the two arguments holds a change. The target is not checked against the kind
    // of change here, so a channel change for the microphone reaches the probe and is refused
    // there.
    return read_audio_state(target == Target::speakers ? std::optional(change) : std::nullopt,
                            target == Target::microphone ? std::optional(change) : std::nullopt);
}

// The reply as the page receives it: the JSON, or the error's text.
std::string reply(const Result<AudioState>& result) {
    // The error text ends with its code in parentheses, so comparing one string checks both the
    // message and the HRESULT.
    return result.ok() ? write_audio_state_reply(result.value()) : result.error().text();
}

// `channels` and `surround` are pasted in as raw JSON, which lets a caller pass "60,100" for an
// unbalanced pair or "null" for a switch that could not be read. The defaults describe neutral
// balance with surround off.
std::string speakers_json(int volume, bool muted, const char* channels = "100,100",
                          const char* surround = "false") {
    return std::string("{\"active\":true,\"writable\":true,\"volume\":") + std::to_string(volume) +
           ",\"muted\":" + (muted ? "true" : "false") + ",\"channels\":[" + channels +
           "],\"surround\":" + surround + "}";
}

// A writable microphone still has an empty channel list and a null surround: both belong to the
// speakers only.
std::string microphone_json(int volume, bool muted) {
    return std::string("{\"active\":true,\"writable\":true,\"volume\":") + std::to_string(volume) +
           ",\"muted\":" + (muted ? "true" : "false") + ",\"channels\":[],\"surround\":null}";
}

// Each argument is a finished JSON value, so the text "null" stands for an endpoint that was not
// seen.
std::string state_json(const std::string& speakers, const std::string& microphone) {
    return "{\"speakers\":" + speakers + ",\"microphone\":" + microphone + "}";
}

// 0x80004005 is E_FAIL, the code a change gets when no writable endpoint is found.
const std::string kNoUsbAccess = "Нет доступа к аудиоустройству Pellix Varnel по USB (0x80004005)";

// A new world for the next case: a mixer thread that an earlier case started is ended and has
// released what it held first, so that the new leak baseline does not count its objects.
void fresh_world() {
    stereo::set_balance(stereo::BalanceReset{});
    // A leak here was left by the case before, although the trace already names the coming one,
    // because the callers set SCOPED_TRACE first. EXPECT records it and lets the new case run.
    EXPECT_TRUE(stereo::testing::eventually([] { return sim::win32::leak_report().empty(); }))
        << sim::win32::leak_report();
    sim::win32::reset();
}

// Each test starts from an empty world; a balance it set is reset afterwards, which ends the
// mixer thread, and nothing may be left behind.
class EndpointStateTest : public ::testing::Test {
  protected:
    void SetUp() override { sim::win32::reset(); }
    void TearDown() override {
        // Faults are disarmed first, so that one a test armed but never reached cannot strike the
        // calls made while the mixer thread winds down.
        sim::win32::clear_faults();
        stereo::set_balance(stereo::BalanceReset{});
        EXPECT_TRUE(stereo::testing::eventually([] { return sim::win32::leak_report().empty(); }))
            << sim::win32::leak_report();
    }
};

// Every row expects the full reply for both endpoints, so it also proves that the other endpoint
// stayed as it was. For example, ChannelChange{0, 60} sets the left channel to 60 percent: the
// channels become 60,100 while the volume stays 35.
TEST_F(EndpointStateTest, EveryChangeReachesItsTargetAndBothStatesComeBack) {
    struct Case {
        const char* name;
        Target target;
        Change change;
        std::string reply;
    } cases[] = {
        {"speakers volume", Target::speakers, VolumeChange{50},
         state_json(speakers_json(50, false), microphone_json(80, false))},
        {"speakers full volume", Target::speakers, VolumeChange{100},
         state_json(speakers_json(100, false), microphone_json(80, false))},
        {"speakers silence", Target::speakers, VolumeChange{0},
         state_json(speakers_json(0, false), microphone_json(80, false))},
        {"speakers mute", Target::speakers, MutedChange{true},
         state_json(speakers_json(35, true), microphone_json(80, false))},
        {"speakers left channel", Target::speakers, ChannelChange{0, 60},
         state_json(speakers_json(35, false, "60,100"), microphone_json(80, false))},
        {"speakers right channel", Target::speakers, ChannelChange{1, 0},
         state_json(speakers_json(35, false, "100,0"), microphone_json(80, false))},
        {"speakers balance reset", Target::speakers, ResetBalance{},
         state_json(speakers_json(35, false), microphone_json(80, false))},
        {"microphone volume", Target::microphone, VolumeChange{20},
         state_json(speakers_json(35, false), microphone_json(20, false))},
        {"microphone mute", Target::microphone, MutedChange{true},
         state_json(speakers_json(35, false), microphone_json(80, true))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a new world the changes would add up: the 50 set by the first row would still
        // show where the mute row expects 35.
        fresh_world();
        add_station();
        EXPECT_EQ(reply(set_audio(c.target, c.change)), c.reply);
        stereo::set_balance(stereo::BalanceReset{});
    }
}

TEST_F(EndpointStateTest, ABalanceChangeIsReportedUntilItIsReset) {
    add_station();
    ASSERT_EQ(reply(set_audio(Target::speakers, ChannelChange{0, 40})),
              state_json(speakers_json(35, false, "40,100"), microphone_json(80, false)));
    // This call carries no change and still reports 40,100: the levels outlive the call that set
    // them and are read back from the shared balance state, not from the endpoint's volume.
    EXPECT_EQ(reply(read_audio_state(std::nullopt, std::nullopt)),
              state_json(speakers_json(35, false, "40,100"), microphone_json(80, false)));
    EXPECT_EQ(reply(set_audio(Target::speakers, ResetBalance{})),
              state_json(speakers_json(35, false), microphone_json(80, false)));
}

// The rows cover two sources of refusal. A volume above 100 and a balance change on the microphone
// give E_INVALIDARG, 0x80070057; a bad channel index or channel level on the speakers gives E_FAIL
// with a text of its own. 101 is the first volume past the limit.
TEST_F(EndpointStateTest, RefusedChangesLeaveEveryEndpointAsItWas) {
    struct Case {
        const char* name;
        Target target;
        Change change;
        std::string error;
    } cases[] = {
        {"speakers above 100 %", Target::speakers, VolumeChange{101},
         "Допустимый уровень от 0 до 100% (0x80070057)"},
        {"microphone above 100 %", Target::microphone, VolumeChange{255},
         "Допустимый уровень от 0 до 100% (0x80070057)"},
        {"microphone channel", Target::microphone, ChannelChange{0, 50},
         "Канал недоступен (0x80070057)"},
        {"microphone balance reset", Target::microphone, ResetBalance{},
         "Канал недоступен (0x80070057)"},
        {"speakers channel index 2", Target::speakers, ChannelChange{2, 50},
         "Недопустимый канал или уровень (0x80004005)"},
        {"speakers channel above 100 %", Target::speakers, ChannelChange{1, 101},
         "Недопустимый канал или уровень (0x80004005)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_world();
        add_station();
        EXPECT_EQ(reply(set_audio(c.target, c.change)), c.error);
        EXPECT_EQ(sim::win32::endpoint_volume(kSpeakers).level, 0.35f);
        EXPECT_EQ(sim::win32::endpoint_volume(kMicrophone).level, 0.8f);
        // The level checks alone would miss a write of the same value; a count of zero shows that
        // no write was tried.
        EXPECT_EQ(sim::win32::call_count("IAudioEndpointVolume::SetMasterVolumeLevelScalar"), 0u);
        // A refused channel change must not leave part of itself in the shared levels, where later
        // calls would report it.
        EXPECT_EQ(stereo::read_balance_levels(), stereo::NEUTRAL_LEVELS);
    }
}

TEST_F(EndpointStateTest, AChangeWithoutAWritableEndpointFailsWithNoUsbAccess) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, because these lambdas capture nothing.
        void (*world)();
        std::string state;  // what a read without a change reports
    } cases[] = {
        {"no station", [] {}, state_json("null", "null")},
        {"station disabled in Windows", [] { add_station(DEVICE_STATE_DISABLED); },
         state_json(
             R"({"active":false,"writable":false,"volume":null,"muted":null,"channels":[],"surround":null})",
             R"({"active":false,"writable":false,"volume":null,"muted":null,"channels":[],"surround":null})")},
        {"found only by friendly name",
         [] {
             // The two endpoints reach the name comparison by different routes: the speakers have
             // a path that is not USB-style, the microphone has none at all.
             sim::win32::add_endpoint(endpoint(kSpeakers, eRender)
                                          .with_device_path(u"SWD\\MMDEVAPI\\{speakers}")
                                          .with_friendly_name(u"Kopfhörer (Pellix Varnel)"));
             sim::win32::add_endpoint(
                 endpoint(kMicrophone, eCapture).with_friendly_name(u"Mikrofon (Pellix Varnel)"));
             // Only the speakers get a volume of their own. The microphone keeps the simulator's
             // starting values, hence the expected 100 and unmuted. Volume and mute are read even
             // from an endpoint that is not writable, but its channels stay empty.
             sim::win32::set_endpoint_volume(kSpeakers, EndpointVolume{0.25f, true, 2});
         },
         state_json(
             R"({"active":true,"writable":false,"volume":25,"muted":true,"channels":[],"surround":null})",
             R"({"active":true,"writable":false,"volume":100,"muted":false,"channels":[],"surround":null})")},
    };
    // One change of each kind, so that no kind slips past the check for a writable endpoint.
    const Change changes[] = {VolumeChange{50}, MutedChange{true}, ChannelChange{0, 50},
                              ResetBalance{}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_world();
        c.world();
        EXPECT_EQ(reply(read_audio_state(std::nullopt, std::nullopt)), c.state);
        for (const Change& change : changes) {
            EXPECT_EQ(reply(set_audio(Target::speakers, change)), kNoUsbAccess);
            // For a channel change or a balance reset this also fixes the order of the checks:
            // access is judged first, so the reply is the missing USB access and not "Канал
            // недоступен".
            EXPECT_EQ(reply(set_audio(Target::microphone, change)), kNoUsbAccess);
        }
        EXPECT_EQ(sim::win32::call_count("IAudioEndpointVolume::SetMasterVolumeLevelScalar"), 0u);
        EXPECT_EQ(sim::win32::call_count("IAudioEndpointVolume::SetMute"), 0u);
    }
}

// 0.125 and 0.375 are exact in binary, so they give true halves: 12.5 becomes 13, where rounding
// to even would give 12, and 37.5 becomes 38. 0.994 gives 99.4 and so 99. Values outside the range
// are clamped: -0.25 reads as 0, 1.5 and infinity as 100. NaN reads as 0.
TEST_F(EndpointStateTest, ReadBackRoundsTheScalarToWholePercentHalvesAwayFromZero) {
    struct Case {
        float scalar;
        int percent;
    } cases[] = {
        {0.125f, 13},
        {0.375f, 38},
        {0.0f, 0},
        {1.0f, 100},
        {0.994f, 99},
        {-0.25f, 0},
        {1.5f, 100},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 100},
    };
    // One world serves all rows, since each row overwrites the only thing that differs, the
    // speakers' level.
    add_station();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scalar);
        sim::win32::set_endpoint_volume_level(kSpeakers, c.scalar);
        Result<AudioState> state = read_audio_state(std::nullopt, std::nullopt);
        // The value may be touched only when the result is ok, so the test has to stop here on an
        // error.
        ASSERT_TRUE(state.ok()) << state.error().text();
        EXPECT_EQ(state->speakers->volume, c.percent);
    }
}

// Division by 100 and the way back must agree for all 101 values. 0.29f, for one, lies slightly
// below 0.29, so cutting off the fraction instead of rounding could turn 29 into 28.
TEST_F(EndpointStateTest, EveryVolumeSetReadsBackAsItself) {
    add_station();
    for (int volume = 0; volume <= 100; ++volume) {
        Result<AudioState> state =
            set_audio(Target::microphone, VolumeChange{static_cast<std::uint8_t>(volume)});
        ASSERT_TRUE(state.ok()) << state.error().text();
        EXPECT_EQ(state->microphone->volume, volume);
        // The exact comparison is intended: the stored scalar has to be the float quotient itself,
        // not merely something that rounds to the right percentage.
        EXPECT_EQ(sim::win32::endpoint_volume(kMicrophone).level,
                  static_cast<float>(volume) / 100.0f);
    }
}

TEST_F(EndpointStateTest, ReportsTheFirstWritableElseTheLastActiveElseTheFirstDisabledEndpoint) {
    // Each endpoint has its own volume, so the reply tells which one was reported.
    auto station = [](const char16_t* id, DWORD state, float level) {
        // The station's path makes an active endpoint writable. No effects store is added, which
        // is why the writable rows expect a null surround.
        sim::win32::add_endpoint(endpoint(id, eRender, state).with_device_path(kStationPath));
        sim::win32::set_endpoint_volume(id, EndpointVolume{level, false, 2});
    };
    // Without a device path the endpoint can be recognised only by its name, and is then reported
    // but never writable.
    auto by_name = [](const char16_t* id, const char16_t* name, float level) {
        sim::win32::add_endpoint(endpoint(id, eRender).with_friendly_name(name));
        sim::win32::set_endpoint_volume(id, EndpointVolume{level, false, 2});
    };
    auto read_only = [](int volume) {
        return std::string(R"({"active":true,"writable":false,"volume":)") +
               std::to_string(volume) + R"(,"muted":false,"channels":[],"surround":null})";
    };
    // A disabled endpoint reports no volume or mute even though `station` gave it a level.
    const std::string kDisabled =
        R"({"active":false,"writable":false,"volume":null,"muted":null,"channels":[],"surround":null})";
    struct Case {
        const char* name;
        // These lambdas capture `station` and `by_name` by reference, so a plain function pointer
        // could not hold them. The helpers live in the same scope as the table and outlast it.
        std::function<void()> world;
        std::string speakers;
    } cases[] = {
        {"disabled, then active",
         [&] {
             // The disabled endpoint comes first, yet 20 is expected: being active outweighs
             // coming earlier in the order.
             station(u"a", DEVICE_STATE_DISABLED, 0.1f);
             station(u"b", DEVICE_STATE_ACTIVE, 0.2f);
         },
         speakers_json(20, false, "100,100", "null")},
        {"two disabled",
         [&] {
             station(u"a", DEVICE_STATE_DISABLED, 0.1f);
             station(u"b", DEVICE_STATE_DISABLED, 0.2f);
         },
         kDisabled},
        {"two read-only: the last",
         [&] {
             by_name(u"a", u"Pellix Varnel", 0.1f);
             // The name is searched for inside the longer text and without regard to ASCII case.
             // Both endpoints match, and the later one is reported with 20.
             by_name(u"b", u"Headset (PELLIX VARNEL Wireless)", 0.2f);
         },
         read_only(20)},
        {"read-only, writable, read-only: the writable",
         [&] {
             // The writable endpoint sits in the middle, so a choice by position alone would give
             // 10 or 30 instead of 20.
             by_name(u"a", u"Pellix Varnel", 0.1f);
             station(u"b", DEVICE_STATE_ACTIVE, 0.2f);
             by_name(u"c", u"Pellix Varnel", 0.3f);
         },
         speakers_json(20, false, "100,100", "null")},
        {"read-only, then disabled: the active one stays",
         [&] {
             // The second endpoint has the station's path but is disabled, so it does not displace
             // the active one found by name.
             by_name(u"a", u"Pellix Varnel", 0.1f);
             station(u"b", DEVICE_STATE_DISABLED, 0.2f);
         },
         read_only(10)},
        {"a path of another USB device wins over the name",
         [&] {
             // A USB path settles the question by itself. The friendly name would match but is not
             // consulted, so no endpoint is seen.
             sim::win32::add_endpoint(endpoint(u"a", eRender)
                                          .with_device_path(u"usb\\vid_1234&pid_0001\\5")
                                          .with_friendly_name(u"Pellix Varnel"));
         },
         "null"},
        {"a failing path is judged by the name",
         [&] {
             // A path that cannot be read does not fail the call; the endpoint is treated like one
             // without a path and stays read-only.
             sim::win32::add_endpoint(endpoint(u"a", eRender)
                                          .with_property(sim::win32::kDeviceInstancePathKey,
                                                         PropertyValue::failing(E_FAIL))
                                          .with_friendly_name(u"Pellix Varnel"));
             sim::win32::set_endpoint_volume(u"a", EndpointVolume{0.3f, false, 2});
         },
         read_only(30)},
        {"letters outside ASCII compare unchanged",
         [&] { by_name(u"a", u"Pellix Varnеl", 0.1f); },  // a Cyrillic е
         "null"},
        {"interface 00 is not the station's",
         [&] {
             // The interface number in the path counts too, and as the path is USB-style, the
             // matching name does not help.
             sim::win32::add_endpoint(endpoint(u"a", eRender)
                                          .with_device_path(u"USB\\VID_2E47&PID_0519&MI_00\\7&1")
                                          .with_friendly_name(u"Pellix Varnel"));
         },
         "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_world();
        c.world();
        // Only render endpoints are added in these worlds, so the microphone is null in every row.
        EXPECT_EQ(reply(read_audio_state(std::nullopt, std::nullopt)),
                  state_json(c.speakers, "null"));
    }
}

// Only the integers 0 and 1 give an answer, with VT_I4 accepted as well as the unsigned type.
// Text, a boolean or the number 2 gives null, so the page is not shown a guess.
TEST_F(EndpointStateTest, SurroundIsTheStoredSwitchAndAnyFailureToReadItIsNull) {
    struct Case {
        const char* name;
        std::optional<PropertyValue> stored;  // nothing: the key is absent
        const char* surround;
    } cases[] = {
        {"on", PropertyValue::uint32(1), "true"},
        {"off as VT_I4", PropertyValue::int32(0), "false"},
        {"an unknown state", PropertyValue::uint32(2), "null"},
        {"stored as text", PropertyValue::string(u"1"), "null"},
        {"stored as bool", PropertyValue::boolean(true), "null"},
        {"absent", std::nullopt, "null"},
        {"unreadable", PropertyValue::failing(E_ACCESSDENIED), "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_world();
        add_station();
        auto store = sim::win32::effects_store(kSpeakers, kSurroundComponent);
        if (c.stored) {
            store->set(kSurroundSwitch, *c.stored);
        } else {
            // add_station has already stored a 0, so the key must be erased to be absent;
            // otherwise this row would read false.
            store->erase(kSurroundSwitch);
        }
        // The rest of the reply is unchanged in each row: trouble with the switch costs only the
        // surround field, not the call.
        EXPECT_EQ(reply(read_audio_state(std::nullopt, std::nullopt)),
                  state_json(speakers_json(35, false, "100,100", c.surround),
                             microphone_json(80, false)));
    }
    fresh_world();
    add_station();
    // Here the whole store is gone, not just the key, a different failure that must end in the
    // same null.
    sim::win32::remove_effects_store(kSpeakers, kSurroundComponent);
    EXPECT_EQ(reply(read_audio_state(std::nullopt, std::nullopt)),
              state_json(speakers_json(35, false, "100,100", "null"), microphone_json(80, false)));
}

TEST_F(EndpointStateTest, FailedVolumeReadsAreNullAndAFailedActivationMakesTheEndpointReadOnly) {
    add_station();
    // The fault hits one call, the first, and the speakers are probed first. The microphone's
    // volume is therefore still read as 80.
    sim::win32::fail_call("IAudioEndpointVolume::GetMasterVolumeLevelScalar", E_FAIL);
    // The speakers' GetMute is the first call and succeeds; the second is the one that fails.
    // Volume and mute are read independently, so losing one leaves the other in the reply.
    sim::win32::fail_call("IAudioEndpointVolume::GetMute", E_FAIL, 2);  // the microphone's
    EXPECT_EQ(
        reply(read_audio_state(std::nullopt, std::nullopt)),
        state_json(
            R"({"active":true,"writable":true,"volume":null,"muted":false,"channels":[100,100],"surround":false})",
            R"({"active":true,"writable":true,"volume":80,"muted":null,"channels":[],"surround":null})"));

    // The speakers' volume control cannot be activated: they are not writable and refuse changes.
    sim::win32::fail_call("IMMDevice::Activate", E_NOINTERFACE);
    EXPECT_EQ(reply(set_audio(Target::speakers, VolumeChange{50})), kNoUsbAccess);
    // The fault was used up by the call above and has to be armed again. Without a change, the
    // same failed activation is no error: the speakers are merely reported as not writable, with
    // no volume or mute.
    sim::win32::fail_call("IMMDevice::Activate", E_NOINTERFACE);
    EXPECT_EQ(
        reply(read_audio_state(std::nullopt, std::nullopt)),
        state_json(
            R"({"active":true,"writable":false,"volume":null,"muted":null,"channels":[],"surround":null})",
            microphone_json(80, false)));
    // The refused volume of 50 never reached the endpoint.
    EXPECT_EQ(sim::win32::endpoint_volume(kSpeakers).level, 0.35f);
}

TEST_F(EndpointStateTest, AFailedWindowsCallIsTheResultWithItsOwnCode) {
    struct Case {
        const char* function;
        // Counted from one over the whole call. GetCount with 2 lets the speakers' probe pass and
        // fails the microphone's, hence two enumerations.
        unsigned nth;
        HRESULT code;
        std::size_t enumerations;  // EnumAudioEndpoints calls: 1 when the microphone was not probed
    } cases[] = {
        {"IMMDevice::GetState", 1, E_ACCESSDENIED, 1},
        {"IMMDeviceCollection::Item", 1, E_OUTOFMEMORY, 1},
        {"IMMDevice::OpenPropertyStore", 1, E_ACCESSDENIED, 1},
        {"IMMDeviceEnumerator::EnumAudioEndpoints", 1, E_OUTOFMEMORY, 1},
        {"IAudioEndpointVolume::SetMute", 1, E_ACCESSDENIED, 1},
        {"IMMDeviceCollection::GetCount", 2, E_FAIL, 2},  // the microphone's
    };
    // The GetCount row has to stay last: the check after the loop looks at the world it leaves
    // behind, where the mute was applied before the microphone's probe failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        fresh_world();
        add_station();
        sim::win32::fail_call(c.function, c.code, c.nth);
        // A mute is used so that the SetMute row is reached at all; a plain read would never call
        // it.
        Result<AudioState> state = set_audio(Target::speakers, MutedChange{true});
        ASSERT_FALSE(state.ok());
        EXPECT_EQ(state.error().code(), c.code);
        EXPECT_EQ(sim::win32::call_count("IMMDeviceEnumerator::EnumAudioEndpoints"),
                  c.enumerations);
    }
    // A change applied before the microphone's probe failed stays applied.
    EXPECT_TRUE(sim::win32::endpoint_volume(kSpeakers).muted);

    fresh_world();
    // The world is empty, but creating the enumerator comes before any endpoint is looked for, so
    // this failure still shows.
    sim::win32::fail_call("CoCreateInstance", REGDB_E_CLASSNOTREG);
    EXPECT_EQ(read_audio_state(std::nullopt, std::nullopt).error().code(), REGDB_E_CLASSNOTREG);
    sim::win32::return_null("CoCreateInstance");
    // A creation that succeeds but hands back a null pointer is also an error, and its code is 0.
    // Code 0 alone therefore does not mean success; ok() has to be asked.
    EXPECT_EQ(read_audio_state(std::nullopt, std::nullopt).error().code(), 0);
}

TEST_F(EndpointStateTest, AThreadInASingleThreadedApartmentFailsAndKeepsItsApartment) {
    add_station();
    // An apartment belongs to its thread, so a separate one is used and the test's own thread
    // keeps its COM state. It is joined before the fixture's leak check runs.
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        Result<AudioState> state = read_audio_state(std::nullopt, std::nullopt);
        ASSERT_FALSE(state.ok());
        // The thread is already single-threaded, and COM refuses to enter it again under the other
        // model.
        EXPECT_EQ(state.error().code(), RPC_E_CHANGED_MODE);
        // A refused entry must not be paired with CoUninitialize. An extra one would undo the
        // thread's own entry and leave it without an apartment.
        EXPECT_EQ(sim::win32::current_apartment(), sim::win32::Apartment::kSingleThreaded);
        CoUninitialize();
    }).join();
}

}  // namespace
}  // namespace sonvexa::audio
