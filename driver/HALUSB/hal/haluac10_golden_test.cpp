// haluac10_golden_test.cpp - golden dumps of what the class 1.0 HAL builds for every class 1.0
// function of the fixture devices, on the audio-function responder's defaults: the units with
// their control nodes, every node with its sources, and the streams with their nodes and formats;
// then the Topology filter as a KS client reads it (pins, nodes, connections) and the physical
// connections the adapter registered. Each filter also passes the KS topology checks. The text
// is the driver bench's (tools/driver_bench/topology_dump.h).
//
// The dumps live in tools/usb_descriptors/golden; SV_UPDATE_GOLDEN=1 in the environment rewrites
// them instead of comparing.
#include <string>
#include <vector>

#include "hal_golden_support.h"
#include "haluac10_test_support.h"
#include "lsusb_dump.h"
#include "usb_device_model.h"

namespace {

namespace usb = sim::wdk::usb;
using namespace hal_golden;

class HalUAC10GoldenTest : public driver_image_test::DeviceStartTest {
  protected:
    void SetUp() override {
        DeviceStartTest::SetUp();
        InstallGoldenCreators();
    }
    void TearDown() override {
        DeviceStartTest::TearDown();
        UninstallGoldenCreators();
    }
};

TEST_F(HalUAC10GoldenTest, EveryClassOneFunctionOfTheFixturesMatchesItsDump) {
    const char* files[] = {"anker-dongle.txt", "jbl-quantum-810wireless.txt",
                           "sennheiser-gsx120.txt", "steelseries-arctis7.txt",
                           "uac1_stereo_headset.txt"};
    size_t functionsDumped = 0;
    for (const char* file : files) {
        SCOPED_TRACE(file);
        usb_descriptors::DumpError error;
        auto dump =
            usb_descriptors::LoadDumpFile(std::string(SV_USB_FIXTURES) + "/" + file, &error);
        ASSERT_TRUE(dump) << error.message;
        usb::DeviceModel model = usb_descriptors::ToDeviceModel(*dump);
        std::vector<usb::Function> functions = usb::SplitFunctions(model.configurations[0]);
        std::vector<PDEVICE_OBJECT> pdos = usb::CreateFunctionPdos(model);
        ASSERT_EQ(pdos.size(), functions.size());
        std::string text;
        for (size_t i = 0; i < pdos.size(); ++i) {
            if (driver_image_test::AudioControlProtocol(model.configurations[0], functions[i]) !=
                0) {
                sim::wdk::io::DeletePdo(pdos[i]);
                continue;
            }
            m_pdo = pdos[i];
            m_responder = std::make_unique<usb::AudioFunction>(model);
            driver_image_test::AnswerGenericProduct(*m_responder);
            usb::SetControlHandler(m_pdo, m_responder->Handler());
            ASSERT_EQ(sim::wdk::io::AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
            m_added = true;
            ASSERT_EQ(sim::wdk::io::SendPnp(m_pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
            CHalUAC10* hal = haluac10_test::HalOf(m_pdo);
            ASSERT_NE(hal, nullptr);
            std::vector<std::string> faults;
            text += driver_bench::DumpFunction(i, m_pdo, true, &faults);
            for (const std::string& fault : faults) {
                ADD_FAILURE() << fault;
            }
            ++functionsDumped;
            Remove();
        }
        std::string path = std::string(SV_HAL_GOLDEN) + "/" + file;
        path.replace(path.size() - 4, 4, ".hal.txt");
        CompareWithGolden(path, text);
    }
    EXPECT_EQ(functionsDumped, 8u);
}

}  // namespace
