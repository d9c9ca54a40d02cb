// The kit allocates its work memory through the driver's hooks: non-paged pool, tag "IPP ".
#include "dsp_memory.h"

#include <ipps.h>
#include <sim/wdk/kernel_test.h>

#include <cstdint>

namespace {

using sim::wdk::pool::Tag;

class DspMemoryTest : public sim::wdk::KernelTest {};

TEST_F(DspMemoryTest, KitAllocationsComeFromTheNonPagedPoolWithTheKitTag) {
    Ipp32f* p = ippsMalloc_32f(128);
    ASSERT_NE(p, nullptr);
    auto blocks = sim::wdk::pool::LiveBlocks();
    // Stops the test before blocks[0] is read from an empty list.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].tag, Tag("IPP "));
    EXPECT_EQ(blocks[0].type, NonPagedPoolNx);
    // A lower bound, because the kit may ask for more than these 512 bytes to align its pointer.
    EXPECT_GE(blocks[0].size, 128 * sizeof(Ipp32f));
    ippsFree(p);
    EXPECT_EQ(sim::wdk::pool::LiveCount(), 0u);
}

TEST_F(DspMemoryTest, ExhaustedPoolGivesNoKitMemory) {
    sim::wdk::pool::FailTag(Tag("IPP "), 1);
    EXPECT_EQ(ippsMalloc_32f(16), nullptr);
}

TEST_F(DspMemoryTest, ArrayHookRefusesAWrappingSizeAndReallocationIsNeverOffered) {
    // The count exceeds SIZE_MAX / 4, so the hook returns before calling the pool; the zero
    // allocation count tells this from a failed allocation.
    EXPECT_EQ(DspAllocArray(SIZE_MAX / 2, 4), nullptr);
    EXPECT_EQ(sim::wdk::pool::AllocationCount(), 0u);
    void* p = DspAllocArray(16, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sim::wdk::pool::LiveCount(Tag("IPP ")), 1u);
    EXPECT_EQ(DspRealloc(p, 128), nullptr);
    // The refused reallocation left the block live, so it still has to be freed.
    DspFree(p);
    DspFree(nullptr);
}

}  // namespace
