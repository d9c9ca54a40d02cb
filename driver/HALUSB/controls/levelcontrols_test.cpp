// levelcontrols_test.cpp - the boolean and level controls through a fake unit: what each class
// sends, caches and saves, and how it follows the device and the endpoint type.
#include "booleancontrols.h"
#include "controls_test_support.h"
#include "levelcontrols.h"

namespace {

using controls_test::ControlTest;
using controls_test::UnitCall;
using driver_test::kAbsent;

// Drives the boolean and level controls against a fake feature unit and checks the calls sent, the
// cached values and the saved bytes. Two table tests put each class through the same sequence with
// its own expected results; the others cover endpoint type changes, refusals, failed reads and the
// gain pad's all-channels index. The fake unit is shared mutable state: its values are set before
// Init, its call log is cleared before a step whose calls are counted, and failures are armed just
// ahead of the call that should meet them. Levels are 16.16 fixed point, so kDb is one dB and -5 *
// kDb / 4 is -1.25 dB.
constexpr LONG kDb = 65536;

// Adds no leading zero, while the saved names use two digits, as in Unit07. It therefore suits the
// table tests, whose ids start at 11.
std::u16string Number(ULONG id) {
    std::string text = std::to_string(id);
    return std::u16string(text.begin(), text.end());
}

class BooleanControlTest : public ControlTest {};
class LevelControlTest : public ControlTest {};

// The USB boolean classes differ in how they treat a refused set and what a read walks.
TEST_F(BooleanControlTest, EachClassSendsCachesAndSavesByItsRule) {
    struct Case {
        const char* name;
        // Each class in the table converts to CUSBUAMuteControl*, so one loop can drive them all
        // through that base.
        std::function<CUSBUAMuteControl*(ControlTest*, ULONG)> make;
        ULONG selector;
        bool sends;            // SetValue reaches the device
        bool cachesOnRefusal;  // a refused set still caches and saves
        ULONG readChannels;    // channels ReadValues walks on a headphone path (type 2)
    };
    // Switch 18 is the only row that drops a refused value. Switches 23 and 24 send nothing, so
    // the armed refusal never reaches them, and they read only the two channels of a headphone
    // path instead of all four.
    const Case cases[] = {
        {"mute", [](ControlTest* t, ULONG id) { return t->Make<CUSBUAMuteControl>(id); }, 1, true,
         true, 4},
        {"agc", [](ControlTest* t, ULONG id) { return t->Make<CUSBUAAgcControl>(id); }, 7, true,
         true, 4},
        {"loudness", [](ControlTest* t, ULONG id) { return t->Make<CUSBUALoudnessControl>(id); },
         10, true, true, 4},
        {"switch 18",
         [](ControlTest* t, ULONG id) { return t->Make<CUSBUADevSwitchControl18>(id); }, 0x90, true,
         false, 4},
        {"switch 23",
         [](ControlTest* t, ULONG id) { return t->Make<CUSBUADevSwitchControl23>(id); }, 0x8D,
         false, true, 2},
        {"switch 24",
         [](ControlTest* t, ULONG id) { return t->Make<CUSBUADevSwitchControl24>(id); }, 0x8E,
         false, true, 2},
    };
    ULONG id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh id per row gives each control its own saved names, so no row loads what an
        // earlier one stored.
        ++id;
        const std::u16string prefix = u"Unit" + Number(id) + u"_";
        unit->bools = {1, 0, 1, 1};
        unit->calls.clear();
        // The previous row ends with GetBoolCur still failing, which would spoil the reads in this
        // row's Init.
        unit->failing.clear();
        Save(prefix + u" 0_1", {1});  // the saved value replaces the device's
        CUSBUAMuteControl* control = c.make(this, id);
        ASSERT_EQ(control->Init(Unit(), c.selector, m_fdo), STATUS_SUCCESS);
        BYTE v = 9;
        // The device reports 0 for channel 1, so a 1 here can only be the saved value. Channel 3
        // has nothing saved and shows the device's own 1.
        ASSERT_EQ(control->GetValue(1, &v), STATUS_SUCCESS);
        EXPECT_EQ(v, 1);
        ASSERT_EQ(control->GetValue(3, &v), STATUS_SUCCESS);
        EXPECT_EQ(v, 1);
        EXPECT_EQ(control->GetValue(4, &v), STATUS_INVALID_PARAMETER);

        // A refused set.
        unit->calls.clear();
        unit->failing["SetBoolCur"] = 1;
        EXPECT_EQ(control->SetValue(2, 0), STATUS_SUCCESS);
        ASSERT_EQ(control->GetValue(2, &v), STATUS_SUCCESS);
        // Channel 2 started as 1 from the device: 0 means the refused value was cached, 1 that it
        // was dropped.
        EXPECT_EQ(v, c.cachesOnRefusal ? 0 : 1);
        EXPECT_EQ(Stored(prefix + u" 0_2"), c.cachesOnRefusal ? std::vector<uint8_t>{0} : kAbsent);
        const std::vector<UnitCall> sent = {{"SetBoolCur", c.selector, 2, 0}};
        EXPECT_EQ(unit->CallsOf("SetBoolCur"), c.sends ? sent : std::vector<UnitCall>{});
        unit->failing.clear();

        // ReadValues on a headphone path: the device's values are cached and saved.
        ASSERT_EQ(control->SetEndpointType(2, NULL), STATUS_SUCCESS);
        unit->bools = {0, 1, 0, 0};
        // The type change may itself have called the unit, so the log is emptied to count only the
        // reads.
        unit->calls.clear();
        EXPECT_EQ(control->ReadValues(), STATUS_SUCCESS);
        EXPECT_EQ(unit->CallsOf("GetBoolCur").size(), c.readChannels);
        ASSERT_EQ(control->GetValue(1, &v), STATUS_SUCCESS);
        EXPECT_EQ(v, 1);
        // The name now carries type 2, where the saves before the change went under type 0.
        EXPECT_EQ(Stored(prefix + u" 2_1"), std::vector<uint8_t>{1});

        // A failed read caches nothing from there on and is returned.
        unit->failing["GetBoolCur"] = 1;
        // With the device now at 1 throughout, the 0 still cached for channel 0 shows that the
        // failed read stored nothing.
        unit->bools = {1, 1, 1, 1};
        EXPECT_EQ(control->ReadValues(), STATUS_UNSUCCESSFUL);
        ASSERT_EQ(control->GetValue(0, &v), STATUS_SUCCESS);
        EXPECT_EQ(v, 0);
    }
}

