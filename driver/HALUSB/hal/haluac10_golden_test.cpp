// haluac10_golden_test.cpp - golden dumps of what the class 1.0 HAL builds for every class 1.0
// function of the fixture devices, on the audio-function responder's defaults: the units with
// their control nodes, every node with its sources, and the streams with their nodes and formats;
// then the Topology filter as a KS client reads it (pins, nodes, connections) and the physical
// connections the adapter registered. Each filter also passes the KS topology checks. The text
// is the driver bench's (tools/driver_bench/topology_dump.h).
//
// The dumps live in tools/usb_descriptors/golden; SV_UPDATE_GOLDEN=1 in the environment rewrites
// them instead of comparing.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driverimage_test_support.h"
#include "interfaces.h"
#include "haluac10_test_support.h"
#include "lsusb_dump.h"
#include "topology_dump.h"
#include "usb_device_model.h"

namespace {

namespace usb = sim::wdk::usb;

// The node id of the stream's USB streaming terminal (for a render stream an input terminal, for a
// capture stream an output terminal, of endpoint type 0; the last one wins), or `id` without one:
// the mapping the WaveRT miniport gives the stream engine for its physical connection.
ULONG StreamingTerminalId(PADAPTERCOMMON adapter, ULONG streamIndex, ULONG id) {
    PSTREAMENGINE stream = NULL;
    if (adapter == NULL || !NT_SUCCESS(adapter->GetStream(streamIndex, &stream))) {
        return id;
    }
    const ULONG kind = stream->GetDirection() == 0 ? 0 : 1;
    for (ULONG j = 0; j < stream->GetNodeCount(); ++j) {
        PTOPOLOGYNODE node = NULL;
        if (!NT_SUCCESS(stream->GetNode(j, &node)) || node == NULL || node->GetKind() != kind) {
            continue;
        }
        PVOID terminal = NULL;
        if (!NT_SUCCESS(node->QueryInterface(IID_ITerminalControl, &terminal))) {
            continue;
        }
        ULONG type = 1;
        static_cast<PTERMINALCONTROL>(terminal)->GetType(&type);
        static_cast<PTERMINALCONTROL>(terminal)->Release();
        if (type == 0) {
            id = node->GetId();
        }
    }
    return id;
}

// The adapter of the device starting now (borrowed): the WaveRT port does not pass it to a
// stand-in miniport, so the test keeps it as the image's USB device creator makes it.
NTSTATUS (*g_newUsbDevice)(PUNKNOWN*) = NULL;
PUNKNOWN g_startingAdapter = NULL;

NTSTATUS NewRecordedUsbDevice(PUNKNOWN* unknown) {
    NTSTATUS status = g_newUsbDevice(unknown);
    g_startingAdapter = NT_SUCCESS(status) ? *unknown : NULL;
    return status;
}

// A WaveRT stand-in that maps to its stream's streaming terminal, so that each stream's physical
// connection lands on the Topology pin of its own terminal.
NTSTATUS NewTerminalMappingWaveRTMiniport(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE,
                                          ULONG index) {
    auto name = u"Wave" + std::u16string(1, char16_t(u'0' + index % 10));
    auto map = [index](ULONG id) {
        PVOID adapter = NULL;
        if (g_startingAdapter == NULL ||
            !NT_SUCCESS(g_startingAdapter->QueryInterface(IID_IAdapterCommon, &adapter))) {
            return id;
        }
        id = StreamingTerminalId(static_cast<PADAPTERCOMMON>(adapter), index, id);
        static_cast<PADAPTERCOMMON>(adapter)->Release();
        return id;
    };
    auto* miniport =
        new (NonPagedPoolNx, 'iMsT') driver_test::CFakeSubdeviceMiniport(NULL, name.c_str(), map);
    if (miniport == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *unknown = reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(miniport));
    (*unknown)->AddRef();
    return STATUS_SUCCESS;
}

class HalUAC10GoldenTest : public driver_image_test::DeviceStartTest {
  protected:
    void SetUp() override {
        DeviceStartTest::SetUp();
        g_newUsbDevice = g_AdapterFactories.NewUSBDevice;
        g_AdapterFactories.NewUSBDevice = NewRecordedUsbDevice;
        g_AdapterFactories.NewWaveRTMiniport = NewTerminalMappingWaveRTMiniport;
    }
    void TearDown() override {
        DeviceStartTest::TearDown();
        g_startingAdapter = NULL;
        g_newUsbDevice = NULL;
    }
};

TEST_F(HalUAC10GoldenTest, EveryClassOneFunctionOfTheFixturesMatchesItsDump) {
    const char* files[] = {"anker-dongle.txt", "jbl-quantum-810wireless.txt",
                           "sennheiser-gsx120.txt", "steelseries-arctis7.txt",
                           "uac1_stereo_headset.txt"};
    const bool update = std::getenv("SV_UPDATE_GOLDEN") != nullptr;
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
        if (update) {
            std::ofstream(path, std::ios::binary) << text;
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << "no golden dump " << path << " (SV_UPDATE_GOLDEN=1 writes it)";
        std::stringstream expected;
        expected << in.rdbuf();
        EXPECT_EQ(text, expected.str());
    }
    EXPECT_EQ(functionsDumped, 8u);
}

}  // namespace
