// topologyminiport_test.cpp - CTopologyMiniport: the filter a KS client reads (pins, nodes,
// connections, names), Init's failures and allocation failures, MapId, power notification, and
// the control-change event path from the HAL's callback object and from PrivateControl 3.
#include "topologyminiport.h"

#include <ksmedia.h>

#include <sim/wdk/ks_client.h>
#include <sim/wdk/pool.h>
#include <sim/wdk/registry.h>

#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "ksprivate.h"
#include "topology_test_fakes.h"
#include "topology_test_support.h"

namespace {

using namespace driver_test;
using namespace driver_test::topology;
namespace ks = sim::wdk::ks;

// Builders chain these helpers on the returned status, so the first failing add ends the
// description and its status comes back. An input terminal begins a signal path, hence the empty
// source list. The default stream type makes it a host-facing pin; the tests pass another type for
// an adapter-side input.
NTSTATUS AddIn(CFakeHal* hal, ULONG id, ULONG type = ENDPOINT_KIND_STREAM) {
    return hal->Add<CFakeTerminal>({}, (CFakeTerminal**)NULL, id, NODE_KIND_INPUT_TERMINAL, type);
}
// The sources are the ids of the controls that feed this terminal; Init walks them backwards from
// here to make the connections. The default speaker type puts the pin on the adapter side, and
// ENDPOINT_KIND_STREAM makes it a host-facing pin.
NTSTATUS AddOut(CFakeHal* hal, ULONG id, std::initializer_list<ULONG> sources,
                ULONG type = ENDPOINT_KIND_SPK) {
    return hal->Add<CFakeTerminal>(sources, (CFakeTerminal**)NULL, id, NODE_KIND_OUTPUT_TERMINAL,
                                   type);
}
// The typed NULL tells Add that the caller does not want the fake back; the test then sees the
// control only through the filter.
NTSTATUS AddVolume(CFakeHal* hal, ULONG id, std::initializer_list<ULONG> sources) {
    return hal->Add<CFakeLevel>(sources, (CFakeLevel**)NULL, id, NODE_KIND_VOLUME, 2u);
}

// The builder must be in m_build before Start, because Init reads the node list and sources once
// and keeps them.
TEST_F(TopologyMiniportTest, ChainFromHostPinThroughMuteAndVolumeToSpeakerIsDescribed) {
    m_build = [](CFakeHal* hal) {
        NTSTATUS s = AddIn(hal, 0);
        if (NT_SUCCESS(s))
            s = hal->Add<CFakeSwitch>({0}, (CFakeSwitch**)NULL, 1u, NODE_KIND_MUTE, 1u);
        if (NT_SUCCESS(s))
            s = AddVolume(hal, 2, {1});
        return NT_SUCCESS(s) ? AddOut(hal, 3, {2}) : s;
    };
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ks::Topology t;
    ASSERT_EQ(ks::ReadTopology(m_topology.filter, &t), STATUS_SUCCESS);
    ASSERT_EQ(t.pins.size(), 2u);
    EXPECT_EQ(t.pins[0].dataFlow, ULONG(KSPIN_DATAFLOW_IN));
    EXPECT_EQ(*t.pins[0].category, KSCATEGORY_AUDIO);
    EXPECT_EQ(t.pins[1].dataFlow, ULONG(KSPIN_DATAFLOW_OUT));
    EXPECT_EQ(*t.pins[1].category, KSNODETYPE_SPEAKER);
    // A bridge pin is a fixed end of the device's wiring, so a client can read it but not open it.
    EXPECT_EQ(t.pins[0].communication, ULONG(KSPIN_COMMUNICATION_NONE));
    ASSERT_EQ(t.pins[0].dataRanges.size(), 1u);
    KSDATARANGE range;
    // The client keeps a data range as raw bytes. Copying its leading KSDATARANGE into a local
    // avoids reading the structure through a byte pointer that may not be aligned for it.
    memcpy(&range, t.pins[0].dataRanges[0].data(), sizeof(range));
    EXPECT_EQ(range.MajorFormat, KSDATAFORMAT_TYPE_AUDIO);
    EXPECT_EQ(range.SubFormat, KSDATAFORMAT_SUBTYPE_ANALOG);
    EXPECT_EQ(range.Specifier, KSDATAFORMAT_SPECIFIER_NONE);
    // KS nodes are numbered against the order of adding: the volume, id 2, is node 0 and the mute,
    // id 1, is node 1. Terminals take no node number. Code that has a control's id must therefore
    // look up its KS index and not compute it from the id.
    EXPECT_EQ(t.nodeTypes, (std::vector<GUID>{KSNODETYPE_VOLUME, KSNODETYPE_MUTE}));
    ASSERT_EQ(t.connections.size(), 3u);
    // A row is from node, from pin, to node, to pin, and PCFILTER_NODE stands for the filter's own
    // pins. The rows run from the speaker back to the host: node 0 feeds filter pin 1, node 1
    // feeds node 0, filter pin 0 feeds node 1. On a node, pin 0 is the output and the inputs start
    // at 1.
    EXPECT_EQ(Connections(t),
              (std::vector<std::vector<ULONG>>{
                  {0, 0, PCFILTER_NODE, 1}, {1, 0, 0, 1}, {PCFILTER_NODE, 0, 1, 1}}));
    EXPECT_EQ(t.categories, (std::vector<GUID>{KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY,
                                               GUID_DEVINTERFACE_PrivateEnum}));
    PPCFILTER_DESCRIPTOR d = Description();
    ASSERT_NE(d, nullptr);
    // Port Class steps through the two arrays by these sizes, so they must equal the real
    // descriptor sizes. The figures hold for 64-bit pointers: a node descriptor is its flags
    // padded to 8 bytes plus three pointers, which gives 32.
    EXPECT_EQ(d->PinSize, 112u);
    EXPECT_EQ(d->NodeSize, 32u);
    // The host-facing pin carries no name. The speaker pin gets the default name for its endpoint
    // type, since no saved value was set for it.
    EXPECT_EQ(d->Pins[0].KsPinDescriptor.Name, nullptr);
    ASSERT_NE(d->Pins[1].KsPinDescriptor.Name, nullptr);
    EXPECT_EQ(*d->Pins[1].KsPinDescriptor.Name,
              (GUID{0x6F69E1F9, 0x253A, 0x4335, {0xA0, 0xAA, 0x32, 0xB5, 0x40, 0xCE, 0x1A, 0x9E}}));
    PCWSTR name = NULL;
    ASSERT_EQ(SubdeviceInfo()->GetName(&name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"Kelvorn");
}

// Host-facing terminals, input or output, take the first pins in reverse order of adding, and the
// adapter-side terminals follow in the order they were added. Pin indexes therefore differ from
// node ids, and MapId is the way from one to the other.
TEST_F(TopologyMiniportTest, HostTerminalsComeFirstInReverseAndMapIdFindsTheirPins) {
    m_build = [](CFakeHal* hal) {
        NTSTATUS s = AddIn(hal, 0);
        if (NT_SUCCESS(s))
            s = AddOut(hal, 1, {0});
        if (NT_SUCCESS(s))
            s = AddIn(hal, 4, 7u /* Mic */);
        return NT_SUCCESS(s) ? AddOut(hal, 5, {4}, ENDPOINT_KIND_STREAM) : s;
    };
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // Pins: 0 = id 5, 1 = id 0 (host-facing, reversed), 2 = id 1, 3 = id 4 (adapter order).
    struct {
        ULONG id;
        NTSTATUS status;
        ULONG pin;
    } cases[] = {{5, STATUS_SUCCESS, 0},
                 {0, STATUS_SUCCESS, 1},
                 {1, STATUS_SUCCESS, 2},
                 {4, STATUS_SUCCESS, 3},
                 {9, STATUS_UNSUCCESSFUL, 0}};
    for (const auto& c : cases) {
        ULONG id = c.id;
        EXPECT_EQ(SubdeviceInfo()->MapId(&id), c.status) << c.id;
        // MapId overwrites its argument even when it fails: the unknown id 9 comes back as 0.
        // Since 0 is also a valid pin, a caller has to go by the status and not by the value.
        EXPECT_EQ(id, c.pin) << c.id;
    }
    ks::Topology t;
    ASSERT_EQ(ks::ReadTopology(m_topology.filter, &t), STATUS_SUCCESS);
    // The description holds only terminals, so there are no KS nodes and the connections run
    // straight from pin to pin.
    EXPECT_TRUE(t.nodeTypes.empty());
    // Pin to pin: 1 (id 0) feeds 2 (id 1); 3 (id 4) feeds 0 (id 5); the later one first.
    EXPECT_EQ(Connections(t),
              (std::vector<std::vector<ULONG>>{{PCFILTER_NODE, 1, PCFILTER_NODE, 2},
                                               {PCFILTER_NODE, 3, PCFILTER_NODE, 0}}));
}

TEST_F(TopologyMiniportTest, SavedPinNameReplacesTheDefaultOnlyForItsPinIndex) {
    GUID saved = {0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 8}};
    std::vector<uint8_t> bytes(sizeof(saved));
    memcpy(bytes.data(), &saved, sizeof(saved));
    // The number at the end of the value name is the pin index, not a count per endpoint type. The
    // speaker is pin 1, so its value is found; the headphone is pin 2, so a value ending in 01
    // does not apply to it. Both values must exist before Start, as Init reads the names.
    sim::wdk::registry::SetValue(SettingsPath(), u"SpeakerOutName_01", REG_BINARY, bytes);
    sim::wdk::registry::SetValue(SettingsPath(), u"HeadPhoneOutName_01", REG_BINARY, bytes);
    m_build = [](CFakeHal* hal) {
        NTSTATUS s = AddIn(hal, 0);
        if (NT_SUCCESS(s))
            s = AddOut(hal, 1, {0});
        return NT_SUCCESS(s) ? AddOut(hal, 2, {0}, 2u /* HP */) : s;
    };
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    PPCFILTER_DESCRIPTOR d = Description();
    // The count is asserted before the array is indexed, so a missing pin ends the test here and
    // not with a read past the end.
    ASSERT_EQ(d->PinCount, 3u);
    EXPECT_EQ(*d->Pins[1].KsPinDescriptor.Name, saved);  // SpeakerOutName_01
    const GUID headphoneDefault = {
        0xCA525104, 0x64BD, 0x4B4C, {0xAC, 0xD1, 0x6A, 0x1A, 0x22, 0xA3, 0xE7, 0x16}};
    EXPECT_EQ(*d->Pins[2].KsPinDescriptor.Name, headphoneDefault);  // pin 2 has no saved name
}

// A topology description that Init refuses, and the status it refuses it with.
struct BuildFailure {
    // This becomes the suffix of the test's name, so it must be unique among the rows and made of
    // letters, digits or underscores.
    const char* name;
    std::function<NTSTATUS(CFakeHal*)> build;
    NTSTATUS status;
};

class TopologyBuildFailureTest : public TopologyMiniportTest,
                                 public ::testing::WithParamInterface<BuildFailure> {};

TEST_P(TopologyBuildFailureTest, InitFailsWithTheStatusOfTheFirstFailingStepAndKeepsNothing) {
    m_build = GetParam().build;
    EXPECT_EQ(Start(), GetParam().status);
    // The miniport must be gone before the count is taken; what is still live under the tag after
    // that would be an array, name or source copy that the failed Init had left behind.
    m_topology.Close();  // the miniport object itself
    EXPECT_EQ(sim::wdk::pool::LiveCount(POOL_TAG_TOPOLOGY_MINIPORT), 0u);
}

// Each row fails at one step of Init, and the status tells which. A lone volume has neither a pin
// nor an output terminal, yet it gives STATUS_INSUFFICIENT_RESOURCES, so the missing pins are
// noticed before the missing output. With an input terminal alone the pins can be built, and the
// missing output gives STATUS_UNSUCCESSFUL.
INSTANTIATE_TEST_SUITE_P(
    Faults, TopologyBuildFailureTest,
    ::testing::Values(BuildFailure{"EndpointTypeRec",
                                   [](CFakeHal* h) {
                                       // Both terminals are wired correctly; only endpoint type 20
                                       // is refused.
                                       NTSTATUS s = AddIn(h, 0);
                                       return NT_SUCCESS(s) ? AddOut(h, 1, {0}, 20u) : s;
                                   },
                                   STATUS_INVALID_PARAMETER},
                      BuildFailure{"NoOutputTerminal", [](CFakeHal* h) { return AddIn(h, 0); },
                                   STATUS_UNSUCCESSFUL},
                      BuildFailure{"NoBridgePin", [](CFakeHal* h) { return AddVolume(h, 0, {}); },
                                   STATUS_INSUFFICIENT_RESOURCES},
                      BuildFailure{"UnknownNodeKind",
                                   [](CFakeHal* h) {
                                       // The node is properly connected on both sides, so the
                                       // refusal comes from its kind alone. Kind 14 has no KS
                                       // description, while kind 15 has one, as a later test
                                       // shows.
                                       NTSTATUS s = AddIn(h, 0);
                                       if (NT_SUCCESS(s))
                                           s = h->Add<CFakeNode>({0}, (CFakeNode**)NULL, 1u, 14u);
                                       return NT_SUCCESS(s) ? AddOut(h, 2, {1}) : s;
                                   },
                                   STATUS_INVALID_PARAMETER},
                      BuildFailure{"SourceNamesNothing",
                                   [](CFakeHal* h) {
                                       // No control has id 7. The volume itself is valid, so the
                                       // fault appears only when its sources are resolved into
                                       // connections.
                                       NTSTATUS s = AddIn(h, 0);
                                       if (NT_SUCCESS(s))
                                           s = AddVolume(h, 1, {7});
                                       return NT_SUCCESS(s) ? AddOut(h, 2, {1}) : s;
                                   },
                                   STATUS_UNSUCCESSFUL},
                      BuildFailure{"SourceIsAClock",
                                   [](CFakeHal* h) {
                                       // A clock is a known kind but becomes neither a pin nor a
                                       // KS node. A source id that names it therefore finds
                                       // nothing to connect from, and Init fails as it does for an
                                       // id that does not exist.
                                       NTSTATUS s = AddIn(h, 0);
                                       if (NT_SUCCESS(s))
                                           s = h->Add<CFakeNode>({}, (CFakeNode**)NULL, 1u,
                                                                 NODE_KIND_CLOCK);
                                       return NT_SUCCESS(s) ? AddOut(h, 2, {1}) : s;
                                   },
                                   STATUS_UNSUCCESSFUL},
                      BuildFailure{"EffectWithoutItsInterface",
                                   [](CFakeHal* h) {
                                       // The plain fake claims the effect kind but does not answer
                                       // the effect interface, so Init fails although the wiring
                                       // is complete.
                                       NTSTATUS s = AddIn(h, 0);
                                       if (NT_SUCCESS(s))
                                           s = h->Add<CFakeNode>({0}, (CFakeNode**)NULL, 1u,
                                                                 NODE_KIND_EFFECT);
                                       return NT_SUCCESS(s) ? AddOut(h, 2, {1}) : s;
                                   },
                                   STATUS_INVALID_PARAMETER}),
    [](const ::testing::TestParamInfo<BuildFailure>& info) { return info.param.name; });

TEST_F(TopologyMiniportTest, CyclicSourceIdsAreConnectedOnceAndInitEnds) {
    // Speaker <- volume 2 <- volume 1 <- volume 2 ...: a cycle no pin feeds.
    m_build = [](CFakeHal* hal) {
        NTSTATUS s = AddIn(hal, 0);
        if (NT_SUCCESS(s))
            s = AddVolume(hal, 1, {2});
        // The second source gives the cycle one real feed from pin 0. A source's place in the list
        // sets its input pin: id 1 goes to input 1 and id 0 to input 2. The expected rows also
        // show that a node's sources are connected last first.
        if (NT_SUCCESS(s))
            s = AddVolume(hal, 2, {1, 0});
        return NT_SUCCESS(s) ? AddOut(hal, 3, {2}) : s;
    };
    // The walk goes from the speaker to id 2, then to id 1, whose source is id 2 again. That last
    // link is still recorded, but a node already visited is not entered a second time. Without
    // this the walk would never end.
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ks::Topology t;
    ASSERT_EQ(ks::ReadTopology(m_topology.filter, &t), STATUS_SUCCESS);
    // KS node 0 = id 2, 1 = id 1.
    EXPECT_EQ(Connections(t),
              (std::vector<std::vector<ULONG>>{
                  {0, 0, PCFILTER_NODE, 1}, {PCFILTER_NODE, 0, 0, 2}, {1, 0, 0, 1}, {0, 0, 1, 1}}));
}

TEST_F(TopologyMiniportTest, SelectorsAreMuxesFromTwoInputsAndDeviceSpecificBelow) {
    m_build = [](CFakeHal* hal) {
        NTSTATUS s = AddIn(hal, 0);
        if (NT_SUCCESS(s))
            s = AddIn(hal, 1, 7u);
        // Two sources make this selector a real choice, so it becomes a mux without a name. The
        // next one has a single source and nothing to choose, so it is described as device
        // specific and has that GUID as its name too. Having been added last, id 3 is node 0.
        if (NT_SUCCESS(s))
            s = hal->Add<CFakeSelector>({0, 1}, (CFakeSelector**)NULL, 2u);
        if (NT_SUCCESS(s))
            s = hal->Add<CFakeSelector>({2}, (CFakeSelector**)NULL, 3u);
        return NT_SUCCESS(s) ? AddOut(hal, 4, {3}) : s;
    };
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    PPCFILTER_DESCRIPTOR d = Description();
    ASSERT_EQ(d->NodeCount, 2u);
    EXPECT_EQ(*d->Nodes[0].Type, KSNODETYPE_DEV_SPECIFIC);  // id 3, one input
    EXPECT_EQ(*d->Nodes[0].Name, KSNODETYPE_DEV_SPECIFIC);
    EXPECT_EQ(*d->Nodes[1].Type, KSNODETYPE_MUX);  // id 2
    EXPECT_EQ(d->Nodes[1].Name, nullptr);
    // One input: a GET fails, a SET is accepted and changes nothing.
    EXPECT_EQ(Node(0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_GET, {}, 4)
                  .status,
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Node(0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_SET, {}, 4,
                   Ulong(1))
                  .status,
              STATUS_SUCCESS);
}

TEST_F(TopologyMiniportTest, KindsWithoutAControlClassFailWithTheirInterfaceQuery) {
    // Kind 15 is described, but no class answers its interface yet: every request fails with
    // the query's status and reaches nothing.
    m_build = [](CFakeHal* hal) {
        NTSTATUS s = AddIn(hal, 0);
        if (NT_SUCCESS(s))
            s = hal->Add<CFakeNode>({0}, (CFakeNode**)NULL, 1u, NODE_KIND_DEV_SPECIFIC_15);
        return NT_SUCCESS(s) ? AddOut(hal, 2, {1}) : s;
    };
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    PPCFILTER_DESCRIPTOR d = Description();
    ASSERT_EQ(d->NodeCount, 1u);
    EXPECT_EQ(*d->Nodes[0].Type, KSNODETYPE_DEV_SPECIFIC);
    EXPECT_EQ(*d->Nodes[0].Name, NODENAME_DEV_15);
    EXPECT_EQ(Node(0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_GET, {}, 4)
                  .status,
              STATUS_INVALID_PARAMETER);
    // The name is answered even though the control's interface query fails, so this property does
    // not depend on the control. The 16 bytes asked for are the size of one GUID.
    ks::Reply set = Node(0, KSPROPSETID_NodePropertySet, KSPROPERTY_NODE_PROPERTY_SET,
                         KSPROPERTY_TYPE_GET, {}, 16);
    EXPECT_EQ(set.status, STATUS_SUCCESS);
    EXPECT_EQ(set.value, BytesOf(NODENAME_DEV_15));
}

TEST_F(TopologyMiniportTest, AllocationFailureAtEveryStepOfInitLeavesNothing) {
    m_build = BuildFull;
    // The HAL is started before failures are injected, so the allocations counted below are those
    // of creating the topology and not those of the HAL.
    ASSERT_EQ(StartHal(), STATUS_SUCCESS);
    // Round n lets n - 1 allocations succeed and fails the next. The first round that succeeds has
    // gone past the last allocation, which means that each earlier one was made to fail once.
    for (uint64_t n = 1;; ++n) {
        // The count covers the whole pool and not just one tag, so a leak in another tag is
        // noticed as well. It is taken anew in each round, before the failure is set.
        size_t before = sim::wdk::pool::LiveCount();
        sim::wdk::pool::FailNthAllocation(n);
        InstalledTopology topology;
        NTSTATUS status = topology.Create(m_fdo, m_hal);
        // The injection ends before Close or Register runs; otherwise a failure still pending
        // could strike there and blur the result.
        sim::wdk::pool::ClearFailures();
        if (NT_SUCCESS(status)) {
            // The fixture now owns the installed topology, so this path must leave the loop
            // without calling Close on the local copy.
            m_topology = topology;  // registered and closed by the fixture
            ASSERT_EQ(m_topology.Register(m_fdo, m_pdo), STATUS_SUCCESS);
            EXPECT_GT(n, 10u);  // every array, source copy and registration was tried
            break;
        }
        topology.Close();
        ASSERT_EQ(sim::wdk::pool::LiveCount(), before) << "allocation " << n;
        // This bound ends the test if creation goes on failing for a reason that has nothing to do
        // with the injected allocation.
        ASSERT_LT(n, 400u);
    }
}

TEST_F(TopologyMiniportTest, PowerNotificationsKeepOnlyDeviceStatesThatDiffer) {
    m_build = BuildFull;
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    CTopologyMiniport* miniport = m_topology.Miniport();
    EXPECT_EQ(miniport->GetPowerState(), 1u);
    POWER_STATE state;
    // Device states run from 1 for D0 to 4 for D3. The values 0 and 5 lie just outside that range,
    // the second 4 repeats a state already reported, and the last value, 2, is D1, the state to be
    // kept.
    for (ULONG value : {4u, 0u, 5u, 4u, 2u}) {
        state.DeviceState = DEVICE_POWER_STATE(value);
        miniport->PowerChangeNotify(state);
    }
    EXPECT_EQ(miniport->GetPowerState(), 2u);
}

TEST_F(TopologyMiniportTest, QueryInterfaceAnswersTheMiniportInterfacesOnly) {
    m_build = BuildFull;
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    for (const GUID* id : {&IID_IUnknown, &IID_IMiniport, &IID_IMiniportTopology, &IID_IPowerNotify,
                           &IID_ISubdeviceInfo}) {
        PUNKNOWN out = NULL;
        EXPECT_EQ(m_topology.miniportUnknown->QueryInterface(*id, reinterpret_cast<PVOID*>(&out)),
                  STATUS_SUCCESS);
        // A successful query hands out a reference, which has to be released or the miniport would
        // outlive the test.
        SAFE_RELEASE(out);
    }
    // The pointer starts as a value that is not null, so the last check proves that a refused
    // query clears it.
    PUNKNOWN out = reinterpret_cast<PUNKNOWN>(1);
    EXPECT_EQ(m_topology.miniportUnknown->QueryInterface(IID_IAdapterCommon,
                                                         reinterpret_cast<PVOID*>(&out)),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(out, nullptr);
}

//=============================================================================
// Control-change events
//=============================================================================

TEST_F(TopologyMiniportTest, EachReadBackControlRaisesOneControlChangeForItsNode) {
    m_build = BuildFull;
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ks::Event volume, mute, agc;
    ASSERT_EQ(EnableControlChange(KsIndexOf(kVolumeId), &volume), STATUS_SUCCESS);
    ASSERT_EQ(EnableControlChange(KsIndexOf(kMuteId), &mute), STATUS_SUCCESS);
    ASSERT_EQ(EnableControlChange(KsIndexOf(kAgcId), &agc), STATUS_SUCCESS);
    Notify(kVolumeId);
    Notify(kMuteId);
    Notify(kSpeakerId);  // a terminal has no KS node
    Notify(kClockId);
    Notify(kVolumeId, 2);  // another notice type
    // The volume got two notices but counts one signal, because the second was of another type.
    // The AGC got none and stays at 0, so a notice reaches its own node's event and not those of
    // other nodes.
    EXPECT_EQ(ks::Signals(volume), 1u);
    EXPECT_EQ(ks::Signals(mute), 1u);
    EXPECT_EQ(ks::Signals(agc), 0u);
}

TEST_F(TopologyMiniportTest, PrivateLevelSetRaisesOneControlChangeAndTheAudioSetNone) {
    m_build = BuildFull;
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ULONG volume = KsIndexOf(kVolumeId);
    ks::Event event;
    ASSERT_EQ(EnableControlChange(volume, &event), STATUS_SUCCESS);
    EXPECT_EQ(Node(volume, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET,
                   ks::ChannelInstance(0), 4, Ulong(0x10000))
                  .status,
              STATUS_SUCCESS);
    // The ordinary audio set reaches the control but raises no event. Only the private property
    // tells listeners about a change made through it.
    EXPECT_EQ(ks::Signals(event), 0u);
    EXPECT_EQ(Node(volume, KSPROPSETID_PrivateControl, KSPROPERTY_PRIVATE_LEVEL_NOTIFY,
                   KSPROPERTY_TYPE_SET, ks::ChannelInstance(1), 4, Ulong(0x20000))
                  .status,
              STATUS_SUCCESS);
    EXPECT_EQ(ks::Signals(event), 1u);
    // Both sets arrive at the same control in the order they were made. Levels are in units of
    // 1/65536 dB, so 0x10000 is 1 dB and 0x20000 is 2 dB.
    EXPECT_EQ(m_controls.volume->m_levels, (std::vector<LONG>{0x10000, 0x20000}));
}

TEST_F(TopologyMiniportTest, ControlChangesFromTheHalThreadRunBesideKsRequests) {
    m_build = BuildFull;
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ULONG volume = KsIndexOf(kVolumeId);
    ks::Event event;
    ASSERT_EQ(EnableControlChange(volume, &event), STATUS_SUCCESS);
    constexpr int kRounds = 200;
    // The thread stands in for the HAL's callback thread. Notices look up the node while requests
    // on the test's thread read the same array, which works without a lock because the array is
    // fixed after Init.
    std::thread hal([this] {
        for (int i = 0; i < kRounds; ++i) {
            Notify(kVolumeId);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        // EXPECT is used here because a failing ASSERT would return at once, and destroying a
        // thread that has not been joined terminates the process.
        EXPECT_EQ(Node(volume, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET,
                       ks::ChannelInstance(0), 4)
                      .status,
                  STATUS_SUCCESS);
    }
    // The join comes before the count, so that the 200 notices have been delivered. Signals are
    // counted one by one and not merged, hence the exact match.
    hal.join();
    EXPECT_EQ(ks::Signals(event), size_t(kRounds));
}

TEST_F(TopologyMiniportTest, EventHandlerChecksTheNodeAndTheVerb) {
    m_build = BuildFull;
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    CTopologyMiniport* miniport = m_topology.Miniport();
    KSEVENT_ENTRY entry = {};
    PCEVENT_REQUEST request = {};
    // The request must carry the address of the IMiniportTopology base, because FromTarget casts
    // back through that type. With several base classes, the address of the object or of another
    // base could differ and give a wrong miniport pointer.
    request.MajorTarget = reinterpret_cast<PUNKNOWN>(static_cast<IMiniportTopology*>(miniport));
    // The node count is the first index past the end, and PCFILTER_NODE means the filter and not a
    // node; both are refused. ADD needs an event entry, while SUPPORT succeeds without one. Verb 8
    // is none of the Port Class event verbs.
    struct {
        ULONG node;
        ULONG verb;
        PKSEVENT_ENTRY entry;
        NTSTATUS status;
    } cases[] = {
        {miniport->GetKsNodeCount(), PCEVENT_VERB_SUPPORT, NULL, STATUS_INVALID_PARAMETER},
        {PCFILTER_NODE, PCEVENT_VERB_ADD, &entry, STATUS_INVALID_PARAMETER},
        {0, PCEVENT_VERB_ADD, NULL, STATUS_UNSUCCESSFUL},
        {0, PCEVENT_VERB_REMOVE, &entry, STATUS_SUCCESS},
        {0, PCEVENT_VERB_SUPPORT, NULL, STATUS_SUCCESS},
        {0, 8, NULL, STATUS_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        request.Node = c.node;
        request.Verb = c.verb;
        request.EventEntry = c.entry;
        EXPECT_EQ(CTopologyMiniport::HandleControlChangeEvent(&request), c.status)
            << c.node << " " << c.verb;
    }
}

}  // namespace
