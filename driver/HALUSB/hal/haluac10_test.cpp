// haluac10_test.cpp - the class 1.0 HAL through a whole device start: descriptors the device
// gets wrong, and the status interrupt endpoint at run time.
#include "haluac10.h"

#include <sim/wdk/faults.h>
#include <sim/wdk/hooks.h>
#include <sim/wdk/pool.h>
#include <sim/wdk/portcls.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>

#include "adapter.h"
#include "driverimage_test_support.h"
#include "hal_test_support.h"
#include "haluac10_test_support.h"
#include "identificationkey_test_support.h"
#include "lsusb_dump.h"
#include "usb_device_model.h"

namespace {

using hal_test::StreamName;
using hal_test::SwitchEndpointType;
using haluac10_test::ClassOneDevice;
using haluac10_test::HalOf;
namespace usb = sim::wdk::usb;

// The small device with a one-input mixer (id 4, one programmable control) between its streaming
// terminal and its feature unit.
ClassOneDevice WithMixerBeforeTheFeatureUnit() {
    ClassOneDevice device;
    const std::vector<uint8_t> mixer = {12, 0x24, 4, 4, 1, 1, 2, 0x03, 0x00, 0, 0x01, 0};
    device.inputTerminal.insert(device.inputTerminal.end(), mixer.begin(), mixer.end());
    device.featureUnit[4] = 4;
    return device;
}

class HalUAC10StartTest : public driver_image_test::DeviceStartTest {
  protected:
    ULONG RenderFormatCount() {
        CHalUAC10* hal = HalOf(m_pdo);
        PSTREAMENGINE stream = NULL;
        if (hal == NULL || hal->GetStreamCount() != 1 || !NT_SUCCESS(hal->GetStream(0, &stream))) {
            return ULONG(-1);
        }
        return stream->GetFormatCount();
    }
};

TEST_F(HalUAC10StartTest, TheSmallDeviceStartsWithOneRenderStreamAndItsFormat) {
    ASSERT_EQ(Start(ClassOneDevice().Model()), STATUS_SUCCESS);
    CHalUAC10* hal = HalOf(m_pdo);
    ASSERT_NE(hal, nullptr);
    EXPECT_EQ(hal->GetUnitCount(), 3u);
    EXPECT_EQ(RenderFormatCount(), 1u);
    EXPECT_FALSE(hal->IsInterruptThreadRunning());
}

// The walk from the speaker ends at a mixer; the render stream still holds its streaming terminal,
// which names the Topology pin of its physical connection.
TEST_F(HalUAC10StartTest, ARenderStreamBehindAMixerKeepsItsStreamingTerminal) {
    ASSERT_EQ(Start(WithMixerBeforeTheFeatureUnit().Model()), STATUS_SUCCESS);
    CHalUAC10* hal = HalOf(m_pdo);
    ASSERT_NE(hal, nullptr);
    PSTREAMENGINE stream = NULL;
    ASSERT_EQ(hal->GetStream(0, &stream), STATUS_SUCCESS);
    std::vector<ULONG> kinds;
    for (ULONG i = 0; i < stream->GetNodeCount(); ++i) {
        PTOPOLOGYNODE node = NULL;
        ASSERT_EQ(stream->GetNode(i, &node), STATUS_SUCCESS);
        kinds.push_back(node->GetKind());
    }
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), ULONG(NODE_KIND_MIXER)), kinds.end());
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), ULONG(NODE_KIND_INPUT_TERMINAL)), 1);
}

// One row per fault in the descriptors: each start ends with its status, without a hang, a read
// outside the configuration (ASan) or a leak.
struct MalformedRow {
    const char* name;
    std::function<void(ClassOneDevice&)> mutate;
    NTSTATUS status;
    ULONG formats;  // when the start succeeds: the render stream's formats
};

