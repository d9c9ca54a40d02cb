// driverimage_test.cpp - the driver image on the simulated kernel: its entry installs the
// creators, and every audio function of the fixture devices starts as far as the classes built
// so far take it, then leaves nothing behind at removal.
#include "driverimage.h"

#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/portcls.h>
#include <sim/wdk/usb.h>

#include <gtest/gtest.h>

#include "halclass.h"
#include "halfactory.h"
#include "topologyminiport.h"
#include "lsusb_dump.h"
#include "usb_device_model.h"
#include "usbdevice.h"

namespace {

namespace io = sim::wdk::io;
namespace usb = sim::wdk::usb;

// The WaveRT seam until the WaveRT miniport exists: an object the WaveRT port can hold.
class CMinimalWaveRTMiniport : public CUnknown {
  public:
    explicit CMinimalWaveRTMiniport(PUNKNOWN outer) : CUnknown(outer) {}
};

NTSTATUS NewMinimalWaveRTMiniport(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outer, POOL_TYPE type,
                                  ULONG) {
    auto* miniport = new (type, 'tRaW') CMinimalWaveRTMiniport(outer);
    if (miniport == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *unknown = reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(miniport));
    (*unknown)->AddRef();
    return STATUS_SUCCESS;
}

class DriverImageTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        g_AdapterFactories = {NULL, NULL, NewMinimalWaveRTMiniport};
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
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    PDRIVER_OBJECT driver = io::LoadDriver(DriverImageEntry, u"Q4Z7", &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(g_AdapterFactories.NewUSBDevice, NewUSBDevice);
    EXPECT_EQ(g_HalFactory.CreateHal, CreateHalForDevice);
    EXPECT_EQ(g_AdapterFactories.NewTopologyMiniport, NewTopologyMiniport);
    EXPECT_EQ(g_AdapterFactories.NewWaveRTMiniport, NewMinimalWaveRTMiniport);  // left to the test
    io::UnloadDriver(driver);
}

// Answers the product strings the factory reads (a product no chip test knows, as the device
// responder's default does) and stalls everything else.
usb::ControlReply GenericStrings(const usb::ControlRequest& request) {
    usb::ControlReply reply;
    bool product = request.bmRequestType == 0x80 && request.bRequest == 6 &&
                   (request.wValue == 0x0350 || request.wValue == 0x0332) &&
                   request.wIndex == 0x0409;
    if (product) {
        reply.data = usb::StringDescriptor(u"Generic USB Audio");
    } else {
        reply.kind = usb::ControlReply::Kind::Stall;
    }
    return reply;
}

// Whether the function is an audio function: its first interface is of the audio class.
bool IsAudio(const std::vector<uint8_t>& configuration, const usb::Function& function) {
    std::vector<uint8_t> block = usb::FunctionConfiguration(configuration, function);
    for (size_t at = 9; at + 9 <= block.size() && block[at] >= 2; at += block[at]) {
        if (block[at + 1] == 4) {
            return block[at + 5] == 1;
        }
    }
    return false;
}

TEST_F(DriverImageTest, EveryAudioFunctionOfTheFixturesStartsAsFarAsTheBuiltClassesGo) {
    // Until the class 1.0 and 2.0 hardware-abstraction classes register their creators, the
    // factory's choice cannot be created: the start fails cleanly.
    const char* files[] = {"anker-dongle.txt",
                           "jbl-quantum-810wireless.txt",
                           "sennheiser-gsx120.txt",
                           "steelseries-arctis7.txt",
                           "uac1_stereo_headset.txt",
                           "apple-dongle.txt",
                           "smsl-d6s.txt",
                           "uac2_audio_interface.txt"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        usb_descriptors::DumpError error;
        auto dump =
            usb_descriptors::LoadDumpFile(std::string(SV_USB_FIXTURES) + "/" + file, &error);
        ASSERT_TRUE(dump) << error.message;
        usb::DeviceModel model = usb_descriptors::ToDeviceModel(*dump);
        std::vector<usb::Function> functions = usb::SplitFunctions(model.configurations[0]);
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        PDRIVER_OBJECT driver = io::LoadDriver(DriverImageEntry, u"Q4Z7", &status);
        ASSERT_EQ(status, STATUS_SUCCESS);
        std::vector<PDEVICE_OBJECT> pdos = usb::CreateFunctionPdos(model);
        ASSERT_EQ(pdos.size(), functions.size());
        size_t audio = 0;
        for (size_t i = 0; i < pdos.size(); ++i) {
            usb::SetControlHandler(pdos[i], GenericStrings);
            ASSERT_EQ(io::AddDevice(driver, pdos[i]), STATUS_SUCCESS);
            NTSTATUS started = io::SendPnp(pdos[i], IRP_MN_START_DEVICE);
            EXPECT_FALSE(NT_SUCCESS(started));
            if (IsAudio(model.configurations[0], functions[i])) {
                EXPECT_EQ(started, STATUS_NOT_IMPLEMENTED) << "function " << i;
                ++audio;
            }
            EXPECT_EQ(io::SendPnp(pdos[i], IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
            io::DeletePdo(pdos[i]);
        }
        EXPECT_GE(audio, 1u);
        io::UnloadDriver(driver);
        EXPECT_EQ(sim::wdk::portcls::LivePorts(), 0u);
        EXPECT_EQ(io::LiveDeviceObjects(), 0u);
    }
}

}  // namespace
