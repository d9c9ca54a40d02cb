// mdl_test.cpp - pages for MDLs: whole pages in the asked range, their mapping, injected and short
// allocations, and misuse.
#include <sim/wdk/faults.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/mdl.h>
#include <sim/wdk/pool.h>

namespace {

namespace mdl = sim::wdk::mdl;

PHYSICAL_ADDRESS Address(LONGLONG value) {
    PHYSICAL_ADDRESS a;
    a.QuadPart = value;
    return a;
}

// Asks for cached pages below 4 GB with no skip distance; tests vary the size and the flags.
PMDL Allocate(SIZE_T bytes, ULONG flags = 0) {
    return MmAllocatePagesForMdlEx(Address(0), Address(0xFFFFFFFF), Address(0), bytes, MmCached,
                                   flags);
}

class MdlTest : public sim::wdk::KernelTest {};

TEST_F(MdlTest, PagesBelowTheLimitAreMappedZeroedAndGivenBack) {
    // 10000 bytes round up to three pages of 4096, hence the 12288 bytes and the three frame
    // numbers checked next.
    PMDL m = Allocate(10000);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MmGetMdlByteCount(m), 12288u);
    for (int i = 0; i < 3; ++i) {
        // A frame number is the address without its 12 offset bits, so the limit 0xFFFFFFFF
        // becomes 0xFFFFF, the last frame allowed.
        EXPECT_LE(MmGetMdlPfnArray(m)[i], PFN_NUMBER(0xFFFFF));  // below 4 GB
    }
    auto* p = static_cast<UCHAR*>(
        MmMapLockedPagesSpecifyCache(m, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority));
    ASSERT_NE(p, nullptr);
    // The MDL is mapped by now, so this call has to return the same address and add no second
    // mapping; the count below stays at 1.
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(m, NormalPagePriority), p);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[12287], 0);
    memset(p, 0x5A, 12288);  // the whole run is usable
    EXPECT_EQ(mdl::LiveMappings(), 1u);
    EXPECT_EQ(mdl::LivePageBytes(), 12288u);
    // The order matters: pages must be unmapped before they are freed, or the call is a bug check.
    // Freeing the pages leaves the MDL structure allocated, so it needs its own ExFreePool before
    // the pool count can reach 0.
    MmUnmapLockedPages(p, m);
    MmFreePagesFromMdl(m);
    ExFreePool(m);
    EXPECT_EQ(mdl::LivePageAllocations(), 0u);
    EXPECT_EQ(sim::wdk::pool::LiveCount(), 0u);

    // A single byte still takes a whole page. The MDL structure goes back through IoFreeMdl this
    // time, which must work as well as ExFreePool.
    PMDL viaIo = MmAllocatePagesForMdl(Address(0), Address(0xFFFFFFFF), Address(0), 1);
    ASSERT_NE(viaIo, nullptr);
    EXPECT_EQ(MmGetMdlByteCount(viaIo), ULONG(PAGE_SIZE));
    MmFreePagesFromMdl(viaIo);
    IoFreeMdl(viaIo);
}

