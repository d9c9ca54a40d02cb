// 7h63terminals_test.cpp - the 7H63 terminals and recording selector on the 7H63 model started
// through the driver image: the output terminal's types per option set (with the KS topology
// checks), its routing as the HID reports the chip received, the saved type, the fixed jacks,
// status changes; the inputs without jacks; the selector's chip codes.
#include "7h63selector.h"
#include "7h63terminals.h"

#include <nodekinds.h>

#include <cstring>

#include "7h63_test_support.h"

namespace {

using namespace chips_7h63_test;
using Settings = std::vector<std::pair<std::u16string, ULONG>>;
using Reports = std::vector<std::vector<uint8_t>>;

// Starts the driver on a simulated chip and compares what the units return with the requests the
// simulated device recorded and with the type saved as UACUnit03. The fixture starts the driver
// with chosen settings, finds units by their id and cuts out the reports that a single call sent.
// Settings outlive a start, so the tables that vary options put the defaults back for each row and
// remove the device after it. Register 2 is written whole, but registers 1 and 0 are merged with
// the HAL's shadow, so their expected values must be computed before the call under test.
constexpr uint8_t kOutput = C7H63_SPEAKER_TERMINAL_ID;
constexpr uint8_t kMicrophone = 4;
constexpr uint8_t kSelector = 14;

// The bytes of one register write as the chip receives them, low byte first: Report(2, 0xE7F8) is
// 20 F8 E7 02.
std::vector<uint8_t> Report(uint8_t index, uint16_t value) {
    return {0x20, uint8_t(value), uint8_t(value >> 8), index};
}

class C7H63TerminalsTest : public Chip7H63Test {
  protected:
    // The settings stay from one start to the next: each row starts from the defaults of the
    // values these tests change, then its own.
    NTSTATUS StartWithRowSettings(const Settings& row,
                                  const chips_test::ChipModel& chip = Model7H63()) {
        Settings values = {{u"SupportHPOut", 1},
                           {u"SupportSpdifOut", 1},
                           {u"Disable2ChOutSupported", 0},
                           {u"Disable8ChOutSupported", 0},
                           {u"DisableStereoMixRecUnit", 1},
                           {u"DisableSpdifInTerminal", 0}};
        // The row's entries follow the defaults, so a name present in both appears twice, with the
        // row's value last.
        values.insert(values.end(), row.begin(), row.end());
        return StartWithSettings(values, chip);
    }
    // The downcast is unchecked: it relies on the HAL building this class for terminal 3. A
    // missing unit gives null, which the tests assert on before they use it where the options
    // vary.
    C7H63OutputTerminal* Output() const {
        PCUSBUAUNIT unit = Unit(kOutput);
        return unit != nullptr ? static_cast<C7H63OutputTerminal*>(unit) : nullptr;
    }
    C7H63SelectorUnit* Selector() const {
        PCUSBUAUNIT unit = Unit(kSelector);
        return unit != nullptr ? static_cast<C7H63SelectorUnit*>(unit) : nullptr;
    }
    std::vector<ULONG> Types() const {
        ULONG count = 0;
        // GetTypes is given no buffer size, so the array has room for the longest list a terminal
        // can hold; the returned vector is then cut to the reported count.
        ULONG types[CHIP_TERMINAL_MAX_TYPES] = {};
        EXPECT_EQ(Output()->GetTypeCount(&count), STATUS_SUCCESS);
        EXPECT_LE(count, CHIP_TERMINAL_MAX_TYPES);
        EXPECT_EQ(Output()->GetTypes(types), STATUS_SUCCESS);
        return std::vector<ULONG>(types, types + count);
    }
    ULONG CurrentType() const {
        ULONG type = 0;
        EXPECT_EQ(Output()->GetType(&type), STATUS_SUCCESS);
        return type;
    }
    // The kinds of a unit's controls, created first to created last.
    static std::vector<ULONG> ControlKinds(PCUSBUAUNIT unit) {
        ULONG count = 0;
        unit->GetControlCount(&count);
        std::vector<ULONG> kinds;
        // Index 0 is the control created last, so the walk runs down from the highest index. With
        // two controls it visits 1 and then 0; with none the loop body is not entered.
        for (ULONG i = count; i-- > 0;) {
            PTOPOLOGYNODE control = NULL;
            EXPECT_EQ(unit->GetControlAt(i, &control), STATUS_SUCCESS);
            kinds.push_back(control->GetKind());
        }
        return kinds;
    }
    // The reports sent by Step, in order.
    template <class Step>
    Reports ReportsOf(Step step) {
        // The recorded list only grows during the step, so its old length marks where the step's
        // own reports begin: with three before and six after, the last three are returned.
        const size_t before = HidReports(*m_responder).size();
        step();
        Reports all = HidReports(*m_responder);
        return Reports(all.begin() + before, all.end());
    }
    // The value register Index takes when Value under Mask is merged into the shadow now.
    uint16_t Merged(ULONG index, uint16_t value, uint16_t mask) const {
        // Call this before the write under test, since a successful write changes the shadow. A
        // shadow of 0x8003 with value 0 under mask 0x8000 gives 0x0003.
        return uint16_t((Hal7H63()->GetRegister(index).Value & ~mask) | (value & mask));
    }
    // The selector requests (class SET_CUR to unit 14) since the start, their data bytes.
    std::vector<uint8_t> SelectorCodesSent() const {
        std::vector<uint8_t> codes;
        for (const usb::ControlRequest& r : m_responder->Sets()) {
            // A class request to an interface, with the unit id in the high byte of wIndex: unit
            // 14 gives 0x0E00.
            if (r.bmRequestType == 0x21 && r.bRequest == 0x01 && r.wIndex == (kSelector << 8)) {
                EXPECT_EQ(r.wValue, 0x0000);
                EXPECT_EQ(r.data.size(), 1u);
                // A request without data is kept as code 0, so the list still has one entry per
                // request.
                codes.push_back(r.data.empty() ? 0 : r.data[0]);
            }
        }
        return codes;
    }
};

// The options decide the output's types; each set starts with a sound KS topology.
TEST_F(C7H63TerminalsTest, TheOutputServesTheTypesTheOptionsOffer) {
    // One set of options with the type list it must give, in list order: 1 is the speakers, 2 the
    // headphones, 3 S/PDIF.
    struct Row {
        const char* name;
        Settings settings;
        std::vector<ULONG> types;
        ULONG speakerJacks;
    };
    const std::vector<Row> rows = {
        {"defaults", {}, {1, 2, 3}, 4},
        {"headphones without S/PDIF", {{u"SupportSpdifOut", 0}}, {1, 2}, 4},
        {"S/PDIF without headphones", {{u"SupportHPOut", 0}}, {1, 3}, 4},
        {"speakers only", {{u"SupportHPOut", 0}, {u"SupportSpdifOut", 0}}, {1}, 4},
        {"no 2 channels drops the headphones", {{u"Disable2ChOutSupported", 1}}, {1, 3}, 4},
        {"no 8 channels: three speaker jacks", {{u"Disable8ChOutSupported", 1}}, {1, 2, 3}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(StartWithRowSettings(row.settings), STATUS_SUCCESS);
        ASSERT_NE(Output(), nullptr);
        EXPECT_EQ(Types(), row.types);
        // These rows save no type, so the terminal starts on the speakers, which are in the list
        // under any options.
        EXPECT_EQ(CurrentType(), 1u);
        EXPECT_EQ(Output()->HasFourJacks(), row.speakerJacks == 4);
        ULONG jacks = 0;
        EXPECT_EQ(Output()->GetJackCount(&jacks, 0), STATUS_SUCCESS);
        // Type index 0 is the speakers. They have four jacks with the side pair and three when
        // eight-channel output is disabled.
        EXPECT_EQ(jacks, row.speakerJacks);
        // One render-side terminal control per type, created first, then the type selector
        // when there is a choice.
        std::vector<ULONG> kinds(row.types.size(), NODE_KIND_OUTPUT_TERMINAL);
        // A single type leaves nothing to choose, so no selector node is expected for it.
        if (row.types.size() >= 2) {
            kinds.push_back(NODE_KIND_ENDPOINT_TYPE_SELECTOR);
        }
        EXPECT_EQ(ControlKinds(Output()), kinds);
        // The speaker routing went out while the terminal was built.
        const Reports reports = HidReports(*m_responder);
        // At least three, because the start may send further reports after the routing.
        ASSERT_GE(reports.size(), 3u);
        // Register 2 is written with a full mask, so its value is known outright. The next two
        // writes merge with the shadow, so only their register index, the fourth byte, is
        // compared.
        EXPECT_EQ(reports[0], Report(2, 0xE000));
        EXPECT_EQ(reports[1][3], 1);
        EXPECT_EQ(reports[2][3], 0);
        hal_golden::DumpTopology(m_pdo);  // fails the test on any KS topology fault
        Remove();
    }
}

TEST_F(C7H63TerminalsTest, SetTypeRoutesTheChipAndSavesTheType) {
    ASSERT_EQ(Start7H63(), STATUS_SUCCESS);
    // What each routing must leave in the registers: all of register 2, but only one bit in each
    // of the other two.
    struct Row {
        ULONG type;
        uint16_t register2;
        uint16_t register1Bit;  // bit 1
        uint16_t register0Bit;  // bit 15
    };
    // Speakers again after S/PDIF: the bits the S/PDIF routing changed go back.
    for (const Row& row : {Row{2, 0xFFE0, 0x0002, 0x0000}, Row{3, 0xE7F8, 0x0000, 0x8000},
                           Row{1, 0xE000, 0x0002, 0x0000}, Row{1, 0xE000, 0x0002, 0x0000}}) {
        SCOPED_TRACE(row.type);
        const Reports expected = {Report(2, row.register2),
                                  Report(1, Merged(1, row.register1Bit, 0x0002)),
                                  Report(0, Merged(0, row.register0Bit, 0x8000))};
        // The expected reports above were merged from the shadow first. Computed after this call,
        // they would merely repeat what it had stored. The comparison also fixes the order of the
        // writes: registers 2, 1, 0.
        const Reports sent =
            ReportsOf([&] { EXPECT_EQ(Output()->SetType(row.type), STATUS_SUCCESS); });
        EXPECT_EQ(sent, expected) << "also for the type that already is current";
        EXPECT_EQ(CurrentType(), row.type);
        // The setting is named after the terminal's id, 3, and holds the type's number.
        EXPECT_EQ(ReadSavedValue(u"UACUnit03"), row.type);
    }
    // A type the list lacks: nothing sent, nothing saved.
    const size_t before = m_responder->Sets().size();
    // Type 14 is not among 1, 2 and 3, so SetType returns before it touches the current type, the
    // routing or the setting.
    EXPECT_EQ(Output()->SetType(14), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_responder->Sets().size(), before);
    EXPECT_EQ(CurrentType(), 1u);
    EXPECT_EQ(ReadSavedValue(u"UACUnit03"), 1u);

    // A chip that refuses the reports: the type changes all the same.
    m_responder->Script({0x21, 0x09, 0x0200, {}}, usb::AnswerStall());
    // Each of the three writes fails, but the terminal discards their results, and the type was
    // made current before them. The shadow registers keep their earlier values.
    EXPECT_EQ(Output()->SetType(2), STATUS_SUCCESS);
    EXPECT_EQ(CurrentType(), 2u);
    EXPECT_EQ(ReadSavedValue(u"UACUnit03"), 2u);
}

TEST_F(C7H63TerminalsTest, WithoutHeadphonesSetTypeOfSpdifIsRefused) {
    // Only S/PDIF output is switched off here, so the list keeps the speakers and the headphones,
    // and type 3 is the one refused.
    ASSERT_EQ(StartWithSettings({{u"SupportSpdifOut", 0}}), STATUS_SUCCESS);
    EXPECT_EQ(Types(), (std::vector<ULONG>{1, 2}));
    const Reports sent = ReportsOf([&] { EXPECT_EQ(Output()->SetType(3), STATUS_UNSUCCESSFUL); });
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(CurrentType(), 1u);
}

// A saved type counts only when the terminal lists it: outside the list it would become the
// stream's endpoint kind and fail every start.
TEST_F(C7H63TerminalsTest, TheSavedTypeIsTakenOnlyWhenTheListHoldsIt) {
    // A saved type, possibly with options that exclude it, and the type and register 2 value the
    // start must arrive at.
    struct Row {
        const char* name;
        Settings settings;
        ULONG current;
        uint16_t register2;
    };
    const std::vector<Row> rows = {
        {"headphones saved", {{u"UACUnit03", 2}}, 2, 0xFFE0},
        {"S/PDIF saved", {{u"UACUnit03", 3}}, 3, 0xE7F8},
        {"S/PDIF saved, not offered", {{u"UACUnit03", 3}, {u"SupportSpdifOut", 0}}, 1, 0xE000},
        {"a type no terminal serves", {{u"UACUnit03", 21}}, 1, 0xE000},
        {"zero", {{u"UACUnit03", 0}}, 1, 0xE000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(StartWithRowSettings(row.settings), STATUS_SUCCESS);
        // Traced for S/PDIF saved but not offered: the setting reads 3, the list holds 1 and 2, so
        // the terminal falls back to 1.
        EXPECT_EQ(CurrentType(), row.current);
        const Reports reports = HidReports(*m_responder);
        ASSERT_FALSE(reports.empty());
        // The first report already carries the chosen type's routing. The saved type is read while
        // the controls are built, and the routing is written after that, so the speakers' routing
        // does not go out first.
        EXPECT_EQ(reports[0], Report(2, row.register2)) << "the routing of the starting type";
        // The shadow agrees with the report because the write was accepted and its mask covered
        // the whole register.
        EXPECT_EQ(Hal7H63()->GetRegister(2).Value, row.register2);
        hal_golden::DumpTopology(m_pdo);
        Remove();
    }
}

// The type selector node, as the KS property reaches it: the chip is re-routed, the type saved,
// and a later start begins on it.
TEST_F(C7H63TerminalsTest, TheTypeSelectorSwitchesTheRoutingAndTheStartFollowsIt) {
    ASSERT_EQ(StartWithRowSettings({}), STATUS_SUCCESS);
    // Finds the type selector as the control at index 0, the one created last. Null means there is
    // none, or that it lacks the selector interface.
    auto selectorNode = [&]() -> PTERMINALTYPESELECTOR {
        PCUSBUAUNIT unit = Output();
        PTOPOLOGYNODE head = NULL;
        if (unit == nullptr || !NT_SUCCESS(unit->GetControlAt(0, &head)) ||
            head->GetKind() != NODE_KIND_ENDPOINT_TYPE_SELECTOR) {
            return nullptr;
        }
        PVOID out = NULL;
        if (!NT_SUCCESS(head->QueryInterface(IID_ITerminalTypeSelector, &out))) {
            return nullptr;
        }
        // The reference is given back at once, so the returned pointer is only borrowed and lasts
        // no longer than the unit that holds the node.
        static_cast<PTERMINALTYPESELECTOR>(out)->Release();  // the unit keeps it
        return static_cast<PTERMINALTYPESELECTOR>(out);
    };
    PTERMINALTYPESELECTOR selector = selectorNode();
    ASSERT_NE(selector, nullptr);
    ULONG type = 0;
    EXPECT_EQ(selector->GetType(&type), STATUS_SUCCESS);
    EXPECT_EQ(type, 1u);
    // The node passes the type on to the terminal, so this one call must produce the routing
    // writes, the new current type and the saved value.
    const Reports sent = ReportsOf([&] { EXPECT_EQ(selector->SetType(3), STATUS_SUCCESS); });
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], Report(2, 0xE7F8));
    EXPECT_EQ(CurrentType(), 3u);
    EXPECT_EQ(ReadSavedValue(u"UACUnit03"), 3u);

    // No type is passed in here: the 3 saved by the selector is what the new start has to find.
    ASSERT_EQ(Start7H63(), STATUS_SUCCESS);
    EXPECT_EQ(CurrentType(), 3u);
    // The earlier pointer belonged to the previous start's unit, so the node has to be looked up
    // again.
    selector = selectorNode();
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->GetType(&type), STATUS_SUCCESS);
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(HidReports(*m_responder).front(), Report(2, 0xE7F8));
    EXPECT_EQ(Hal7H63()->GetRegister(2).Value, 0xE7F8);
    // Only bit 15 belongs to the routing; the rest of register 0 keeps what the shadow held.
    EXPECT_EQ(Hal7H63()->GetRegister(0).Value & 0x8000, 0x8000);
    hal_golden::DumpTopology(m_pdo);
}

