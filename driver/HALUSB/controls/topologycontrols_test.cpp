// topologycontrols_test.cpp - the selector, terminal, mixer, endpoint-type selector, clock,
// processing and effect controls through a fake unit.
#include <cstring>

#include "clockcontrol.h"
#include "controls_test_support.h"
#include "effectcontrol.h"
#include "mixercontrol.h"
#include "processingcontrol.h"
#include "selectorcontrols.h"
#include "terminalcontrols.h"
#include "terminaltypeselector.h"

namespace {

using controls_test::ControlTest;
using controls_test::UnitCall;
using driver_test::kAbsent;

// Runs the topology controls against a fake unit and a fake adapter, checking what they return,
// what they send on and what they save. A test fills the unit's fields (selection, types, jacks,
// rates, bools), makes a control under an id, calls Init, and then reads the outcome from the
// control, the unit's call log or the stored setting. An entry in unit->failing makes the unit
// call of that name fail, which is how the refusal paths are reached. Settings are named Unit, the
// id in decimal and an underscore, so controls that must not share a setting need different ids.
class TopologyControlTest : public ControlTest {};

// Zeroes the record first, so a jack in the unit has Color 0. The partial copy check below needs
// that: a Color that had been copied would read 0 and not the fill pattern.
JackRecord Jack(ULONG mapping, ULONG connected) {
    JackRecord r = {};
    r.ChannelMapping = mapping;
    r.IsConnected = connected;
    return r;
}

TEST_F(TopologyControlTest, UsbSelectorKeepsItsSelectionWithinItsInputs) {
    struct Case {
        const char* name;
        ULONG device;
        // Empty means that no setting is stored, which leaves the choice to the device's own
        // selection.
        std::vector<uint8_t> saved;
        ULONG expected;
    };
    const Case cases[] = {
        {"device's selection", 2, {}, 2},
        {"saved above the inputs", 2, {7, 0, 0, 0}, 3},
        {"saved 0", 2, {0, 0, 0, 0}, 1},
        {"device reports 0", 0, {}, 1},
    };
    ULONG id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new id for each case, 21 to 24, keeps a setting saved for one case from being read by
        // the next.
        ++id;
        unit->selection = c.device;
        if (!c.saved.empty()) {
            // Builds the name digit by digit, so id 22 gives Unit22_. This holds for two-digit
            // ids, 10 to 99.
            Save(u"Unit" + std::u16string(1, u'0' + id / 10) + std::u16string(1, u'0' + id % 10) +
                     u"_",
                 c.saved);
        }
        auto* selector = Make<CUSBUASelectorControl>(id);
        // Init brings the starting value into 1 to 3 and does not fail on a bad one: a saved 7
        // becomes 3, and 0 becomes 1 whether it was saved or came from the device.
        ASSERT_EQ(selector->Init(Unit(), m_fdo), STATUS_SUCCESS);
        ULONG selection = 0;
        ASSERT_EQ(selector->GetSelection(&selection), STATUS_SUCCESS);
        EXPECT_EQ(selection, c.expected);
        EXPECT_EQ(selector->GetSourceCount(), 3u);
    }

