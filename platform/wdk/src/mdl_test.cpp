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

PMDL Allocate(SIZE_T bytes, ULONG flags = 0) {
    return MmAllocatePagesForMdlEx(Address(0), Address(0xFFFFFFFF), Address(0), bytes, MmCached,
                                   flags);
}

class MdlTest : public sim::wdk::KernelTest {};

TEST_F(MdlTest, PagesBelowTheLimitAreMappedZeroedAndGivenBack) {
    PMDL m = Allocate(10000);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MmGetMdlByteCount(m), 12288u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_LE(MmGetMdlPfnArray(m)[i], PFN_NUMBER(0xFFFFF));  // below 4 GB
    }
    auto* p = static_cast<UCHAR*>(
        MmMapLockedPagesSpecifyCache(m, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(m, NormalPagePriority), p);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[12287], 0);
    memset(p, 0x5A, 12288);  // the whole run is usable
    EXPECT_EQ(mdl::LiveMappings(), 1u);
    EXPECT_EQ(mdl::LivePageBytes(), 12288u);
    MmUnmapLockedPages(p, m);
    MmFreePagesFromMdl(m);
    ExFreePool(m);
    EXPECT_EQ(mdl::LivePageAllocations(), 0u);
    EXPECT_EQ(sim::wdk::pool::LiveCount(), 0u);

    PMDL viaIo = MmAllocatePagesForMdl(Address(0), Address(0xFFFFFFFF), Address(0), 1);
    ASSERT_NE(viaIo, nullptr);
    EXPECT_EQ(MmGetMdlByteCount(viaIo), ULONG(PAGE_SIZE));
    MmFreePagesFromMdl(viaIo);
    IoFreeMdl(viaIo);
}

TEST_F(MdlTest, FailuresAndShortAllocations) {
    sim::wdk::FailCall("MmAllocatePagesForMdlEx", STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Allocate(4096), nullptr);
    EXPECT_EQ(Allocate(0), nullptr);

    mdl::LimitNextPageAllocation(4096);
    PMDL shortMdl = Allocate(3 * 4096);
    ASSERT_NE(shortMdl, nullptr);
    EXPECT_EQ(MmGetMdlByteCount(shortMdl), 4096u);  // the caller must check
    mdl::LimitNextPageAllocation(4096);
    EXPECT_EQ(Allocate(3 * 4096, MM_ALLOCATE_FULLY_REQUIRED), nullptr);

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
    EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION, {
        PMDL m = Allocate(8192);
        auto* p = static_cast<UCHAR*>(MmMapLockedPagesSpecifyCache(m, KernelMode, MmCached, nullptr,
                                                                   FALSE, NormalPagePriority));
        MmUnmapLockedPages(p + 4096, m);
    });
    EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION, {
        PMDL m = Allocate(4096);
        MmFreePagesFromMdl(m);
        MmFreePagesFromMdl(m);
    });
}

}  // namespace
