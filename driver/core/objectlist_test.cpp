// objectlist_test.cpp - CObjectList and CMutexLock.
#include "objectlist.h"

#include <sim/wdk/kernel_test.h>
#include <sim/wdk/pool.h>

#include <thread>

#include "mutexlock.h"

namespace {

using sim::wdk::KernelTest;

// Checks the list's order, links, count and node allocations, and then the mutex's ownership
// rules. The fixture initializes one list per test and pushes pointers to its own integers, so an
// item's value tells which node was reached. Items walks the list from the head and gives the
// tests a plain vector to compare.
class ObjectListTest : public KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        m_list.Init();
    }
    // The list does not free its nodes when destroyed, so they are popped here, before the base
    // fixture is torn down. The items are members of the fixture and need no release.
    void TearDown() override {
        PVOID item;
        while (m_list.PopFront(&item)) {
        }
        KernelTest::TearDown();
    }
    // This follows pNext alone, so a test that cares about pPrev has to check it directly.
    std::vector<int> Items() {
        std::vector<int> out;
        POBJECT_LIST_NODE cursor = m_list.GetHeadNode();
        PVOID item;
        while (CObjectList::GetNext(&cursor, &item)) {
            out.push_back(*static_cast<int*>(item));
        }
        return out;
    }
    CObjectList m_list;
    int m_values[4] = {0, 1, 2, 3};
};

TEST_F(ObjectListTest, PushesKeepOrderAndIndexStopsAtTheCount) {
    m_list.PushBack(&m_values[1]);
    m_list.PushBack(&m_values[2]);
    m_list.PushFront(&m_values[0]);
    EXPECT_EQ(Items(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(m_list.GetCount(), 3);
    PVOID item = nullptr;
    EXPECT_TRUE(m_list.GetAt(2, &item));
    EXPECT_EQ(item, &m_values[2]);
    // With three items, 2 is the last valid index; 3 and -1 test both sides of the range.
    EXPECT_FALSE(m_list.GetAt(3, &item));
    EXPECT_FALSE(m_list.GetAt(-1, &item));
    EXPECT_EQ(sim::wdk::pool::LiveCount(POOL_TAG_LIST_NODE), 3u);
}

TEST_F(ObjectListTest, RemovingNodesRelinksHeadTailAndNeighbours) {
    POBJECT_LIST_NODE a = m_list.PushBack(&m_values[0]);
    POBJECT_LIST_NODE b = m_list.PushBack(&m_values[1]);
    POBJECT_LIST_NODE c = m_list.PushBack(&m_values[2]);
    m_list.RemoveNode(c);  // the tail: its predecessor becomes the tail
    EXPECT_EQ(b->pNext, nullptr);
    // This push links through the tail, so if removing c had left a stale tail, the value 3 would
    // be missing from the walk.
    m_list.PushBack(&m_values[3]);
    EXPECT_EQ(Items(), (std::vector<int>{0, 1, 3}));
    m_list.RemoveNode(a);
    EXPECT_EQ(m_list.GetHeadNode(), b);
    EXPECT_EQ(b->pPrev, nullptr);
    EXPECT_EQ(Items(), (std::vector<int>{1, 3}));
    EXPECT_EQ(m_list.GetCount(), 2);
}

TEST_F(ObjectListTest, PopFrontEmptiesTheListAndRefusesAnEmptyOne) {
    PVOID item = &m_values[3];
    EXPECT_FALSE(m_list.PopFront(&item));
    EXPECT_EQ(item, &m_values[3]);  // untouched
    m_list.PushBack(&m_values[1]);
    // The refused call must leave the node in place, because the next pop expects to find it.
    EXPECT_FALSE(m_list.PopFront(nullptr));
    EXPECT_TRUE(m_list.PopFront(&item));
    EXPECT_EQ(item, &m_values[1]);
    EXPECT_TRUE(m_list.IsEmpty());
    EXPECT_EQ(m_list.GetHeadNode(), nullptr);
    m_list.PushBack(&m_values[2]);  // tail was cleared: the new node is head and tail
    EXPECT_EQ(Items(), (std::vector<int>{2}));
}

TEST_F(ObjectListTest, AFailedNodeAllocationLeavesTheListUnchanged) {
    m_list.PushBack(&m_values[0]);
    sim::wdk::pool::FailTag(POOL_TAG_LIST_NODE, 2);
    // One push at each end fails, and neither may change the links or the count.
    EXPECT_EQ(m_list.PushBack(&m_values[1]), nullptr);
    EXPECT_EQ(m_list.PushFront(&m_values[2]), nullptr);
    EXPECT_EQ(m_list.GetCount(), 1);
    EXPECT_EQ(Items(), (std::vector<int>{0}));
}

class MutexLockTest : public KernelTest {};

TEST_F(MutexLockTest, OwnerMayLockAgainOthersFailTryLockAtOnce) {
    CMutexLock lock;
    EXPECT_TRUE(lock.Lock());
    EXPECT_TRUE(lock.TryLock());  // recursive for its owner
    EXPECT_FALSE(lock.Reserved1());
    EXPECT_FALSE(lock.Reserved2());
    // The owner can always take the mutex again, so contention needs a second thread. The join
    // makes sure that got is written before it is returned.
    auto tryElsewhere = [&] {
        BOOLEAN got = TRUE;
        std::thread([&] {
            got = lock.TryLock();
            // The release has to happen on this thread, since it is the one that owns the mutex.
            if (got) {
                lock.Unlock();
            }
        }).join();
        return got;
    };
    // The main thread holds the mutex twice, through Lock and TryLock. The first release leaves
    // one hold, so the other thread still fails; the second release frees it.
    EXPECT_FALSE(tryElsewhere());
    lock.Unlock();
    EXPECT_FALSE(tryElsewhere());
    lock.UnlockNonPaged();
    EXPECT_TRUE(tryElsewhere());
}

}  // namespace
