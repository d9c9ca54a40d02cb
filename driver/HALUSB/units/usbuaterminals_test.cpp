// usbuaterminals_test.cpp - the class 1.0 and 2.0 terminals through the audio-function responder:
// endpoint types, output type lists and saved types, jacks and their connection state, status
// changes, and jack reads while the device reports changes.
#include "usbuaterminals.h"

#include <terminalcontrols.h>
#include <terminaltypeselector.h>

#include <atomic>
#include <thread>

#include "units_test_support.h"

namespace {

using units_test::UnitBusTest;
namespace usb = sim::wdk::usb;

// These are USB bmRequestType bytes: bit 7 is the direction (set for device to host), bits 5 and 6
// tell class from vendor, and the low bits address an interface. So 0xC1 and 0x41 are the two
// directions of a vendor request, and 0xA1 is a class read.
constexpr uint8_t kVendorIn = 0xC1;
constexpr uint8_t kVendorOut = 0x41;
constexpr uint8_t kClassIn = 0xA1;

// Class 1.0 input terminal descriptor with id 2 and two channels. The first byte must equal the
// number of bytes, and the terminal type goes low byte first.
std::vector<uint8_t> Input10(uint16_t type) {
    return {12, 0x24, 2, 2, uint8_t(type), uint8_t(type >> 8), 0, 2, 3, 0, 0, 0};
}
// Class 1.0 output terminal descriptor with id 3 and source 5. The id is what makes the saved
// type's name "UACUnit03" in the tests below.
std::vector<uint8_t> Output10(uint16_t type) {
    return {9, 0x24, 3, 3, uint8_t(type), uint8_t(type >> 8), 0, 5, 0};
}
// The class 2.0 form adds the clock source id, 0x29, after the source id, and two bytes of control
// bits.
std::vector<uint8_t> Output20(uint16_t type) {
    return {12, 0x24, 3, 3, uint8_t(type), uint8_t(type >> 8), 0, 5, 0x29, 0x04, 0, 0};
}
// USB words travel low byte first: 0x0302 becomes 02 03.
std::vector<uint8_t> Word(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}
// A jack list: count, then (channel mapping, configuration) per jack.
std::vector<uint8_t> JackList(std::vector<std::pair<uint32_t, uint32_t>> jacks) {
    // The count is a single byte and each entry takes 8 bytes, both words low byte first, so a
    // list of n jacks is 1 + 8 * n bytes: 25 for three jacks.
    std::vector<uint8_t> out = {uint8_t(jacks.size())};
    for (auto [mapping, config] : jacks) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(mapping >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(config >> (8 * i)));
    }
    return out;
}
std::vector<uint8_t> TypeList(std::vector<uint16_t> types) {
    // The count is a word here, not a byte, and each entry takes 6 bytes of which only the first
    // two carry the type. Three types give 2 + 3 * 6 = 20 bytes.
    std::vector<uint8_t> out = Word(uint16_t(types.size()));
    for (uint16_t t : types) {
        out.insert(out.end(), {uint8_t(t), uint8_t(t >> 8), 0, 0, 0, 0});
    }
    return out;
}
// Connector state: one byte, the bitmap of connected channels, one byte.
std::vector<uint8_t> Connectors(uint32_t bitmap) {
    // The bitmap starts at offset 1, so Connectors(0x1) is 00 01 00 00 00 00.
    return {0, uint8_t(bitmap), uint8_t(bitmap >> 8), uint8_t(bitmap >> 16), uint8_t(bitmap >> 24),
            0};
}

