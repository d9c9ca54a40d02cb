// lookaside_test.cpp - non-paged lookaside lists: kept entries served first, the depth, the
// counts, injected failures and misuse.
#include <sim/wdk/faults.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/lookaside.h>
#include <sim/wdk/pool.h>

#include <vector>

namespace {

namespace lookaside = sim::wdk::lookaside;
namespace pool = sim::wdk::pool;

// Drives non-paged lookaside lists through their Ex routines and checks each step against the
// list's own header counters, the layer's records from LiveLists() and the pool's count of live
// blocks under kTag. The first test uses the default pool routines, the second supplies its own
// pair to see that the list calls them, and the third expects bug checks. The exact counts hold
// only if each test starts with cleared records and no live kTag blocks.
constexpr ULONG kTag = pool::Tag("URB ");

class LookasideTest : public sim::wdk::KernelTest {};

// Six allocations miss and reach the pool. Of the six frees, the first four fill the list to its
// depth of 4 and the other two go to the pool. The seventh allocation is a hit, so poolAllocations
// stays at 6.
TEST_F(LookasideTest, FreedEntriesAreServedAgainUpToTheDepth) {
    NPAGED_LOOKASIDE_LIST list;
    ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 248, kTag, 0);
    std::vector<PVOID> entries;
    for (int i = 0; i < 6; ++i) {
        entries.push_back(ExAllocateFromNPagedLookasideList(&list));
        ASSERT_NE(entries.back(), nullptr);
        memset(entries.back(), 0xAB, 248);  // the whole entry is the caller's
    }
    EXPECT_EQ(pool::LiveCount(kTag), 6u);
    for (PVOID e : entries) {
        ExFreeToNPagedLookasideList(&list, e);
    }
    auto lists = lookaside::LiveLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].kept, size_t(list.L.Depth));
    EXPECT_EQ(pool::LiveCount(kTag), size_t(list.L.Depth));  // the rest went back to the pool
    EXPECT_EQ(lists[0].outstanding(), 0u);

    PVOID again = ExAllocateFromNPagedLookasideList(&list);
    EXPECT_NE(std::find(entries.begin(), entries.end(), again), entries.end());
    // LiveLists() returns a copy, so it is fetched again to see the counts after the hit.
    lists = lookaside::LiveLists();
    EXPECT_EQ(lists[0].allocations, 7u);
    EXPECT_EQ(lists[0].poolAllocations, 6u);
    EXPECT_EQ(lists[0].outstanding(), 1u);
    EXPECT_EQ(list.L.TotalAllocates, 7u);
    // Deletion frees only kept entries, so this one must come back first or the final pool count
    // would be 1.
    ExFreeToNPagedLookasideList(&list, again);

    ExDeleteNPagedLookasideList(&list);
    EXPECT_TRUE(lookaside::LiveLists().empty());
    EXPECT_EQ(lookaside::ListsCreated(), 1u);
    EXPECT_EQ(pool::LiveCount(kTag), 0u);
}

// Holds the last pointer CustomAllocate returned, not a count.
PVOID g_customAllocations = nullptr;
PVOID CustomAllocate(POOL_TYPE type, SIZE_T size, ULONG tag) {
    g_customAllocations = ExAllocatePoolWithTag(type, size, tag);
    return g_customAllocations;
}
int g_customFrees = 0;
VOID CustomFree(PVOID p) {
    g_customFrees += 1;
    ExFreePool(p);
}

TEST_F(LookasideTest, AllocationsFailWhenInjectedOrWhenThePoolFails) {
    NPAGED_LOOKASIDE_LIST list;
    ExInitializeNPagedLookasideList(&list, CustomAllocate, CustomFree, 0, 64, kTag, 0);
    PVOID entry = ExAllocateFromNPagedLookasideList(&list);
    ASSERT_EQ(entry, g_customAllocations);
    ExFreeToNPagedLookasideList(&list, entry);  // kept

    // An injected failure refuses even the kept entry.
    sim::wdk::FailCall("ExAllocateFromNPagedLookasideList", STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ExAllocateFromNPagedLookasideList(&list), nullptr);
    // The injected failure is spent by one call and is tested before the chain is popped, so the
    // kept entry is still there.
    PVOID kept = ExAllocateFromNPagedLookasideList(&list);
    EXPECT_EQ(kept, entry);

    // With nothing kept, the pool's failure reaches the caller.
    pool::FailTag(kTag, 1);
    // The list is empty here, so the call goes through CustomAllocate, whose pool request carries
    // kTag and fails.
    EXPECT_EQ(ExAllocateFromNPagedLookasideList(&list), nullptr);
    auto lists = lookaside::LiveLists();
    EXPECT_EQ(lists[0].failures, 2u);
    EXPECT_EQ(lists[0].allocations, 2u);
    EXPECT_EQ(sim::wdk::CallCount("ExAllocateFromNPagedLookasideList"), 4u);

    ExFreeToNPagedLookasideList(&list, kept);
    g_customFrees = 0;
    ExDeleteNPagedLookasideList(&list);
    EXPECT_EQ(g_customFrees, 1);  // the kept entry went through the list's own free routine
}

TEST_F(LookasideTest, AListThatIsNotLiveIsABugCheck) {
    EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION, {
        NPAGED_LOOKASIDE_LIST list = {};
        ExAllocateFromNPagedLookasideList(&list);
    });
    // Deletion drops the list's record, so the second delete finds none.
    EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION, {
        NPAGED_LOOKASIDE_LIST list;
        ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 16, kTag, 0);
        ExDeleteNPagedLookasideList(&list);
        ExDeleteNPagedLookasideList(&list);
    });
    // The list is initialised before the IRQL is raised because initialisation checks the IRQL
    // too.
    EXPECT_BUGCHECK(IRQL_NOT_LESS_OR_EQUAL, {
        NPAGED_LOOKASIDE_LIST list;
        ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 16, kTag, 0);
        KIRQL old;
        KeRaiseIrql(HIGH_LEVEL, &old);
        ExAllocateFromNPagedLookasideList(&list);
    });
}

}  // namespace
