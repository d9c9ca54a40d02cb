// driverimage_probe_test.cpp - two stations started together through the driver image: their chip
// identification exchanges reach the wire one after the other, under the driver-wide probe mutex.
#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/usb.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "chipidentify.h"
#include "driverimage.h"
#include "halclass.h"
#include "identificationkey_test_support.h"
#include "usbdevice_test_support.h"

namespace {

namespace io = sim::wdk::io;
namespace usb = sim::wdk::usb;

class DriverImageProbeTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        g_AdapterFactories = {NULL, NULL, NULL};
        g_HalFactory.CreateHal = NULL;
        ClearHalCreators();
        identification_test::InstallIdentificationKey();
    }
    void TearDown() override {
        g_AdapterFactories = {NULL, NULL, NULL};
        g_HalFactory.CreateHal = NULL;
        ClearHalCreators();
        KernelTest::TearDown();
    }
};

// The chip of the station: acknowledges the two challenge blocks and answers with its code.
usb::ControlReply StationChip(const usb::ControlRequest& request) {
    usb::ControlReply reply;
    if (request.bRequest == CHIP_REQUEST_ANSWER) {
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        UCHAR challenge[8];
        FormChipChallenge(now.QuadPart, challenge);
        challenge[7] ^= CHIP_CODE_4410;
        reply.data.assign(challenge, challenge + sizeof(challenge));
    }
    return reply;
}

TEST_F(DriverImageProbeTest, TwoStationsStartingTogetherIdentifyOneAfterTheOther) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    PDRIVER_OBJECT driver = io::LoadDriver(DriverImageEntry, u"Q4Z7", &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    std::mutex wire;
    std::vector<std::pair<int, UCHAR>> log;  // (device, vendor request) as the wire saw them
    PDEVICE_OBJECT pdos[2] = {};
    for (int d = 0; d < 2; ++d) {
        usb::DeviceModel model = usb_test::SmallDevice(USB_VENDOR_ID_MAKER, 0x0519);
        model.strings[{0x50, 0x0409}] = usb::StringDescriptor(u"QVJ709 Dock");
        pdos[d] = usb::CreateDevicePdo(model);
        ASSERT_NE(pdos[d], nullptr);
        usb::SetControlHandler(pdos[d], [&, d](const usb::ControlRequest& request) {
            std::lock_guard<std::mutex> lock(wire);
            if (request.bRequest >= CHIP_REQUEST_CHALLENGE &&
                request.bRequest <= CHIP_REQUEST_ANSWER && (request.bmRequestType & 0x60) == 0x40) {
                log.push_back({d, request.bRequest});
            }
            if (log.size() == 1) {
                // Not a timing assumption: without the wait the starts only overlap less.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return StationChip(request);
        });
        ASSERT_EQ(io::AddDevice(driver, pdos[d]), STATUS_SUCCESS);
    }
    NTSTATUS started[2] = {STATUS_PENDING, STATUS_PENDING};
    std::thread first([&] { started[0] = io::SendPnp(pdos[0], IRP_MN_START_DEVICE); });
    std::thread second([&] { started[1] = io::SendPnp(pdos[1], IRP_MN_START_DEVICE); });
    first.join();
    second.join();
    // The small device has no units the station's class accepts: both starts end the same way,
    // after their identification.
    EXPECT_FALSE(NT_SUCCESS(started[0]));
    EXPECT_EQ(started[0], started[1]);
    ASSERT_EQ(log.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].first, log[0].first);
        EXPECT_EQ(log[3 + i].first, log[3].first);
        EXPECT_EQ(log[i].second, 0x11 + i);
        EXPECT_EQ(log[3 + i].second, 0x11 + i);
    }
    EXPECT_NE(log[0].first, log[3].first);
    for (PDEVICE_OBJECT pdo : pdos) {
        EXPECT_EQ(io::SendPnp(pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
        io::DeletePdo(pdo);
    }
    io::UnloadDriver(driver);
}

}  // namespace
