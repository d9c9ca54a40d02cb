// unit_answers_test.cpp - every IN request of the unit classes, and every malformed device answer
// the units must survive, in one table: short answers, stalls, failures and out-of-range counts.
// Each row checks the status, that nothing was taken from the bad answer, and (at the end of the
// test) that no pool block is left.
#include <booleancontrols.h>
#include <levelcontrols.h>
#include <selectorcontrols.h>

#include <functional>

#include "units_test_support.h"
#include "usbua20clocksource.h"
#include "usbuafeatureunit.h"
#include "usbuamixerselector.h"
#include "usbuaterminals.h"

namespace {

using units_test::UnitBusTest;
namespace usb = sim::wdk::usb;

// Both request types read from an interface of the device: 0xA1 is a class request and 0xC1 a
// vendor request.
constexpr uint8_t kClassIn = 0xA1;
constexpr uint8_t kVendorIn = 0xC1;
constexpr LONG kDb = 65536;

// Bass on the master; mute and volume on both channels.
const std::vector<uint8_t> kFeature10 = {10, 0x24, 6, 5, 1, 1, 0x04, 0x03, 0x03, 0};
// Class 2.0 masks use two bits for each control. The master's 0x0F makes mute and volume readable
// and writable, and channel 1's 0x30 does the same for bass. The length is 5 + 2 * 4 + 1 = 14.
const std::vector<uint8_t> kFeature20 = {14, 0x24, 6, 5, 1, 0x0F, 0, 0, 0, 0x30, 0, 0, 0, 0};
// Selector unit 9 with two inputs, fed by units 4 and 6. Selections count from 1, so 1 and 2 are
// the valid ones.
const std::vector<uint8_t> kSelector = {8, 0x24, 5, 9, 2, 4, 6, 0};
// Clock source 0x29. The control mask 7 makes the frequency readable and writable and the validity
// readable only.
const std::vector<uint8_t> kClock = {8, 0x24, 0x0A, 0x29, 3, 7, 0, 0};
// Input terminal 2 of type 0x0201, a microphone, with two channels.
const std::vector<uint8_t> kInput = {12, 0x24, 2, 2, 0x01, 0x02, 0, 2, 3, 0, 0, 0};
// Output terminal 3 of type 0x0302, headphones, fed by unit 5.
const std::vector<uint8_t> kOutput = {9, 0x24, 3, 3, 0x02, 0x03, 0, 5, 0};

class UnitAnswerTest : public UnitBusTest {};

// A row bends one request of an otherwise working device. Its expected status is the one that run
// returns; the status of the unit's creation is checked separately, inside Create.
struct Row {
    const char* name;
    USHORT bcdADC;
    std::vector<uint8_t> descriptor;
    usb::RequestMatch match;
    usb::ScriptedAnswer answer;
    // Creates the unit (the script applies to every request it matches, Create included) and
    // runs the request; returns its status.
    std::function<NTSTATUS(UnitAnswerTest*)> run;
    NTSTATUS expected;
};

template <class T>
T* Last(UnitAnswerTest* t) {
    return reinterpret_cast<T*>(t->units.back());
}

TEST_F(UnitAnswerTest, BadAnswersFailTheRequestAndLeaveNothingBehind) {
    auto shortOf = [](size_t n) { return usb::AnswerShort(n); };
    // In the matches for feature units, the high byte of the third number is the control and the
    // low byte the channel: 0x0201 is the volume of channel 1, 0x0300 the bass of the master.
    // Class 1.0 units read with 0x81 to 0x85, class 2.0 units with 0x01 for the current value and
    // 0x02 for the range.
    const Row rows[] = {
        // Class 1.0 feature unit: the cached mute stays as the device first said.
        {"GET_CUR of a mute, empty", 0x0100, kFeature10, Match(kClassIn, 0x81, 0x0101),
         shortOf(0),
         [](UnitAnswerTest* t) {
             auto* unit = t->Create<CUSBUAFeatureUnit>(kFeature10);
             // The outputs start with values the device was never told to give, here 7, so a
             // failed call that still writes its output is caught.
             BYTE v = 7;
             // The second argument counts the channels that have the control, not the channels
             // themselves. The master has no mute in this descriptor, so index 0 is channel 1 and
             // the request goes out as 0x0101.
             NTSTATUS s = unit->GetBoolCur(1, 0, &v);
             EXPECT_EQ(v, 7);
             return s;
         },
         STATUS_DEVICE_PROTOCOL_ERROR},
        {"GET_CUR of a volume, one byte of two", 0x0100, kFeature10,
         Match(kClassIn, 0x81, 0x0201), shortOf(1),
         [](UnitAnswerTest* t) {
             // The device holds 0xF000, which is -16 dB in steps of 1/256 dB, but only one byte of
             // it arrives. The level must not be put together from that byte.
             t->function->SetFeatureValue(0, 5, 2, 1, {0x00, 0xF0});
             auto* unit = t->Create<CUSBUAFeatureUnit>(kFeature10);
             auto* volume =
                 UnitBusTest::Query<ILevelControl>(UnitBusTest::ControlAt(unit, 1), IID_ILevelControl);
             LONG level = 0;
             EXPECT_EQ(volume->GetLevel(0, &level), STATUS_SUCCESS);
             EXPECT_EQ(level, 0);  // the maximum, not a stale byte
             // The device's value moves to 0xE000, or -32 dB, and ReadValues asks again. The
             // second short answer must leave the cached level as it was.
             t->function->SetFeatureValue(0, 5, 2, 1, {0x00, 0xE0});
             NTSTATUS s = UnitBusTest::ControlAt(unit, 1)->ReadValues();
             EXPECT_EQ(volume->GetLevel(0, &level), STATUS_SUCCESS);
             EXPECT_EQ(level, 0);
             return s;
         },
         STATUS_DEVICE_PROTOCOL_ERROR},
        {"GET_MIN stalls", 0x0100, kFeature10, Match(kClassIn, 0x82, 0x0201), usb::AnswerStall(),
         [](UnitAnswerTest* t) {
             // The range is read while the unit is created, so the stall already shows in Create's
             // status. The unit still exists after that and can be asked again.
             auto* unit = t->Create<CUSBUAFeatureUnit>(kFeature10, STATUS_UNSUCCESSFUL);
             LONG max = 1, min = 1, res = 1;
             NTSTATUS s = unit->GetLevelRange(2, &max, &min, &res);
             EXPECT_EQ(max, 1);  // written only when all three arrive
             return s;
         },
         STATUS_UNSUCCESSFUL},
        {"GET_MAX one byte of two", 0x0100, kFeature10, Match(kClassIn, 0x83, 0x0201), shortOf(1),
         [](UnitAnswerTest* t) {
             auto* unit =
                 t->Create<CUSBUAFeatureUnit>(kFeature10, STATUS_DEVICE_PROTOCOL_ERROR);
             LONG max = 1, min = 1, res = 1;
             return unit->GetLevelRange(2, &max, &min, &res);
         },
         STATUS_DEVICE_PROTOCOL_ERROR},
        {"GET_RES of a tone, empty", 0x0100, kFeature10, Match(kClassIn, 0x84, 0x0300),
         shortOf(0),
         [](UnitAnswerTest* t) {
             auto* unit = t->Create<CUSBUAFeatureUnit>(kFeature10, STATUS_DEVICE_PROTOCOL_ERROR);
             ULONG count = 0;
             EXPECT_EQ(unit->GetControlCount(&count), STATUS_SUCCESS);
             EXPECT_EQ(count, 2u);  // mute and volume; the bass was refused
             LONG max, min, res;
             return unit->GetLevelRange(3, &max, &min, &res);
         },
         STATUS_DEVICE_PROTOCOL_ERROR},
        {"GET_MEM length, one byte", 0x0100, kFeature10, Match(kClassIn, 0x85, 0x0010),
         shortOf(1),
         [](UnitAnswerTest* t) {
             auto* unit = t->Create<CUSBUAFeatureUnit>(kFeature10);
             // Without a usable length the unit must not go on to read the image itself, which
             // would show up as a request at offset 0.
             EXPECT_EQ(t->Requests(0x85, 0x0000).size(), 0u);
             // The check is turned into a status so that it is reported through the row's expected
             // value.
             return unit->GetVendorEntryCount() == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
         },
         STATUS_SUCCESS},
        {"vendor feature descriptor of 18 bytes", 0x0100, kFeature10,
         Match(kClassIn, 0x85, 0x0010), usb::AnswerData({18, 0}),
         [](UnitAnswerTest* t) {
             // The length field sits at offset 16 and takes two bytes, so an image of 18 bytes
             // ends right after it.
             auto* unit = t->Create<CUSBUAFeatureUnit>(kFeature10);
             EXPECT_EQ(t->Requests(0x85, 0x0000).size(), 0u);  // its entries would lie beyond
             return unit->GetVendorEntryCount() == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
         },
         STATUS_SUCCESS},
        {"vendor feature descriptor of 0 bytes", 0x0100, kFeature10,
         Match(kClassIn, 0x85, 0x0010), usb::AnswerData({0, 0}),
         [](UnitAnswerTest* t) {
             auto* unit = t->Create<CUSBUAFeatureUnit>(kFeature10);
             EXPECT_EQ(t->Requests(0x85, 0x0000).size(), 0u);
             ULONG count = 9;
             // With no vendor entries taken, 0x8C is not a control of this unit, and asking for
             // its channels is refused.
             return unit->GetBoolChannelCount(0x8C, &count);
         },
         STATUS_INVALID_PARAMETER},
        {"feature unit too short for its master entry", 0x0100,
         {7, 0x24, 6, 5, 1, 4, 0xFF}, Match(kClassIn, 0x81, 0x0100), usb::AnswerStall(),
         [](UnitAnswerTest* t) {
             // The mask size is 4, so the master's mask would take bytes 6 to 9, but the
             // descriptor ends with byte 6. The unit must not read past it, and it is left without
             // a volume.
             auto* unit = t->Create<CUSBUAFeatureUnit>({7, 0x24, 6, 5, 1, 4, 0xFF},
                                                       STATUS_INSUFFICIENT_RESOURCES);
             ULONG count = 9;
             NTSTATUS s = unit->GetLevelChannelCount(2, &count);
             EXPECT_EQ(count, 0u);
             return s;
         },
         STATUS_UNSUCCESSFUL},
        {"class 2.0 feature unit of 9 bytes", 0x0200, {9, 0x24, 6, 5, 1, 0xFF, 0xFF, 0xFF, 0},
         Match(kClassIn, 0x01, 0x0100), usb::AnswerStall(),
         [](UnitAnswerTest* t) {
             // The master's mask fills bytes 5 to 8, and the string index that has to follow would
             // be byte 9, so the smallest whole descriptor has 5 + 4 + 1 = 10 bytes. No control
             // may be taken from this one, although the mask has its mute bits set.
             auto* unit = t->Create<CUSBUA20FeatureUnit>({9, 0x24, 6, 5, 1, 0xFF, 0xFF, 0xFF, 0},
                                                         STATUS_INSUFFICIENT_RESOURCES);
             return unit->HasControl(1) ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
         },
         STATUS_SUCCESS},
        {"type list announces six types", 0x0100, kOutput, Match(kVendorIn, 0x86, 0x0800),
         usb::AnswerData({6, 0}),
         [](UnitAnswerTest* t) {
             auto* unit = t->Create<CUSBUAOutputTerminal>(kOutput);
             ULONG count = 0;
             EXPECT_EQ(unit->GetTypeCount(&count), STATUS_SUCCESS);
             EXPECT_EQ(count, 1u);  // the terminal's own, as for a failed list
             // One request means that the unit stopped at the count and did not go on to fetch a
             // list of six.
             EXPECT_EQ(t->Requests(0x86, 0x0800).size(), 1u);
             return STATUS_SUCCESS;
         },
         STATUS_SUCCESS},
        {"a saved type no list holds", 0x0100, kOutput, Match(kVendorIn, 0x86, 0x0800),
         usb::AnswerStall(),
         [](UnitAnswerTest* t) {
             // The type is saved before the unit is created, so that creation meets it. As no list
             // holds 14, the unit must fall back to the type of its own descriptor.
             t->Save(u"UACUnit03", {14, 0, 0, 0});
             auto* unit = t->Create<CUSBUAOutputTerminal>(kOutput);
             ULONG type = 0;
             EXPECT_EQ(unit->GetType(&type), STATUS_SUCCESS);
             EXPECT_EQ(type, 2u);
             return STATUS_SUCCESS;
         },
         STATUS_SUCCESS},
        // Class 2.0 feature unit.
        {"CUR of a volume, empty", 0x0200, kFeature20, Match(kClassIn, 0x01, 0x0200), shortOf(0),
         [](UnitAnswerTest* t) {
             auto* unit = t->Create<CUSBUA20FeatureUnit>(kFeature20);
             // Here the master has a volume, so index 0 is channel 0 and the request matches
             // 0x0200.
             LONG level = 5;
             NTSTATUS s = unit->GetLevelCur(2, 0, &level);
             EXPECT_EQ(level, 5);
             return s;
         },
         STATUS_DEVICE_PROTOCOL_ERROR},
        {"RANGE four bytes of eight", 0x0200, kFeature20, Match(kClassIn, 0x02, 0x0200),
         shortOf(4),
         [](UnitAnswerTest* t) {
             // A volume range with one subrange has a two-byte count and three two-byte values,
             // eight bytes in all. Create checks the status, so there is nothing left for the row
             // to return.
             t->Create<CUSBUA20FeatureUnit>(kFeature20, STATUS_DEVICE_PROTOCOL_ERROR);
             return STATUS_SUCCESS;
         },
         STATUS_SUCCESS},
        {"RANGE without subranges", 0x0200, kFeature20, Match(kClassIn, 0x02, 0x0200),
         usb::AnswerData({0, 0, 0, 0, 0, 0, 0, 0}),
         [](UnitAnswerTest* t) {
             // This answer has its full eight bytes but announces no subrange. That is a plain
             // failure and not a protocol error, and the zeros behind the count must not be taken
             // for a range.
             auto* unit = t->Create<CUSBUA20FeatureUnit>(kFeature20, STATUS_UNSUCCESSFUL);
             LONG max = 1, min = 1, res = 1;
             NTSTATUS s = unit->GetLevelRange(2, &max, &min, &res);
             EXPECT_EQ(min, 1);
             return s;
         },
         STATUS_UNSUCCESSFUL},
        {"RANGE of a tone, short", 0x0200, kFeature20, Match(kClassIn, 0x02, 0x0301), shortOf(3),
         [](UnitAnswerTest* t) {
             // The values of a tone control are one byte wide, so its range with one subrange
             // takes 2 + 3 = 5 bytes, and three bytes cut it short.
             t->Create<CUSBUA20FeatureUnit>(kFeature20, STATUS_DEVICE_PROTOCOL_ERROR);
             return STATUS_SUCCESS;
         },
         STATUS_SUCCESS},
        {"a failing device", 0x0200, kFeature20, Match(kClassIn, 0x01, 0x0100),
         usb::AnswerFailure(STATUS_DEVICE_NOT_CONNECTED),
         [](UnitAnswerTest* t) {
             auto* unit = t->Create<CUSBUA20FeatureUnit>(kFeature20);
             BYTE v = 3;
             // The device's own failure status has to come through unchanged, not turned into a
             // protocol error.
             NTSTATUS s = unit->GetBoolCur(1, 0, &v);
             EXPECT_EQ(v, 3);
             return s;
         },
         STATUS_DEVICE_NOT_CONNECTED},
        // Selector units.
        {"selector GET_CUR, empty", 0x0100, kSelector, Match(kClassIn, 0x81, 0x0000), shortOf(0),
         [](UnitAnswerTest* t) {
             auto* unit = t->Create<CUSBUASelectorUnit>(kSelector);
             ULONG selection = 7;
             NTSTATUS s = unit->GetSelection(&selection);
             EXPECT_EQ(selection, 7u);
             auto* control =
                 UnitBusTest::Query<ISelectorControl>(UnitBusTest::ControlAt(unit, 0), IID_ISelectorControl);
             // The same variable is used again on purpose: the unit's failed call leaves the 7,
             // while the control answers from its cache with the first input.
             EXPECT_EQ(control->GetSelection(&selection), STATUS_SUCCESS);
             EXPECT_EQ(selection, 1u);
             return s;
         },
         STATUS_DEVICE_PROTOCOL_ERROR},
        {"selector answers input 200", 0x0200, kSelector, Match(kClassIn, 0x01, 0x0100),
         usb::AnswerData({200}),
         [](UnitAnswerTest* t) {
             auto* unit = t->Create<CUSBUA20SelectorUnit>(kSelector);
             auto* control = UnitBusTest::ControlAt(unit, 0);
             NTSTATUS s = control->ReadValues();
             ULONG selection = 0;
             EXPECT_EQ(UnitBusTest::Query<ISelectorControl>(control, IID_ISelectorControl)
                           ->GetSelection(&selection),
                       STATUS_SUCCESS);
             EXPECT_EQ(selection, 2u);  // clamped to the inputs
             return s;
         },
         STATUS_SUCCESS},
        // Clock source.
        {"clock RANGE head, ten bytes", 0x0200, kClock, Match(kClassIn, 0x02, 0x0100), shortOf(10),
         [](UnitAnswerTest* t) {
             // One subrange of a clock takes 2 + 3 * 4 = 14 bytes, so ten bytes hold no whole one.
             // Creation reports a general failure, while the direct call gives the protocol error.
             auto* unit = t->Create<CUSBUA20ClockSource>(kClock, STATUS_UNSUCCESSFUL);
             ULONG count = 9;
             NTSTATUS s = unit->GetRateCount(&count);
             EXPECT_EQ(count, 9u);
             return s;
         },
         STATUS_DEVICE_PROTOCOL_ERROR},
        {"clock RANGE list cut inside a subrange", 0x0200, kClock, Match(kClassIn, 0x02, 0x0100),
         usb::AnswerData({3, 0, 0x44, 0xAC, 0, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 0x80, 0xBB, 0}),
         [](UnitAnswerTest* t) {
             auto* unit = t->Create<CUSBUA20ClockSource>(kClock);
             ULONG rates[3] = {};
             // The count goes in as the room in the array and comes back as the number of rates
             // written. The answer has 17 bytes: the count of 3, one subrange of twelve bytes for
             // 44100 (0xAC44), and three bytes of the next.
             ULONG count = 3;
             NTSTATUS s = unit->GetRates(&count, rates);
             EXPECT_EQ(count, 1u);  // the one whole subrange
             EXPECT_EQ(rates[0], 44100u);
             return s;
         },
         STATUS_SUCCESS},
        {"clock RANGE announces 65535 subranges", 0x0200, kClock, Match(kClassIn, 0x02, 0x0100),
         usb::AnswerData({0xFF, 0xFF, 0x80, 0xBB, 0, 0, 0x80, 0xBB, 0, 0, 0, 0, 0, 0}),
         [](UnitAnswerTest* t) {
             // The announced list would take 2 + 65535 * 12 = 786422 bytes, far more than the
             // 16-bit length of a control request can ask for. The unit must refuse it and not cut
             // the number down to a smaller list.
             auto* unit = t->Create<CUSBUA20ClockSource>(kClock, STATUS_INSUFFICIENT_RESOURCES);
             ULONG rates[4];
             ULONG count = 4;
             return unit->GetRates(&count, rates);
         },
         STATUS_INSUFFICIENT_RESOURCES},
        {"clock CUR, two bytes of four", 0x0200, kClock, Match(kClassIn, 0x01, 0x0100),
         shortOf(2),
         [](UnitAnswerTest* t) {
             // A clock whose current rate cannot be read is still created, since its range is
             // answered properly; only GetRate fails.
             auto* unit = t->Create<CUSBUA20ClockSource>(kClock);
             ULONG rate = 5;
             NTSTATUS s = unit->GetRate(&rate);
             EXPECT_EQ(rate, 5u);
             return s;
         },
         STATUS_DEVICE_PROTOCOL_ERROR},
        {"clock validity, empty", 0x0200, kClock, Match(kClassIn, 0x01, 0x0200), shortOf(0),
         [](UnitAnswerTest* t) {
             auto* unit = t->Create<CUSBUA20ClockSource>(kClock);
             // 5 is neither TRUE nor FALSE, so it shows that an empty answer was not read as
             // either.
             BOOLEAN valid = 5;
             NTSTATUS s = unit->IsClockValid(&valid);
             EXPECT_EQ(valid, 5);
             return s;
         },
         STATUS_DEVICE_PROTOCOL_ERROR},
        // Terminals (the maker's firmware is scripted by the row's own requests).
        {"current terminal type, one byte", 0x0100, kOutput, Match(kVendorIn, 0x81, 0x0800),
         shortOf(1),
         [](UnitAnswerTest* t) {
             auto* unit = t->Create<CUSBUAOutputTerminal>(kOutput);
             ULONG type = 0;
             EXPECT_EQ(unit->GetType(&type), STATUS_SUCCESS);
             EXPECT_EQ(type, 2u);  // the descriptor's
             return unit->GetControlNodeId(0, 0, NULL);
         },
         STATUS_SUCCESS},
        {"type list count, one byte", 0x0100, kOutput, Match(kVendorIn, 0x86, 0x0800),
         shortOf(1),
         [](UnitAnswerTest* t) {
             // Half a count is treated like no list at all: the terminal offers only its own type,
             // and the caller sees success.
             auto* unit = t->Create<CUSBUAOutputTerminal>(kOutput);
             ULONG count = 0;
             EXPECT_EQ(unit->GetTypeCount(&count), STATUS_SUCCESS);
             EXPECT_EQ(count, 1u);
             return STATUS_SUCCESS;
         },
         STATUS_SUCCESS},
        {"type list cut inside its second entry", 0x0100, kOutput, Match(kVendorIn, 0x86, 0x0800),
         usb::AnswerData({3, 0, 0x01, 0x03, 0, 0, 0, 0, 0x02, 0x03}),
         [](UnitAnswerTest* t) {
             // The ten bytes are the count of 3, one entry of six bytes and the first two bytes of
             // the second, which must be dropped.
             auto* unit = t->Create<CUSBUAOutputTerminal>(kOutput);
             ULONG count = 0;
             EXPECT_EQ(unit->GetTypeCount(&count), STATUS_SUCCESS);
             EXPECT_EQ(count, 1u);  // the first answer (2 bytes) said 3; one entry arrived
             return STATUS_SUCCESS;
         },
         STATUS_SUCCESS},
        {"jack list announces 255 jacks and sends none", 0x0100, kInput,
         Match(kVendorIn, 0x81, 0x02FF), usb::AnswerData({0xFF}),
         [](UnitAnswerTest* t) {
             // The announced number must not be believed without records to back it: the terminal
             // ends up with no jacks, and that is not an error.
             auto* unit = t->Create<CUSBUAInputTerminal>(kInput);
             ULONG count = 9;
             EXPECT_EQ(unit->GetJackCount(&count, 0), STATUS_SUCCESS);
             EXPECT_EQ(count, 0u);
             return STATUS_SUCCESS;
         },
         STATUS_SUCCESS},
        {"connector state, five bytes of six", 0x0100, kInput, Match(kVendorIn, 0x81, 0x0200),
         shortOf(5),
         [](UnitAnswerTest* t) {
             // The row's own answer covers only the connector state, so the jack list with its one
             // jack is scripted here, before the terminal is created.
             t->function->Script(Match(kVendorIn, 0x81, 0x02FF),
                                 usb::AnswerData({1, 3, 0, 0, 0, 0, 0x11, 0, 0}));
             auto* unit = t->Create<CUSBUAInputTerminal>(kInput);
             // The record starts zeroed, so the 1 checked below must have been written by
             // GetJacks.
             JackRecord jack = {};
             NTSTATUS s = unit->GetJacks(sizeof(jack), &jack, 0);
             EXPECT_EQ(jack.IsConnected, 1u);  // a jack the device does not sense
             return s;
         },
         STATUS_SUCCESS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Plugging comes first, because the script is set on the device that Plug has just put in
        // place, and the unit is created only inside run. A failing row does not stop the rows
        // after it.
        Plug(row.bcdADC, {row.descriptor});
        function->Script(row.match, row.answer);
        EXPECT_EQ(row.run(this), row.expected);
    }
    for (PTOPOLOGYNODE unit : units) {
        unit->Release();
    }
    // The references are already gone, so the list is emptied to keep anything later from
    // releasing the same units again.
    units.clear();
    // The units' descriptor copies and control lists are gone; the controls go with the HAL's
    // node list, and the fixture fails the test on any block left after that.
    EXPECT_EQ(sim::wdk::pool::LiveCount(POOL_TAG_UNIT_BASE), 0u);
}

}  // namespace