    auto* selector = Make<CUSBUASelectorControl>(30);
    ASSERT_EQ(selector->Init(Unit(), m_fdo), STATUS_SUCCESS);
    // A caller's value is refused where Init would clamp it: with three inputs, 0 and 4 lie just
    // outside the range on either side.
    EXPECT_EQ(selector->SetSelection(0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(selector->SetSelection(4), STATUS_INVALID_PARAMETER);
    // Empties the log, so that the comparison below sees the calls of this one SetSelection and
    // nothing from Init.
    unit->calls.clear();
    ASSERT_EQ(selector->SetSelection(3), STATUS_SUCCESS);
    EXPECT_EQ(unit->CallsOf("SetSelection"), std::vector<UnitCall>({{"SetSelection", 0, 0, 3}}));
    EXPECT_EQ(Stored(u"Unit30_"), Le(3));
    // A refused selection changes nothing.
    unit->failing["SetSelection"] = 1;
    EXPECT_EQ(selector->SetSelection(1), STATUS_UNSUCCESSFUL);
    ULONG selection = 0;
    ASSERT_EQ(selector->GetSelection(&selection), STATUS_SUCCESS);
    EXPECT_EQ(selection, 3u);
    // The device's selection is clamped as at Init.
    unit->selection = 9;
    // ReadValues succeeds on an out-of-range report and adjusts it: 9 becomes 3 here, and 0
    // becomes 1 below.
    ASSERT_EQ(selector->ReadValues(), STATUS_SUCCESS);
    ASSERT_EQ(selector->GetSelection(&selection), STATUS_SUCCESS);
    EXPECT_EQ(selection, 3u);
    unit->selection = 0;
    ASSERT_EQ(selector->ReadValues(), STATUS_SUCCESS);
    ASSERT_EQ(selector->GetSelection(&selection), STATUS_SUCCESS);
    EXPECT_EQ(selection, 1u);

    // The generic selector accepts 0.
    auto* generic = Make<CSelectorControl>(31);
    const ULONG ids[] = {1, 2};
    ASSERT_EQ(generic->SetSources(2, ids), STATUS_SUCCESS);
    // With two sources the generic selector takes 0 to 2, so 3 is the first value refused.
    EXPECT_EQ(generic->SetSelection(0), STATUS_SUCCESS);
    EXPECT_EQ(generic->SetSelection(3), STATUS_INVALID_PARAMETER);
}

TEST_F(TopologyControlTest, TerminalControlsTakeTypesAndJacksFromTheirUnit) {
    unit->types = {1, 2};
    // Has to be set before Init, since the control's first GetType is expected to return it.
    unit->currentType = 2;
    unit->jacks = {Jack(3, 1), Jack(4, 0)};
    EndpointCapabilities caps = {};
    caps.Flags = ENDPOINT_CAPS_FLAG_ASIO;
    auto* input = Make<CUSBUAInputTerminalControl>(8);
    ASSERT_EQ(input->Init(Unit(), &caps), STATUS_SUCCESS);
    ULONG type = 0;
    ASSERT_EQ(input->GetType(&type), STATUS_SUCCESS);
    EXPECT_EQ(type, 2u);
    // 14 is not among the unit's types {1, 2} and is refused; 1 is in the list and goes through.
    EXPECT_EQ(input->SetType(14), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(input->SetType(1), STATUS_SUCCESS);
    EndpointCapabilities got = {};
    ASSERT_EQ(input->GetEndpointCaps(&got), STATUS_SUCCESS);
    EXPECT_EQ(got.Flags, ENDPOINT_CAPS_FLAG_ASIO);

    // 40 bytes: the first jack and 4 bytes of the second.
    JackRecord out[2];
    // The fill marks the bytes that GetJacks leaves alone. A record takes 36 bytes, so a 40-byte
    // buffer has room for ChannelMapping of the second record and ends before its Color, which
    // must keep the pattern.
    std::memset(out, 0xAB, sizeof(out));
    ASSERT_EQ(input->GetJacks(40, out, 0), STATUS_SUCCESS);
    EXPECT_EQ(out[0].ChannelMapping, 3u);
    EXPECT_EQ(out[1].ChannelMapping, 4u);
    EXPECT_EQ(out[1].Color, 0xABABABABu);

    // ReadValues replaces the jacks; a failed read keeps them.
    unit->jacks = {Jack(8, 1)};
    ASSERT_EQ(input->ReadValues(), STATUS_SUCCESS);
    ULONG count = 0;
    ASSERT_EQ(input->GetJackCount(&count, 0), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    unit->failing["GetJacks"] = 1;
    // Two jacks this time, so a count that stays at 1 shows that the old list was kept and not
    // replaced by another of the same length.
    unit->jacks = {Jack(1, 1), Jack(2, 1)};
    EXPECT_EQ(input->ReadValues(), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(input->GetJackCount(&count, 0), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    unit->failing.clear();

    // An output control stands for the unit's type at its index.
    unit->jacksByType[1] = {Jack(5, 0)};
    // Index 1 picks the second entry of {1, 2}, so the control has the single type 2. Its jacks
    // are found under the index 1, not under the type number.
    auto* output = Make<CUSBUAOutputTerminalControl>(9, ULONG(1));
    ASSERT_EQ(output->Init(Unit(), &caps), STATUS_SUCCESS);
    ULONG types[5] = {};
    ASSERT_EQ(output->GetTypeCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(output->GetTypes(types), STATUS_SUCCESS);
    EXPECT_EQ(types[0], 2u);
    ASSERT_EQ(output->GetJacks(sizeof(out), out, 0), STATUS_SUCCESS);
    EXPECT_EQ(out[0].ChannelMapping, 5u);
    // Two types give the indexes 0 and 1, so index 2 has no type to stand for and Init fails.
    auto* beyond = Make<CUSBUAOutputTerminalControl>(10, ULONG(2));
    EXPECT_EQ(beyond->Init(Unit(), &caps), STATUS_INSUFFICIENT_RESOURCES);

    // More types than a terminal takes.
    unit->types = {1, 2, 3, 6, 7, 8};
    auto* wide = Make<CUSBUAInputTerminalControl>(11);
    // With six types Init fails as a whole; it does not carry on with the first few.
    EXPECT_EQ(wide->Init(Unit(), &caps), STATUS_INSUFFICIENT_RESOURCES);
}

// One node plays two parts. As a sum node it reports sources and has no terminal interface; as
// stereo mix it reports itself as an input terminal without sources. The switch must work in both
// directions without losing the sources.
TEST_F(TopologyControlTest, MixerSwitchesBetweenSumNodeAndStereoMix) {
    auto* mixer = Make<CUSBUAMixerControl>(12);
    // The temporary vector lives until the end of this statement, so the pointer is good during
    // the call and must not be used after it.
    unit->SetSources(2, std::vector<ULONG>{4, 5}.data());
    ASSERT_EQ(mixer->Init(Unit()), STATUS_SUCCESS);
    EXPECT_EQ(mixer->GetSourceCount(), 2u);
    const ULONG ids[] = {4, 5};
    ASSERT_EQ(mixer->SetSources(2, ids), STATUS_SUCCESS);
    // The same pointer is passed to both queries: the first must be refused while the node is a
    // mixer, the second must fill it once stereo mix is on.
    PTERMINALCONTROL terminal = NULL;
    EXPECT_EQ(mixer->QueryInterface(IID_ITerminalControl, reinterpret_cast<PVOID*>(&terminal)),
              STATUS_INVALID_PARAMETER);

    ASSERT_EQ(mixer->EnableStereoMix(TRUE), STATUS_SUCCESS);
    EXPECT_EQ(mixer->GetKind(), NODE_KIND_INPUT_TERMINAL);
    // The sources are hidden while stereo mix is on, not dropped: the same two ids come back once
    // it is switched off.
    EXPECT_EQ(mixer->GetSourceCount(), 0u);
    ASSERT_EQ(mixer->QueryInterface(IID_ITerminalControl, reinterpret_cast<PVOID*>(&terminal)),
              STATUS_SUCCESS);
    ULONG type = 0;
    ASSERT_EQ(terminal->GetType(&type), STATUS_SUCCESS);
    EXPECT_EQ(type, 16u);
    JackRecord jack = {};
    ASSERT_EQ(terminal->GetJacks(sizeof(jack), &jack, 0), STATUS_SUCCESS);
    EXPECT_EQ(jack.ChannelMapping, 3u);
    EXPECT_EQ(jack.IsConnected, 1u);
    // Gives back the reference taken by the successful QueryInterface, before the mixer changes
    // its part again.
    terminal->Release();

    ASSERT_EQ(mixer->EnableStereoMix(FALSE), STATUS_SUCCESS);
    EXPECT_EQ(mixer->GetKind(), NODE_KIND_MIXER);
    ULONG got[2] = {};
    // Goes in as the room in got and comes back as the number of sources.
    ULONG count = 2;
    ASSERT_EQ(mixer->GetSources(&count, got), STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(got[1], 5u);
}

// An endpoint-control listener that records the types it is told.
class CTypeListener : public IEndpointControl, public CTopologyNode {
  public:
    DECLARE_STD_UNKNOWN();
    CTypeListener(PUNKNOWN outer, ULONG id) : CTopologyNode(outer, id, NODE_KIND_VOLUME) {}
    // Entry i of both vectors belongs to the same call, so a test can match a type with whether a
    // callback came with it. Returning success keeps the listener from being a cause of failure.
    NTSTATUS SetEndpointType(ULONG type, PCALLBACK_OBJECT callback) override {
        seen.push_back(type);
        withCallback.push_back(callback != NULL);
        return STATUS_SUCCESS;
    }
    std::vector<ULONG> seen;
    std::vector<bool> withCallback;
};
NTSTATUS CTypeListener::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    // Gives code that holds a plain node pointer, like the one passed to AddListener, a way to
    // reach SetEndpointType. The pointer goes out with its own reference; other ids are left to
    // the node class.
    if (IsEqualGUID(id, IID_IEndpointControl)) {
        *out = static_cast<IEndpointControl*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CTopologyNode::NonDelegatingQueryInterface(id, out);
}

// The steps build on each other: the successful switch leaves type 2, both refused switches must
// keep it, and the later checks start from there.
TEST_F(TopologyControlTest, TypeSelectorSwitchesTellsListenersAndRollsBackOnFailure) {
    unit->types = {1, 2};
    unit->currentType = 1;
    Save(u"Unit13_", Le(14));  // not in the list: ignored
    auto* selector = Make<CUSBUATerminalTypeSelector>(13);
    ASSERT_EQ(selector->Init(Unit(), m_fdo, static_cast<IAdapterCommon*>(hal)), STATUS_SUCCESS);
    ULONG type = 0;
    ASSERT_EQ(selector->GetType(&type), STATUS_SUCCESS);
    // The saved 14 is not in {1, 2}, so the terminal's own type 1 stands.
    EXPECT_EQ(type, 1u);
    auto* listener = Make<CTypeListener>(14);
    ASSERT_EQ(selector->AddListener(static_cast<PTOPOLOGYNODE>(listener)), STATUS_SUCCESS);

    // A successful switch shows in several places, checked in turn: the terminal, the adapter's
    // update list, the changed flag, the listener and the saved setting.
    ASSERT_EQ(selector->SetType(2), STATUS_SUCCESS);
    EXPECT_EQ(unit->currentType, 2u);
    EXPECT_EQ(hal->updates, std::vector<ULONG>{40});  // the terminal unit's own id
    EXPECT_EQ(selector->GetChanged(), 1u);
    EXPECT_EQ(listener->seen, std::vector<ULONG>{2});
    EXPECT_EQ(listener->withCallback, std::vector<bool>{true});
    EXPECT_EQ(Stored(u"Unit13_"), Le(2));
    selector->ClearChanged();

    // The miniport refuses the switch: the terminal goes back to its old type.
    hal->updateStatus = STATUS_DEVICE_NOT_READY;
    // The caller gets the adapter's status, not the result of putting the terminal back to type 2.
    EXPECT_EQ(selector->SetType(1), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(unit->currentType, 2u);
    ASSERT_EQ(selector->GetType(&type), STATUS_SUCCESS);
    EXPECT_EQ(type, 2u);
    hal->updateStatus = STATUS_SUCCESS;
    // The terminal refuses the type: nothing is told.
    unit->failing["SetType"] = 1;
    EXPECT_EQ(selector->SetType(1), STATUS_UNSUCCESSFUL);
    // Still the one entry from the first switch, so neither the adapter's refusal nor the
    // terminal's reached the listener.
    EXPECT_EQ(listener->seen.size(), 1u);
    unit->failing.clear();

    // After D0 the device is switched to the current type again, though the terminal has it.
    unit->calls.clear();
    // The type sent is 2, the one that both refused switches left in place.
    ASSERT_EQ(selector->ApplyValues(), STATUS_SUCCESS);
    EXPECT_EQ(unit->CallsOf("SelectDeviceType"),
              std::vector<UnitCall>({{"SelectDeviceType", 0, 0, 2}}));

    // The terminal took a type by itself: the selector follows and tells the listeners.
    unit->currentType = 1;
    ASSERT_EQ(selector->ReadValues(), STATUS_SUCCESS);
    // The 1 is added behind the earlier 2, so the listener hears of a change found by ReadValues
    // just as it does of one made by SetType.
    EXPECT_EQ(listener->seen, (std::vector<ULONG>{2, 1}));
    EXPECT_EQ(Stored(u"Unit13_"), Le(1));
}

TEST_F(TopologyControlTest, SavedTypeInTheListWinsOverTheTerminals) {
    unit->types = {1, 2};
    unit->currentType = 1;
    // Unlike the 14 in the test above, 2 is in the unit's list, so it is accepted over the current
    // type 1.
    Save(u"Unit15_", Le(2));
    auto* selector = Make<CUSBUATerminalTypeSelector>(15);
    ASSERT_EQ(selector->Init(Unit(), m_fdo, static_cast<IAdapterCommon*>(hal)), STATUS_SUCCESS);
    ULONG types[5] = {};
    ASSERT_EQ(selector->GetTypes(types), STATUS_SUCCESS);
    EXPECT_EQ(types[1], 2u);
    // ApplyValues switches the terminal to the saved type.
    unit->calls.clear();
    // With the log emptied just before, the SetType found below comes from ApplyValues and not
    // from Init.
    ASSERT_EQ(selector->ApplyValues(), STATUS_SUCCESS);
    EXPECT_EQ(unit->CallsOf("SetType"), std::vector<UnitCall>({{"SetType", 0, 0, 2}}));
}

TEST_F(TopologyControlTest, ClockKeepsAtMostThirtyWrittenRates) {
    struct Case {
        const char* name;
        std::vector<ULONG> rates;
        NTSTATUS status;
        size_t kept;
        // Whether Init gets as far as GetRates. Counts of 31 and 0 are turned down before that
        // call; a list of nothing but ranges is found out after it.
        bool reads;
    };
    // Thirty equal rates count as thirty: duplicates are not merged, so the number of entries
    // alone decides.
    std::vector<ULONG> thirty(30, 48000);
    std::vector<ULONG> thirtyOne(31, 48000);
    const Case cases[] = {
        {"30 rates", thirty, STATUS_SUCCESS, 30, true},
        {"31 rates: refused before the read", thirtyOne, STATUS_INSUFFICIENT_RESOURCES, 0, false},
        {"a true range is dropped", {44100, 0, 96000}, STATUS_SUCCESS, 2, true},
        {"only true ranges", {0, 0}, STATUS_UNSUCCESSFUL, 0, true},
        {"no rates", {}, STATUS_UNSUCCESSFUL, 0, false},
    };
    ULONG id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unit->rates = c.rates;
        unit->calls.clear();
        auto* clock = Make<CUSBUAClockControl>(++id);
        EXPECT_EQ(clock->Init(Unit()), c.status);
        EXPECT_EQ(unit->CallsOf("GetRates").size(), c.reads ? 1u : 0u);
        ULONG count = 0;
        // The count can be asked for after a failed Init too, and is then 0.
        ASSERT_EQ(clock->GetRateCount(&count), STATUS_SUCCESS);
        EXPECT_EQ(count, c.kept);
    }
    unit->rates = {44100, 48000, 96000};
    auto* clock = Make<CUSBUAClockControl>(50);
    ASSERT_EQ(clock->Init(Unit()), STATUS_SUCCESS);
    ULONG rates[5] = {};
    // Goes in as the room in the array and comes back as the number of rates. Room for 2 is too
    // little for 3 rates, and the refused call leaves the 2 as it was and does not report the size
    // needed.
    ULONG count = 2;
    EXPECT_EQ(clock->GetRates(&count, rates), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(count, 2u);
    count = 5;
    ASSERT_EQ(clock->GetRates(&count, rates), STATUS_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(rates[2], 96000u);
    // Starts at 1, so the 0 expected for "no rate set yet" must have been written by GetRate.
    ULONG rate = 1;
    ASSERT_EQ(clock->GetRate(&rate), STATUS_SUCCESS);
    EXPECT_EQ(rate, 0u);
    unit->failing["SetRate"] = 1;
    // A rate that the unit refuses is not remembered: GetRate still gives 0 afterwards.
    EXPECT_EQ(clock->SetRate(44100), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(clock->GetRate(&rate), STATUS_SUCCESS);
    EXPECT_EQ(rate, 0u);
    unit->failing.clear();
    ASSERT_EQ(clock->SetRate(44100), STATUS_SUCCESS);
    ASSERT_EQ(clock->GetRate(&rate), STATUS_SUCCESS);
    EXPECT_EQ(rate, 44100u);
}

TEST_F(TopologyControlTest, ProcessingSpansAreCheckedWithoutWrapping) {
    auto* processing = Make<CUSBUAProcessingControl>(16);
    ASSERT_EQ(processing->Init(0, Unit(), 4, NULL), STATUS_SUCCESS);
    LONG values[8] = {};
    struct Case {
        // Added in 32 bits, 0xFFFFFFFF + 2 wraps to 1 and 1 + 0xFFFFFFFF wraps to 0. Both would
        // pass a plain test of first + count against 4, so the check must not rely on that sum.
        ULONG first, count;
        NTSTATUS status;
    };
    const Case cases[] = {
        {0, 4, STATUS_SUCCESS},
        {2, 2, STATUS_SUCCESS},
        {2, 3, STATUS_INVALID_PARAMETER},
        {0xFFFFFFFF, 2, STATUS_INVALID_PARAMETER},
        {1, 0xFFFFFFFF, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " + " << c.count);
        unit->calls.clear();
        EXPECT_EQ(processing->GetParams(c.first, c.count, values), c.status);
        EXPECT_EQ(processing->SetParams(c.first, c.count, values), c.status);
        // A span that fits costs one unit call for the read and one for the write; a refused span
        // must not reach the unit at all.
        EXPECT_EQ(unit->calls.size(), NT_SUCCESS(c.status) ? 2u : 0u);
    }
    LONG max, min, step;
    // Four parameters have the indexes 0 to 3, so 4 is the first one refused.
    EXPECT_EQ(processing->GetParamRange(4, &max, &min, &step), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(processing->GetParamRange(3, &max, &min, &step), STATUS_SUCCESS);
}

TEST_F(TopologyControlTest, EffectEnableReachesTheAudioPathThroughItsFlags) {
    unit->bools = {1};
    auto* effect = Make<CUSBUAEffectControl>(17);
    ASSERT_EQ(effect->Init(Unit(), 0x8C, m_fdo), STATUS_SUCCESS);
    BYTE enable = 0;
    ASSERT_EQ(effect->GetEnable(&enable), STATUS_SUCCESS);
    EXPECT_EQ(enable, 1);

    // A refused enable keeps the byte, raises both flags and saves nothing.
    unit->failing["SetBoolCur"] = 1;
    EXPECT_EQ(effect->SetEnable(0), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(effect->GetEnable(&enable), STATUS_SUCCESS);
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(Stored(u"Unit17_"), kAbsent);
    // Taking the flag also clears it, so the second take returns false.
    EXPECT_TRUE(effect->TakeEnableChange());
    EXPECT_FALSE(effect->TakeEnableChange());
    KIRQL old;
    // Shows that the take works at DISPATCH_LEVEL. The old level is put back before SetEnable,
    // because saving a setting needs PASSIVE_LEVEL.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    effect->TakePendingEnable();
    KeLowerIrql(old);
    // The take carries over the byte as it stands, and the refused SetEnable left that at 1.
    EXPECT_EQ(effect->GetProcessingEnable(), 1u);
    unit->failing.clear();

    ASSERT_EQ(effect->SetEnable(0), STATUS_SUCCESS);
    // Saved as a single byte, unlike the selector settings above, which take four.
    EXPECT_EQ(Stored(u"Unit17_"), std::vector<uint8_t>{0});
    effect->TakePendingEnable();  // at PASSIVE_LEVEL too
    EXPECT_EQ(effect->GetProcessingEnable(), 0u);
    // Taken once: a second take changes nothing.
    unit->bools = {1};
    // The unit's value changed without SetEnable; once it has been read and the take is done, the
    // processing side has it as well.
    ASSERT_EQ(effect->ReadValues(), STATUS_SUCCESS);
    effect->TakePendingEnable();
    EXPECT_EQ(effect->GetProcessingEnable(), 1u);
}

}  // namespace
