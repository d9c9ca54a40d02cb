// irql_test.cpp - IRQL tracking, its checks and the kernel-style header build.
#include <wdm.h>

#include <sim/wdk/kernel_test.h>

#include <thread>

// Checks that the level belongs to one thread, that paged code runs at PASSIVE_LEVEL and
// APC_LEVEL, and that raising downwards, lowering upwards or running paged code too high ends in
// the matching bug check.
EXTERN_C NTSTATUS KernelStyleCheckPaged(VOID);

namespace {

using sim::wdk::KernelTest;

class IrqlTest : public KernelTest {};
class IrqlDeathTest : public KernelTest {};

TEST_F(IrqlTest, RaiseAndLowerTrackTheLevelPerThread) {
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KIRQL other = HIGH_LEVEL;
    // The new thread has its own level, so it reads PASSIVE_LEVEL although this one is raised.
    // Starting from HIGH_LEVEL shows that the lambda really wrote.
    std::thread([&] { other = KeGetCurrentIrql(); }).join();
    EXPECT_EQ(other, PASSIVE_LEVEL);
    KeLowerIrql(old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(KeRaiseIrqlToDpcLevel(), PASSIVE_LEVEL);
    KeLowerIrql(PASSIVE_LEVEL);
}

TEST_F(IrqlTest, PagedCodeRunsAtPassiveAndApcLevel) {
    EXPECT_EQ(KernelStyleCheckPaged(), STATUS_SUCCESS);
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    EXPECT_EQ(KernelStyleCheckPaged(), STATUS_SUCCESS);
    KeLowerIrql(old);
}

TEST_F(IrqlDeathTest, LevelViolationsAreBugChecks) {
    // In this style googletest re-executes the binary for the child instead of continuing from a
    // bare fork, which matters when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_BUGCHECK(DRIVER_IRQL_NOT_LESS_OR_EQUAL, {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        KernelStyleCheckPaged();
    });
    EXPECT_BUGCHECK(IRQL_NOT_GREATER_OR_EQUAL, {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        KeRaiseIrql(APC_LEVEL, &old);
    });
    EXPECT_BUGCHECK(IRQL_NOT_LESS_OR_EQUAL, KeLowerIrql(DISPATCH_LEVEL));
    EXPECT_BUGCHECK(KMODE_EXCEPTION_NOT_HANDLED, ASSERT(1 == 2));
    EXPECT_BUGCHECK(0xDEAD, KeBugCheckEx(0xDEAD, 1, 2, 3, 4));
}

}  // namespace
