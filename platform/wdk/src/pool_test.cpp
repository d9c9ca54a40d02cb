// pool_test.cpp - tagged pool: accounting, garbage, zeroing, injected failures and misuse.
#include <wdm.h>

#include <sim/wdk/kernel_test.h>
#include <sim/wdk/pool.h>
#include <sim/wdk/sysinfo.h>

#include <gmock/gmock.h>

namespace {

using sim::wdk::KernelTest;
using sim::wdk::pool::Tag;
namespace pool = sim::wdk::pool;

class PoolTest : public KernelTest {};
class PoolDeathTest : public KernelTest {};

TEST_F(PoolTest, LiveBlocksAreCountedByTagAndReportedUntilFreed) {
    void* a = ExAllocatePoolWithTag(NonPagedPoolNx, 16, Tag("Temp"));
    void* b = ExAllocatePoolWithTag(PagedPool, 102, Tag("Temp"));
    // This tag ends in a zero byte, which the report has to print as \x00 instead of stopping
    // there.
    void* c = ExAllocatePoolWithTag(NonPagedPoolNx, 24, Tag("Lis\0"));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(pool::LiveCount(Tag("Temp")), 2u);
    EXPECT_EQ(pool::LiveCount(Tag("Lis\0")), 1u);
    // Serials follow the order of allocation: a is #1, b is #2 and c is #3.
    EXPECT_THAT(pool::LeakReport(), testing::HasSubstr("Temp 102 bytes PagedPool #2"));
    EXPECT_THAT(pool::LeakReport(), testing::HasSubstr("Lis\\x00 24 bytes NonPagedPoolNx #3"));
    ExFreePoolWithTag(a, Tag("Temp"));
    ExFreePool(b);
    ExFreePoolWithTag(c, Tag("Lis\0"));
    EXPECT_EQ(pool::LiveCount(), 0u);
    EXPECT_EQ(pool::LeakReport(), "");
    // Counts requests, not live blocks, so the three frees do not lower it.
    EXPECT_EQ(pool::AllocationCount(), 3u);
}

TEST_F(PoolTest, FreshBlocksHoldNoZeroByteUnlessZeroingIsReportedAndRequested) {
    // Zeroing needs both the flag and the reported support. The third row has the flag alone and
    // must get garbage.
    struct Case {
        bool reported;
        ULONG type;
        bool zeroed;
    } cases[] = {
        {true, NonPagedPoolNx, false},
        {true, NonPagedPoolNx | POOL_ZERO_ALLOCATION, true},
        {false, NonPagedPoolNx | POOL_ZERO_ALLOCATION, false},
        {true, PagedPool | POOL_ZERO_ALLOCATION, true},
    };
    for (const Case& c : cases) {
        sim::wdk::SetPoolZeroingReported(c.reported);
        // The garbage pattern repeats after 64 bytes, so 257 bytes run through it four times and a
        // zero in it would be counted.
        auto* p = static_cast<UCHAR*>(ExAllocatePoolWithTag(POOL_TYPE(c.type), 257, Tag("Test")));
        ASSERT_NE(p, nullptr);
        size_t zeros = 0;
        for (int i = 0; i < 257; ++i) {
            zeros += p[i] == 0;
        }
        EXPECT_EQ(zeros, c.zeroed ? 257u : 0u) << "type " << c.type << " reported " << c.reported;
        ExFreePoolWithTag(p, Tag("Test"));
    }
}

TEST_F(PoolTest, InjectedFailuresHitTheNthAllocationOrOneTag) {
    // Counted from this call: the first request passes, the second fails and uses up the rule, and
    // the third passes again.
    pool::FailNthAllocation(2);
    void* first = ExAllocatePoolWithTag(NonPagedPoolNx, 8, Tag("AAAA"));
    void* second = ExAllocatePoolWithTag(NonPagedPoolNx, 8, Tag("AAAA"));
    void* third = ExAllocatePoolWithTag(NonPagedPoolNx, 8, Tag("AAAA"));
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);

    pool::FailTag(Tag("BBBB"), 1);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPoolNx, 8, Tag("BBBB")), nullptr);
    void* fourth = ExAllocatePoolWithTag(NonPagedPoolNx, 8, Tag("BBBB"));
    EXPECT_NE(fourth, nullptr);

    // Without a count the tag goes on failing until ClearFailures, while other tags still succeed.
    pool::FailTag(Tag("CCCC"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPoolNx, 8, Tag("CCCC")), nullptr);
    }
    void* other = ExAllocatePoolWithTag(NonPagedPoolNx, 8, Tag("DDDD"));
    EXPECT_NE(other, nullptr);
    pool::ClearFailures();
    void* cleared = ExAllocatePoolWithTag(NonPagedPoolNx, 8, Tag("CCCC"));
    EXPECT_NE(cleared, nullptr);
    // The five are first, third, fourth, other and cleared; failed requests leave no record.
    EXPECT_EQ(pool::LiveCount(), 5u);
    for (void* p : {first, third, fourth, other, cleared}) {
        ExFreePool(p);
    }
}

TEST_F(PoolTest, BlocksFromBeforeAResetAreNotCountedButCanStillBeFreed) {
    void* old = ExAllocatePoolWithTag(NonPagedPoolNx, 8, Tag("Old "));
    // The reset starts a new generation but keeps the old record, so the later free passes the tag
    // check instead of hitting an unknown address.
    sim::wdk::ResetWorld();
    EXPECT_EQ(pool::LiveCount(), 0u);
    ExFreePoolWithTag(old, Tag("Old "));
}

TEST_F(PoolDeathTest, MisuseIsABugCheck) {
    // The threadsafe style runs the test binary anew for the child instead of just forking, which
    // copes better with threads that are already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_BUGCHECK(BAD_POOL_CALLER, {
        void* p = ExAllocatePoolWithTag(NonPagedPoolNx, 8, Tag("Good"));
        ExFreePoolWithTag(p, Tag("Bad "));
    });
    // The first free erased the record, so the second finds no block at that address.
    EXPECT_BUGCHECK(BAD_POOL_CALLER, {
        void* p = ExAllocatePoolWithTag(NonPagedPoolNx, 8, Tag("Good"));
        ExFreePool(p);
        ExFreePool(p);
    });
    // Paged pool is refused at DISPATCH_LEVEL; a nonpaged type would still be allowed there.
    EXPECT_BUGCHECK(BAD_POOL_CALLER, {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        ExAllocatePoolWithTag(PagedPool, 8, Tag("Page"));
    });
}

}  // namespace