class TerminalTest : public UnitBusTest {
  public:
    // Scripts the maker's firmware of a class 1.0 output terminal (entity 3).
    void Firmware(uint16_t current, std::vector<uint16_t> types) {
        function->Script(Match(kVendorIn, 0x81, 0x0800), usb::AnswerData(Word(current)));
        function->Script(Match(kVendorIn, 0x86, 0x0800), usb::AnswerData(TypeList(types)));
        // Accepts every select. A test that wants a refusal scripts a stall for the same match
        // afterwards, because the newer script is answered first.
        function->Script(Match(kVendorOut, 0x81, 0x0800), usb::AnswerData({}));
        // Every type gets the same single jack. Its configuration has 0x100 set, which marks a
        // jack the device cannot sense, so the terminal can be built although no connector state
        // is scripted here.
        function->Script(Match(kVendorIn, 0x81, 0x02FF),
                         usb::AnswerData(JackList({{3, 0x01041100}})));
    }
    std::vector<uint16_t> Selected() const {
        std::vector<uint16_t> out;
        for (const auto& r : function->Sets()) {
            // The value alone is not enough: the request code and the two-byte payload pick out
            // the terminal-type selects. They come back in the order they were sent.
            if (r.bRequest == 0x81 && r.wValue == 0x0800 && r.data.size() == 2) {
                out.push_back(uint16_t(r.data[0] | r.data[1] << 8));
            }
        }
        return out;
    }
};

TEST_F(TerminalTest, EndpointTypeMapsFollowTheClassVersion) {
    struct Case {
        uint16_t type;
        ULONG input10, input20, outputDescriptor10, outputDevice10, outputDevice20;
    };
    // Rows where the columns differ matter most. 0x0306 is 19 from a class 1.0 terminal's own
    // descriptor but 1 when a class 1.0 device reports it, and 0x0404 as an input is 18 in class
    // 1.0 but 15 in class 2.0. The last row takes the fallbacks: 8 for inputs, 1 for outputs.
    const Case cases[] = {
        {0x0202, 7, 7, 1, 1, 1},      {0x0306, 8, 8, 19, 1, 19}, {0x0404, 18, 15, 18, 18, 18},
        {0x0401, 14, 14, 13, 13, 13}, {0x0603, 6, 6, 6, 6, 6},   {0x0777, 8, 8, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type);
        EXPECT_EQ(EndpointTypeOfInputTerminal(AudioClassVersion::Uac10, c.type), c.input10);
        EXPECT_EQ(EndpointTypeOfInputTerminal(AudioClassVersion::Uac20, c.type), c.input20);
        EXPECT_EQ(EndpointTypeOfOutputDescriptor(AudioClassVersion::Uac10, c.type),
                  c.outputDescriptor10);
        EXPECT_EQ(EndpointTypeOfOutputDevice(AudioClassVersion::Uac10, c.type), c.outputDevice10);
        EXPECT_EQ(EndpointTypeOfOutputDevice(AudioClassVersion::Uac20, c.type), c.outputDevice20);
    }
    // An entry carries no connection state, so a new record starts as not connected. The state is
    // filled in later, when the records are copied for a caller.
    JackRecord green = JackRecordOfEntry(3, 0x00014000 | 0x01000000);
    EXPECT_EQ(green.Color, 0x00FF00u);
    EXPECT_EQ(green.ConnectionType, 1u);
    EXPECT_EQ(green.GeoLocation, 1u);
    EXPECT_EQ(green.IsConnected, 0u);
    EXPECT_EQ(green.NotConnected, 1u);
}

