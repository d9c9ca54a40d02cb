// haluac20_golden_test.cpp - golden dumps of what the class 2.0 HAL builds for every class 2.0
// function of the fixture devices: first the start on the responder's defaults, which names no
// chip and so fails (its status is recorded); then the start with a known chip behind the
// function, on the responder's defaults otherwise: the units, nodes, streams and formats per
// rate, each stream's capability record, the Topology filter and the physical connections, each
// filter through the KS topology checks, or the status of a start that fails (a clock selector
// is not served).
//
// The dumps live in tools/usb_descriptors/golden; SV_UPDATE_GOLDEN=1 rewrites them.
#include <cstdio>
#include <string>
#include <vector>

#include "hal_golden_support.h"
#include "haluac20_test_support.h"
#include "lsusb_dump.h"
#include "usb_device_model.h"

namespace {

namespace usb = sim::wdk::usb;
using namespace hal_golden;

std::string StatusText(NTSTATUS status) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", unsigned(status));
    return text;
}

std::string DumpCapabilities(CHalUAC20* hal) {
    std::string out;
    for (ULONG i = 0; i < hal->GetStreamCount(); ++i) {
        EndpointCapabilities caps = {};
        NTSTATUS status = static_cast<PADAPTERCOMMON>(hal)->GetStreamInfo(i, &caps);
        out += "  stream " + std::to_string(i) + " caps " + StatusText(status) + " features " +
               Hex(caps.FeatureBits) + " " + Hex(caps.FeatureBits2) + " flags " + Hex(caps.Flags) +
               "\n";
    }
    return "capabilities\n" + out;
}

class HalUAC20GoldenTest : public driver_image_test::DeviceStartTest {
  protected:
    void SetUp() override {
        DeviceStartTest::SetUp();
        InstallGoldenCreators();
    }
    void TearDown() override {
        DeviceStartTest::TearDown();
        UninstallGoldenCreators();
    }

    // Starts function `index` of the model (the other functions' PDOs are deleted again) with
    // the responder prepared by `prepare`; the start's status.
    NTSTATUS StartFunction(const usb::DeviceModel& model, size_t index,
                           void (*prepare)(usb::AudioFunction&)) {
        std::vector<PDEVICE_OBJECT> pdos = usb::CreateFunctionPdos(model);
        for (size_t i = 0; i < pdos.size(); ++i) {
            if (i != index) {
                sim::wdk::io::DeletePdo(pdos[i]);
            }
        }
        m_pdo = pdos[index];
        // The driver selects the first configuration: the entities answer as that one names
        // them (a later configuration may reuse the interface number and the entity ids).
        usb::DeviceModel selected = model;
        selected.configurations.resize(1);
        m_responder = std::make_unique<usb::AudioFunction>(selected);
        if (prepare != nullptr) {
            prepare(*m_responder);
        }
        usb::SetControlHandler(m_pdo, m_responder->Handler());
        NTSTATUS status = sim::wdk::io::AddDevice(m_driver, m_pdo);
        m_added = NT_SUCCESS(status);
        return m_added ? sim::wdk::io::SendPnp(m_pdo, IRP_MN_START_DEVICE) : status;
    }
};

TEST_F(HalUAC20GoldenTest, EveryClassTwoFunctionOfTheFixturesMatchesItsDump) {
    const char* files[] = {"apple-dongle.txt", "smsl-d6s.txt", "smsl-d6s-derived.txt",
                           "uac2_audio_interface.txt"};
    size_t functionsDumped = 0;
    for (const char* file : files) {
        SCOPED_TRACE(file);
        usb_descriptors::DumpError error;
        auto dump =
            usb_descriptors::LoadDumpFile(std::string(SV_USB_FIXTURES) + "/" + file, &error);
        ASSERT_TRUE(dump) << error.message;
        usb::DeviceModel model = usb_descriptors::ToDeviceModel(*dump);
        std::vector<usb::Function> functions = usb::SplitFunctions(model.configurations[0]);
        std::string text;
        for (size_t i = 0; i < functions.size(); ++i) {
            if (driver_image_test::AudioControlProtocol(model.configurations[0], functions[i]) !=
                0x20) {
                continue;
            }
            text += "function " + std::to_string(i) + "\n";
            NTSTATUS status = StartFunction(model, i, nullptr);
            EXPECT_FALSE(NT_SUCCESS(status));
            text += "start without a known chip " + StatusText(status) + "\n";
            Remove();

            status = StartFunction(model, i, haluac20_test::AnswerGenericChip);
            text += "start as chip 8T54 " + StatusText(status) + "\n";
            if (NT_SUCCESS(status)) {
                CHalUAC20* hal = haluac20_test::Hal20Of(m_pdo);
                ASSERT_NE(hal, nullptr);
                text += DumpHal(hal) + DumpCapabilities(hal) + DumpTopology(m_pdo);
            }
            ++functionsDumped;
            Remove();
        }
        std::string path = std::string(SV_HAL_GOLDEN) + "/" + file;
        path.replace(path.size() - 4, 4, ".hal.txt");
        CompareWithGolden(path, text);
    }
    EXPECT_EQ(functionsDumped, 4u);
}

}  // namespace