TEST_F(BooleanControlTest, SoftwareSwitch22KeepsOneSavedChannelAndSendsNothing) {
    Save(u"Unit07_ 0_0", {1});
    auto* control = Make<CUSBUADevSwitchControl22>(7);
    // This Init takes no control selector, unlike those of the other classes.
    ASSERT_EQ(control->Init(Unit(), m_fdo), STATUS_SUCCESS);
    BYTE v = 0;
    ASSERT_EQ(control->GetValue(0, &v), STATUS_SUCCESS);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(control->SetValue(0, 0), STATUS_SUCCESS);
    EXPECT_EQ(control->ApplyValues(), STATUS_SUCCESS);
    EXPECT_EQ(control->ReadValues(), STATUS_SUCCESS);
    // The log was never cleared, so this covers Init as well as the set, apply and read.
    EXPECT_TRUE(unit->calls.empty());
    EXPECT_EQ(Stored(u"Unit07_ 0_0"), std::vector<uint8_t>{0});
}

TEST_F(BooleanControlTest, EndpointTypeReloadsSavesUnderTheNewNameAndNotifiesOnce) {
    unit->bools = {0, 0, 0, 0, 0, 0};
    auto* control = Make<CUSBUAMuteControl>(3);
    ASSERT_EQ(control->Init(Unit(), 1, m_fdo), STATUS_SUCCESS);
    ULONG count = 0;
    ASSERT_EQ(control->GetChannelCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 6u);
    // Saved for channel 1 only: that channel must load 1 under type 14, while channel 0 has
    // nothing saved and keeps its cached 0.
    Save(u"Unit03_14_1", {1});
    unit->calls.clear();
    ASSERT_EQ(control->SetEndpointType(14, Callback()), STATUS_SUCCESS);
    ASSERT_EQ(control->GetChannelCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    // Two of the six channels are sent, since type 14 narrows the count to 2.
    const std::vector<UnitCall> expected = {{"SetBoolCur", 1, 0, 0}, {"SetBoolCur", 1, 1, 1}};
    EXPECT_EQ(unit->CallsOf("SetBoolCur"), expected);
    EXPECT_EQ(Stored(u"Unit03_14_0"), std::vector<uint8_t>{0});
    // One notice carrying the node id, although two channels were set.
    EXPECT_EQ(notices.nodes, std::vector<ULONG>{3});
    BYTE v = 0;
    EXPECT_EQ(control->GetValue(5, &v), STATUS_SUCCESS);  // still the full count
}

// A refusal by the whole unit comes back to the caller, whereas a refused SetBoolCur is reported
// as success. The second Init on the same control shows that a failed one can be repeated.
TEST_F(BooleanControlTest, InitAndSetReturnTheUnitsRefusal) {
    unit->refuseAll = true;
    auto* control = Make<CUSBUAMuteControl>(3);
    EXPECT_EQ(control->Init(Unit(), 1, m_fdo), controls_test::kRefusal);
    unit->refuseAll = false;
    unit->bools = {0};
    ASSERT_EQ(control->Init(Unit(), 1, m_fdo), STATUS_SUCCESS);
    unit->refuseAll = true;
    EXPECT_EQ(control->SetValue(0, 1), controls_test::kRefusal);
    BYTE v = 9;
    ASSERT_EQ(control->GetValue(0, &v), STATUS_SUCCESS);
    EXPECT_EQ(v, 0);
    unit->refuseAll = false;
}

// Level rules: volume range -48 dB .. 0 dB in 0.5 dB steps unless a row says otherwise.
TEST_F(LevelControlTest, EachClassClampsAlignsSendsAndKeepsByItsRule) {
    struct Case {
        const char* name;
        std::function<CUSBUAVolumeControl*(ControlTest*, ULONG)> make;
        LONG step;
        LONG level;
        // sent is the level SetLevelCur must carry; cached is what both GetLevel and the saved
        // value must show.
        LONG sent;
        LONG cached;
    };
    auto volume = [](ControlTest* t, ULONG id) { return t->Make<CUSBUAVolumeControl>(id); };
    auto unstepped = [](ControlTest* t, ULONG id) {
        return t->Make<CUSBUAUnsteppedVolumeControl>(id);
    };
    auto bass = [](ControlTest* t, ULONG id) { return t->Make<CUSBUABassControl>(id); };
    auto pad = [](ControlTest* t, ULONG id) { return t->Make<CUSBUAGainPadControl>(id); };
    // In 16.16 units -1.25 dB is -81920. With a step of 32768 the remainder is -16384, so -65536,
    // or -1 dB, is sent while -1.25 dB is kept. A step of 0 or below turns alignment off and both
    // columns stay at -1.25 dB.
    const Case cases[] = {
        {"volume aligns toward zero", volume, kDb / 2, -5 * kDb / 4, -kDb, -5 * kDb / 4},
        {"volume above the maximum", volume, kDb / 2, kDb, 0, 0},
        {"volume below the minimum", volume, kDb / 2, -60 * kDb, -48 * kDb, -48 * kDb},
        {"volume minus infinity", volume, kDb / 2, LEVEL_MINUS_INFINITY, LEVEL_MINUS_INFINITY,
         LEVEL_MINUS_INFINITY},
        {"volume without a step", volume, 0, -5 * kDb / 4, -5 * kDb / 4, -5 * kDb / 4},
        {"volume with a negative step", volume, -kDb, -5 * kDb / 4, -5 * kDb / 4, -5 * kDb / 4},
        {"unstepped", unstepped, kDb / 2, -5 * kDb / 4, -5 * kDb / 4, -5 * kDb / 4},
        {"tone minus infinity sends the minimum", bass, kDb / 2, LEVEL_MINUS_INFINITY, -48 * kDb,
         LEVEL_MINUS_INFINITY},
        {"tone aligns", bass, kDb / 2, -5 * kDb / 4, -kDb, -5 * kDb / 4},
        {"gain pad minus infinity keeps the minimum", pad, kDb / 2, LEVEL_MINUS_INFINITY, -48 * kDb,
         -48 * kDb},
    };
    ULONG id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        unit->levels = {-3 * kDb, -3 * kDb};
        // Init reads the resolution from the unit, so the row's step must be in place before it.
        unit->resolution = c.step;
        unit->calls.clear();
        CUSBUAVolumeControl* control = c.make(this, id);
        ASSERT_EQ(control->Init(Unit(), 2, m_fdo), STATUS_SUCCESS);
        // No row uses a step of 1, so a GetRange that wrote nothing would fail the check.
        LONG max = 1, min = 1, step = 1;
        ASSERT_EQ(control->GetRange(&max, &min, &step), STATUS_SUCCESS);
        EXPECT_EQ(step, c.step);
        ASSERT_EQ(control->SetLevel(1, c.level), STATUS_SUCCESS);
        // The log was cleared before Init, so this exact list also shows that Init sends no level
        // and that channel 0 was left alone.
        const std::vector<UnitCall> expected = {{"SetLevelCur", 2, 1, c.sent}};
        EXPECT_EQ(unit->CallsOf("SetLevelCur"), expected);
        LONG level = 0;
        ASSERT_EQ(control->GetLevel(1, &level), STATUS_SUCCESS);
        EXPECT_EQ(level, c.cached);
        // The saved bytes hold the kept level, not the aligned one that was sent.
        EXPECT_EQ(Stored(u"Unit" + Number(id) + u"_ 0_1"), Le(c.cached));
        // The unchanged-check of ReadValues must not divide by a step of 0 either.
        (void)control->ReadValues();
    }
}

