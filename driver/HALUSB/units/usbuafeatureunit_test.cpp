// usbuafeatureunit_test.cpp - the class 1.0 and 2.0 feature units through the audio-function
// responder: the requests on the wire, the value conversions, the controls each unit creates.
#include "usbuafeatureunit.h"

#include <booleancontrols.h>
#include <effectcontrol.h>
#include <levelcontrols.h>

#include "units_test_support.h"

namespace {

using units_test::UnitBusTest;
namespace usb = sim::wdk::usb;

constexpr LONG kDb = 65536;
constexpr uint8_t kClassIn = 0xA1;
constexpr uint8_t kClassOut = 0x21;
constexpr uint8_t kVendorOut = 0x41;

// A class 1.0 feature unit, id 5 fed by 1, one-byte bitmaps: the master and each channel.
std::vector<uint8_t> Feature10(std::vector<uint8_t> bitmaps) {
    std::vector<uint8_t> d = {0, 0x24, 6, 5, 1, 1};
    d.insert(d.end(), bitmaps.begin(), bitmaps.end());
    d.push_back(0);  // iFeature
    d[0] = uint8_t(d.size());
    return d;
}

// A class 2.0 feature unit, id 5 fed by 1, four-byte bitmaps.
std::vector<uint8_t> Feature20(std::vector<uint32_t> bitmaps) {
    std::vector<uint8_t> d = {0, 0x24, 6, 5, 1};
    for (uint32_t b : bitmaps) {
        d.insert(d.end(), {uint8_t(b), uint8_t(b >> 8), uint8_t(b >> 16), uint8_t(b >> 24)});
    }
    d.push_back(0);
    d[0] = uint8_t(d.size());
    return d;
}

class FeatureUnitTest : public UnitBusTest {};

TEST_F(FeatureUnitTest, Class10RequestsCarryChannelWidthAndConversion) {
    // Mute on both channels and the master, volume on the two channels, bass on the master.
    auto descriptor = Feature10({0x05, 0x03, 0x03});
    Plug(0x0100, {descriptor});
    function->SetFeatureValue(0, 5, 2, 1, {0x00, 0xFF});  // -1 dB on channel 1
    auto* unit = Create<CUSBUAFeatureUnit>(descriptor);
    EXPECT_EQ(unit->GetId(), 5u);
    ULONG count = 0;
    ASSERT_EQ(unit->GetControlCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 3u);  // bass (head), volume, mute (tail)
    EXPECT_EQ(ControlAt(unit, 0)->GetKind(), NODE_KIND_BASS);
    EXPECT_EQ(ControlAt(unit, 2)->GetKind(), NODE_KIND_MUTE);

    // The vendor feature descriptor was asked for and refused; mute reads channels 1 and 2.
    ASSERT_FALSE(Log().empty());
    EXPECT_EQ(Log()[0].bRequest, 0x85);
    EXPECT_EQ(Log()[0].wValue, 0x0010);
    EXPECT_EQ(Requests(0x81, 0x0101).size(), 1u);
    EXPECT_EQ(Requests(0x81, 0x0102).size(), 1u);
    EXPECT_EQ(Requests(0x81, 0x0100).size(), 0u);

    auto* volume = Query<ILevelControl>(ControlAt(unit, 1), IID_ILevelControl);
    LONG max = 1, min = 1, step = 1;
    ASSERT_EQ(volume->GetRange(&max, &min, &step), STATUS_SUCCESS);
    EXPECT_EQ(min, -60 * kDb);
    EXPECT_EQ(max, 0);
    EXPECT_EQ(step, kDb);
    LONG level = 0;
    ASSERT_EQ(volume->GetLevel(0, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -kDb);
    EXPECT_EQ(Requests(0x83, 0x0201).size(), 1u);  // the range of the first channel with it

    ClearLog();
    ASSERT_EQ(volume->SetLevel(1, -2 * kDb), STATUS_SUCCESS);
    ASSERT_EQ(unit->SetLevelCur(2, 0, LEVEL_MINUS_INFINITY), STATUS_SUCCESS);
    ASSERT_EQ(unit->SetLevelCur(3, 0, kDb), STATUS_SUCCESS);
    auto log = Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].bmRequestType, kClassOut);
    EXPECT_EQ(log[0].bRequest, 0x01);
    EXPECT_EQ(log[0].wValue, 0x0202);
    EXPECT_EQ(log[0].wIndex, 0x0500);
    EXPECT_EQ(log[0].data, (std::vector<uint8_t>{0x00, 0xFE}));
    EXPECT_EQ(log[1].data, (std::vector<uint8_t>{0x00, 0x80}));
    EXPECT_EQ(log[2].wValue, 0x0300);
    EXPECT_EQ(log[2].data, std::vector<uint8_t>{4});