TEST_F(C7H63TerminalsTest, EachTypeHasItsFixedJacks) {
    ASSERT_EQ(Start7H63(), STATUS_SUCCESS);
    struct Jack {
        ULONG mapping;
        ULONG color;
        ULONG connection;
    };
    // Indexed by position in the type list, not by type number: entry 0 belongs to type 1, entry 2
    // to type 3. Each mapping is a speaker position mask, such as 0x003 for front left and right.
    const std::vector<std::vector<Jack>> expected = {
        {{0x003, 0x00FF00, 1}, {0x00C, 0xFF8000, 1}, {0x030, 0x000000, 1}, {0x600, 0x000000, 1}},
        {{0x003, 0x00FF00, 1}},
        {{0x003, 0x000000, 5}},
    };
    auto check = [&](ULONG connectAll) {
        for (ULONG index = 0; index < expected.size(); ++index) {
            SCOPED_TRACE(index);
            ULONG count = 0;
            ASSERT_EQ(Output()->GetJackCount(&count, index), STATUS_SUCCESS);
            ASSERT_EQ(count, expected[index].size());
            // Exactly as many records as the count reported. One fewer and GetJacks would write
            // nothing, yet still return success.
            std::vector<JackRecord> records(count);
            ASSERT_EQ(Output()->GetJacks(ULONG(count * sizeof(JackRecord)), records.data(), index),
                      STATUS_SUCCESS);
            for (ULONG i = 0; i < count; ++i) {
                const JackRecord& r = records[i];
                EXPECT_EQ(r.ChannelMapping, expected[index][i].mapping);
                EXPECT_EQ(r.Color, expected[index][i].color);
                EXPECT_EQ(r.ConnectionType, expected[index][i].connection);
                EXPECT_EQ(r.GeoLocation, 1u);
                // These fields are not set one by one: each record is zeroed before it is filled,
                // so they must read 0.
                EXPECT_EQ(r.GenLocation, 0u);
                EXPECT_EQ(r.PortConnection, 0u);
                EXPECT_EQ(r.PresenceFlags, 0u);
                EXPECT_EQ(r.NotConnected, 0u);
                // The conditional applies to the whole "or": index 0 is connected because this
                // test leaves the speakers current, the others only when the setting is nonzero.
                EXPECT_EQ(r.IsConnected, index == 0 || connectAll != 0 ? 1u : 0u)
                    << "connected: the current type, or every type with SetJackConnect";
            }
        }
    };
    check(0);
    ULONG connectAll = 1;
    // The setting is changed while the driver runs. GetJacks reads it on each call, so the second
    // pass sees it without a restart.
    SettingsValue(Hal()->GetDeviceObject(), SETTINGS_WRITE, &connectAll, sizeof(connectAll),
                  reinterpret_cast<PCWSTR>(u"SetJackConnect"));
    check(1);
}

