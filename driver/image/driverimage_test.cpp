// driverimage_test.cpp - the driver image on the simulated kernel: its entry installs the
// creators, and every audio function of the fixture devices starts as far as the classes built
// so far take it, then leaves nothing behind at removal.
#include "driverimage.h"

#include <sim/wdk/audio_function.h>
#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/portcls.h>
#include <sim/wdk/usb.h>

#include <memory>

#include <gtest/gtest.h>

#include "halclass.h"
#include "halfactory.h"
#include "topologyminiport.h"
#include "wavertminiport.h"
#include "lsusb_dump.h"
#include "driverimage_test_support.h"
#include "usb_device_model.h"
#include "usbdevice.h"

namespace {

namespace io = sim::wdk::io;
namespace usb = sim::wdk::usb;

// Loads the driver through its real entry and checks what that leaves in the global factory seams,
// in the start status of each function and in the kernel's object counts. The seams are shared by
// the whole process, so the fixture empties them around every test. The larger test goes from a
// descriptor dump to a device model, then to one PDO per function, each of which is added,
// started, removed and deleted before the driver unloads.
class DriverImageTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        // Emptied before the load, so a creator found afterwards was put there during it.
        g_AdapterFactories = {NULL, NULL, NULL};
        g_HalFactory.CreateHal = NULL;
        ClearHalCreators();
    }
    void TearDown() override {
        g_AdapterFactories = {NULL, NULL, NULL};
        g_HalFactory.CreateHal = NULL;
        ClearHalCreators();
        KernelTest::TearDown();
    }
};

TEST_F(DriverImageTest, TheEntryInstallsTheCreatorsBeforeDriverEntry) {
    // Starts as a failure, so a load that never writes the status cannot pass the check below.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    PDRIVER_OBJECT driver = io::LoadDriver(DriverImageEntry, u"Q4Z7", &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(g_AdapterFactories.NewUSBDevice, NewUSBDevice);
    EXPECT_EQ(g_HalFactory.CreateHal, CreateHalForDevice);
    EXPECT_EQ(g_AdapterFactories.NewTopologyMiniport, NewTopologyMiniport);
    EXPECT_EQ(g_AdapterFactories.NewWaveRTMiniport, NewWaveRTMiniport);
    io::UnloadDriver(driver);
}

TEST_F(DriverImageTest, EveryAudioFunctionOfTheFixturesStartsAsFarAsTheBuiltClassesGo) {
    // The class 1.0 functions start on the responder's defaults with the class 1.0 HAL and the
    // image's own miniports; the class 2.0 ones fail cleanly: the defaults name no chip the class
    // 2.0 HAL identifies.
    const char* files[] = {"anker-dongle.txt",
                           "jbl-quantum-810wireless.txt",
                           "sennheiser-gsx120.txt",
                           "steelseries-arctis7.txt",
                           "uac1_stereo_headset.txt",
                           "apple-dongle.txt",
                           "smsl-d6s.txt",
                           "uac2_audio_interface.txt"};
    size_t class1Started = 0;
    for (const char* file : files) {
        SCOPED_TRACE(file);
        usb_descriptors::DumpError error;
        auto dump =
            usb_descriptors::LoadDumpFile(std::string(SV_USB_FIXTURES) + "/" + file, &error);
        ASSERT_TRUE(dump) << error.message;
        usb::DeviceModel model = usb_descriptors::ToDeviceModel(*dump);
        // functions[i] and pdos[i] are paired by index below, which is why a difference in size
        // ends the test.
        std::vector<usb::Function> functions = usb::SplitFunctions(model.configurations[0]);
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        // Loaded anew for each file, so the counts after the unload point to the file named in the
        // trace.
        PDRIVER_OBJECT driver = io::LoadDriver(DriverImageEntry, u"Q4Z7", &status);
        ASSERT_EQ(status, STATUS_SUCCESS);
        std::vector<PDEVICE_OBJECT> pdos = usb::CreateFunctionPdos(model);
        ASSERT_EQ(pdos.size(), functions.size());
        size_t audio = 0;
        for (size_t i = 0; i < pdos.size(); ++i) {
            SCOPED_TRACE(i);
            // Declared inside the loop body, so it outlives the PDO whose control requests it
            // answers.
            auto responder = std::make_unique<usb::AudioFunction>(model);
            driver_image_test::AnswerGenericProduct(*responder);
            usb::SetControlHandler(pdos[i], responder->Handler());
            ASSERT_EQ(io::AddDevice(driver, pdos[i]), STATUS_SUCCESS);
            NTSTATUS started = io::SendPnp(pdos[i], IRP_MN_START_DEVICE);
            int protocol =
                driver_image_test::AudioControlProtocol(model.configurations[0], functions[i]);
            // A negative protocol marks a function not counted as audio: its start must fail, with
            // whatever status.
            if (protocol >= 0) {
                ++audio;
                if (protocol == 0x20) {
                    EXPECT_EQ(started, STATUS_UNSUCCESSFUL);
                } else {
                    EXPECT_EQ(started, STATUS_SUCCESS);
                    class1Started += NT_SUCCESS(started) ? 1 : 0;
                }
            } else {
                EXPECT_FALSE(NT_SUCCESS(started));
            }
            // Sent after failed starts too, because AddDevice succeeded and its device must go
            // before the PDO does.
            EXPECT_EQ(io::SendPnp(pdos[i], IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
            io::DeletePdo(pdos[i]);
        }
        // Without this, a dump with no audio function would pass having tested none.
        EXPECT_GE(audio, 1u);
        io::UnloadDriver(driver);
        EXPECT_EQ(sim::wdk::portcls::LivePorts(), 0u);
        EXPECT_EQ(io::LiveDeviceObjects(), 0u);
    }
    // Summed over all files; eight from five means some file holds several, so a new class 1.0
    // fixture changes this number.
    EXPECT_EQ(class1Started, 8u);  // eight class 1.0 functions in five files
}

}  // namespace