    // A volume answer of 0x8000 is -128 dB, not minus infinity.
    function->SetFeatureValue(0, 5, 2, 1, {0x00, 0x80});
    ASSERT_EQ(unit->GetLevelCur(2, 0, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, LONG(0xFF800000));
    // Bass sits on the master only: index 0 is channel 0; index 1 does not exist.
    EXPECT_EQ(unit->GetLevelCur(3, 1, &level), STATUS_INVALID_PARAMETER);
    // No control announced for the selector: refused without a transfer.
    ClearLog();
    BYTE value = 0;
    EXPECT_EQ(unit->GetBoolCur(7, 0, &value), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(Log().empty());
}

TEST_F(FeatureUnitTest, MasterOnlyAndFirstChannelOnlyControlsFindTheirChannel) {
    // Volume on the master only; AGC on logical channel 1 only.
    auto descriptor = Feature10({0x03, 0x41, 0x01});
    Plug(0x0100, {descriptor});
    auto* unit = Create<CUSBUAFeatureUnit>(descriptor);
    ULONG count = 0;
    ASSERT_EQ(unit->GetLevelChannelCount(2, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(unit->GetBoolChannelCount(7, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    ClearLog();
    ASSERT_EQ(unit->SetLevelCur(2, 0, 0), STATUS_SUCCESS);
    ASSERT_EQ(unit->SetBoolCur(7, 0, 1), STATUS_SUCCESS);
    auto log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].wValue, 0x0200);
    EXPECT_EQ(log[1].wValue, 0x0701);
}

TEST_F(FeatureUnitTest, ChannelsFiveToEightSwapOnlyOnUnitsWithEightChannels) {
    struct Case {
        size_t channels;
        ULONG index;
        uint16_t wValue;
    };
    const Case cases[] = {{8, 4, 0x0207}, {8, 6, 0x0205}, {8, 0, 0x0201}, {6, 4, 0x0205}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, index " << c.index);
        std::vector<uint8_t> bitmaps(c.channels + 1, 0x02);
        bitmaps[0] = 0x01;  // mute on the master
        auto descriptor = Feature10(bitmaps);
        Plug(0x0100, {descriptor});
        auto* unit = Create<CUSBUAFeatureUnit>(descriptor);
        ClearLog();
        ASSERT_EQ(unit->SetLevelCur(2, c.index, 0), STATUS_SUCCESS);
        ASSERT_EQ(Log().size(), 1u);
        EXPECT_EQ(Log()[0].wValue, c.wValue);
    }
}

TEST_F(FeatureUnitTest, Class10BuildResultFollowsTheControlsTheUnitHas) {
    // Only graphic equaliser (6) and delay (8): nothing to create.
    auto none = Feature10({0xA0, 0x00});
    Plug(0x0100, {none});
    auto* empty = Create<CUSBUAFeatureUnit>(none, STATUS_INSUFFICIENT_RESOURCES);
    ULONG count = 9;
    ASSERT_EQ(empty->GetControlCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 0u);
    // bControlSize 0, or bLength too short for the master entry: no controls, no huge counts.
    for (auto bad : {std::vector<uint8_t>{7, 0x24, 6, 5, 1, 0, 0},
                     std::vector<uint8_t>{7, 0x24, 6, 5, 1, 2, 0x03},
                     std::vector<uint8_t>{6, 0x24, 6, 5, 1, 1}}) {
        Plug(0x0100, {bad});
        auto* unit = Create<CUSBUAFeatureUnit>(bad, STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(unit->GetBoolChannelCount(1, &count), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(count, 0u);
    }
}

TEST_F(FeatureUnitTest, VendorFeatureDescriptorAnnouncesTheEffectSwitch) {
    auto descriptor = Feature10({0x01});
    struct Case {
        const char* name;
        std::vector<uint8_t> length;    // the answer at offset 16
        std::vector<uint8_t> contents;  // the answer at offset 0
        bool effect;
        size_t memReads;
    };
    std::vector<uint8_t> full(21, 0);
    full[16] = 21;
    full[18] = 2;     // entry size
    full[20] = 0x08;  // bit 11: vendor control 0x8C
    std::vector<uint8_t> oddSize = full;
    oddSize[18] = 3;
    const Case cases[] = {
        {"21 bytes", {21, 0}, full, true, 2},
        {"entry size 3", {21, 0}, oddSize, false, 2},
        {"22 bytes: not read", {22, 0}, full, false, 1},
        {"18 bytes: too short for its entries", {18, 0}, full, false, 1},
        {"0 bytes", {0, 0}, full, false, 1},
        {"short length answer", {21}, full, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plug(0x0100, {descriptor});
        function->Script(Match(0xA1, 0x85, 0x0010), usb::AnswerData(c.length));
        function->Script(Match(0xA1, 0x85, 0x0000), usb::AnswerData(c.contents));
        auto* unit = Create<CUSBUAFeatureUnit>(descriptor);
        EXPECT_EQ(unit->HasControl(0x8C), c.effect ? TRUE : FALSE);
        EXPECT_EQ(Requests(0x85, 0x0010).size() + Requests(0x85, 0x0000).size(), c.memReads);
        ULONG count = 0;
        ASSERT_EQ(unit->GetControlCount(&count), STATUS_SUCCESS);
        EXPECT_EQ(count, c.effect ? 2u : 1u);
        if (c.effect) {
            auto* effect = Query<IEffectControl>(ControlAt(unit, 0), IID_IEffectControl);
            ClearLog();
            // The device has no such vendor request: refused, the enable stays.
            EXPECT_EQ(effect->SetEnable(1), STATUS_UNSUCCESSFUL);
            ASSERT_EQ(Log().size(), 1u);
            EXPECT_EQ(Log()[0].bmRequestType, kVendorOut);
            EXPECT_EQ(Log()[0].wValue, 0x8C00);
            function->Script(Match(kVendorOut, 0x01, 0x8C00), usb::AnswerData({}));
            EXPECT_EQ(effect->SetEnable(1), STATUS_SUCCESS);
        }
    }
}

TEST_F(FeatureUnitTest, Class20FieldsRangesAndChannels) {
    // Master: mute 11, volume 01 (read only). Channels 1..8: volume 11.
    std::vector<uint32_t> bitmaps(9, 0x0C);
    bitmaps[0] = 0x07;
    auto descriptor = Feature20(bitmaps);
    Plug(0x0200, {descriptor});
    function->SetFeatureRange(0, 5, 2, -0x3C00, 0, 0x100);
    auto* unit = Create<CUSBUA20FeatureUnit>(descriptor);
    EXPECT_EQ(Requests(0x03, 0x0010).size(), 1u);  // MEM, refused
    LONG max = 1, min = 1, res = 1;
    ASSERT_EQ(unit->GetLevelRange(2, &max, &min, &res), STATUS_SUCCESS);
    EXPECT_EQ(min, -3932160);
    EXPECT_EQ(max, 0);
    EXPECT_EQ(res, 65536);
    ASSERT_EQ(Requests(0x02, 0x0201).size(), 2u);  // Init and this call
    EXPECT_EQ(Requests(0x02, 0x0201)[0].wLength, 8u);
    EXPECT_EQ(Requests(0x02, 0x0201)[0].bmRequestType, kClassIn);

    ClearLog();
    ASSERT_EQ(unit->SetLevelCur(2, 4, -kDb), STATUS_SUCCESS);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].wValue, 0x0205);  // no swap in class 2.0
    EXPECT_EQ(Log()[0].bRequest, 0x01);

    // Volume on the master only and read only: reads work, writes are refused on the spot.
    auto readOnly = Feature20({0x07, 0x00});
    Plug(0x0200, {readOnly});
    auto* other = Create<CUSBUA20FeatureUnit>(readOnly);
    LONG level = 1;
    EXPECT_EQ(other->GetLevelCur(2, 0, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, 0);
    ClearLog();
    EXPECT_EQ(other->SetLevelCur(2, 0, 0), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(Log().empty());
}

TEST_F(FeatureUnitTest, Class20StatusChangesNameTheirNodeOrFail) {
    auto descriptor = Feature20({0x0F, 0x00});
    Plug(0x0200, {descriptor});
    auto* unit = Create<CUSBUA20FeatureUnit>(descriptor);
    ULONG node = 99;
    ASSERT_EQ(unit->GetControlNodeId(2, 0, &node), STATUS_SUCCESS);
    EXPECT_EQ(node, ControlAt(unit, 0)->GetId());
    node = 99;
    EXPECT_EQ(unit->GetControlNodeId(7, 0, &node), STATUS_UNSUCCESSFUL);  // no AGC
    EXPECT_EQ(unit->GetControlNodeId(0x0B, 0, &node), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(node, 99u);

    // A volume whose range has two subranges is not created: the unit fails, and a status
    // change of its volume names no node.
    Plug(0x0200, {descriptor});
    function->Script(Match(kClassIn, 0x02, 0x0200),
                     usb::AnswerData({2, 0, 0x00, 0xC4, 0, 0, 0, 1, 0x00, 0xC4, 0, 0, 0, 1}));
    auto* failed = Create<CUSBUA20FeatureUnit>(descriptor, STATUS_UNSUCCESSFUL);
    node = 99;
    EXPECT_EQ(failed->GetControlNodeId(2, 0, &node), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(node, 99u);

    // Without a mute a class 2.0 feature unit creates nothing.
    auto noMute = Feature20({0x0C, 0x00});
    Plug(0x0200, {noMute});
    auto* bare = Create<CUSBUA20FeatureUnit>(noMute, STATUS_INSUFFICIENT_RESOURCES);
    ULONG count = 9;
    ASSERT_EQ(bare->GetControlCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 0u);
}

TEST_F(FeatureUnitTest, UnitsAnswerOnlyTheirInterfaces) {
    auto descriptor = Feature10({0x01});
    Plug(0x0100, {descriptor});
    auto* unit = Create<CUSBUAFeatureUnit>(descriptor);
    PVOID out = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(static_cast<PTOPOLOGYNODE>(unit)->QueryInterface(IID_ITerminalControl, &out),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(Query<IFeatureUnitLevel>(unit, IID_IFeatureUnitLevel), nullptr);
}

}  // namespace
