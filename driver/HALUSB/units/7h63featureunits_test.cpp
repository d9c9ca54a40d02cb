// 7h63featureunits_test.cpp - the 7H63 feature units through the audio-function responder: the
// LED unit's dB table both ways, its range and channel selection, the mute LED on register 1, the
// scaled units' levels and ranges (computed in 32 bits), which controls each class creates and
// whether it reads the vendor feature descriptor, and the forced mute under two threads.
#include "7h63featureunits.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "units_test_support.h"

namespace {

using units_test::UnitBusTest;
namespace usb = sim::wdk::usb;

// One dB in the units' 16.16 levels. A device word counts 1/256 dB, so a word times 256 is the
// same level in 16.16: -10 * 256 as a word is -10 * kDb as a level.
constexpr LONG kDb = 65536;
constexpr uint8_t kUnit = 13;

// A class 1.0 feature unit fed by 10, with 1-byte bitmaps: the master's, then one per channel.
std::vector<uint8_t> Feature(std::vector<uint8_t> bitmaps) {
    // The length byte starts as 0 because it is known only once the bitmaps are in; the last 1 is
    // the bitmap size in bytes.
    std::vector<uint8_t> d = {0, 0x24, 6, kUnit, 10, 1};
    d.insert(d.end(), bitmaps.begin(), bitmaps.end());
    d.push_back(0);
    // Patched after the closing string index is added, so that byte counts too: the stereo
    // descriptor is 6 + 3 + 1 = 10 bytes long.
    d[0] = uint8_t(d.size());
    return d;
}
// The output's unit: mute on the master, volume on each of eight channels.
std::vector<uint8_t> Output() {
    // Bit 0 of a bitmap is mute, bit 1 volume and bit 2 bass; the first byte belongs to the
    // master, channel 0.
    return Feature({0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02});
}
// A recording unit: mute on the master, volume on both channels.
std::vector<uint8_t> Stereo() {
    return Feature({0x01, 0x02, 0x02});
}
std::vector<uint8_t> Word(int32_t w) {
    // Low byte first, as USB sends words. Only the low 16 bits count, so a signed value and its
    // unsigned spelling give the same bytes: -256 and 0xFF00 both become 00 FF.
    return {uint8_t(w), uint8_t(uint16_t(w) >> 8)};
}

// The HAL's register writes as the units make them.
class CRegisterLog : public IUSBStreamRegisterOwner {
  public:
    struct Write {
        ULONG index;
        USHORT value;
        USHORT mask;
        // Lets EXPECT_EQ compare whole vectors of writes, so a missing, extra or misplaced write
        // fails as well as a wrong value.
        bool operator==(const Write& o) const {
            return index == o.index && value == o.value && mask == o.mask;
        }
    };
    NTSTATUS WriteHidRegister(ULONG Index, USHORT Value, USHORT Mask) override {
        std::lock_guard<std::mutex> hold(lock);
        // Recorded before the failure status is returned, so a refused write still counts as an
        // attempt.
        writes.push_back({Index, Value, Mask});
        return failure;
    }
    std::mutex lock;
    std::vector<Write> writes;
    // What the following writes return; a test sets it to play a HAL that refuses the register.
    NTSTATUS failure = STATUS_SUCCESS;
};

class Unit7H63Test : public UnitBusTest {
  public:
    // A unit of class U over Descriptor, created with the register log where its Create takes it.
    template <class U>
    U* Make(const std::vector<uint8_t>& descriptor, NTSTATUS expected = STATUS_SUCCESS) {
        // Makes a new device for this unit, so values and stalls must be set on the responder
        // after Make, not before it.
        Plug(0x0100, {descriptor});
        U* unit = NewPoolObject<U>(NonPagedPoolNx, units_test::kTestTag, PUNKNOWN(NULL), ULONG(0));
        // EXPECT and not ASSERT, because an ASSERT returns without a value and this function has
        // to return the unit.
        EXPECT_NE(unit, nullptr);
        // The reference is taken before Create, so one that Create takes and drops again cannot be
        // the last.
        static_cast<PTOPOLOGYNODE>(unit)->AddRef();
        units.push_back(static_cast<PTOPOLOGYNODE>(unit));
        NTSTATUS status;
        // Only these two classes have the Create with a fourth argument. The branch not chosen is
        // not instantiated, so the other classes still compile.
        if constexpr (std::is_same_v<U, C7H63LedFeatureUnit> ||
                      std::is_same_v<U, C7H63ScaledFeatureUnit3>) {
            status = unit->Create(descriptor.data(), Adapter(), Adapter(), &registers);
        } else {
            status = unit->Create(descriptor.data(), Adapter(), Adapter());
        }
        // The unit is returned even when the creation was meant to fail; such a caller should not
        // go on to use its controls.
        EXPECT_EQ(status, expected);
        return unit;
    }
    std::vector<uint8_t> LastSet() {
        auto sets = function->Sets();
        // No request gives an empty vector, which matches no expected data, so a set that was
        // never sent fails the comparison.
        return sets.empty() ? std::vector<uint8_t>{} : sets.back().data;
    }
    // The selector is in the high byte and the channel in the low one: 0x0201 is volume on channel
    // 1, 0x0100 mute on the master.
    uint16_t LastSetValue() {
        auto sets = function->Sets();
        return sets.empty() ? 0 : sets.back().wValue;
    }
    size_t MemoryReads() {
        size_t n = 0;
        for (const auto& r : Log()) {
            // 0x85 is GET_MEM, the request that fetches the vendor feature descriptor.
            n += r.bRequest == 0x85 ? 1 : 0;
        }
        return n;
    }