TEST_F(LevelControlTest, RefusedLevelChangesNothingButReportsSuccess) {
    unit->levels = {-3 * kDb};
    auto* control = Make<CUSBUAVolumeControl>(4);
    ASSERT_EQ(control->Init(Unit(), 2, m_fdo), STATUS_SUCCESS);
    unit->failing["SetLevelCur"] = 1;
    EXPECT_EQ(control->SetLevel(0, -kDb), STATUS_SUCCESS);
    LONG level = 0;
    ASSERT_EQ(control->GetLevel(0, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -3 * kDb);
    // Init does not save levels it reads from the device, so an absent value means the refused set
    // wrote nothing.
    EXPECT_EQ(Stored(u"Unit04_ 0_0"), kAbsent);
    // One level means one channel, so index 1 is rejected by the range check.
    EXPECT_EQ(control->SetLevel(1, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(LevelControlTest, GainPadSetsEveryChannelForTheAllChannelsIndex) {
    unit->levels = {0, 0};
    auto* control = Make<CUSBUAGainPadControl>(6);
    ASSERT_EQ(control->Init(Unit(), 12, m_fdo), STATUS_SUCCESS);
    ASSERT_EQ(control->SetLevel(0xFFFFFFFF, -5 * kDb / 4), STATUS_SUCCESS);
    const std::vector<UnitCall> expected = {{"SetLevelCur", 12, 0, -kDb},
                                            {"SetLevelCur", 12, 1, -kDb}};
    EXPECT_EQ(unit->CallsOf("SetLevelCur"), expected);
    LONG level = 0;
    // Reads channel 0, which keeps the requested -1.25 dB although -1 dB was sent.
    ASSERT_EQ(control->GetLevel(0xFFFFFFFF, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -5 * kDb / 4);
    EXPECT_EQ(Stored(u"Unit06_ 0_1"), Le(-5 * kDb / 4));

    // The first refusal ends the walk: channel 1 keeps its value.
    unit->calls.clear();
    unit->failing["SetLevelCur"] = 1;
    EXPECT_EQ(control->SetLevel(0xFFFFFFFF, -2 * kDb), STATUS_SUCCESS);
    // A single call shows that channel 1 was never tried after channel 0 was refused.
    EXPECT_EQ(unit->CallsOf("SetLevelCur").size(), 1u);
    ASSERT_EQ(control->GetLevel(1, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -5 * kDb / 4);
}

TEST_F(LevelControlTest, VolumeReadValuesSeesAChangeOnAnyChannel) {
    unit->levels = {-kDb, -kDb, -kDb};
    auto* control = Make<CUSBUAVolumeControl>(4);
    ASSERT_EQ(control->Init(Unit(), 2, m_fdo), STATUS_SUCCESS);
    // Init cached -1 dB from the device, which is already a multiple of the step, so each channel
    // matches its aligned cache.
    EXPECT_EQ(control->ReadValues(), STATUS_UNSUCCESSFUL);  // nothing changed
    EXPECT_EQ(Stored(u"Unit04_ 0_0"), kAbsent);

    unit->levels[2] = -2 * kDb;  // only the last channel moved
    // A walk that stopped at the first unchanged channel would miss this one.
    EXPECT_EQ(control->ReadValues(), STATUS_SUCCESS);
    LONG level = 0;
    ASSERT_EQ(control->GetLevel(2, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -2 * kDb);
    EXPECT_EQ(Stored(u"Unit04_ 0_2"), Le(-2 * kDb));
    // Channel 0 stays unsaved even though the same walk saved channel 2.
    EXPECT_EQ(Stored(u"Unit04_ 0_0"), kAbsent);

    // A failed read caches nothing and is returned.
    unit->levels = {-9 * kDb, -9 * kDb, -9 * kDb};
    unit->failing["GetLevelCur"] = 1;
    EXPECT_EQ(control->ReadValues(), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(control->GetLevel(0, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -kDb);
}

TEST_F(LevelControlTest, InitStartsFromTheMaximumWhenTheDeviceCannotTell) {
    unit->levels = {-kDb, -kDb};
    unit->failing["GetLevelCur"] = 1;
    auto* control = Make<CUSBUAVolumeControl>(4);
    ASSERT_EQ(control->Init(Unit(), 2, m_fdo), STATUS_SUCCESS);
    // Starts at 1 so that an output left unwritten cannot pass for the expected maximum of 0 dB.
    LONG level = 1;
    ASSERT_EQ(control->GetLevel(1, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, 0);
    unit->failing.clear();
    // A missing range fails Init, where a missing level only falls back to the maximum.
    unit->failing["GetLevelRange"] = 1;
    auto* other = Make<CUSBUAVolumeControl>(5);
    EXPECT_EQ(other->Init(Unit(), 2, m_fdo), STATUS_UNSUCCESSFUL);
}

TEST_F(LevelControlTest, ApplyValuesResendsEveryChannelAndStopsAtTheFirstFailure) {
    unit->levels = {-kDb, -2 * kDb};
    auto* control = Make<CUSBUAVolumeControl>(4);
    ASSERT_EQ(control->Init(Unit(), 2, m_fdo), STATUS_SUCCESS);
    unit->calls.clear();
    EXPECT_EQ(control->ApplyValues(), STATUS_SUCCESS);
    // Both levels are multiples of the step, so they go out exactly as cached and in channel
    // order.
    const std::vector<UnitCall> expected = {{"SetLevelCur", 2, 0, -kDb},
                                            {"SetLevelCur", 2, 1, -2 * kDb}};
    EXPECT_EQ(unit->CallsOf("SetLevelCur"), expected);
    // SetLevel hides a refused SetLevelCur, so ApplyValues can only report a failure to obtain the
    // unit, which refuseAll produces.
    unit->refuseAll = true;
    EXPECT_EQ(control->ApplyValues(), controls_test::kRefusal);
    unit->refuseAll = false;
}

}  // namespace