TEST_F(HalUAC10StartTest, MalformedDescriptorsEndTheStartWithTheirStatus) {
    const MalformedRow rows[] = {
        {"AS_GENERAL shorter than its fields",
         [](ClassOneDevice& d) {
             d.general = {5, 0x24, 1, 1, 1};
         },
         STATUS_DEVICE_DATA_ERROR, 0},
        {"FORMAT_TYPE shorter than its head",
         [](ClassOneDevice& d) { d.format = {7, 0x24, 2, 1, 2, 2, 16}; }, STATUS_DEVICE_DATA_ERROR,
         0},
        {"discrete rates beyond bLength", [](ClassOneDevice& d) { d.format[7] = 3; },
         STATUS_DEVICE_DATA_ERROR, 0},
        {"continuous range beyond bLength", [](ClassOneDevice& d) { d.format[7] = 0; },
         STATUS_DEVICE_DATA_ERROR, 0},
        {"continuous range above 96 kHz",
         [](ClassOneDevice& d) {
             d.format = {14, 0x24, 2, 1, 2, 2, 16, 0, 0x44, 0xAC, 0x00, 0x00, 0xEE, 0x02};
         },
         STATUS_INVALID_PARAMETER, 0},
        {"continuous range 30000 to 50000",
         [](ClassOneDevice& d) {
             d.format = {14, 0x24, 2, 1, 2, 2, 16, 0, 0x30, 0x75, 0x00, 0x50, 0xC3, 0x00};
         },
         STATUS_SUCCESS, 4},
        // A skipped format leaves the render stream without formats: the HAL starts, and the start
        // ends at that stream's WaveRT filter, which a stream without formats cannot have.
        {"zero channels are skipped", [](ClassOneDevice& d) { d.format[4] = 0; },
         STATUS_INSUFFICIENT_RESOURCES, 0},
        {"nine channels are skipped", [](ClassOneDevice& d) { d.format[4] = 9; },
         STATUS_INSUFFICIENT_RESOURCES, 0},
        {"five-byte subframes are skipped", [](ClassOneDevice& d) { d.format[5] = 5; },
         STATUS_INSUFFICIENT_RESOURCES, 0},
        {"resolution above the subframe is skipped", [](ClassOneDevice& d) { d.format[6] = 17; },
         STATUS_INSUFFICIENT_RESOURCES, 0},
        {"rate 0 is skipped",
         [](ClassOneDevice& d) { d.format[8] = d.format[9] = d.format[10] = 0; },
         STATUS_INSUFFICIENT_RESOURCES, 0},
        {"rate above 768 kHz is skipped, the next one kept",
         [](ClassOneDevice& d) {
             d.format = {14, 0x24, 2, 1, 2, 2, 16, 2, 0xFF, 0xFF, 0xFF, 0x80, 0xBB, 0x00};
         },
         STATUS_SUCCESS, 1},
        {"feature unit that is its own source", [](ClassOneDevice& d) { d.featureUnit[4] = 2; },
         STATUS_INVALID_PARAMETER, 0},
        {"two feature units feeding each other",
         [](ClassOneDevice& d) {
             d.featureUnit[4] = 4;
             d.outputTerminal[7] = 2;
             d.featureUnit.insert(d.featureUnit.end(), {10, 0x24, 6, 4, 2, 1, 0x01, 0, 0, 0});
         },
         STATUS_INVALID_PARAMETER, 0},
        {"source that names no unit", [](ClassOneDevice& d) { d.featureUnit[4] = 9; },
         STATUS_DEVICE_DATA_ERROR, 0},
        {"processing unit", [](ClassOneDevice& d) { d.featureUnit[2] = 7; }, STATUS_UNSUCCESSFUL,
         0},
        {"AS_GENERAL linked to no terminal", [](ClassOneDevice& d) { d.general[3] = 2; },
         STATUS_INVALID_PARAMETER, 0},
        {"format type II", [](ClassOneDevice& d) { d.format[3] = 2; }, STATUS_INVALID_PARAMETER, 0},
        {"type III without an IEC 61937 tag",
         [](ClassOneDevice& d) {
             d.format[3] = 3;
             d.general[5] = 0x00;
             d.general[6] = 0x10;
         },
         STATUS_UNSUCCESSFUL, 0},
        {"type III AC-3 gives two formats",
         [](ClassOneDevice& d) {
             d.format[3] = 3;
             d.general[5] = 0x01;
             d.general[6] = 0x20;
         },
         STATUS_SUCCESS, 2},
        {"endpoint descriptor shorter than 7 bytes",
         [](ClassOneDevice& d) { d.endpoint = {6, 5, 0x01, 0x09, 0xC0, 0x00}; },
         STATUS_DEVICE_DATA_ERROR, 0},
    };
    for (const MalformedRow& row : rows) {
        SCOPED_TRACE(row.name);
        ClassOneDevice device;
        row.mutate(device);
        NTSTATUS status = Start(device.Model());
        EXPECT_EQ(status, row.status);
        if (NT_SUCCESS(status)) {
            EXPECT_EQ(RenderFormatCount(), row.formats);
        }
        Remove();
    }
}