TEST_F(TerminalTest, OutputTerminalBuildsOneControlPerDeviceTypeAndReselectsTheCurrent) {
    Plug(0x0100, {Output10(0x0302)});
    Firmware(0x0302, {0x0301, 0x0302, 0x0605});
    auto* unit = Create<CUSBUAOutputTerminal>(Output10(0x0302));
    ULONG count = 0;
    ASSERT_EQ(unit->GetControlCount(&count), STATUS_SUCCESS);
    // One type selector plus one terminal control for each of the three types.
    ASSERT_EQ(count, 4u);
    PTOPOLOGYNODE selector = ControlAt(unit, 0);
    EXPECT_EQ(selector->GetKind(), NODE_KIND_ENDPOINT_TYPE_SELECTOR);
    for (ULONG i = 1; i < 4; ++i) {
        PTOPOLOGYNODE terminal = ControlAt(unit, i);
        EXPECT_EQ(terminal->GetKind(), NODE_KIND_OUTPUT_TERMINAL);
        ULONG sources[1] = {};
        ULONG n = 1;
        ASSERT_EQ(terminal->GetSources(&n, sources), STATUS_SUCCESS);
        // Each terminal control hangs behind the selector, which must therefore come first, at
        // index 0.
        EXPECT_EQ(sources[0], selector->GetId());
    }
    // GetTypes is given no buffer size, so the caller must bring room for the whole list.
    ULONG types[5] = {};
    ASSERT_EQ(unit->GetTypes(types), STATUS_SUCCESS);
    EXPECT_EQ(types[2], 3u);
    ULONG type = 0;
    ASSERT_EQ(unit->GetType(&type), STATUS_SUCCESS);
    EXPECT_EQ(type, 2u);  // the descriptor's type: INITOTTYPEBYSEL is off
    // Each type is selected to read its jacks, then the current one again.
    EXPECT_EQ(Selected(), (std::vector<uint16_t>{0x0301, 0x0302, 0x0605, 0x0302}));

    // SetType selects and saves; the select's refusal changes nothing.
    ASSERT_EQ(unit->SetType(3), STATUS_SUCCESS);
    EXPECT_EQ(Stored(u"UACUnit03"), (std::vector<uint8_t>{3, 0, 0, 0}));
    // Replaces the accepting answer from Firmware, so the next select fails and type 3 has to stay
    // current.
    function->Script(Match(kVendorOut, 0x81, 0x0800), usb::AnswerStall());
    EXPECT_EQ(unit->SetType(1), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(unit->GetType(&type), STATUS_SUCCESS);
    EXPECT_EQ(type, 3u);
    // 14 is not among the terminal's types 1, 2 and 3.
    EXPECT_EQ(unit->SetType(14), STATUS_UNSUCCESSFUL);
}

TEST_F(TerminalTest, SavedTypeAndTheDevicesTypeDecideTheStart) {
    struct Case {
        const char* name;
        std::vector<uint8_t> saved;
        uint32_t bySelection;
        ULONG expected;
    };
    // The device's current 0x0302 and the descriptor both map to type 2. A result of 3 can
    // therefore only come from the saved value, and a 2 in the second row shows that
    // INITOTTYPEBYSEL overrides it.
    const Case cases[] = {
        {"saved 3", {3, 0, 0, 0}, 0, 3},
        {"the device's type wins", {3, 0, 0, 0}, 1, 2},
        {"a saved type not in the list is ignored", {14, 0, 0, 0}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The saved type and the setting must be in place before Create, because the terminal
        // picks its starting type while it is being built.
        Save(u"UACUnit03", c.saved);
        sim::wdk::registry::SetValue(SettingsPath(), u"INITOTTYPEBYSEL", REG_BINARY,
                                     {uint8_t(c.bySelection), 0, 0, 0});
        Plug(0x0100, {Output10(0x0301)});
        Firmware(0x0302, {0x0301, 0x0302, 0x0605});
        auto* unit = Create<CUSBUAOutputTerminal>(Output10(0x0302));
        ULONG type = 0;
        ASSERT_EQ(unit->GetType(&type), STATUS_SUCCESS);
        EXPECT_EQ(type, c.expected);
    }
}

TEST_F(TerminalTest, OversizedOrFailedTypeListsLeaveTheTerminalsOwnType) {
    // Both counts are refused from the first two bytes, so the terminal falls back to the single
    // type of its own descriptor.
    for (uint16_t count : {6, 0xFFFF}) {
        SCOPED_TRACE(count);
        Plug(0x0100, {Output10(0x0302)});
        Firmware(0x0302, {});
        // Overrides the empty list from Firmware with a bare count and no entries.
        function->Script(Match(kVendorIn, 0x86, 0x0800), usb::AnswerData(Word(count)));
        auto* unit = Create<CUSBUAOutputTerminal>(Output10(0x0302));
        ULONG types = 0;
        ASSERT_EQ(unit->GetTypeCount(&types), STATUS_SUCCESS);
        EXPECT_EQ(types, 1u);
        EXPECT_EQ(Requests(0x86, 0x0800).size(), 1u);  // the list itself was never asked for
    }
    // A device without the firmware: one type, no jacks, no type selector.
    Plug(0x0100, {Output10(0x0306)});
    auto* plain = Create<CUSBUAOutputTerminal>(Output10(0x0306));
    ULONG type = 0;
    ASSERT_EQ(plain->GetType(&type), STATUS_SUCCESS);
    // 0x0306 is mapped as the terminal's own descriptor type, hence 19; the same value reported by
    // a class 1.0 device would give 1.
    EXPECT_EQ(type, 19u);
    // Starts at a wrong value so that the 0 below must have been written by the call.
    ULONG jacks = 9;
    ASSERT_EQ(plain->GetJackCount(&jacks, 0), STATUS_SUCCESS);
    EXPECT_EQ(jacks, 0u);
    ULONG count = 0;
    ASSERT_EQ(plain->GetControlCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
}

TEST_F(TerminalTest, JacksAreConnectedByTheConnectorStateOrTheirOwnWord) {
    Plug(0x0100, {Input10(0x0201)});
    // Front pair reported by the device; a second jack the device cannot sense.
    function->Script(Match(kVendorIn, 0x81, 0x02FF),
                     usb::AnswerData(JackList({{0x3, 0x00014000}, {0x4, 0x00014100}})));
    auto* unit = Create<CUSBUAInputTerminal>(Input10(0x0201));
    ULONG type = 0;
    ASSERT_EQ(unit->GetType(&type), STATUS_SUCCESS);
    EXPECT_EQ(type, 7u);
    JackRecord jacks[2] = {};
    // The buffer must have room for the records of both jacks; one that is too short is refused
    // with an error.
    EXPECT_EQ(unit->GetJacks(35, jacks, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unit->GetJacks(71, jacks, 0), STATUS_INVALID_PARAMETER);

    // One shared channel is enough: the first jack has mapping 0x3, and 0x3 & 0x1 is not zero. The
    // second has mapping 0x4, which the bitmap lacks, but its configuration has 0x100 and so
    // ignores the bitmap.
    function->Script(Match(kVendorIn, 0x81, 0x0200), usb::AnswerData(Connectors(0x1)));
    ASSERT_EQ(unit->GetJacks(sizeof(jacks), jacks, 0), STATUS_SUCCESS);
    EXPECT_EQ(jacks[0].IsConnected, 1u);
    EXPECT_EQ(jacks[1].IsConnected, 1u);  // not sensed: always connected
    function->Script(Match(kVendorIn, 0x81, 0x0200), usb::AnswerData(Connectors(0x0)));
    ASSERT_EQ(unit->GetJacks(sizeof(jacks), jacks, 0), STATUS_SUCCESS);
    EXPECT_EQ(jacks[0].IsConnected, 0u);
    // A short connector state counts as failed: sensed jacks are reported disconnected.
    function->Script(Match(kVendorIn, 0x81, 0x0200), usb::AnswerShort(3));
    // The call still succeeds because the second jack's state is known without the device. With
    // sensed jacks alone the same failure is returned, as the next test shows.
    ASSERT_EQ(unit->GetJacks(sizeof(jacks), jacks, 0), STATUS_SUCCESS);
    EXPECT_EQ(jacks[0].IsConnected, 0u);

    // The capture-side control reads the jacks again on a status change.
    ULONG node = 99;
    ASSERT_EQ(unit->GetControlNodeId(0, 0, &node), STATUS_SUCCESS);
    EXPECT_EQ(node, ControlAt(unit, 0)->GetId());
}

TEST_F(TerminalTest, OnlySensedJacksFailWithTheConnectorState) {
    Plug(0x0100, {Input10(0x0603)});
    function->Script(Match(kVendorIn, 0x81, 0x02FF),
                     usb::AnswerData(JackList({{0x3, 0x00014000}})));
    // Without a connector state the control cannot be built: its jacks cannot be told.
    Create<CUSBUAInputTerminal>(Input10(0x0603), STATUS_UNSUCCESSFUL);
    usb::ScriptedAnswer once = usb::AnswerData(Connectors(0x3));
    // Building the control uses up this one answer, so the later GetJacks meets a stall.
    once.times = 1;
    function->Script(Match(kVendorIn, 0x81, 0x0200), once);
    auto* unit = Create<CUSBUAInputTerminal>(Input10(0x0603));
    JackRecord jack = {};
    EXPECT_EQ(unit->GetJacks(sizeof(jack), &jack, 0), STATUS_UNSUCCESSFUL);  // stalled
    EXPECT_EQ(jack.IsConnected, 0u);
}

TEST_F(TerminalTest, JackListsKeepOnlyTheWholeEntriesReceived) {
    struct Case {
        const char* name;
        std::vector<uint8_t> head;
        std::vector<uint8_t> list;
        ULONG jacks;
    };
    auto three = JackList({{1, 0x100}, {2, 0x100}, {4, 0x100}});
    // The terminal reads the list twice: the head gives the count, and the second read gives the
    // entries. With 13 bytes, (13 - 1) / 8 keeps one whole entry and drops the half. An empty head
    // ends the matter with no jacks, even though a full list would follow.
    const Case cases[] = {
        {"whole list", three, three, 3},
        {"one entry and a half", three, std::vector<uint8_t>(three.begin(), three.begin() + 13), 1},
        {"count alone", three, {3}, 0},
        {"empty head", {}, three, 0},
        {"a smaller count the second time", three, JackList({{1, 0x100}}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plug(0x0100, {Input10(0x0201)});
        function->Script(Match(kVendorIn, 0x81, 0x02FF), usb::AnswerData(c.list));
        usb::ScriptedAnswer first = usb::AnswerData(c.head);
        first.times = 1;
        // Must be scripted after the list: the newer script answers the first read, and once it is
        // spent the older one answers the second.
        function->Script(Match(kVendorIn, 0x81, 0x02FF), first);
        auto* unit = Create<CUSBUAInputTerminal>(Input10(0x0201));
        ULONG jacks = 9;
        ASSERT_EQ(unit->GetJackCount(&jacks, 0), STATUS_SUCCESS);
        EXPECT_EQ(jacks, c.jacks);
    }
}

TEST_F(TerminalTest, Class20TerminalsUseClassRequestsAndKnowTheirClock) {
    Plug(0x0200, {Output20(0x0301)});
    // Same values as in class 1.0, but the reads are class requests, 0x01 for the current type and
    // 0x02 for the list. The descriptor says 0x0301 and the device 0x0302, so the type found below
    // tells which one was used.
    function->Script(Match(kClassIn, 0x01, 0x0800), usb::AnswerData(Word(0x0302)));
    function->Script(Match(kClassIn, 0x02, 0x0800), usb::AnswerData(TypeList({0x0301, 0x0302})));
    function->Script(Match(0x21, 0x01, 0x0800), usb::AnswerData({}));
    sim::wdk::registry::SetValue(SettingsPath(), u"INITOTTYPEBYSEL", REG_BINARY, {1, 0, 0, 0});
    auto* unit = Create<CUSBUA20OutputTerminal>(Output20(0x0301));
    ULONG type = 0;
    ASSERT_EQ(unit->GetType(&type), STATUS_SUCCESS);
    EXPECT_EQ(type, 2u);  // no saved type: the device's wins
    ULONG clock = 0;
    ASSERT_EQ(unit->GetClockSourceId(&clock), STATUS_SUCCESS);
    EXPECT_EQ(clock, 0x29u);
    // Control selector 3 is neither the connector (2) nor the terminal type (8), so the terminal
    // declines it.
    EXPECT_EQ(unit->GetControlNodeId(3, 0, NULL), STATUS_UNSUCCESSFUL);
    // The device switched to speakers by itself.
    function->Script(Match(kClassIn, 0x01, 0x0800), usb::AnswerData(Word(0x0301)));
    // Selector 8 makes the terminal read the device's type before its controls refresh; the checks
    // below follow the new type into the terminal, the saved value and the type selector.
    ASSERT_EQ(unit->GetControlNodeId(8, 0, NULL), STATUS_SUCCESS);
    ASSERT_EQ(unit->GetType(&type), STATUS_SUCCESS);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(Stored(u"UACUnit03"), (std::vector<uint8_t>{1, 0, 0, 0}));
    PTOPOLOGYNODE selector = ControlAt(unit, 0);
    auto* typeSelector = Query<ITerminalTypeSelector>(selector, IID_ITerminalTypeSelector);
    ASSERT_EQ(typeSelector->GetType(&type), STATUS_SUCCESS);
    EXPECT_EQ(type, 1u);

    // The input terminal answers the connector cluster by default.
    std::vector<uint8_t> input = {17, 0x24, 2, 2, 0x01, 0x02, 0, 0x29, 2,
                                  3,  0,    0, 0, 0,    0x04, 0, 0};
    Plug(0x0200, {input});
    auto* in = Create<CUSBUA20InputTerminal>(input);
    ASSERT_EQ(in->GetClockSourceId(&clock), STATUS_SUCCESS);
    ASSERT_EQ(in->GetControlNodeId(2, 0, NULL), STATUS_SUCCESS);
    // A nonzero flag is refused even for the connector control, and selector 8 is left to output
    // terminals.
    EXPECT_EQ(in->GetControlNodeId(2, 1, NULL), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(in->GetControlNodeId(8, 0, NULL), STATUS_UNSUCCESSFUL);
}

TEST_F(TerminalTest, AfterPowerUpTheTypeSelectorSelectsTheCurrentTypeAgain) {
    Plug(0x0100, {Output10(0x0302)});
    Firmware(0x0302, {0x0301, 0x0302});
    auto* unit = Create<CUSBUAOutputTerminal>(Output10(0x0302));
    // Building the terminal has already sent selects to read each type's jacks. Without this they
    // would hide the single one that ApplyValues sends.
    function->ClearSets();
    ASSERT_EQ(ControlAt(unit, 0)->ApplyValues(), STATUS_SUCCESS);
    EXPECT_EQ(Selected(), std::vector<uint16_t>{0x0302});
}

TEST_F(TerminalTest, JackReadsRunWhileTheDeviceReportsChanges) {
    Plug(0x0100, {Input10(0x0201)});
    function->Script(Match(kVendorIn, 0x81, 0x02FF),
                     usb::AnswerData(JackList({{0x3, 0x00014100}, {0xC, 0x00014100}})));
    function->Script(Match(kVendorIn, 0x81, 0x0200), usb::AnswerData(Connectors(0x3)));
    auto* unit = Create<CUSBUAInputTerminal>(Input10(0x0201));
    PTOPOLOGYNODE control = ControlAt(unit, 0);
    auto* terminal = Query<ITerminalControl>(control, IID_ITerminalControl);
    std::atomic<bool> stop{false};
    // The interrupt thread: status changes, each re-reading the control's jacks.
    std::thread changes([&] {
        for (int i = 0; i < 200; ++i) {
            ULONG node = 0;
            // EXPECT rather than ASSERT: an early return from the lambda would skip the store to
            // stop, and the reading loop would never end.
            EXPECT_EQ(unit->GetControlNodeId(0, 0, &node), STATUS_SUCCESS);
        }
        stop = true;
    });
    // KS jack requests meanwhile, on the control and on the unit.
    int reads = 0;
    while (!stop) {
        JackRecord jacks[2] = {};
        ULONG count = 0;
        if (NT_SUCCESS(terminal->GetJackCount(&count, 0)) && count != 0) {
            EXPECT_EQ(terminal->GetJacks(sizeof(jacks), jacks, 0), STATUS_SUCCESS);
            // The second jack's mapping shows that the copy holds a complete list, not one caught
            // halfway through a refresh.
            EXPECT_EQ(jacks[1].ChannelMapping, 0xCu);
        }
        EXPECT_EQ(unit->GetJacks(sizeof(jacks), jacks, 0), STATUS_SUCCESS);
        ++reads;
    }
    // The thread uses unit and stop by reference, so it must end before they go out of scope.
    changes.join();
    EXPECT_GT(reads, 0);
}

}  // namespace
