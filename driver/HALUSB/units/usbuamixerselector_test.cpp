// usbuamixerselector_test.cpp - the mixer, extension, selector and clock-source units through the
// audio-function responder.
#include "usbuamixerselector.h"

#include <clockcontrol.h>
#include <selectorcontrols.h>

#include "units_test_support.h"
#include "usbua20clocksource.h"

namespace {

using units_test::UnitBusTest;
namespace usb = sim::wdk::usb;

constexpr uint8_t kClassIn = 0xA1;

// GetSources takes the room in count and hands back how many ids it wrote, so the list is cut to
// that number. A node without sources is not asked, as data() of an empty vector need not point at
// anything.
std::vector<ULONG> SourcesOf(PTOPOLOGYNODE node) {
    std::vector<ULONG> ids(node->GetSourceCount());
    ULONG count = ULONG(ids.size());
    if (count != 0) {
        EXPECT_EQ(node->GetSources(&count, ids.data()), STATUS_SUCCESS);
    }
    ids.resize(count);
    return ids;
}

class MixerSelectorTest : public UnitBusTest {};

TEST_F(MixerSelectorTest, SelectorUnitsSelectWithTheirVersionsRequest) {
    // bcdADC picks both the unit class and the form of the request: 0x0100 reads the selection
    // with request 0x81 and wValue 0, 0x0200 with request 0x01 and wValue 0x0100.
    struct Case {
        USHORT bcdADC;
        uint8_t getRequest;
        uint16_t wValue;
    };
    const Case cases[] = {{0x0100, 0x81, 0x0000}, {0x0200, 0x01, 0x0100}};
    // Unit id 9 with two pins, fed by 4 and 6, so the valid selections are 1 and 2.
    const std::vector<uint8_t> descriptor = {8, 0x24, 5, 9, 2, 4, 6, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bcdADC);
        Plug(c.bcdADC, {descriptor});
        // The device starts on input 2, which differs from the 0 that selection is preset to, so
        // the check below shows that the value came from the device.
        function->SetSelection(0, 9, 2);
        // Both arms of the conditional need one pointer type, hence the cast; Create still gets
        // the exact class to build.
        CUSBUASelectorUnit* unit =
            c.bcdADC == 0x0100
                ? Create<CUSBUASelectorUnit>(descriptor)
                : static_cast<CUSBUASelectorUnit*>(Create<CUSBUA20SelectorUnit>(descriptor));
        EXPECT_EQ(SourcesOf(unit), (std::vector<ULONG>{4, 6}));
        auto* selector = Query<ISelectorControl>(ControlAt(unit, 0), IID_ISelectorControl);
        ULONG selection = 0;
        ASSERT_EQ(selector->GetSelection(&selection), STATUS_SUCCESS);
        EXPECT_EQ(selection, 2u);
        ASSERT_EQ(Requests(c.getRequest, c.wValue).size(), 1u);
        // wIndex holds the unit id in the high byte and the interface in the low byte: id 9 on
        // interface 0 gives 0x0900.
        EXPECT_EQ(Requests(c.getRequest, c.wValue)[0].wIndex, 0x0900);

        // With the log emptied, the two refusals just outside the range 1 to 2 can be shown to
        // send nothing, and the write after them to be a single request.
        ClearLog();
        EXPECT_EQ(unit->SetSelection(0), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(unit->SetSelection(3), STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(Log().empty());
        ASSERT_EQ(selector->SetSelection(1), STATUS_SUCCESS);
        ASSERT_EQ(Log().size(), 1u);
        EXPECT_EQ(Log()[0].bmRequestType, 0x21);
        EXPECT_EQ(Log()[0].data, std::vector<uint8_t>{1});
        EXPECT_EQ(function->Selection(0, 9), 1);
        EXPECT_EQ(unit->AddListener(NULL), STATUS_NOT_IMPLEMENTED);
    }
}

TEST_F(MixerSelectorTest, MixerAndExtensionUnitsBecomeSummingNodes) {
    // The pin lists sit at different offsets: the mixer has its count of 2 at offset 4, then 1 and
    // 3; the extension has it at offset 6, then 4 and 5.
    const std::vector<uint8_t> mixer = {13, 0x24, 4, 6, 2, 1, 3, 2, 3, 0, 0, 0, 0};
    const std::vector<uint8_t> extension = {10, 0x24, 9, 7, 0, 0, 2, 4, 5, 0};
    Plug(0x0100, {mixer});
    auto* unit10 = Create<CUSBUAMixerUnit>(mixer);
    EXPECT_EQ(SourcesOf(unit10), (std::vector<ULONG>{1, 3}));
    PTOPOLOGYNODE sum = ControlAt(unit10, 0);
    EXPECT_EQ(sum->GetKind(), NODE_KIND_MIXER);
    EXPECT_EQ(sum->GetSourceCount(), 2u);
    const ULONG upstream[] = {11, 12};
    ASSERT_EQ(unit10->SetFirstControlSources(2, upstream), STATUS_SUCCESS);
    EXPECT_EQ(SourcesOf(sum), (std::vector<ULONG>{11, 12}));
    ULONG node = 0;
    ASSERT_EQ(unit10->GetControlNodeId(0, 0, &node), STATUS_SUCCESS);
    EXPECT_EQ(node, sum->GetId());
    EXPECT_TRUE(Log().empty());  // mixers send nothing

    Plug(0x0200, {extension});
    auto* unit20 = Create<CUSBUA20MixerUnit>(extension);
    EXPECT_EQ(unit20->GetKind(), 9u);
    EXPECT_EQ(SourcesOf(unit20), (std::vector<ULONG>{4, 5}));
    Create<CUSBUAMixerUnit>(extension, STATUS_INVALID_PARAMETER);  // class 1.0 takes no subtype 9
}

TEST_F(MixerSelectorTest, ClockSourceListsDiscreteRatesAndSetsTheRate) {
    const std::vector<uint8_t> descriptor = {8, 0x24, 0x0A, 0x29, 3, 7, 0, 0};
    Plug(0x0200, {descriptor});
    // Each triple is lowest rate, highest rate and step; equal bounds make it one discrete rate.
    function->SetClockRates(0, 0x29, {{44100, 44100, 0}, {48000, 48000, 0}, {96000, 96000, 0}});
    auto* unit = Create<CUSBUA20ClockSource>(descriptor);
    ULONG rates[8] = {};
    // count goes in as room for 8 rates and comes back as the 3 found.
    ULONG count = 8;
    ASSERT_EQ(unit->GetRates(&count, rates), STATUS_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(rates[2], 96000u);
    auto* clock = Query<IClockControl>(ControlAt(unit, 0), IID_IClockControl);
    ASSERT_EQ(clock->GetRateCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(clock->SetRate(96000), STATUS_SUCCESS);
    EXPECT_EQ(function->ClockRate(0, 0x29), 96000u);
    ULONG rate = 0;
    ASSERT_EQ(unit->GetRate(&rate), STATUS_SUCCESS);
    EXPECT_EQ(rate, 96000u);
    BOOLEAN valid = FALSE;
    ASSERT_EQ(clock->IsClockValid(&valid), STATUS_SUCCESS);
    EXPECT_TRUE(valid);
    // The same control is asked again after the device state changes, so a cached answer would
    // fail here.
    function->SetClockValid(0, 0x29, false);
    ASSERT_EQ(clock->IsClockValid(&valid), STATUS_SUCCESS);
    EXPECT_FALSE(valid);
}

TEST_F(MixerSelectorTest, ClockSourceRefusesTrueRangesAndOverlongLists) {
    const std::vector<uint8_t> descriptor = {8, 0x24, 0x0A, 0x29, 3, 7, 0, 0};
    struct Case {
        const char* name;
        std::vector<usb::RateRange> rates;
        NTSTATUS create;
        size_t rangeReads;  // the control's count, then the unit's head and list when allowed
    };
    // The limit is on entries, not on distinct rates: 30 equal entries are the last accepted
    // length and 31 the first refused.
    std::vector<usb::RateRange> thirty(30, {48000, 48000, 0});
    std::vector<usb::RateRange> thirtyOne(31, {48000, 48000, 0});
    const Case cases[] = {
        {"30 rates", thirty, STATUS_SUCCESS, 3},
        {"31 rates: not read", thirtyOne, STATUS_INSUFFICIENT_RESOURCES, 1},
        {"one true range", {{44100, 96000, 1}}, STATUS_UNSUCCESSFUL, 3},
        {"a true range among rates", {{44100, 44100, 0}, {8000, 96000, 1}}, STATUS_SUCCESS, 3},
        {"no rates: a short head", {}, STATUS_UNSUCCESSFUL, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plug(0x0200, {descriptor});
        function->SetClockRates(0, 0x29, c.rates);
        auto* unit = Create<CUSBUA20ClockSource>(descriptor, c.create);
        // The number of reads shows how far creation got, even where it fails. It is compared case
        // by case, so the log must start empty for each.
        EXPECT_EQ(Requests(0x02, 0x0100).size(), c.rangeReads);
        // Two entries occur in the mixed case alone. The unit fails because of the true range but
        // has already stored 44100, and the control counts that one rate.
        if (c.rates.size() == 2) {
            ULONG rates[2] = {};
            ULONG count = 2;
            EXPECT_EQ(unit->GetRates(&count, rates), STATUS_INVALID_PARAMETER);
            EXPECT_EQ(rates[0], 44100u);
            auto* clock = Query<IClockControl>(ControlAt(unit, 0), IID_IClockControl);
            ASSERT_EQ(clock->GetRateCount(&count), STATUS_SUCCESS);
            EXPECT_EQ(count, 1u);
        }
    }
}

}  // namespace
