// usbua7hfeatureunits_test.cpp - the 7H61 and 7H92 feature units through the audio-function
// responder: each class's level scale in both directions, its fixed ranges, the channel-0
// boolean requests, the presence rule over malformed bitmaps, and short answers.
#include "usbua7hfeatureunits.h"

#include <functional>
#include <type_traits>

#include "units_test_support.h"

namespace {

using units_test::UnitBusTest;
namespace usb = sim::wdk::usb;

// Levels are 16.16 fixed point, so fractions stay exact integers: -3 * kDb / 4 is -49152, which is
// -0.75 dB.
constexpr LONG kDb = 65536;
constexpr uint8_t kUnit = 9;

// A class 1.0 feature unit, id 9 fed by 1, with ControlSize-byte bitmaps.
std::vector<uint8_t> Feature(uint8_t controlSize, std::vector<uint8_t> bitmaps) {
    // The first byte is a placeholder until the whole length is known. The closing zero is the
    // string index, so Stereo() comes to 6 + 3 + 1 = 10 bytes, and (10 - 7) / 1 gives three
    // entries: the master and two channels.
    std::vector<uint8_t> d = {0, 0x24, 6, kUnit, 1, controlSize};
    d.insert(d.end(), bitmaps.begin(), bitmaps.end());
    d.push_back(0);
    d[0] = uint8_t(d.size());
    return d;
}
// Mute and bass on the master, volume on both channels.
std::vector<uint8_t> Stereo() {
    // Bit n stands for selector n + 1: 0x05 sets bits 0 and 2 (selectors 1 and 3), and 0x02 sets
    // bit 1 (selector 2).
    return Feature(1, {0x05, 0x02, 0x02});
}

// Little-endian, as USB carries words: -256 becomes {0x00, 0xFF}.
std::vector<uint8_t> Word(int16_t w) {
    return {uint8_t(w), uint8_t(uint16_t(w) >> 8)};
}

class ChipFeatureUnitTest : public UnitBusTest {
  public:
    template <class U>
    U* Make(const std::vector<uint8_t>& descriptor, NTSTATUS expected = STATUS_SUCCESS) {
        Plug(0x0100, {descriptor});
        // 0x0300 is selector 3 (bass) on channel 0. The values do not reach the reported range:
        // the 7H92 bass case below expects 0, -37 and 1 dB in spite of these answers.
        if constexpr (std::is_same_v<U, C7H92FeatureUnit> || std::is_same_v<U, C7H92FeatureUnit2>) {
            // These chips answer their tone ranges in words (MAX +12, MIN -12, RES 1 dB).
            function->Script(Match(0xA1, 0x83, 0x0300), usb::AnswerData({0x00, 0x0C}));
            function->Script(Match(0xA1, 0x82, 0x0300), usb::AnswerData({0x00, 0xF4}));
            function->Script(Match(0xA1, 0x84, 0x0300), usb::AnswerData({0x00, 0x01}));
        }
        return Create<U>(descriptor, expected);
    }
    // The payload of the last SET_CUR.
    std::vector<uint8_t> LastSet() {
        // With nothing sent, an empty payload comes back, so a comparison fails cleanly instead of
        // calling back() on an empty list.
        auto sets = function->Sets();
        return sets.empty() ? std::vector<uint8_t>{} : sets.back().data;
    }
};

// One conversion: the device word read (GET_CUR of volume, channel 1) gives `level`, or the
// level set gives the word.
struct ScaleCase {
    const char* name;
    // Creation is deferred to the loop body, so a case plugs its own device just before it is
    // checked.
    std::function<CChipLevelFeatureUnit*(ChipFeatureUnitTest&)> make;
    bool read;
    int16_t word;
    LONG level;
};

// Returning the base pointer lets six different classes share one table; U is fixed when the table
// is written, not when the unit is made.
template <class U>
std::function<CChipLevelFeatureUnit*(ChipFeatureUnitTest&)> Of() {
    return [](ChipFeatureUnitTest& t) { return t.Make<U>(Stereo()); };
}

// The two directions are separate expectations, not round trips. On the first 7H92 class -1.5 dB
// drops its fraction and sends -1 x 192 - 16 = -208, which reads back as (-208 + 16) / 192 = -1
// dB. On the second 7H61 class the word 0x0655 reads 15 dB, (6 + 4) x 1.5, because the low byte
// 0x55 is ignored.
TEST_F(ChipFeatureUnitTest, EachClassConvertsBetweenItsWordsAndDecibels) {
    const ScaleCase cases[] = {
        {"7H61 -1 dB reads -0.75", Of<C7H61FeatureUnit>(), true, -256, -3 * kDb / 4},
        {"7H61 -1.5 dB reads -0.75", Of<C7H61FeatureUnit>(), true, -384, -3 * kDb / 4},
        {"7H61 -37 dB reads -37", Of<C7H61FeatureUnit>(), true, -37 * 256, -37 * kDb},
        {"7H61 0 reads 0", Of<C7H61FeatureUnit>(), true, 0, 0},
        {"7H61 -0.5 sends -1", Of<C7H61FeatureUnit>(), false, -256, -kDb / 2},
        {"7H61 -20 sends -33", Of<C7H61FeatureUnit>(), false, -33 * 256, -20 * kDb},
        {"7H61 -40 sends -37", Of<C7H61FeatureUnit>(), false, -37 * 256, -40 * kDb},
        {"7H61 +3 sends 0", Of<C7H61FeatureUnit>(), false, 0, 3 * kDb},
        {"7H61-2 0 dB sends -4", Of<C7H61FeatureUnit2>(), false, -4 * 256, 0},
        {"7H61-2 -4 reads 0 dB", Of<C7H61FeatureUnit2>(), true, -4 * 256, 0},
        {"7H61-2 +6 reads 15 dB", Of<C7H61FeatureUnit2>(), true, 6 * 256 + 0x55, 15 * kDb},
        {"7H61-3 0 reads 6.5 dB", Of<C7H61FeatureUnit3>(), true, 0, 13 * kDb / 2},
        {"7H61-3 9 dB sends -13", Of<C7H61FeatureUnit3>(), false, -13 * 256, 9 * kDb},
        {"7H92 -1.5 sends -208", Of<C7H92FeatureUnit>(), false, -208, -3 * kDb / 2},
        {"7H92 -208 reads -1", Of<C7H92FeatureUnit>(), true, -208, -kDb},
        {"7H92 0 sends -16", Of<C7H92FeatureUnit>(), false, -16, 0},
        {"7H92-2 0 sends 3456", Of<C7H92FeatureUnit2>(), false, 3456, 0},
        {"7H92-2 3840 reads 1.5", Of<C7H92FeatureUnit2>(), true, 3840, 3 * kDb / 2},
        {"7H92-3 8.8", Of<C7H92FeatureUnit3>(), true, -3 * 256 - 128, -7 * kDb / 2},
        {"7H92-3 sends 8.8", Of<C7H92FeatureUnit3>(), false, 5 * 256, 5 * kDb},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        CChipLevelFeatureUnit* unit = c.make(*this);
        if (c.read) {
            // The device value is set on channel 1 while the unit is asked for index 0: with
            // volume on both channels, index 0 means the first logical channel. The starting level
            // of 1 matches no expected result, so an unwritten output is noticed.
            function->SetFeatureValue(0, kUnit, 2, 1, Word(c.word));
            LONG level = 1;
            ASSERT_EQ(unit->GetLevelCur(2, 0, &level), STATUS_SUCCESS);
            EXPECT_EQ(level, c.level);
        } else {
            // Clearing first keeps a write from unit creation or an earlier case from passing as
            // this one's.
            function->ClearSets();
            ASSERT_EQ(unit->SetLevelCur(2, 0, c.level), STATUS_SUCCESS);
            EXPECT_EQ(LastSet(), Word(c.word));
            EXPECT_EQ(function->Sets().back().wValue, 0x0201);
        }
    }
}

// Index 1 of the volume goes to device channel 2, hence wValue 0x0202. Bass sits on the master
// alone, so its index 0 goes to channel 0.
TEST_F(ChipFeatureUnitTest, SilenceTravelsAs0x8000AndToneAsOneByte) {
    auto* unit = Make<C7H61FeatureUnit2>(Stereo());
    ASSERT_EQ(unit->SetLevelCur(2, 1, LEVEL_MINUS_INFINITY), STATUS_SUCCESS);
    EXPECT_EQ(LastSet(), (std::vector<uint8_t>{0x00, 0x80}));
    EXPECT_EQ(function->Sets().back().wValue, 0x0202);
    function->SetFeatureValue(0, kUnit, 2, 2, {0x00, 0x80});
    LONG level = 0;
    ASSERT_EQ(unit->GetLevelCur(2, 1, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, LEVEL_MINUS_INFINITY);
    // Bass on the master: one signed byte in 1/4 dB.
    ASSERT_EQ(unit->SetLevelCur(3, 0, -3 * kDb), STATUS_SUCCESS);
    // -3 dB in quarter steps is -12, or 0xF4 as a signed byte; in the other direction 0x08 is 8 /
    // 4 = 2 dB.
    EXPECT_EQ(LastSet(), (std::vector<uint8_t>{0xF4}));
    EXPECT_EQ(function->Sets().back().wValue, 0x0300);
    function->SetFeatureValue(0, kUnit, 3, 0, {0x08});
    ASSERT_EQ(unit->GetLevelCur(3, 0, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, 2 * kDb);
}

TEST_F(ChipFeatureUnitTest, RangesAreTheClassesConstantsOrTheDevicesToneBytes) {
    // The columns follow the argument order of GetLevelRange. The 7H92-2 maximum is pinned to the
    // exact constant 0x90001, one unit of 1/65536 dB above 9 dB (0x90000), so rounding it to 9 *
    // kDb would fail here.
    struct Case {
        const char* name;
        std::function<CChipLevelFeatureUnit*(ChipFeatureUnitTest&)> make;
        ULONG selector;
        LONG max, min, res;
    } cases[] = {
        {"7H61 volume", Of<C7H61FeatureUnit>(), 2, 0, -33 * kDb, kDb / 8},
        {"7H61 bass from the device", Of<C7H61FeatureUnit>(), 3, 12 * kDb, -12 * kDb, kDb},
        {"7H61-2 volume", Of<C7H61FeatureUnit2>(), 2, 45 * kDb / 2, -36 * kDb, 3 * kDb / 2},
        {"7H61-3 volume", Of<C7H61FeatureUnit3>(), 2, 33 * kDb, -6 * kDb, 3 * kDb / 2},
        {"7H92 volume", Of<C7H92FeatureUnit>(), 2, 0, -37 * kDb, kDb},
        {"7H92 bass", Of<C7H92FeatureUnit>(), 3, 0, -37 * kDb, kDb},
        {"7H92-2 volume", Of<C7H92FeatureUnit2>(), 2, 0x90001, -27 * kDb / 2, 3 * kDb / 2},
        {"7H92-3 volume", Of<C7H92FeatureUnit3>(), 2, 45 * kDb / 2, 0, 3 * kDb / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CChipLevelFeatureUnit* unit = c.make(*this);
        // Requests made during creation are dropped from the log, so the counts below cover
        // GetLevelRange alone.
        ClearLog();
        LONG max = 1, min = 1, res = 1;
        ASSERT_EQ(unit->GetLevelRange(c.selector, &max, &min, &res), STATUS_SUCCESS);
        EXPECT_EQ(max, c.max);
        EXPECT_EQ(min, c.min);
        EXPECT_EQ(res, c.res);
        // The requests went to the first logical channel with the control, else the master.
        const uint16_t value = uint16_t(c.selector << 8 | (c.selector == 2 ? 1 : 0));
        // One maximum, one minimum and one resolution request are expected even where the reported
        // range is a constant of the class, as for volume. Volume gives value 0x0201 and bass
        // 0x0300.
        EXPECT_EQ(Requests(0x83, value).size(), 1u);
        EXPECT_EQ(Requests(0x82, value).size(), 1u);
        EXPECT_EQ(Requests(0x84, value).size(), 1u);
    }
    auto* unit = Make<C7H92FeatureUnit>(Stereo());
    LONG v;
    EXPECT_EQ(unit->GetLevelRange(2, &v, nullptr, &v), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unit->GetLevelRange(7, &v, &v, &v), STATUS_UNSUCCESSFUL);  // no AGC anywhere
}

// The mute sits on the master entry here, and channel 1 is refused for reads and writes alike. A
// null output is refused too.
TEST_F(ChipFeatureUnitTest, BooleansUseChannelZeroOnly) {
    auto* unit = Make<C7H61FeatureUnit>(Stereo());
    BYTE value = 7;
    EXPECT_EQ(unit->GetBoolCur(1, 1, &value), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unit->SetBoolCur(1, 1, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unit->GetBoolCur(1, 0, nullptr), STATUS_INVALID_PARAMETER);
    function->SetFeatureValue(0, kUnit, 1, 0, {1});
    ASSERT_EQ(unit->GetBoolCur(1, 0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 1);
    // The value is 64 bits wide but one byte travels, so 0x100 is sent as 0 and not as "on".
    ASSERT_EQ(unit->SetBoolCur(1, 0, 0x100), STATUS_SUCCESS);
    EXPECT_EQ(LastSet(), (std::vector<uint8_t>{0}));
    EXPECT_EQ(function->Sets().back().wValue, 0x0100);
    ULONG count = 0;
    EXPECT_EQ(unit->GetBoolChannelCount(1, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
}

// Creation fails unless some entry has a mute, yet the unit can still be queried afterwards: "no
// mute" builds no nodes but counts one volume channel. In "a half entry at the end" the length is
// 10, and (10 - 7) / 2 leaves one whole entry, so the stray 0x02 is not taken for a volume bit.
TEST_F(ChipFeatureUnitTest, ControlsArePresentOnlyInWholeEntriesWithinTheDescriptor) {
    struct Case {
        const char* name;
        std::vector<uint8_t> descriptor;
        NTSTATUS create;
        ULONG nodes;
        ULONG volumeChannels;
        NTSTATUS volumeCount;
    } cases[] = {
        {"stereo", Stereo(), STATUS_SUCCESS, 3, 2, STATUS_SUCCESS},
        {"two-byte entries", Feature(2, {0x03, 0x00}), STATUS_SUCCESS, 2, 1, STATUS_SUCCESS},
        {"bControlSize 0", Feature(0, {0x03, 0x03}), STATUS_INSUFFICIENT_RESOURCES, 0, 0,
         STATUS_UNSUCCESSFUL},
        {"too short for the master", Feature(2, {}), STATUS_INSUFFICIENT_RESOURCES, 0, 0,
         STATUS_UNSUCCESSFUL},
        {"a half entry at the end", Feature(2, {0x03, 0x00, 0x02}), STATUS_SUCCESS, 2, 1,
         STATUS_SUCCESS},
        {"no mute", Feature(1, {0x02}), STATUS_INSUFFICIENT_RESOURCES, 0, 1, STATUS_SUCCESS},
        {"mute only on channel 2", Feature(1, {0x00, 0x00, 0x01}), STATUS_SUCCESS, 1, 0,
         STATUS_UNSUCCESSFUL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* unit = Make<C7H92FeatureUnit>(c.descriptor, c.create);
        EXPECT_EQ(hal->GetNodeCount(), c.nodes);
        // A fresh adapter replaces the used one, so that the next case's node count starts without
        // the nodes created here.
        hal->Release();
        hal = NewPoolObject<units_test::CUnitBusHal>(NonPagedPoolNx, units_test::kTestTag,
                                                     PUNKNOWN(NULL));
        hal->AddRef();
        ASSERT_EQ(hal->Init(NULL, m_fdo, m_fdo, m_pdo), STATUS_SUCCESS);
        hal->m_device = device;
        // The starting 9 shows that the count is written even when the call reports
        // STATUS_UNSUCCESSFUL: the failing cases expect 0.
        ULONG count = 9;
        EXPECT_EQ(unit->GetLevelChannelCount(2, &count), c.volumeCount);
        EXPECT_EQ(count, c.volumeChannels);
    }
    // Mute only on logical channel 2: one level channel, addressed as channel 0, which lacks it.
    auto* unit = Make<C7H92FeatureUnit>(Feature(1, {0x00, 0x00, 0x01}));
    ULONG count = 0;
    EXPECT_EQ(unit->GetLevelChannelCount(1, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(unit->SetLevelCur(1, 0, 0), STATUS_INVALID_PARAMETER);
    // Volume is absent from this descriptor, so the status is the one for a missing control and
    // not the one for the out-of-range index 5.
    EXPECT_EQ(unit->SetLevelCur(2, 5, 0), STATUS_UNSUCCESSFUL);
}

// A failed read must leave the caller's value alone, so 12345 and 9 have to survive.
TEST_F(ChipFeatureUnitTest, AShortAnswerIsAFailedRead) {
    auto* unit = Make<C7H61FeatureUnit>(Stereo());
    function->SetFeatureValue(0, kUnit, 2, 1, Word(-256));
    // One byte arrives where the volume read asks for two; the single-byte reads below get none.
    function->Script(Match(0xA1, 0x81, 0x0201), usb::AnswerShort(1));
    LONG level = 12345;
    EXPECT_FALSE(NT_SUCCESS(unit->GetLevelCur(2, 0, &level)));
    EXPECT_EQ(level, 12345);
    function->Script(Match(0xA1, 0x81, 0x0100), usb::AnswerShort(0));
    BYTE value = 9;
    EXPECT_FALSE(NT_SUCCESS(unit->GetBoolCur(1, 0, &value)));
    EXPECT_EQ(value, 9);
    function->Script(Match(0xA1, 0x83, 0x0300), usb::AnswerShort(0));
    LONG max = 1, min = 1, res = 1;
    EXPECT_FALSE(NT_SUCCESS(unit->GetLevelRange(3, &max, &min, &res)));
    // A stall on the minimum request is enough to fail the volume range, although the values
    // reported for it are constants.
    function->Script(Match(0xA1, 0x82, 0x0201), usb::AnswerStall());
    EXPECT_FALSE(NT_SUCCESS(unit->GetLevelRange(2, &max, &min, &res)));
}

TEST_F(ChipFeatureUnitTest, CreationRefusesWhatIsNotAFeatureUnitAndBuildsTheGenericNodes) {
    // Subtype 5 is a selector unit in class 1.0. The rest of the descriptor is still well formed,
    // so the refusal comes from the subtype.
    auto selector = Stereo();
    selector[2] = 5;
    Make<C7H61FeatureUnit>(selector, STATUS_INVALID_PARAMETER);
    // 0x1F sets bits 0 to 4, which are selectors 1 to 5 on the master. Volume is on both channels
    // as well but still yields one node.
    auto* unit = Make<C7H61FeatureUnit>(Feature(1, {0x1F, 0x02, 0x02}));
    EXPECT_EQ(unit->GetId(), kUnit);
    // Mute, volume, bass, mid, treble; no AGC or loudness.
    ULONG count = 0;
    ASSERT_EQ(unit->GetControlCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 5u);
    // The chain runs newest first: the mute is created first and ends up last, and the treble,
    // created last, is at index 0.
    EXPECT_EQ(ControlAt(unit, count - 1)->GetKind(), NODE_KIND_MUTE);
    EXPECT_EQ(ControlAt(unit, 0)->GetKind(), NODE_KIND_TREBLE);
}

}  // namespace
