// kernel_test.cpp - the GoogleTest fixture for code on the kernel layer.
#include <sim/wdk/kernel_test.h>

#include <wdm.h>

namespace sim::wdk {

void KernelTest::SetUp() {
    ResetWorld();
    m_allowLeaks = false;
}

void KernelTest::TearDown() {
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL) << "the test ended above PASSIVE_LEVEL";
    if (!m_allowLeaks) {
        EXPECT_EQ(pool::LiveCount(), 0u) << "pool blocks left:\n" << pool::LeakReport();
    }
}

}  // namespace sim::wdk