    // The units keep a bare pointer to it without a reference, so it is a fixture member and
    // outlives the calls a test makes.
    CRegisterLog registers;
};

// One level conversion: reading the word gives `level`, or setting `level` sends the word.
struct LevelCase {
    const char* name;
    std::function<IFeatureUnitLevel*(Unit7H63Test&)> make;
    bool read;
    // In 1/256 dB, signed or as its unsigned 16-bit spelling; Word() cuts both down to the same
    // two bytes.
    int32_t word;
    LONG level;
};
template <class U>
std::function<IFeatureUnitLevel*(Unit7H63Test&)> Of(std::vector<uint8_t> (*descriptor)()) {
    // Only the descriptor function is captured. The unit is made when its row runs, since Make
    // plugs a new device and units built along with the table would lose theirs.
    return [descriptor](Unit7H63Test& t) { return t.Make<U>(descriptor()); };
}

// Reads and sets go through channel index 0, which these descriptors turn into channel 1. The rows
// cover the table's gaps and both its ends, the two scales on either side of 0 dB, and silence,
// which skips the scaling.
TEST_F(Unit7H63Test, EachUnitConvertsBetweenTheDevicesWordsAndItsDecibels) {
    const auto led = Of<C7H63LedFeatureUnit>(Output);
    const auto scaled = Of<C7H63ScaledFeatureUnit>(Stereo);
    const auto scaled2 = Of<C7H63ScaledFeatureUnit2>(Stereo);
    // LED levels are written as 1/256 dB times 256. -100/256 dB lies between the entries -62 and
    // -128, so it sends the word of -62, 0xFF00. One dB below -128 dB is -33024/256, which cut to
    // 16 bits would be 0x7F00, +127 dB; the row expects 0x8000. For the scales, -10 dB x 3/2 is
    // -15 dB and -16 dB x 3/8 is -6 dB.
    const LevelCase cases[] = {
        {"LED -62 dB/256 sends the second entry", led, false, 0xFF00, -62 * 256},
        {"LED between two entries sends the one before the lower", led, false, 0xFF00, -100 * 256},
        {"LED 0 dB sends 0", led, false, 0x0000, 0},
        {"LED above 0 dB sends 0", led, false, 0x0000, 6 * kDb},
        {"LED the last steps share -9728", led, false, -9728, -8832 * 256},
        {"LED the lowest entry", led, false, -9728, -32768 * 256},
        {"LED below the table is silence, not a wrapped word", led, false, 0x8000,
         -32768 * 256 - kDb},
        {"LED silence", led, false, 0x8000, LEVEL_MINUS_INFINITY},
        {"LED 0xFE00 reads -128/256", led, true, 0xFE00, -128 * 256},
        {"LED 0xFF00 reads the entry before the first lower", led, true, 0xFF00, -62 * 256},
        {"LED above 0 reads 0", led, true, 0x0100, 0},
        {"LED the floor passes as dB", led, true, -9728, -9728 * 256},
        {"LED below the floor passes as dB", led, true, -12288, -12288 * 256},
        {"LED 0x8000 reads silence", led, true, 0x8000, LEVEL_MINUS_INFINITY},
        {"scaled -10 dB reads -15", scaled, true, -10 * 256, -15 * kDb},
        {"scaled +4 dB reads +12", scaled, true, 4 * 256, 12 * kDb},
        {"scaled -15 dB sends -10", scaled, false, -10 * 256, -15 * kDb},
        {"scaled +12 dB sends +4", scaled, false, 4 * 256, 12 * kDb},
        {"scaled silence sends 0x8000", scaled, false, 0x8000, LEVEL_MINUS_INFINITY},
        {"scaled2 -16 dB reads -6", scaled2, true, -16 * 256, -6 * kDb},
        {"scaled2 -6 dB sends -16", scaled2, false, -16 * 256, -6 * kDb},
        {"scaled2 +4 dB reads +12", scaled2, true, 4 * 256, 12 * kDb},
        {"scaled2 +127.99 dB reads without wrapping", scaled2, true, 0x7FFF, 0x7FFF * 256 * 3},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        IFeatureUnitLevel* unit = c.make(*this);
        if (c.read) {
            function->SetFeatureValue(0, kUnit, 2, 1, Word(c.word));
            // Starts at a level no row expects; 0 is an expected result, so starting there would
            // hide an out that was never written.
            LONG level = 1;
            ASSERT_EQ(unit->GetLevelCur(2, 0, &level), STATUS_SUCCESS);
            EXPECT_EQ(level, c.level);
        } else {
            // Drops earlier sets, so what LastSet finds was sent by this call.
            function->ClearSets();
            ASSERT_EQ(unit->SetLevelCur(2, 0, c.level), STATUS_SUCCESS);
            EXPECT_EQ(LastSet(), Word(c.word));
            EXPECT_EQ(LastSetValue(), 0x0201);
        }
    }
}

// A range turned to 16 bits at the extremes would change sign and swap its ends, so the rows use
// the largest and smallest words. 0x7FFF loses its low bits to the mask first: 0x7FF0 with the
// first scale, 0x7F00 with the second. The minimum -32767 x 3/2 is cut towards zero to -49150,
// about -192 dB.
TEST_F(Unit7H63Test, RangesAreTheTablesOrScaledInThirtyTwoBits) {
    struct Case {
        const char* name;
        std::function<IFeatureUnitLevel*(Unit7H63Test&)> make;
        ULONG selector;
        int32_t min, max, res;  // what the device answers (volume: words; bass: bytes)
        // In 16.16 dB. A volume row's device step of 0x0100, 1 dB, does not show up here: the LED
        // unit reports 0.25 dB and the scaled ones 1.5 dB. In a range 0x8000 is plain -128 dB,
        // whereas a current level of 0x8000 reads as silence.
        LONG expectMax, expectMin, expectRes;
        uint16_t wValue;
    } cases[] = {
        {"LED: channel 1, through the table, 0.25 dB", Of<C7H63LedFeatureUnit>(Output), 2,
         int16_t(0xDA00), 0, 0x0100, 0, -9728 * 256, C7H63_LED_RESOLUTION, 0x0201},
        {"LED: 0x8000 reads -128 dB, 0xFF00 the entry before the first lower",
         Of<C7H63LedFeatureUnit>(Output), 2, int16_t(0x8000), -0x0100, 0x0100, -62 * 256,
         -32768 * 256, C7H63_LED_RESOLUTION, 0x0201},
        {"scaled: +127.9 dB and 0x8001 stay ordered", Of<C7H63ScaledFeatureUnit>(Stereo), 2,
         int16_t(0x8001), 0x7FFF, 0x0100, 0x7FF0 * 3 * 256, -32767 * 3 / 2 * 256,
         C7H63_SCALED_RESOLUTION, 0x0201},
        {"scaled: -10 dB .. +4 dB", Of<C7H63ScaledFeatureUnit>(Stereo), 2, -10 * 256, 4 * 256,
         0x0100, 12 * kDb, -15 * kDb, C7H63_SCALED_RESOLUTION, 0x0201},
        {"scaled2: +127.9 dB and 0x8001 stay ordered", Of<C7H63ScaledFeatureUnit2>(Stereo), 2,
         int16_t(0x8001), 0x7FFF, 0x0100, 0x7F00 * 3 * 256, -32767 * 3 / 8 * 256,
         C7H63_SCALED_RESOLUTION, 0x0201},
        {"scaled2: bass in class bytes",
         [](Unit7H63Test& t) {
             // Mute and bass on the master and nothing on the channels, so the first channel with
             // bass is 0 and the requests carry 0x0300.
             return t.Make<C7H63ScaledFeatureUnit2>(Feature({0x05, 0, 0}));
         },
         3, 0, 0, 0, 12 * kDb, -12 * kDb, kDb, 0x0300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IFeatureUnitLevel* unit = c.make(*this);
        // Only volume rows program the responder; the bass row relies on the range it answers by
        // itself.
        if (c.selector == 2) {
            function->SetFeatureRange(0, kUnit, 2, c.min, c.max, c.res);
        }
        // Forgets the requests of the creation, so the counts below belong to this one range
        // query.
        ClearLog();
        LONG max = 1, min = 1, res = 1;
        ASSERT_EQ(unit->GetLevelRange(c.selector, &max, &min, &res), STATUS_SUCCESS);
        EXPECT_EQ(max, c.expectMax);
        EXPECT_EQ(min, c.expectMin);
        EXPECT_EQ(res, c.expectRes);
        // Checked apart from the exact values, because a sign turned by overflow shows up as a
        // minimum above the maximum.
        EXPECT_LT(min, max);
        // 0x83, 0x82 and 0x84 are GET_MAX, GET_MIN and GET_RES: one of each, on the channel the
        // row names.
        EXPECT_EQ(Requests(0x83, c.wValue).size(), 1u);
        EXPECT_EQ(Requests(0x82, c.wValue).size(), 1u);
        EXPECT_EQ(Requests(0x84, c.wValue).size(), 1u);
    }
    // A failing request leaves the outs untouched.
    auto* unit = Make<C7H63LedFeatureUnit>(Output());
    // Stalls GET_RES, the last of the three. By then the maximum and minimum have been answered,
    // so this shows they are held back until all three succeed.
    function->Script(Match(0xA1, 0x84, 0x0201), usb::AnswerStall());
    LONG max = 7, min = 7, res = 7;
    EXPECT_FALSE(NT_SUCCESS(unit->GetLevelRange(2, &max, &min, &res)));
    EXPECT_EQ(max, 7);
    EXPECT_EQ(min, 7);
    // The outs are checked before the requests, so a null one is refused with its own status.
    EXPECT_EQ(unit->GetLevelRange(2, &max, nullptr, &res), STATUS_INVALID_PARAMETER);
}

TEST_F(Unit7H63Test, TheLedUnitNeverMovesASingleControlAndSwapsTheBackPairs) {
    // Volume on the first logical channel only: the class unit moves index 0 there, the LED
    // unit refuses.
    const auto firstOnly = Feature({0x01, 0x02});
    auto* generic = Make<CUSBUAFeatureUnit>(firstOnly);
    EXPECT_EQ(generic->SetLevelCur(2, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(LastSetValue(), 0x0201);
    auto* led = Make<C7H63LedFeatureUnit>(firstOnly);
    LONG level = 0;
    EXPECT_EQ(led->SetLevelCur(2, 0, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(led->GetLevelCur(2, 0, &level), STATUS_INVALID_PARAMETER);
    // Eight channels: index 4 goes out as channel 7, index 6 as channel 5.
    led = Make<C7H63LedFeatureUnit>(Output());
    // By plain counting, index 0 being channel 1, index 4 would be channel 5 and index 6 channel
    // 7; the unit exchanges the two.
    ASSERT_EQ(led->SetLevelCur(2, 4, 0), STATUS_SUCCESS);
    EXPECT_EQ(LastSetValue(), 0x0207);
    ASSERT_EQ(led->SetLevelCur(2, 6, 0), STATUS_SUCCESS);
    EXPECT_EQ(LastSetValue(), 0x0205);
    // Eight channels take indexes 0 to 7, so 8 is the first one refused.
    EXPECT_EQ(led->SetLevelCur(2, 8, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(Unit7H63Test, TheMuteDrivesTheLedOnRegisterOneWhenTheSettingsAskForIt) {
    using W = CRegisterLog::Write;
    struct Case {
        const char* name;
        // An empty vector saves nothing in that row, which is not the same as saving 0: a value
        // from an earlier row stays in force.
        std::vector<uint8_t> need, reverse;
        BYTE mute;
        // Register, value, mask. Both values keep bit 0x10; bit 0x20 is what differs between lit
        // (0x30) and dark (0x10).
        std::vector<W> writes;
    } cases[] = {
        {"no setting: no LED", {}, {}, 1, {}},
        {"NeedMuteLED 0: no LED", {0}, {}, 1, {}},
        {"muting lights it", {1}, {}, 1, {{1, 0x30, 0x30}}},
        {"unmuting darkens it", {1}, {0}, 0, {{1, 0x10, 0x30}}},
        {"reversed: muting darkens it", {1}, {1}, 1, {{1, 0x10, 0x30}}},
        {"reversed: unmuting lights it", {1}, {1}, 0, {{1, 0x30, 0x30}}},
        {"ReverseMuteLED 2 is not reversed", {2}, {2}, 1, {{1, 0x30, 0x30}}},
    };
    // In this order each row finds only the values the rows before it saved.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.need.empty()) {
            Save(u"NeedMuteLED", c.need);
        }
        if (!c.reverse.empty()) {
            Save(u"ReverseMuteLED", c.reverse);
        }
        registers.writes.clear();
        // Made after the saves, because the settings are read only while the unit is created.
        auto* unit = Make<C7H63LedFeatureUnit>(Output());
        ASSERT_EQ(unit->SetBoolCur(1, 0, c.mute), STATUS_SUCCESS);
        // The device gets the mute as requested; reversing affects the LED alone.
        EXPECT_EQ(LastSet(), std::vector<uint8_t>{c.mute});
        EXPECT_EQ(registers.writes, c.writes);
    }
    // A refused mute leaves the LED alone; a refused LED write does not fail the mute.
    registers.writes.clear();
    // The last row left both settings at 2, so this unit drives its LED, not reversed; otherwise
    // the empty log below would prove nothing.
    auto* unit = Make<C7H63LedFeatureUnit>(Output());
    function->Script(Match(0x21, 0x01, 0x0100), usb::AnswerStall());
    EXPECT_FALSE(NT_SUCCESS(unit->SetBoolCur(1, 0, 1)));
    EXPECT_TRUE(registers.writes.empty());
    // The stall has to go before the next part, where the device must take the mute and only the
    // register write fails.
    function->ClearScripts();
    registers.failure = STATUS_DEVICE_NOT_CONNECTED;
    EXPECT_EQ(unit->SetBoolCur(1, 0, 1), STATUS_SUCCESS);
    EXPECT_EQ(registers.writes.size(), 1u);
}

// What one class creates, in creation order (kind, processes the stream), and whether it read
// the vendor feature descriptor.
struct BuiltNode {
    ULONG kind;
    bool processor;
    bool operator==(const BuiltNode& o) const { return kind == o.kind && processor == o.processor; }
};
// Lets a failed comparison print the nodes as kind and processor instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const BuiltNode& n) {
    return os << "{" << n.kind << (n.processor ? ", processor}" : "}");
}

TEST_F(Unit7H63Test, EachClassCreatesItsOwnControlsAndOnlyTheClassOnesReadTheVendorDescriptor) {
    const BuiltNode mute{NODE_KIND_MUTE, false}, volume{NODE_KIND_VOLUME, false};
    const BuiltNode softMute{NODE_KIND_MUTE, true}, softVolume{NODE_KIND_VOLUME, true};
    const BuiltNode switch22{NODE_KIND_DEV_SWITCH_22, false};
    struct Case {
        const char* name;
        std::function<CUSBUAFeatureUnit*(Unit7H63Test&, const std::vector<uint8_t>&, NTSTATUS)>
            make;
        std::vector<BuiltNode> built;
        size_t memoryReads;
        // What the creation returns for a unit with volume but no mute: the class controls simply
        // leave it out, while the units with a mute of their own fail.
        NTSTATUS withoutMute;
    };
    // The tag carries nothing but its type, which lets a plain call choose the class; the inner
    // lambda captures nothing.
    auto of = [](auto tag) {
        using U = typename decltype(tag)::type;
        return [](Unit7H63Test& t, const std::vector<uint8_t>& d, NTSTATUS expected) {
            return static_cast<CUSBUAFeatureUnit*>(t.Make<U>(d, expected));
        };
    };
    const Case cases[] = {
        {"scaled",
         of(std::type_identity<C7H63ScaledFeatureUnit>{}),
         {mute, volume},
         1,
         STATUS_SUCCESS},
        {"scaled2",
         of(std::type_identity<C7H63ScaledFeatureUnit2>{}),
         {mute, volume},
         1,
         STATUS_SUCCESS},
        {"scaled3",
         of(std::type_identity<C7H63ScaledFeatureUnit3>{}),
         {mute, volume, switch22},
         0,
         STATUS_SUCCESS},
        {"scaled4",
         of(std::type_identity<C7H63ScaledFeatureUnit4>{}),
         {softMute, volume},
         0,
         STATUS_INSUFFICIENT_RESOURCES},
        {"scaled5",
         of(std::type_identity<C7H63ScaledFeatureUnit5>{}),
         {mute, volume},
         1,
         STATUS_SUCCESS},
        {"LED",
         of(std::type_identity<C7H63LedFeatureUnit>{}),
         {softMute, softVolume},
         0,
         STATUS_INSUFFICIENT_RESOURCES},
        {"mute",
         of(std::type_identity<C7H63MuteFeatureUnit>{}),
         {softMute},
         0,
         STATUS_INSUFFICIENT_RESOURCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUSBUAFeatureUnit* unit = c.make(*this, Stereo(), STATUS_SUCCESS);
        // Read straight after the creation, before other calls can add requests to the log.
        EXPECT_EQ(MemoryReads(), c.memoryReads);
        ULONG count = 0;
        ASSERT_EQ(unit->GetControlCount(&count), STATUS_SUCCESS);
        std::vector<BuiltNode> built;
        // Counts from count - 1 down to 0. The test comes before the decrement takes effect in the
        // body, so an unsigned index is fine and an empty list runs no round.
        for (ULONG i = count; i-- > 0;) {  // the list's tail is the node created first
            PTOPOLOGYNODE node = ControlAt(unit, i);
            PVOID processor = NULL;
            // Answering for IStreamProcessor is what tells a software control from a class one of
            // the same kind.
            const bool processes =
                NT_SUCCESS(node->QueryInterface(IID_IStreamProcessor, &processor));
            if (processes) {
                // Gives back the reference the query took; only the answer was wanted.
                static_cast<PSTREAMPROCESSOR>(processor)->Release();
            }
            built.push_back({node->GetKind(), processes});
        }
        EXPECT_EQ(built, c.built);
        // Without a mute control (volume only).
        unit = c.make(*this, Feature({0x02, 0x02, 0x02}), c.withoutMute);
    }
}

TEST_F(Unit7H63Test, TheSoftMuteOfUnitFourSendsNothingAndTheSwitchOfUnitThreeWritesRegisterOne) {
    auto* unit4 = Make<C7H63ScaledFeatureUnit4>(Stereo());
    // The newest control is at index 0, so the volume sits there and the mute, created first, at
    // 1. In unit 3 the switch is created last and is at 0.
    auto* mute = Query<IBooleanControl>(ControlAt(unit4, 1), IID_IBooleanControl);
    function->ClearSets();
    ASSERT_EQ(mute->SetValue(0, 1), STATUS_SUCCESS);
    EXPECT_TRUE(function->Sets().empty()) << "a software mute";
    BYTE value = 0;
    EXPECT_EQ(mute->GetValue(0, &value), STATUS_SUCCESS);
    // With nothing sent to the device, the value read back can only come from the control itself.
    EXPECT_EQ(value, 1);

    auto* unit3 = Make<C7H63ScaledFeatureUnit3>(Stereo());
    auto* sw = Query<IBooleanControl>(ControlAt(unit3, 0), IID_IBooleanControl);
    ASSERT_EQ(sw->SetValue(0, 1), STATUS_SUCCESS);
    ASSERT_EQ(sw->SetValue(0, 0), STATUS_SUCCESS);
    // The switch runs opposite to the unreversed mute LED: on writes 0x10 and off 0x30, under the
    // same mask.
    EXPECT_EQ(registers.writes,
              (std::vector<CRegisterLog::Write>{{1, 0x10, 0x30}, {1, 0x30, 0x30}}));
    // Created without the HAL's registers, the switch refuses every set.
    Plug(0x0100, {Stereo()});
    // Built by hand, since Make hands the register log to this class every time; the reference is
    // again taken before Create.
    auto* bare = NewPoolObject<C7H63ScaledFeatureUnit3>(NonPagedPoolNx, units_test::kTestTag,
                                                        PUNKNOWN(NULL), ULONG(0));
    static_cast<PTOPOLOGYNODE>(bare)->AddRef();
    units.push_back(static_cast<PTOPOLOGYNODE>(bare));
    // The three-argument Create succeeds and the switch is still there; only setting it is
    // refused. The temporary descriptor lives until this statement ends, so through the whole
    // call.
    ASSERT_EQ(bare->Create(Stereo().data(), Adapter(), Adapter()), STATUS_SUCCESS);
    sw = Query<IBooleanControl>(ControlAt(bare, 0), IID_IBooleanControl);
    EXPECT_EQ(sw->SetValue(0, 1), STATUS_INVALID_PARAMETER);
}

TEST_F(Unit7H63Test, TheForcedMuteIsSentWithTheRequestedOneAndTwoThreadsLoseNeither) {
    auto* unit = Make<C7H63ScaledFeatureUnit5>(Stereo());
    // The mute byte the device holds now: control 1 on the master.
    auto device = [&] { return function->FeatureValue(0, kUnit, 1, 0); };
    ASSERT_EQ(unit->SetForcedMute(1), STATUS_SUCCESS);
    ASSERT_EQ(unit->SetBoolCur(1, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(device(), std::vector<uint8_t>{1}) << "requested 0 OR forced 1";
    // Lifting the forced mute sends the kept request, 0, again; no new property set is needed.
    ASSERT_EQ(unit->SetForcedMute(0), STATUS_SUCCESS);
    EXPECT_EQ(device(), std::vector<uint8_t>{0});
    BYTE value = 9;
    // This unit's mute is master-only, so channel 1 is refused.
    EXPECT_EQ(unit->GetBoolCur(1, 1, &value), STATUS_INVALID_PARAMETER);
    // The property handler mutes while the poll lifts and sets the forced mute: whatever the
    // interleaving, the device ends with the last request OR the last forced mute.
    for (int round = 0; round < 20; ++round) {
        // Ends with i = 49, so the last forced mute is 1 in every round.
        std::thread poll([&] {
            for (int i = 0; i < 50; ++i) {
                (void)unit->SetForcedMute(UCHAR(i % 2));
            }
        });
        // The last request is (49 + round) % 2: 1 in even rounds, 0 in odd ones. The odd rounds
        // matter for the forced mute, as there it alone keeps the device muted.
        for (int i = 0; i < 50; ++i) {
            (void)unit->SetBoolCur(1, 0, (i + round) % 2);
        }
        // Both threads must be done before the device is read, or a request still on its way could
        // change the answer.
        poll.join();
        // The poll's last forced mute is 1: the device must be muted, whatever was requested.
        ASSERT_EQ(device(), std::vector<uint8_t>{1}) << "round " << round;
        // With the forced mute gone the device shows the last request, proving the poll did not
        // overwrite it: round 1 must give 0. It also clears the forced mute for the next round.
        ASSERT_EQ(unit->SetForcedMute(0), STATUS_SUCCESS);
        EXPECT_EQ(device(), std::vector<uint8_t>{uint8_t((49 + round) % 2)}) << "round " << round;
    }
}

}  // namespace