TEST_F(HalUAC10StartTest, WithoutTheInstalledKeyAnIdentifyingProductFailsBeforeAnyRequest) {
    identification_test::InstallIdentificationKey({1, 2, 3, 4, 5, 6, 7});  // the wrong size
    m_pdo = nullptr;
    usb::DeviceModel model = ClassOneDevice().Model();
    m_pdo = usb::CreateDevicePdo(model);
    m_responder = std::make_unique<usb::AudioFunction>(model);
    m_responder->SetString(0x50, u"QVJ768 headset");
    usb::SetControlHandler(m_pdo, m_responder->Handler());
    ASSERT_EQ(sim::wdk::io::AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
    m_added = true;
    EXPECT_EQ(sim::wdk::io::SendPnp(m_pdo, IRP_MN_START_DEVICE), STATUS_UNSUCCESSFUL);
    for (const auto& request : usb::ControlLog(m_pdo)) {
        EXPECT_NE(request.bmRequestType & 0x60, 0x40) << "a vendor request was sent";
    }
}

TEST_F(HalUAC10StartTest, AWalkThatStopsBeforeTheEndIsMalformedAndACleanEndIsNot) {
    ASSERT_EQ(Start(ClassOneDevice().Model()), STATUS_SUCCESS);
    CHalUAC10* hal = HalOf(m_pdo);
    ASSERT_NE(hal, nullptr);
    ClassOneDevice d;
    std::vector<uint8_t> block = d.controlInterface;
    block.insert(block.end(), d.header.begin(), d.header.end());
    EXPECT_EQ(hal->ParseControlDescriptors(block.data(), ULONG(block.size())), STATUS_SUCCESS);
    std::vector<uint8_t> tooShort = block;
    tooShort.insert(tooShort.end(), {1, 0x24});
    EXPECT_EQ(hal->ParseControlDescriptors(tooShort.data(), ULONG(tooShort.size())),
              STATUS_UNSUCCESSFUL);
    std::vector<uint8_t> pastEnd = block;
    pastEnd.insert(pastEnd.end(), {9, 0x24, 1, 0});
    EXPECT_EQ(hal->ParseControlDescriptors(pastEnd.data(), ULONG(pastEnd.size())),
              STATUS_UNSUCCESSFUL);
    std::vector<uint8_t> shortInterface = block;
    shortInterface[0] = 8;
    EXPECT_EQ(hal->ParseControlDescriptors(shortInterface.data(), ULONG(shortInterface.size())),
              STATUS_INVALID_PARAMETER);
}

TEST_F(HalUAC10StartTest, EveryAllocationOfTheStartMayFail) {
    // Each pool allocation of a start fails once in turn: the start fails cleanly or goes on
    // without what it could not have, and removal leaves no block behind (checked at tear-down).
    // The second device puts a mixer between the streaming terminal and the feature unit.
    for (const usb::DeviceModel& model :
         {ClassOneDevice().Model(), WithMixerBeforeTheFeatureUnit().Model()}) {
        uint64_t before = sim::wdk::pool::AllocationCount();
        ASSERT_EQ(Start(model), STATUS_SUCCESS);
        uint64_t allocations = sim::wdk::pool::AllocationCount() - before;
        Remove();
        ASSERT_GT(allocations, 0u);
        size_t failedStarts = 0;
        for (uint64_t nth = 1; nth <= allocations; ++nth) {
            SCOPED_TRACE(nth);
            sim::wdk::pool::FailNthAllocation(nth);
            NTSTATUS status = Start(model);
            failedStarts += NT_SUCCESS(status) ? 0 : 1;
            sim::wdk::pool::ClearFailures();
            Remove();
        }
        EXPECT_GT(failedStarts, 0u);
    }
}

// The maker's firmware answers for the output terminal (entity 3): its current type and the
// list of types it can switch between, so that the terminal gets an endpoint-type selector.
void ScriptSwitchableSpeaker(usb::AudioFunction& f) {
    auto match = [](uint8_t type, uint8_t request, uint16_t value) {
        usb::RequestMatch m;
        m.bmRequestType = type;
        m.bRequest = request;
        m.wValue = value;
        return m;
    };
    f.Script(match(0xC1, 0x81, 0x0800), usb::AnswerData({0x02, 0x03}));  // headphones
    f.Script(match(0xC1, 0x86, 0x0800),
             usb::AnswerData({2, 0, 0x01, 0x03, 0, 0, 0, 0, 0x02, 0x03, 0, 0, 0, 0}));
    f.Script(match(0x41, 0x81, 0x0800), usb::AnswerData({}));
}

TEST_F(HalUAC10StartTest, AnEndpointTypeChangeRenamesAndReinstallsTheStream) {
    m_prepare = ScriptSwitchableSpeaker;
    ClassOneDevice device;
    device.outputTerminal[4] = 0x02;  // headphones
    ASSERT_EQ(Start(device.Model()), STATUS_SUCCESS);
    CHalUAC10* hal = HalOf(m_pdo);
    ASSERT_NE(hal, nullptr);
    PSTREAMENGINE stream = NULL;
    ASSERT_EQ(hal->GetStream(0, &stream), STATUS_SUCCESS);
    WCHAR name[STREAM_NAME_OUT_CHARS] = {};
    ASSERT_EQ(stream->GetName(name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"HPOut00");
    PTERMINALTYPESELECTOR selector = NULL;
    for (ULONG i = 0; i < stream->GetNodeCount() && selector == NULL; ++i) {
        PTOPOLOGYNODE node = NULL;
        if (NT_SUCCESS(stream->GetNode(i, &node)) &&
            node->GetKind() == NODE_KIND_ENDPOINT_TYPE_SELECTOR) {
            node->QueryInterface(IID_ITerminalTypeSelector, reinterpret_cast<PVOID*>(&selector));
        }
    }
    ASSERT_NE(selector, nullptr);
    ULONG types[4] = {};
    ASSERT_EQ(selector->GetTypes(types), STATUS_SUCCESS);
    ULONG current = 0;
    selector->GetType(&current);
    ULONG other = types[0] == current ? types[1] : types[0];
    EXPECT_EQ(selector->SetType(other), STATUS_SUCCESS);
    selector->Release();
    ASSERT_EQ(stream->GetName(name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"SPKOut00");
    EXPECT_TRUE(static_cast<CStreamEngine*>(stream)->IsSubdeviceInstalled());
    // Nothing changed since: nothing to do.
    EXPECT_EQ(hal->UpdateMiniport(0), STATUS_SUCCESS);
}

// Two render streams, each from its own input terminal to its own switchable output terminal.
ClassOneDevice TwoSwitchableRenderStreams() {
    ClassOneDevice d;
    d.header = {10, 0x24, 1, 0x00, 0x01, 0, 0, 2, 1, 2};
    d.outputTerminal[4] = 0x02;  // headphones
    d.outputTerminal.insert(d.outputTerminal.end(),
                            {12, 0x24, 2, 5, 0x01, 0x01, 0,    2, 3, 0, 0, 0,  // input terminal 5
                             10, 0x24, 6, 6, 5,    1,    0x03, 0, 0, 0,        // feature unit 6
                             9,  0x24, 3, 7, 0x02, 0x03, 0,    6, 0});         // output terminal 7
    d.audioEndpoint.insert(
        d.audioEndpoint.end(),
        {9,  4,    2,    0,    0,    1,    2,    0, 0,                 // interface 2, idle
         9,  4,    2,    1,    1,    1,    2,    0, 0,                 // interface 2, active
         7,  0x24, 1,    5,    1,    0x01, 0x00,                       // linked to terminal 5
         11, 0x24, 2,    1,    2,    2,    16,   1, 0x80, 0xBB, 0x00,  // 48 kHz stereo
         9,  5,    0x02, 0x09, 0xC0, 0x00, 1,    0, 0,    7,    0x25, 1, 1, 0, 0, 0});
    return d;
}

// Switches the stream's terminal to the given endpoint type through its selector.

TEST_F(HalUAC10StartTest, ASwitchedStreamTakesTheLowestNumberNoOtherStreamHolds) {
    m_prepare = ScriptSwitchableSpeaker;
    ASSERT_EQ(Start(TwoSwitchableRenderStreams().Model()), STATUS_SUCCESS);
    CHalUAC10* hal = HalOf(m_pdo);
    ASSERT_NE(hal, nullptr);
    ASSERT_EQ(hal->GetStreamCount(), 2u);
    PSTREAMENGINE first = NULL;
    PSTREAMENGINE second = NULL;
    ASSERT_EQ(hal->GetStream(0, &first), STATUS_SUCCESS);
    ASSERT_EQ(hal->GetStream(1, &second), STATUS_SUCCESS);
    EXPECT_EQ(StreamName(first), u"HPOut00");
    EXPECT_EQ(StreamName(second), u"HPOut01");
    const ULONG speaker = 1;
    const ULONG headphones = 2;
    SwitchEndpointType(second, speaker);
    EXPECT_EQ(StreamName(second), u"SPKOut00");
    SwitchEndpointType(first, speaker);
    EXPECT_EQ(StreamName(first), u"SPKOut01");
    // Back to headphones: no stream holds HPOut00 now (a counter would have given HPOut01).
    SwitchEndpointType(second, headphones);
    EXPECT_EQ(StreamName(second), u"HPOut00");
}

// Run time on the small device with a status interrupt endpoint on its AudioControl interface.
class HalUAC10RunTimeTest : public HalUAC10StartTest {
  protected:
    static VOID CountNotice(PVOID context, PVOID, PVOID) { ++*static_cast<int*>(context); }
    // Posts one status word and waits until the thread has armed its next transfer.
    void Post(std::vector<uint8_t> word) {
        usb::PostInterruptData(m_pdo, haluac10_test::kInterruptEndpoint, std::move(word));
        ASSERT_TRUE(usb::WaitForPendingRequests(m_pdo, 1));
    }
    // Starts, lets the thread's first refresh pass (an ignored word after it proves it), then
    // counts the notices of the HAL's callback object.
    void StartCounting() {
        ASSERT_EQ(Start(ClassOneDevice().WithInterruptEndpoint(2).Model()), STATUS_SUCCESS);
        m_hal = HalOf(m_pdo);
        ASSERT_NE(m_hal, nullptr);
        ASSERT_TRUE(m_hal->IsInterruptThreadRunning());
        ASSERT_TRUE(usb::WaitForPendingRequests(m_pdo, 1));
        Post({0x81, haluac10_test::kFeatureUnitId});
        ASSERT_EQ(m_hal->RegisterCallback(CountNotice, &m_notices, &m_registration),
                  STATUS_SUCCESS);
    }
    void TearDown() override {
        if (m_registration != nullptr) {
            m_hal->UnregisterCallback(m_registration);
        }
        HalUAC10StartTest::TearDown();
    }
    ULONG FeatureControlCount() {
        PCUSBUAUNIT unit = NULL;
        ULONG count = 0;
        EXPECT_EQ(m_hal->FindUnit(haluac10_test::kFeatureUnitId, &unit), STATUS_SUCCESS);
        if (unit != NULL) {
            unit->GetControlCount(&count);
        }
        return count;
    }
    CHalUAC10* m_hal = nullptr;
    int m_notices = 0;
    PVOID m_registration = nullptr;
};

TEST_F(HalUAC10RunTimeTest, TheThreadRunsOnlyForATwoByteInterruptInPipe) {
    ASSERT_EQ(Start(ClassOneDevice().WithInterruptEndpoint(4).Model()), STATUS_SUCCESS);
    EXPECT_FALSE(HalOf(m_pdo)->IsInterruptThreadRunning());
    Remove();
    ASSERT_EQ(Start(ClassOneDevice().WithInterruptEndpoint(2).Model()), STATUS_SUCCESS);
    EXPECT_TRUE(HalOf(m_pdo)->IsInterruptThreadRunning());
}

TEST_F(HalUAC10RunTimeTest, AFixtureWithAnAddedStatusEndpointRunsTheThreadOnlyForTwoBytes) {
    // No class 1.0 fixture has a status endpoint: the stereo headset gets one of 2 and of 4 bytes.
    usb_descriptors::DumpError error;
    auto dump = usb_descriptors::LoadDumpFile(
        std::string(SV_USB_FIXTURES) + "/uac1_stereo_headset.txt", &error);
    ASSERT_TRUE(dump) << error.message;
    usb::DeviceModel model = usb_descriptors::ToDeviceModel(*dump);
    std::vector<uint8_t> plain = model.configurations[0];
    for (uint16_t bytes : {uint16_t(2), uint16_t(4)}) {
        SCOPED_TRACE(bytes);
        model.configurations[0] = haluac10_test::WithControlInterruptEndpoint(plain, bytes);
        ASSERT_EQ(Start(model), STATUS_SUCCESS);
        CHalUAC10* hal = HalOf(m_pdo);
        ASSERT_NE(hal, nullptr);
        EXPECT_EQ(hal->IsInterruptThreadRunning(), bytes == 2);
        EXPECT_EQ(hal->GetStreamCount(), 2u);
        if (bytes == 2) {
            ASSERT_TRUE(usb::WaitForPendingRequests(m_pdo, 1));
        }
        EXPECT_EQ(hal->Stop(), STATUS_SUCCESS);
        EXPECT_FALSE(hal->IsInterruptThreadRunning());
        Remove();
    }
}

TEST_F(HalUAC10RunTimeTest, AFeatureUnitWordReReadsTheUnitAndNotifiesPerControl) {
    StartCounting();
    // One notice per control whose re-read succeeds: on the responder's defaults the mute
    // reads back, the volume (whose channels announce no control) does not.
    ULONG controls = FeatureControlCount();
    ASSERT_EQ(controls, 2u);
    usb::ClearControlLog(m_pdo);
    Post({0x80, haluac10_test::kFeatureUnitId});
    EXPECT_EQ(m_notices, 1);
    size_t reads = 0;
    for (const auto& r : usb::ControlLog(m_pdo)) {
        reads += (r.bmRequestType == 0xA1 && r.bRequest == 0x81) ? 1 : 0;
    }
    EXPECT_GE(reads, controls);
}

TEST_F(HalUAC10RunTimeTest, ShortWordsOtherOriginatorsAndUnknownUnitsChangeNothing) {
    StartCounting();
    Post({0x80});                                 // one byte: a short transfer
    Post({});                                     // no byte at all
    Post({0x81, haluac10_test::kFeatureUnitId});  // an AudioStreaming interface reports
    Post({0x80, 0x77});                           // no unit has this id
    EXPECT_EQ(m_notices, 0);
    EXPECT_TRUE(m_hal->IsInterruptThreadRunning());
}

TEST_F(HalUAC10RunTimeTest, StopReturnsWhenTheAbortFails) {
    StartCounting();
    sim::wdk::FailCall("URB_FUNCTION_ABORT_PIPE", STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_hal->Stop(), STATUS_SUCCESS);
    EXPECT_FALSE(m_hal->IsInterruptThreadRunning());
    sim::wdk::ClearCallFailures();
}

TEST_F(HalUAC10RunTimeTest, StopReturnsAfterTheDeviceLeft) {
    StartCounting();
    usb::Unplug(m_pdo);
    EXPECT_EQ(m_hal->Stop(), STATUS_SUCCESS);
    EXPECT_FALSE(m_hal->IsInterruptThreadRunning());
}

TEST_F(HalUAC10RunTimeTest, D3ThenD0ResendsEveryValueAndRestartsTheThread) {
    StartCounting();
    POWER_STATE d3;
    d3.DeviceState = PowerDeviceD3;
    m_hal->PowerChangeState(d3);
    EXPECT_FALSE(m_hal->IsInterruptThreadRunning());
    m_responder->ClearSets();
    POWER_STATE d0;
    d0.DeviceState = PowerDeviceD0;
    m_hal->PowerChangeState(d0);
    EXPECT_TRUE(m_hal->IsInterruptThreadRunning());
    EXPECT_FALSE(m_responder->Sets().empty());  // the cached values went to the device again
    // The same state again, and a state beyond D3, do nothing.
    m_responder->ClearSets();
    m_hal->PowerChangeState(d0);
    POWER_STATE beyond;
    beyond.DeviceState = DEVICE_POWER_STATE(5);
    m_hal->PowerChangeState(beyond);
    EXPECT_TRUE(m_responder->Sets().empty());
    EXPECT_TRUE(m_hal->IsInterruptThreadRunning());
}

// A terminal status word handled on the interrupt thread while a switch made from a property
// handler registers the renamed subdevice: the re-evaluation is left to the switch, so the filter
// is registered once, under the new name, and no port is left behind.
TEST_F(HalUAC10RunTimeTest, ATerminalWordDuringASwitchsInstallLeavesTheInstallToTheSwitch) {
    m_prepare = ScriptSwitchableSpeaker;
    ClassOneDevice device;
    device.outputTerminal[4] = 0x02;  // headphones
    ASSERT_EQ(Start(device.WithInterruptEndpoint(2).Model()), STATUS_SUCCESS);
    m_hal = HalOf(m_pdo);
    ASSERT_NE(m_hal, nullptr);
    ASSERT_TRUE(usb::WaitForPendingRequests(m_pdo, 1));
    Post({0x81, haluac10_test::kFeatureUnitId});  // the thread's first refresh is over
    PSTREAMENGINE stream = NULL;
    ASSERT_EQ(m_hal->GetStream(0, &stream), STATUS_SUCCESS);
    ASSERT_EQ(StreamName(stream), u"HPOut00");
    PDEVICE_OBJECT fdo = static_cast<PADAPTERCOMMON>(m_hal)->GetDeviceObject();
    const size_t subdevices = sim::wdk::portcls::Subdevices(fdo).size();
    std::atomic<bool> hooked{false};
    sim::wdk::SetCallHook("PcRegisterSubdevice", [&] {
        if (hooked.exchange(true)) {
            return;  // any later registration goes ahead
        }
        // On the switching thread: the device now reports the speaker, and the interrupt thread
        // handles the terminal's status word and arms the next transfer.
        usb::RequestMatch current;
        current.bmRequestType = 0xC1;
        current.bRequest = 0x81;
        current.wValue = 0x0800;
        m_responder->Script(current, usb::AnswerData({0x01, 0x03}));
        usb::PostInterruptData(m_pdo, haluac10_test::kInterruptEndpoint, {0x00, 3});
        EXPECT_TRUE(usb::WaitForPendingRequests(m_pdo, 1));
    });
    SwitchEndpointType(stream, 1);  // speaker
    sim::wdk::ClearCallHook("PcRegisterSubdevice");
    EXPECT_TRUE(hooked);
    EXPECT_TRUE(static_cast<CStreamEngine*>(stream)->IsSubdeviceInstalled());
    EXPECT_EQ(StreamName(stream), u"SPKOut00");
    EXPECT_EQ(sim::wdk::portcls::Subdevices(fdo).size(), subdevices);
}

}  // namespace
