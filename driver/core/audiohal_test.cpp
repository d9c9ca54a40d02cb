// audiohal_test.cpp - CAudioHal: Init and its failures, selector wiring, power, lists, callbacks.
#include "audiohal.h"

#include <sim/wdk/pool.h>

#include "test_fakes.h"
#include "test_support.h"

namespace {

using driver_test::AdapterDeviceTest;
using driver_test::CFakeHal;
using driver_test::CFakeLinkNode;
using driver_test::CFakeNode;
using driver_test::CFakeSelector;
using driver_test::CFakeStream;

// Builds a small node graph inside a fake HAL and checks how CAudioHal wires, lists, powers and
// tears it down. Init runs BuildTopology through the fake's m_builder, which stores the created
// nodes in g_topology, where the tests read back what each node recorded. Because that state is
// global, the fixture clears it before every test, and the allocation-failure test clears it again
// in each round. The order in which BuildTopology adds nodes matters: the tests rely on list
// positions and on the total of nine nodes.
struct Topology {
    CFakeSelector* selector = nullptr;
    CFakeLinkNode* first = nullptr;   // id 1, fed by 3
    CFakeLinkNode* middle = nullptr;  // id 3, fed by 4
    CFakeLinkNode* split = nullptr;   // id 2, two sources
    CFakeNode* plain = nullptr;       // id 4
    CFakeLinkNode* cycleA = nullptr;  // id 5 <-> id 6
    CFakeLinkNode* cycleB = nullptr;
    CFakeSelector* wide = nullptr;  // 11 sources
    CFakeLinkNode* behindWide = nullptr;
};
Topology g_topology;

// The nodes land in the list as plain, middle, first, split, cycleA, cycleB, selector, behindWide,
// wide, so plain has index 0 and middle comes before first. Moving a line here changes what the
// index and first-failure tests see. The first failed Add ends the build and its status goes back
// to the caller.
NTSTATUS BuildTopology(CFakeHal* hal) {
    Topology& t = g_topology;
    NTSTATUS s;
    if (!NT_SUCCESS(s = hal->Add<CFakeNode>({}, &t.plain, ULONG(4), ULONG(3))))
        return s;
    if (!NT_SUCCESS(s = hal->Add<CFakeLinkNode>({4}, &t.middle, ULONG(3), ULONG(3))))
        return s;
    if (!NT_SUCCESS(s = hal->Add<CFakeLinkNode>({3}, &t.first, ULONG(1), ULONG(2))))
        return s;
    if (!NT_SUCCESS(s = hal->Add<CFakeLinkNode>({4, 3}, &t.split, ULONG(2), ULONG(5))))
        return s;
    if (!NT_SUCCESS(s = hal->Add<CFakeLinkNode>({6}, &t.cycleA, ULONG(5), ULONG(3))))
        return s;
    if (!NT_SUCCESS(s = hal->Add<CFakeLinkNode>({5}, &t.cycleB, ULONG(6), ULONG(3))))
        return s;
    // Source position gives the input number: id 1 sits on input 1, id 2 on input 2 and id 5, the
    // entry to the cycle, on input 3.
    if (!NT_SUCCESS(s = hal->Add<CFakeSelector>({1, 2, 5}, &t.selector, ULONG(10))))
        return s;
    if (!NT_SUCCESS(s = hal->Add<CFakeLinkNode>({}, &t.behindWide, ULONG(20), ULONG(3))))
        return s;
    // All eleven sources name node 20, so a single wired input would already show up in
    // behindWide.
    s = hal->Add<CFakeSelector>({20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20}, &t.wide, ULONG(11));
    if (!NT_SUCCESS(s))
        return s;
    return hal->AddFakeStream(0, 2);
}

class AudioHalTest : public AdapterDeviceTest {
  protected:
    void SetUp() override {
        AdapterDeviceTest::SetUp();
        // Drops the pointers of the previous test, whose nodes belonged to another HAL.
        g_topology = Topology();
        m_hal = NewPoolObject<CFakeHal>(NonPagedPoolNx, driver_test::kFakeTag, PUNKNOWN(NULL));
        ASSERT_NE(m_hal, nullptr);
        m_hal->AddRef();
        // Must be set before Init, which is when the nodes are built.
        m_hal->m_builder = BuildTopology;
    }
    void TearDown() override {
        // Null when SetUp failed to create the HAL or when a test has already released it.
        if (m_hal != nullptr) {
            static_cast<IAdapterCommon*>(m_hal)->Release();
        }
        AdapterDeviceTest::TearDown();
    }
    NTSTATUS Init() { return m_hal->Init(NULL, m_fdo, m_fdo, m_pdo); }
    CFakeHal* m_hal = nullptr;
};

// Each selector input covers one case of the walk: a plain chain, a node with several sources, and
// a cycle. Linked nodes carry the input number in m_streamId, while nodes the walk must not link
// keep 0.
TEST_F(AudioHalTest, InitWiresSingleSourceChainsBehindEachSelectorInput) {
    ASSERT_EQ(Init(), STATUS_SUCCESS);
    Topology& t = g_topology;
    // Input 1: node 1 and the chain behind it (node 3) learn input 1 and the selection 2.
    EXPECT_EQ(t.first->m_streamId, 1u);
    EXPECT_EQ(t.middle->m_streamId, 1u);
    EXPECT_EQ(t.first->m_state, 2u);
    // Input 2: a node with two sources ends the walk.
    EXPECT_EQ(t.split->m_streamId, 0u);
    // Input 3: a cycle of source ids is walked a bounded number of times.
    EXPECT_EQ(t.cycleA->m_streamId, 3u);
    EXPECT_EQ(t.cycleB->m_streamId, 3u);
    // first, middle, cycleA and cycleB make four; the check is a lower bound because nodes in the
    // cycle may be linked more than once.
    EXPECT_GE(t.selector->m_listeners.size(), 4u);
    // A selector with 11 sources gets no links.
    EXPECT_EQ(t.behindWide->m_streamId, 0u);
    EXPECT_TRUE(t.wide->m_listeners.empty());
    // InitTopology ends by applying every node's values once.
    EXPECT_EQ(t.plain->m_applied, 1);
    EXPECT_EQ(m_hal->GetPowerState(), PowerDeviceD0);
}

// The counter m_applied tells the transitions apart: it is 1 after Init, stays 1 for D0 to D0 and
// for D0 to D3, and becomes 2 on D3 to D0.
TEST_F(AudioHalTest, PowerReturnsToD0ReapplyValuesOnlyAfterLeavingD0) {
    ASSERT_EQ(Init(), STATUS_SUCCESS);
    CFakeNode* plain = g_topology.plain;
    POWER_STATE state;
    state.DeviceState = PowerDeviceD0;
    m_hal->PowerChangeState(state);
    EXPECT_EQ(plain->m_applied, 1);
    state.DeviceState = PowerDeviceD3;
    m_hal->PowerChangeState(state);
    EXPECT_EQ(m_hal->GetPowerState(), PowerDeviceD3);
    EXPECT_EQ(plain->m_applied, 1);
    state.DeviceState = PowerDeviceD0;
    m_hal->PowerChangeState(state);
    EXPECT_EQ(plain->m_applied, 2);
    // PowerDeviceMaximum only bounds the enumeration, so the HAL has to keep its last real state,
    // D0.
    state.DeviceState = PowerDeviceMaximum;
    m_hal->PowerChangeState(state);
    EXPECT_EQ(m_hal->GetPowerState(), PowerDeviceD0);
    DEVICE_CAPABILITIES caps = {};
    EXPECT_EQ(m_hal->QueryDeviceCapabilities(&caps), STATUS_SUCCESS);
    EXPECT_TRUE(caps.SurpriseRemovalOK);
}

TEST_F(AudioHalTest, ListsAnswerByIndexAndIdAndStartStopReachEveryNode) {
    ASSERT_EQ(Init(), STATUS_SUCCESS);
    EXPECT_EQ(m_hal->GetNodeCount(), 9u);
    EXPECT_EQ(m_hal->GetStreamCount(), 1u);
    // Starts as a non-null dummy, so the check for nullptr proves that the failing call wrote the
    // output.
    PSTREAMENGINE stream = reinterpret_cast<PSTREAMENGINE>(1);
    // With one stream, index 1 is the first one out of range.
    EXPECT_EQ(m_hal->GetStream(1, &stream), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(m_hal->GetStream(0, &stream), STATUS_SUCCESS);
    EXPECT_EQ(stream->GetEndpointKind(), 2u);
    PTOPOLOGYNODE node = nullptr;
    EXPECT_EQ(m_hal->FindNodeById(3, &node), STATUS_SUCCESS);
    EXPECT_EQ(node, static_cast<PTOPOLOGYNODE>(g_topology.middle));
    EXPECT_EQ(m_hal->FindNodeById(99, &node), STATUS_UNSUCCESSFUL);
    CFakeNode* again = nullptr;
    // Adds a second node with id 3 behind middle, so that the lookup has a duplicate to choose
    // from.
    ASSERT_EQ(m_hal->Add<CFakeNode>({}, &again, ULONG(3), ULONG(2)), STATUS_SUCCESS);
    EXPECT_EQ(m_hal->FindNodeById(3, &node), STATUS_SUCCESS);
    EXPECT_EQ(node, static_cast<PTOPOLOGYNODE>(again));  // the last match wins
    EXPECT_EQ(m_hal->AddNode(nullptr), STATUS_INVALID_PARAMETER);

    EXPECT_EQ(m_hal->Start(), STATUS_SUCCESS);  // node failures are ignored
    EXPECT_EQ(m_hal->Stop(), STATUS_SUCCESS);
    EXPECT_EQ(g_topology.plain->m_started, 1);
    // This node was added after Init, so Stop has to walk the current list.
    EXPECT_EQ(again->m_stopped, 1);
    EndpointCapabilities caps;
    m_hal->SetCaps(ENDPOINT_CAPS_FLAG_ASIO);
    // Index 7 has no stream, yet the call succeeds: the record belongs to the whole HAL, not to
    // one stream.
    EXPECT_EQ(m_hal->GetStreamInfo(7, &caps), STATUS_SUCCESS);
    EXPECT_EQ(caps.Flags, ENDPOINT_CAPS_FLAG_ASIO);
    EXPECT_EQ(m_hal->GetStreamInfo(0, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(AudioHalTest, ANodeRemovedAgainLeavesTheListAndItsIndexFree) {
    ASSERT_EQ(Init(), STATUS_SUCCESS);
    CFakeNode* extra = nullptr;
    ASSERT_EQ(m_hal->Add<CFakeNode>({}, &extra, ULONG(9), ULONG(2)), STATUS_SUCCESS);
    ASSERT_EQ(m_hal->GetNodeCount(), 10u);
    EXPECT_EQ(m_hal->RemoveNode(extra), STATUS_SUCCESS);
    EXPECT_EQ(m_hal->GetNodeCount(), 9u);
    PTOPOLOGYNODE node = nullptr;
    EXPECT_EQ(m_hal->FindNodeById(9, &node), STATUS_UNSUCCESSFUL);
    // The node has left the list, so a second removal reports that instead of lowering the count
    // again.
    EXPECT_EQ(m_hal->RemoveNode(extra), STATUS_NOT_FOUND);
    EXPECT_EQ(m_hal->RemoveNode(nullptr), STATUS_INVALID_PARAMETER);
    // The other nodes keep their places.
    ASSERT_EQ(m_hal->GetNode(0, &node), STATUS_SUCCESS);
    EXPECT_EQ(node, static_cast<PTOPOLOGYNODE>(g_topology.plain));
}

TEST_F(AudioHalTest, NodeChangesReachRegisteredCallbacksOnTheCallbackObject) {
    ASSERT_EQ(Init(), STATUS_SUCCESS);
    // Static, so the lambda can write it without a capture; a lambda with captures would not
    // convert to a plain callback function pointer.
    static ULONG received = 0;
    received = 0;
    PVOID registration = nullptr;
    ASSERT_EQ(m_hal->RegisterCallback(
                  [](PVOID, PVOID argument, PVOID) {
                      received = static_cast<NodeChangeNotice*>(argument)->NodeId;
                  },
                  nullptr, &registration),
              STATUS_SUCCESS);
    NodeChangeNotice notice = {1, 1, 42, 0, 0};
    // The notice travels as the first argument, which the routine receives as its second
    // parameter, after the context.
    ExNotifyCallback(m_hal->GetCallbackObject(), &notice, nullptr);
    EXPECT_EQ(received, 42u);
    EXPECT_EQ(m_hal->UnregisterCallback(registration), STATUS_SUCCESS);
}

// Round n makes the nth allocation inside Init fail. If Init needed 20 allocations, rounds 1 to 20
// would each break a different one, and round 21 would run undisturbed, have to succeed and end
// the loop.
TEST_F(AudioHalTest, FailedInitFreesItsListsOnceAtEveryStep) {
    // The fixture's own HAL would otherwise count as live and spoil the zero check in each round.
    static_cast<IAdapterCommon*>(m_hal)->Release();  // each round builds its own
    m_hal = nullptr;
    for (uint64_t n = 1;; ++n) {
        g_topology = Topology();
        auto* hal = NewPoolObject<CFakeHal>(NonPagedPoolNx, driver_test::kFakeTag, PUNKNOWN(NULL));
        ASSERT_NE(hal, nullptr);
        hal->AddRef();
        hal->m_builder = BuildTopology;
        // Taken after the HAL object exists, so only allocations made by Init are compared with n.
        uint64_t before = sim::wdk::pool::AllocationCount();
        sim::wdk::pool::FailNthAllocation(n);
        NTSTATUS status = hal->Init(NULL, m_fdo, m_fdo, m_pdo);
        bool reached = sim::wdk::pool::AllocationCount() - before >= n;
        // Disarms a failure that was not reached, before it can hit the next round's HAL.
        sim::wdk::pool::ClearFailures();
        if (!NT_SUCCESS(status)) {
            EXPECT_EQ(hal->GetNodeCount(), 0u);
            EXPECT_EQ(hal->NodeList(), nullptr);
        }
        static_cast<IAdapterCommon*>(hal)
            ->Release();  // the destructor must not free the lists again
        // Holds for failed and successful rounds alike: releasing the HAL must return its nodes,
        // streams and lists too.
        EXPECT_EQ(sim::wdk::pool::LiveCount(), 0u) << "failing allocation " << n << "\n"
                                                   << sim::wdk::pool::LeakReport();
        if (!reached) {
            EXPECT_EQ(status, STATUS_SUCCESS);
            break;
        }
    }
}

TEST_F(AudioHalTest, ApplyNodeValuesStopsAtTheFirstFailure) {
    ASSERT_EQ(Init(), STATUS_SUCCESS);
    // middle has index 1 and first has index 2, so a walk that stops at middle never gets to
    // first.
    g_topology.middle->m_applyStatus = STATUS_DEVICE_NOT_CONNECTED;
    int before = g_topology.first->m_applied;
    EXPECT_EQ(m_hal->ApplyNodeValues(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(g_topology.first->m_applied, before);  // after the failing node: not applied
}

}  // namespace
