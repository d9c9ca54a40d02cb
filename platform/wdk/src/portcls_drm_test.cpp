// portcls_drm_test.cpp - PcForwardContentToDeviceObject: recorded, checked, injectable.
#include <portcls.h>
#include <sim/wdk/faults.h>
#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/portcls_drm.h>

namespace {

// Makes four forward calls, one good, two with bad parameters and one with an injected failure,
// then reads the list back to check that refused calls are recorded too, in call order.
class PortclsDrmTest : public sim::wdk::KernelTest {};

TEST_F(PortclsDrmTest, ForwardedContentIsRecordedWithItsStatus) {
    DEVICE_OBJECT device = {};
    DRMFORWARD forward = {0, &device, nullptr, reinterpret_cast<PVOID>(0x1E000005)};
    EXPECT_EQ(PcForwardContentToDeviceObject(7, nullptr, &forward), STATUS_SUCCESS);
    DRMFORWARD noDevice = {0, nullptr, nullptr, nullptr};
    EXPECT_EQ(PcForwardContentToDeviceObject(8, nullptr, &noDevice), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PcForwardContentToDeviceObject(9, nullptr, nullptr), STATUS_INVALID_PARAMETER);
    // The next call repeats the arguments that succeeded for content 7, so its failure can come
    // only from the injection.
    sim::wdk::FailCall("PcForwardContentToDeviceObject", STATUS_NOT_SUPPORTED);
    EXPECT_EQ(PcForwardContentToDeviceObject(10, nullptr, &forward), STATUS_NOT_SUPPORTED);

    auto calls = sim::wdk::portcls::ForwardedContents();
    // Counts from an empty list, so nothing may be recorded before the first call of this test.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].contentId, 7u);
    EXPECT_EQ(calls[0].forward.DeviceObject, &device);
    EXPECT_EQ(calls[0].forward.Context, forward.Context);
    EXPECT_EQ(calls[1].status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(calls[3].status, STATUS_NOT_SUPPORTED);
}

}  // namespace