TEST_F(C7H63TerminalsTest, GetJacksWritesNothingItCannotFillOrDoesNotHave) {
    ASSERT_EQ(Start7H63(), STATUS_SUCCESS);
    // A buffer size and type index with the status they give. A record takes 36 bytes, so the four
    // speaker jacks need 144; both 108 and 143 bytes hold only three whole records. Index 3 is the
    // first one past the list of three types.
    struct Row {
        const char* name;
        ULONG bytes;
        ULONG index;
        NTSTATUS status;
    };
    const std::vector<Row> rows = {
        {"four speaker jacks in 108 bytes", 108, 0, STATUS_SUCCESS},
        {"one byte short", 143, 0, STATUS_SUCCESS},
        {"the index of the type count", 144, 3, STATUS_SUCCESS},
        {"an index far beyond", 144, 0x7FFFFFFF, STATUS_SUCCESS},
        {"no bytes", 0, 0, STATUS_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JackRecord records[4];
        // The fill pattern makes a write visible: a mapping that was not touched reads 0xABABABAB.
        std::memset(records, 0xAB, sizeof(records));
        EXPECT_EQ(Output()->GetJacks(row.bytes, records, row.index), row.status);
        for (const JackRecord& r : records) {
            // Records are copied out whole, so checking one field of each is enough to show that
            // none was written.
            EXPECT_EQ(r.ChannelMapping, 0xABABABABu) << "nothing written";
        }
    }
    EXPECT_EQ(Output()->GetJacks(144, nullptr, 0), STATUS_INVALID_PARAMETER);
    // Starting from 7 proves that the count is set to 0 for an index past the list, not left as it
    // was.
    ULONG count = 7;
    EXPECT_EQ(Output()->GetJackCount(&count, 3), STATUS_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Output()->GetJackCount(nullptr, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(C7H63TerminalsTest, AStatusChangeRefreshesTheTerminalControlsAndNamesTheFirst) {
    ASSERT_EQ(Start7H63(), STATUS_SUCCESS);
    ULONG first = 0;
    ASSERT_EQ(Output()->GetFirstControlId(&first), STATUS_SUCCESS);
    // Counts requests of every kind, not just writes, so a read sent to the device during the
    // refresh would show as well.
    const size_t before = m_responder->RequestCount();
    ULONG node = 0;
    EXPECT_EQ(Output()->GetControlNodeId(0, 0, &node), STATUS_SUCCESS);
    // The terminal walks its controls from the newest to the oldest and keeps the last match,
    // which is the one created first.
    EXPECT_EQ(node, first) << "the speaker's terminal control, created first";
    // The id is optional: without a place to put it, the controls are still refreshed and the call
    // succeeds.
    EXPECT_EQ(Output()->GetControlNodeId(0, 0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(m_responder->RequestCount(), before) << "no device request";
}

TEST_F(C7H63TerminalsTest, TheInputsReadNoJackListAndReportNoJacks) {
    // A jack list the device would give for every terminal: the chip's inputs never ask.
    chips_test::ChipModel chip = Model7H63();
    chip.prepare = [](usb::AudioFunction& responder) {
        // With this answer in place a zero count below means that the inputs did not ask, not that
        // the device had no list to give.
        responder.Script({0xC1, 0x81, 0x02FF, {}},
                         usb::AnswerData({1, 0x03, 0, 0, 0, 0x14, 0x10, 0, 0}));
    };
    ASSERT_EQ(Start7H63(chip), STATUS_SUCCESS);
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (uint8_t id : {uint8_t(1), kMicrophone, uint8_t(5), uint8_t(6)}) {
        SCOPED_TRACE(int(id));
        PCUSBUAUNIT unit = Unit(id);
        ASSERT_NE(unit, nullptr);
        PVOID out = NULL;
        ASSERT_EQ(unit->QueryInterface(IID_ITerminalControl, &out), STATUS_SUCCESS);
        auto* terminal = static_cast<PTERMINALCONTROL>(out);
        ULONG count = 9;
        EXPECT_EQ(terminal->GetJackCount(&count, 0), STATUS_SUCCESS);
        EXPECT_EQ(count, 0u);
        JackRecord record = {};
        // An input without jacks refuses the call even with a sound buffer, unlike the output
        // terminal, which returns success and writes nothing.
        EXPECT_EQ(terminal->GetJacks(sizeof(record), &record, 0), STATUS_INVALID_PARAMETER);
        terminal->Release();
        EXPECT_EQ(ControlKinds(unit), (std::vector<ULONG>{NODE_KIND_INPUT_TERMINAL}));
    }
}

TEST_F(C7H63TerminalsTest, TheSelectorAddressesItsInputsByTheChipsCodes) {
    // The codes are listed by input, so codes[0] belongs to input 1.
    struct Row {
        const char* name;
        Settings settings;
        std::vector<uint8_t> codes;
        ULONG selectInput;  // SetSelection of it sends codes[input - 1]
    };
    // The last row separates input number from code: with S/PDIF gone, the stereo mix moves up to
    // input 3 but keeps code 4.
    const std::vector<Row> rows = {
        {"microphone, line, S/PDIF", {}, {1, 2, 3}, 3},
        {"with the stereo mix", {{u"DisableStereoMixRecUnit", 0}}, {1, 2, 3, 4}, 4},
        {"microphone, line, stereo mix",
         {{u"DisableStereoMixRecUnit", 0}, {u"DisableSpdifInTerminal", 1}},
         {1, 2, 4},
         3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The chip takes any of its codes (the generic selector would refuse one above
        // bNrInPins).
        chips_test::ChipModel chip = Model7H63();
        chip.prepare = [](usb::AudioFunction& responder) {
            responder.Script({0x21, 0x01, 0x0000, uint16_t(kSelector << 8)}, usb::AnswerData({}));
        };
        ASSERT_EQ(StartWithRowSettings(row.settings, chip), STATUS_SUCCESS);
        C7H63SelectorUnit* selector = Selector();
        ASSERT_NE(selector, nullptr);
        const ULONG inputs = ULONG(row.codes.size());
        for (ULONG i = 1; i <= inputs; ++i) {
            EXPECT_EQ(selector->GetInputCode(i), row.codes[i - 1]);
        }
        ASSERT_FALSE(SelectorCodesSent().empty());
        // Building the unit ends by selecting input 1, and the microphone feeding it has code 1.
        EXPECT_EQ(SelectorCodesSent()[0], 1) << "input 1 selected as the unit is built";

        // Drops the requests of the start, so that the list compared below holds only what the
        // next three calls send.
        m_responder->ClearSets();
        EXPECT_EQ(selector->SetSelection(row.selectInput), STATUS_SUCCESS);
        EXPECT_EQ(selector->SetSelection(0), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(selector->SetSelection(inputs + 1), STATUS_INVALID_PARAMETER);
        // Exactly one code was sent: input 0 and the input past the last are refused before a
        // request is made.
        EXPECT_EQ(SelectorCodesSent(), (std::vector<uint8_t>{row.codes[row.selectInput - 1]}));

        // The device's code reads as the input that has it.
        for (ULONG i = 1; i <= inputs; ++i) {
            // Puts the code into the simulated device directly. In the last row code 4 must read
            // back as input 3, the position and not the code.
            m_responder->SetSelection(0, kSelector, row.codes[i - 1]);
            ULONG selection = 0;
            EXPECT_EQ(selector->GetSelection(&selection), STATUS_SUCCESS);
            EXPECT_EQ(selection, i);
        }
        // A code no input has: back on input 1, whose code is sent.
        m_responder->ClearSets();
        m_responder->SetSelection(0, kSelector, 9);
        ULONG selection = 0;
        EXPECT_EQ(selector->GetSelection(&selection), STATUS_SUCCESS);
        EXPECT_EQ(selection, 1u);
        // Reading the selection caused this write: with no match in the table, GetSelection sends
        // input 1's code and reports input 1.
        EXPECT_EQ(SelectorCodesSent(), (std::vector<uint8_t>{1}));
        EXPECT_EQ(selector->GetSelection(nullptr), STATUS_INVALID_PARAMETER);
        hal_golden::DumpTopology(m_pdo);
        Remove();
    }
}

// The selector's code table follows bNrInPins only as far as bLength holds pins.
TEST_F(C7H63TerminalsTest, TheSelectorsCodeTableFitsItsDescriptor) {
    ASSERT_EQ(Start7H63(), STATUS_SUCCESS);
    PVOID out = NULL;
    // The query returns its own reference to the adapter, which is held across all rows and
    // released at the end.
    ASSERT_EQ(HalUnknown()->QueryInterface(IID_IAdapterCommon, &out), STATUS_SUCCESS);
    auto* common = static_cast<PADAPTERCOMMON>(out);
    struct Row {
        const char* name;
        std::vector<uint8_t> descriptor;
        NTSTATUS status;
        std::vector<uint8_t> codes;
    };
    // Byte 0 is the descriptor's length and byte 4 its pin count; the source ids start at byte 5.
    // In the first row three pins end exactly at byte 8, and the sources 8, 15 and 16 give codes
    // 1, 2 and 3. Seven pins would need at least 12 bytes where there are nine, and 255 pins
    // cannot fit in six.
    const std::vector<Row> rows = {
        {"pins to the last byte",
         {0x08, 0x24, 0x05, 0x0E, 0x03, 0x08, 0x0F, 0x10},
         STATUS_SUCCESS,
         {1, 2, 3}},
        {"seven pins in nine bytes",
         {0x09, 0x24, 0x05, 0x0E, 0x07, 0x08, 0x0F, 0x10, 0x00},
         STATUS_INVALID_PARAMETER,
         {}},
        {"255 pins in six bytes",
         {0x06, 0x24, 0x05, 0x0E, 0xFF, 0x08},
         STATUS_INVALID_PARAMETER,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_responder->ClearSets();
        // Built apart from the running HAL's units, so a malformed descriptor can be tried without
        // a new start.
        auto* unit = new (NonPagedPoolNx, POOL_TAG_CHIP_7H63) C7H63SelectorUnit(NULL, 0);
        ASSERT_NE(unit, nullptr);
        // The reference that keeps the unit alive during the row, paired with the Release at its
        // end.
        static_cast<PTOPOLOGYNODE>(unit)->AddRef();
        // The descriptor is read only as far as its bLength.
        std::vector<uint8_t> bytes = row.descriptor;
        EXPECT_EQ(unit->Create(bytes.data(), common, common), row.status);
        for (ULONG i = 1; i <= 4; ++i) {
            // Inputs past the table must give 0. For a refused descriptor that means all four,
            // although its first source, 8, has a code.
            EXPECT_EQ(unit->GetInputCode(i), i <= row.codes.size() ? row.codes[i - 1] : 0);
        }
        // Only a successful build goes on to select input 1, so a code is sent exactly when Create
        // succeeds.
        EXPECT_EQ(SelectorCodesSent().empty(), !NT_SUCCESS(row.status));
        static_cast<PTOPOLOGYNODE>(unit)->Release();
    }
    common->Release();
}

}  // namespace
