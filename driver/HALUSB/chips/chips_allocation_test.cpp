// chips_allocation_test.cpp - every allocation of a chip device's start fails once, in turn: the
// start fails or succeeds, the device is removed, and the pool holds no more blocks than before
// (no leak at any step of ProbHW: identification, units, nodes, terminals, streams).
#include <sim/wdk/pool.h>

#include "chips_test_support.h"

namespace {

using namespace chips_test;
namespace pool = sim::wdk::pool;

using ChipAllocationTest = ChipStartTest;

TEST_F(ChipAllocationTest, AFailedAllocationAtAnyStepOfTheStartLeaksNothing) {
    ChipModel station =
        Station(0x0519, u"QVJ709 Varnel Headset Dock", CHIP_CODE_4410, HAL_CLASS_NONE);
    ChipModel bridge = Headset("", 0x4082, u"QVJ768 X", CHIP_CODE_4N82);
    ChipModel k9 = Headset("", 0x1609, u"", CHIP_CODE_16K9);
    k9.renumbered = {{5, 2}, {2, 12}};
    ChipModel k3 = Headset("", 0x1603, u"QVJ729 X", std::nullopt);
    k3.row = HAL_CLASS_16K3;
    k3.terminalTypes = {{6, 0x0302}};
    for (const ChipModel* chip : {&station, &bridge, &k9, &k3}) {
        SCOPED_TRACE(chip->product);
        // Until the start makes fewer allocations than the one set to fail.
        bool reachedEveryAllocation = false;
        uint64_t n = 1;
        for (; !reachedEveryAllocation && n < 4000; ++n) {
            SCOPED_TRACE(n);
            const size_t before = pool::LiveCount();
            const uint64_t allocations = pool::AllocationCount();
            pool::FailNthAllocation(n);
            const NTSTATUS status = StartChip(*chip);
            reachedEveryAllocation = pool::AllocationCount() - allocations < n;
            pool::ClearFailures();
            if (reachedEveryAllocation) {
                EXPECT_EQ(status, STATUS_SUCCESS);
            }
            Remove();
            ASSERT_EQ(pool::LiveCount(), before) << pool::LeakReport();
        }
        EXPECT_TRUE(reachedEveryAllocation);
        EXPECT_GT(n, 50u);  // the start allocates; the sweep saw it
    }
}

}  // namespace