TEST_F(MdlTest, PagesLieWhollyInsideTheRangeAndRunContiguouslyWhenRequired) {
    // Both low and high are inclusive byte addresses, and pages counts the whole pages between
    // them. From 0x1001 to 0x3FFF the first whole page starts at 0x2000, so frames 2 and 3 are
    // left: two pages, although 0x3000 bytes ask for three.
    struct Case {
        LONGLONG low, high;
        SIZE_T bytes;
        ULONG pages;  // 0: none
        PFN_NUMBER firstPfn;
    } cases[] = {
        {0, 0x2FFF, 0x3000, 2, 1},       // page 0 is never handed out
        {0x1001, 0x3FFF, 0x3000, 2, 2},  // a partial first page is not used
        {0x1000, 0x2FFE, 0x2000, 1, 1},  // nor a partial last one
        {0x1000, 0x1FFE, 0x1000, 0, 0}, {0, 0xFFF, 0x1000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.low);
        // Starting each row from a fresh world keeps the expected first frame independent of the
        // rows before it.
        sim::wdk::ResetWorld();
        PMDL m = MmAllocatePagesForMdlEx(Address(c.low), Address(c.high), Address(0), c.bytes,
                                         MmCached, 0);
        // Without a whole page in the range there is no MDL, so nothing has to be freed.
        if (c.pages == 0) {
            EXPECT_EQ(m, nullptr);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(MmGetMdlByteCount(m), c.pages * ULONG(PAGE_SIZE));
        EXPECT_EQ(MmGetMdlPfnArray(m)[0], c.firstPfn);
        MmFreePagesFromMdl(m);
        IoFreeMdl(m);
    }
    // Pages 1 to 3: a contiguous run of two starts again at the bottom instead of wrapping.
    for (int round = 0; round < 3; ++round) {
        PMDL m = MmAllocatePagesForMdlEx(Address(0), Address(0x3FFF), Address(0), 0x2000, MmCached,
                                         MM_ALLOCATE_REQUIRE_CONTIGUOUS_CHUNKS);
        ASSERT_NE(m, nullptr);
        PPFN_NUMBER pfns = MmGetMdlPfnArray(m);
        // If one round takes frames 1 and 2, just frame 3 lies above them. Pairing it with frame 1
        // would break the run, which this check would catch.
        EXPECT_EQ(pfns[1], pfns[0] + 1);
        EXPECT_LE(pfns[1], PFN_NUMBER(3));
        MmFreePagesFromMdl(m);
        IoFreeMdl(m);
    }
}

TEST_F(MdlTest, FailuresAndShortAllocations) {
    // The injected failure does not last, as the later allocations in this test succeed. A request
    // for zero bytes must give no MDL either.
    sim::wdk::FailCall("MmAllocatePagesForMdlEx", STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Allocate(4096), nullptr);
    EXPECT_EQ(Allocate(0), nullptr);

    mdl::LimitNextPageAllocation(4096);
    PMDL shortMdl = Allocate(3 * 4096);
    ASSERT_NE(shortMdl, nullptr);
    EXPECT_EQ(MmGetMdlByteCount(shortMdl), 4096u);  // the caller must check
    // Same limit as before, but the flag turns a short result into a failure: all three pages or
    // null.
    mdl::LimitNextPageAllocation(4096);
    EXPECT_EQ(Allocate(3 * 4096, MM_ALLOCATE_FULLY_REQUIRED), nullptr);

    // A failed mapping must leave no count behind, so the pages can be freed afterwards without an
    // unmap.
    sim::wdk::FailCall("MmMapLockedPagesSpecifyCache", STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(MmMapLockedPagesSpecifyCache(shortMdl, KernelMode, MmCached, nullptr, FALSE,
                                           NormalPagePriority),
              nullptr);
    EXPECT_EQ(mdl::LiveMappings(), 0u);
    MmFreePagesFromMdl(shortMdl);
    ExFreePool(shortMdl);
}

TEST_F(MdlTest, MisuseIsABugCheck) {
    EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION, {
        PMDL m = Allocate(4096);
        MmMapLockedPagesSpecifyCache(m, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority);
        MmFreePagesFromMdl(m);  // still mapped
    });
    // The unmap address must be the one the mapping returned; 4096 bytes into the same mapping is
    // refused.
    EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION, {
        PMDL m = Allocate(8192);
        auto* p = static_cast<UCHAR*>(MmMapLockedPagesSpecifyCache(m, KernelMode, MmCached, nullptr,
                                                                   FALSE, NormalPagePriority));
        MmUnmapLockedPages(p + 4096, m);
    });
    // The MDL structure outlives the first call, so the second one gets an MDL whose pages are
    // already gone.
    EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION, {
        PMDL m = Allocate(4096);
        MmFreePagesFromMdl(m);
        MmFreePagesFromMdl(m);
    });
}

}  // namespace
