// topologynode_test.cpp - CTopologyNode sources and interfaces.
#include "topologynode.h"

#include <sim/wdk/kernel_test.h>
#include <sim/wdk/pool.h>

#include "memory.h"

namespace {

// Each test gets a fresh node with id 7, kind 4 and no sources. The reference taken in SetUp is
// the one TearDown gives back.
class TopologyNodeTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        m_node = NewPoolObject<CTopologyNode>(NonPagedPoolNx, MakePoolTag("Test"), PUNKNOWN(NULL),
                                              ULONG(7), ULONG(4));
        ASSERT_NE(m_node, nullptr);
        m_node->AddRef();
    }
    void TearDown() override {
        m_node->Release();
        KernelTest::TearDown();
    }
    CTopologyNode* m_node = nullptr;
};

TEST_F(TopologyNodeTest, GetSourcesCopiesUpToTheCapacityAndReportsTheCopiedCount) {
    const ULONG three[] = {10, 11, 12};
    ASSERT_EQ(m_node->SetSources(3, three), STATUS_SUCCESS);
    // The capacities lie below, at and above the three stored ids, and at zero, which succeeds and
    // copies nothing.
    struct Case {
        ULONG capacity;
        ULONG expectedCount;
    } cases[] = {{1, 1}, {3, 3}, {8, 3}, {0, 0}};
    for (const Case& c : cases) {
        ULONG ids[8] = {};
        ULONG count = c.capacity;
        EXPECT_EQ(m_node->GetSources(&count, ids), STATUS_SUCCESS);
        EXPECT_EQ(count, c.expectedCount);
        for (ULONG i = 0; i < count; ++i) {
            EXPECT_EQ(ids[i], three[i]);
        }
    }
    ULONG count = 1;
    EXPECT_EQ(m_node->GetSources(nullptr, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_node->GetSources(&count, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(TopologyNodeTest, SetSourcesReplacesClearsOrRefusesAndKeepsTheOldOnFailure) {
    const ULONG two[] = {5, 6};
    ASSERT_EQ(m_node->SetSources(2, two), STATUS_SUCCESS);
    // Two ids are announced but none given: the call is refused before anything is allocated or
    // freed, so the count stays 2.
    EXPECT_EQ(m_node->SetSources(2, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_node->GetSourceCount(), 2u);
    // The forced failure hits the allocation of the new array. The count must still be 2
    // afterwards, and the next call, with the failure used up, succeeds.
    sim::wdk::pool::FailTag(POOL_TAG_TOPOLOGY_NODE, 1);
    const ULONG one[] = {9};
    EXPECT_EQ(m_node->SetSources(1, one), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(m_node->GetSourceCount(), 2u);
    EXPECT_EQ(m_node->SetSources(1, one), STATUS_SUCCESS);
    // One live block shows that replacing the sources freed the two-id array.
    EXPECT_EQ(sim::wdk::pool::LiveCount(POOL_TAG_TOPOLOGY_NODE), 1u);
    EXPECT_EQ(m_node->SetSources(0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(m_node->GetSourceCount(), 0u);
    EXPECT_EQ(sim::wdk::pool::LiveCount(POOL_TAG_TOPOLOGY_NODE), 0u);
}

TEST_F(TopologyNodeTest, AnswersItsInterfacesAndRefusesOthers) {
    PVOID p = nullptr;
    EXPECT_EQ(m_node->QueryInterface(IID_ITopologyNode, &p), STATUS_SUCCESS);
    EXPECT_EQ(p, static_cast<ITopologyNode*>(m_node));
    // The successful query added a reference, which must go back or the node would outlive
    // TearDown.
    static_cast<IUnknown*>(p)->Release();
    EXPECT_EQ(m_node->QueryInterface(IID_IUnknown, &p), STATUS_SUCCESS);
    static_cast<IUnknown*>(p)->Release();
    // A non-NULL start value lets the check below prove that a refused query writes NULL.
    p = &p;
    EXPECT_EQ(m_node->QueryInterface(IID_IAdapterCommon, &p), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(m_node->GetId(), 7u);
    EXPECT_EQ(m_node->GetKind(), 4u);
}

}  // namespace
