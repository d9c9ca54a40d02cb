// haluac20_test.cpp - the class 2.0 HAL through a whole device start: the chip identification,
// descriptors the device gets wrong, the raw-data formats and the valid-alternate-settings
// control, and the interrupt and bulk endpoints of the AudioControl interface at run time.
// Every test ends with the kernel layer's leak checks.
#include "haluac20.h"

#include <sim/wdk/clock.h>
#include <sim/wdk/faults.h>
#include <sim/wdk/hooks.h>
#include <sim/wdk/io.h>
#include <sim/wdk/kernel_counts.h>
#include <sim/wdk/pool.h>
#include <sim/wdk/portcls.h>
#include <sim/wdk/power.h>
#include <sim/wdk/registry.h>
#include <sim/wdk/usb_idle.h>
#include <sim/wdk/kernel_counts.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>
#include <optional>
#include <string>

#include "driverimage_test_support.h"
#include "hal_test_support.h"
#include "haluac20_test_support.h"
#include "lsusb_dump.h"
#include "usb_device_model.h"

namespace {

using hal_test::StreamName;
using hal_test::SwitchEndpointType;
using haluac20_test::ClassTwoDevice;
using haluac20_test::Hal20Of;
namespace usb = sim::wdk::usb;

constexpr uint8_t kRawDataFormats[] = {0x00, 0x00, 0x00, 0x80};

class HalUAC20StartTest : public driver_image_test::DeviceStartTest {
  protected:
    void SetUpdateMiniportDelay(uint32_t ms) {
        sim::wdk::registry::SetValue(sim::wdk::io::DriverKeyPath(m_pdo) + u"\\Settings",
                                     u"UpdateMiniportDelay", REG_BINARY,
                                     std::vector<uint8_t>{uint8_t(ms), uint8_t(ms >> 8), 0, 0});
    }
    void SetUp() override {
        DeviceStartTest::SetUp();
        m_prepare = haluac20_test::AnswerGenericChip;
    }
    // The formats of the one stream, or -1 when the HAL does not have exactly one.
    int StreamFormatCount() {
        CHalUAC20* hal = Hal20Of(m_pdo);
        PSTREAMENGINE stream = NULL;
        if (hal == NULL || hal->GetStreamCount() != 1 || !NT_SUCCESS(hal->GetStream(0, &stream))) {
            return -1;
        }
        return int(stream->GetFormatCount());
    }
};

TEST_F(HalUAC20StartTest, TheSmallDeviceStartsWithItsClockRatesAsFormats) {
    ASSERT_EQ(Start(ClassTwoDevice().Model()), STATUS_SUCCESS);
    CHalUAC20* hal = Hal20Of(m_pdo);
    ASSERT_NE(hal, nullptr);
    EXPECT_EQ(hal->GetUnitCount(), 4u);
    EXPECT_EQ(hal->GetChipNumber(), HAL20_CHIP_8T54);
    ASSERT_EQ(StreamFormatCount(), 2);  // the responder's clock: 44100 and 48000 Hz
    PSTREAMENGINE stream = NULL;
    ASSERT_EQ(hal->GetStream(0, &stream), STATUS_SUCCESS);
    WAVEFORMATEXTENSIBLE f = {};
    ASSERT_EQ(stream->GetFormat(1, &f), STATUS_SUCCESS);
    EXPECT_EQ(f.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(f.Format.nBlockAlign, 4u);
    EXPECT_EQ(f.Format.nAvgBytesPerSec, 192000u);
    EXPECT_EQ(f.dwChannelMask, 0x3u);  // bmChannelConfig
    EndpointCapabilities caps = {};
    ASSERT_EQ(static_cast<PADAPTERCOMMON>(hal)->GetStreamInfo(0, &caps), STATUS_SUCCESS);
    EXPECT_EQ(caps.FeatureBits, 0x3FE0EFu);
    EXPECT_EQ(caps.Flags, 0x3u);
    EXPECT_FALSE(hal->IsInterruptThreadRunning());
}

// One row per answer of string descriptor 0x32 and the chip: IdentifyChip's result and chip.
TEST_F(HalUAC20StartTest, TheChipIsNamedByItsStringAndMustAnswerItsCode) {
    struct Row {
        const char16_t* name;  // NULL: the string is not answered
        std::optional<uint8_t> code;
        NTSTATUS status;
        HAL20_CHIP chip;
        ULONG renderFeatures;  // the render stream's record when the start succeeds
        ULONG renderFlags;
    };
    const Row rows[] = {
        {u"8T43", CHIP_CODE_8T43, STATUS_SUCCESS, HAL20_CHIP_8T43, 0x3FE06F, 3},
        {u"8T75 dock", CHIP_CODE_8T75, STATUS_SUCCESS, HAL20_CHIP_8T75, 0, 2},
        {u"8T79", CHIP_CODE_8T75, STATUS_SUCCESS, HAL20_CHIP_8T79, 0, 2},
        {u"8T97", CHIP_CODE_8T97_ALTERNATE, STATUS_SUCCESS, HAL20_CHIP_8T97, 0, 2},
        {u"8T97", CHIP_CODE_8T43, STATUS_UNSUCCESSFUL, HAL20_CHIP_UNKNOWN, 0, 0},
        {u"4K07", CHIP_CODE_4K07, STATUS_SUCCESS, HAL20_CHIP_4K07, 0x23EE08F, 0},
        {u"8R27", CHIP_CODE_8R27, STATUS_SUCCESS, HAL20_CHIP_8R27, 0, 0},
        {u"8R27X9", CHIP_CODE_8R27, STATUS_SUCCESS, HAL20_CHIP_8R27, 0, 0},
        {u"QVJ729", 0x01, STATUS_SUCCESS, HAL20_CHIP_QVJ729, 0, 2},
        {u"QVJ768", CHIP_CODE_QVJ7, STATUS_SUCCESS, HAL20_CHIP_QVJ7, 0x20014,
         0},  // 0x4020014 masked
        {u"QVJ7", 0x01, STATUS_UNSUCCESSFUL, HAL20_CHIP_UNKNOWN, 0, 0},
        {u"8R35", 0x01, STATUS_SUCCESS, HAL20_CHIP_8R35, 0, 0},
        {u"2W84", CHIP_CODE_2W84, STATUS_SUCCESS, HAL20_CHIP_2W84, 0, 0},
        {u"8T4", CHIP_CODE_8T43, STATUS_UNSUCCESSFUL, HAL20_CHIP_UNKNOWN, 0, 0},
        {u"Generic", CHIP_CODE_8T43, STATUS_UNSUCCESSFUL, HAL20_CHIP_UNKNOWN, 0, 0},
        {NULL, CHIP_CODE_8T43, STATUS_UNSUCCESSFUL, HAL20_CHIP_UNKNOWN, 0, 0},
        {u"8T43", std::nullopt, STATUS_UNSUCCESSFUL, HAL20_CHIP_UNKNOWN, 0, 0},  // no answer
    };
    for (const Row& row : rows) {
        std::u16string name = row.name != NULL ? row.name : u"no string";
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        m_prepare = [&row](usb::AudioFunction& f) {
            if (row.name != NULL) {
                f.SetString(0x32, row.name);
            }
            usb::ChipFirmware firmware;
            firmware.chipCode = row.code;
            f.SetChip(std::make_shared<usb::ChipResponder>(firmware));
        };
        NTSTATUS status = Start(ClassTwoDevice().Model());
        EXPECT_EQ(status, row.status);
        if (NT_SUCCESS(status)) {
            CHalUAC20* hal = Hal20Of(m_pdo);
            EXPECT_EQ(hal->GetChipNumber(), row.chip);
            EndpointCapabilities caps = {};
            ASSERT_EQ(static_cast<PADAPTERCOMMON>(hal)->GetStreamInfo(0, &caps), STATUS_SUCCESS);
            EXPECT_EQ(caps.FeatureBits, row.renderFeatures);
            EXPECT_EQ(caps.Flags, row.renderFlags);
        }
        Remove();
    }
}

// The factory gives an "8R27K9" device its chip class; the class 2.0 table still names the chip.
TEST_F(HalUAC20StartTest, IdentifyChipNamesThe8R27K9ByItsTwoFurtherCharacters) {
    ASSERT_EQ(Start(ClassTwoDevice().Model()), STATUS_SUCCESS);
    CHalUAC20* hal = Hal20Of(m_pdo);
    ASSERT_NE(hal, nullptr);
    for (uint8_t code : {CHIP_CODE_8R27K9, CHIP_CODE_8R27}) {
        haluac20_test::AnswerKnownChip(*m_responder, u"8R27K9 dock", code);
        EXPECT_EQ(static_cast<PADAPTERCOMMON>(hal)->IdentifyChip(),
                  code == CHIP_CODE_8R27K9 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
    }
    EXPECT_EQ(hal->GetChipNumber(), HAL20_CHIP_8R27K9);
}

TEST_F(HalUAC20StartTest, AnUnknownChipAndAClockSelectorFailTheStartCleanly) {
    m_prepare = nullptr;  // the responder names no chip
    EXPECT_EQ(Start(ClassTwoDevice().Model()), STATUS_UNSUCCESSFUL);
    Remove();
    m_prepare = haluac20_test::AnswerGenericChip;
    ClassTwoDevice selector;
    // Clock selector 8 with the clock source as its one input, clocking both terminals.
    selector.clockSource.insert(selector.clockSource.end(), {8, 0x24, 0x0B, 8, 1, 9, 0x03, 0});
    selector.inputTerminal[7] = 8;
    selector.outputTerminal[8] = 8;
    EXPECT_EQ(Start(selector.Model()), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(sim::wdk::WaitForLiveThreadObjects(0)) << sim::wdk::LiveThreadObjects();
}

// One row per fault in the descriptors: each start ends with its status, without a hang, a read
// outside the configuration (ASan) or a leak; a start that succeeds has that many formats in all.
struct MalformedRow {
    const char* name;
    std::function<void(ClassTwoDevice&)> mutate;
    NTSTATUS status;
    int formats;
    std::function<void(usb::AudioFunction&)> prepare;
};

std::vector<uint8_t> Unit(uint8_t subtype) {
    return {8, 0x24, subtype, 20, 0, 0, 0, 0};
}
void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

TEST_F(HalUAC20StartTest, MalformedDescriptorsEndTheStartWithTheirStatus) {
    const MalformedRow rows[] = {
        {"effect unit", [](ClassTwoDevice& d) { Append(d.clockSource, Unit(7)); },
         STATUS_UNSUCCESSFUL, 0, nullptr},
        {"processing unit", [](ClassTwoDevice& d) { Append(d.clockSource, Unit(8)); },
         STATUS_UNSUCCESSFUL, 0, nullptr},
        {"clock selector", [](ClassTwoDevice& d) { Append(d.clockSource, Unit(11)); },
         STATUS_UNSUCCESSFUL, 0, nullptr},
        {"clock multiplier", [](ClassTwoDevice& d) { Append(d.clockSource, Unit(12)); },
         STATUS_UNSUCCESSFUL, 0, nullptr},
        {"sample-rate converter", [](ClassTwoDevice& d) { Append(d.clockSource, Unit(13)); },
         STATUS_UNSUCCESSFUL, 0, nullptr},
        {"bTerminalLink names the feature unit",
         [](ClassTwoDevice& d) { d.general[3] = haluac20_test::kFeatureUnitId; },
         STATUS_INVALID_PARAMETER, 0, nullptr},
        {"bTerminalLink names no unit", [](ClassTwoDevice& d) { d.general[3] = 0x55; },
         STATUS_INVALID_PARAMETER, 0, nullptr},
        {"no clock: the terminal's clock is no unit",
         [](ClassTwoDevice& d) { d.inputTerminal[7] = 0x44; }, STATUS_UNSUCCESSFUL, 0, nullptr},
        {"the terminal's clock is a feature unit",
         [](ClassTwoDevice& d) { d.inputTerminal[7] = haluac20_test::kFeatureUnitId; },
         STATUS_INVALID_PARAMETER, 0, nullptr},
        {"AS_GENERAL shorter than its fields",
         [](ClassTwoDevice& d) { d.general = {14, 0x24, 1, 1, 0, 1, 1, 0, 0, 0, 2, 3, 0, 0}; },
         STATUS_DEVICE_DATA_ERROR, 0, nullptr},
        {"FORMAT_TYPE shorter than its fields",
         [](ClassTwoDevice& d) {
             d.format = {5, 0x24, 2, 1, 2};
         },
         STATUS_DEVICE_DATA_ERROR, 0, nullptr},
        {"format type II", [](ClassTwoDevice& d) { d.general[5] = 2; }, STATUS_INVALID_PARAMETER, 0,
         nullptr},
        {"FORMAT_TYPE before AS_GENERAL", [](ClassTwoDevice& d) { std::swap(d.general, d.format); },
         STATUS_INVALID_PARAMETER, 0, nullptr},
        {"nine channels are skipped", [](ClassTwoDevice& d) { d.general[10] = 9; }, STATUS_SUCCESS,
         2, nullptr},
        {"zero channels are skipped", [](ClassTwoDevice& d) { d.general[10] = 0; }, STATUS_SUCCESS,
         2, nullptr},
        {"five-byte subslots are skipped", [](ClassTwoDevice& d) { d.format[4] = 5; },
         STATUS_SUCCESS, 2, nullptr},
        {"resolution above the subslot is skipped", [](ClassTwoDevice& d) { d.format[5] = 17; },
         STATUS_SUCCESS, 2, nullptr},
        {"eight-byte PCM subslots are skipped",
         [](ClassTwoDevice& d) {
             d.format[4] = 8;
             d.format[5] = 32;
         },
         STATUS_SUCCESS, 2, nullptr},
        // One 64-bit DSD word per channel.
        {"eight-byte raw-data subslots are kept",
         [](ClassTwoDevice& d) {
             d.general[6] = 0;
             d.general[9] = 0x80;
             d.format[4] = 8;
             d.format[5] = 64;
         },
         STATUS_SUCCESS, 4, [](usb::AudioFunction& f) { f.SetValidAlternateSettings(1, {0x07}); }},
        {"IEEE float alone gives nothing", [](ClassTwoDevice& d) { d.general[6] = 0x04; },
         STATUS_SUCCESS, 2, nullptr},
        {"type III AC-3 and WMA give two formats per rate",
         [](ClassTwoDevice& d) {
             d.general[5] = 3;
             d.general[6] = 0x01;
             d.general[7] = 0x10;
         },
         STATUS_SUCCESS, 6, nullptr},
        // The clock is the two settings' own: each keeps 48000 Hz alone.
        {"a 32-bit clock rate is skipped, the next one kept", nullptr, STATUS_SUCCESS, 2,
         [](usb::AudioFunction& f) {
             f.SetClockRates(0, haluac20_test::kClockId,
                             {{0xFFFFFFFF, 0xFFFFFFFF, 0}, {48000, 48000, 0}});
         }},
    };
    // Setting 2 keeps its PCM formats (44100 and 48000 Hz) whatever a row does to setting 1: a
    // render stream left without formats would end the start at its WaveRT filter.
    for (const MalformedRow& row : rows) {
        SCOPED_TRACE(row.name);
        ClassTwoDevice device;
        device.WithPcmAlternate();
        if (row.mutate) {
            row.mutate(device);
        }
        m_prepare = [&row](usb::AudioFunction& f) {
            haluac20_test::AnswerGenericChip(f);
            if (row.prepare) {
                row.prepare(f);
            }
        };
        NTSTATUS status = Start(device.Model());
        EXPECT_EQ(status, row.status);
        if (NT_SUCCESS(status)) {
            EXPECT_EQ(StreamFormatCount(), row.formats);
        }
        Remove();
    }
}

TEST_F(HalUAC20StartTest, AWalkThatStopsBeforeTheEndIsMalformed) {
    ASSERT_EQ(Start(ClassTwoDevice().Model()), STATUS_SUCCESS);
    CHalUAC20* hal = Hal20Of(m_pdo);
    ASSERT_NE(hal, nullptr);
    ClassTwoDevice d;
    std::vector<uint8_t> block = d.controlInterface;
    block.insert(block.end(), d.header.begin(), d.header.end());
    EXPECT_EQ(hal->ParseControlDescriptors(block.data(), ULONG(block.size())), STATUS_SUCCESS);
    for (const std::vector<uint8_t>& tail :
         {std::vector<uint8_t>{0, 0x24, 2, 0}, std::vector<uint8_t>{1, 0x24},
          std::vector<uint8_t>{9, 0x24, 1, 0}}) {
        std::vector<uint8_t> broken = block;
        broken.insert(broken.end(), tail.begin(), tail.end());
        EXPECT_EQ(hal->ParseControlDescriptors(broken.data(), ULONG(broken.size())),
                  STATUS_UNSUCCESSFUL);
    }
    std::vector<uint8_t> classOne = block;
    classOne[7] = 0;  // bInterfaceProtocol of a class 1.0 interface
    EXPECT_EQ(hal->ParseControlDescriptors(classOne.data(), ULONG(classOne.size())),
              STATUS_INVALID_PARAMETER);
}

// A raw-data setting is offered at a rate only when the clock takes the rate and the interface's
// valid-alternate-settings control names the setting.
TEST_F(HalUAC20StartTest, RawDataSettingsFollowTheValidAlternateSettingsBitmap) {
    struct Row {
        const char* name;
        std::function<void(usb::AudioFunction&)> script;
        int formats;
    };
    const Row rows[] = {
        {"setting 1 valid", [](usb::AudioFunction& f) { f.SetValidAlternateSettings(1, {0x02}); },
         2},
        {"only setting 0 valid",
         [](usb::AudioFunction& f) { f.SetValidAlternateSettings(1, {0x01}); }, 0},
        {"no control", [](usb::AudioFunction&) {}, 0},
        {"bControlSize 0", [](usb::AudioFunction& f) { f.SetValidAlternateSettings(1, {}); }, 0},
        {"an answer without its bitmap",
         [](usb::AudioFunction& f) {
             f.SetValidAlternateSettings(1, {0x02});
             usb::RequestMatch m;
             m.bmRequestType = 0xA1;
             m.wValue = 0x0200;
             m.wIndex = 1;
             f.Script(m, usb::AnswerShort(1));
         },
         0},
        {"the clock refuses 44100 Hz",
         [](usb::AudioFunction& f) {
             f.SetValidAlternateSettings(1, {0x02});
             usb::RequestMatch m;
             m.bmRequestType = 0x21;
             m.wValue = 0x0100;
             usb::ScriptedAnswer once = usb::AnswerStall();
             once.times = 1;
             f.Script(m, once);
         },
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClassTwoDevice device;
        device.WithPcmAlternate();  // setting 2: two PCM formats after setting 1's raw data
        std::copy(std::begin(kRawDataFormats), std::end(kRawDataFormats),
                  device.general.begin() + 6);
        m_prepare = [&row](usb::AudioFunction& f) {
            haluac20_test::AnswerGenericChip(f);
            row.script(f);
        };
        ASSERT_EQ(Start(device.Model()), STATUS_SUCCESS);
        EXPECT_EQ(StreamFormatCount(), row.formats + 2);
        PSTREAMENGINE stream = NULL;
        WAVEFORMATEXTENSIBLE f = {};
        if (row.formats > 0 && NT_SUCCESS(Hal20Of(m_pdo)->GetStream(0, &stream)) &&
            NT_SUCCESS(stream->GetFormat(0, &f))) {
            EXPECT_EQ(f.SubFormat.Data1, 0x00002E47u);
        }
        Remove();
    }
}

// Output terminals whose type the device switches between headphones and speaker, answered for
// every terminal (each starts as the speaker its descriptor names).
void AnswerSwitchableSpeakers(usb::AudioFunction& f) {
    haluac20_test::AnswerGenericChip(f);
    auto match = [](uint8_t type, uint8_t request) {
        usb::RequestMatch m;
        m.bmRequestType = type;
        m.bRequest = request;
        m.wValue = 0x0800;
        return m;
    };
    f.Script(match(0xA1, 0x01), usb::AnswerData({0x02, 0x03}));
    f.Script(match(0xA1, 0x02),
             usb::AnswerData({2, 0, 0x02, 0x03, 0, 0, 0, 0, 0x01, 0x03, 0, 0, 0, 0}));
    f.Script(match(0x21, 0x01), usb::AnswerData({}));
}

constexpr ULONG kSpeaker = 1;
constexpr ULONG kHeadphones = 2;

// Numbers below the kind's counter come first; past it the first number no stream carries.
TEST_F(HalUAC20StartTest, ASwitchedStreamTakesAFreeNumberOfItsKind) {
    m_prepare = AnswerSwitchableSpeakers;
    ASSERT_EQ(Start(ClassTwoDevice().WithRenderPath(4, 2).WithRenderPath(12, 3).Model()),
              STATUS_SUCCESS);
    CHalUAC20* hal = Hal20Of(m_pdo);
    ASSERT_NE(hal, nullptr);
    ASSERT_EQ(hal->GetStreamCount(), 3u);
    PSTREAMENGINE s[3] = {};
    for (ULONG i = 0; i < 3; ++i) {
        ASSERT_EQ(hal->GetStream(i, &s[i]), STATUS_SUCCESS);
        EXPECT_EQ(StreamName(s[i]), u"SPKOut0" + std::u16string(1, char16_t(u'0' + i)));
    }
    SwitchEndpointType(s[2], kHeadphones);  // the HP counter is 0: the counter itself
    EXPECT_EQ(StreamName(s[2]), u"HPOut00");
    SwitchEndpointType(s[0], kHeadphones);  // the counter's number is carried: the next free one
    EXPECT_EQ(StreamName(s[0]), u"HPOut01");
    SwitchEndpointType(s[2], kSpeaker);  // the SPK counter is 3 and 00 is free again
    EXPECT_EQ(StreamName(s[2]), u"SPKOut00");
    SwitchEndpointType(s[0], kSpeaker);  // 00 and 01 are carried: 02
    EXPECT_EQ(StreamName(s[0]), u"SPKOut02");
    for (PSTREAMENGINE stream : s) {
        EXPECT_TRUE(static_cast<CStreamEngine*>(stream)->IsSubdeviceInstalled());
    }
}

TEST_F(HalUAC20StartTest, TheSubdeviceReturnsAfterTheUpdateMiniportDelay) {
    m_prepare = AnswerSwitchableSpeakers;
    ASSERT_EQ(Start(ClassTwoDevice().Model()), STATUS_SUCCESS);
    const uint32_t delayMs = 500;
    SetUpdateMiniportDelay(delayMs);
    PSTREAMENGINE stream = NULL;
    ASSERT_EQ(Hal20Of(m_pdo)->GetStream(0, &stream), STATUS_SUCCESS);
    auto* engine = static_cast<CStreamEngine*>(stream);
    std::promise<int64_t> delayed;
    sim::wdk::SetCallHook("KeDelayExecutionThread", [&] {
        EXPECT_FALSE(engine->IsSubdeviceInstalled());  // removed before the wait
        delayed.set_value(sim::wdk::Now100ns());
    });
    std::thread switcher([&] { SwitchEndpointType(stream, kHeadphones); });
    const int64_t removedAt = delayed.get_future().get();
    sim::wdk::AdvanceTimeMs(delayMs - 1);
    EXPECT_FALSE(engine->IsSubdeviceInstalled());
    sim::wdk::AdvanceTimeMs(1);
    switcher.join();
    sim::wdk::ClearCallHook("KeDelayExecutionThread");
    EXPECT_TRUE(engine->IsSubdeviceInstalled());
    EXPECT_EQ(sim::wdk::Now100ns() - removedAt, int64_t(delayMs) * 10000);
    EXPECT_EQ(StreamName(stream), u"HPOut00");
}

class HalUAC20RunTimeTest : public HalUAC20StartTest {
  protected:
    static VOID CountNotice(PVOID context, PVOID, PVOID) { ++*static_cast<int*>(context); }
    // Posts one transfer's data and waits until the thread has armed both transfers again.
    void Post(uint8_t endpoint, std::vector<uint8_t> data) {
        usb::PostInterruptData(m_pdo, endpoint, std::move(data));
        ASSERT_TRUE(usb::WaitForPendingRequests(m_pdo, m_pending));
        EXPECT_EQ(usb::PostedDataWaiting(m_pdo, endpoint), 0u);
    }
    void StartWith(const ClassTwoDevice& device, size_t pending) {
        m_pending = pending;
        ASSERT_EQ(Start(device.Model()), STATUS_SUCCESS);
        m_hal = Hal20Of(m_pdo);
        ASSERT_NE(m_hal, nullptr);
        ASSERT_TRUE(m_hal->IsInterruptThreadRunning());
        ASSERT_TRUE(usb::WaitForPendingRequests(m_pdo, pending));
        ASSERT_EQ(m_hal->RegisterCallback(CountNotice, &m_notices, &m_registration),
                  STATUS_SUCCESS);
    }
    // A started device whose output switches between speakers and headphones, its switches
    // waiting DelayMs ("UpdateMiniportDelay"); the output's stream engine.
    CStreamEngine* StartSwitchable(uint32_t DelayMs, PSTREAMENGINE* Stream) {
        m_prepare = AnswerSwitchableSpeakers;
        *Stream = NULL;
        StartWith(ClassTwoDevice().WithInterruptEndpoint(), 1);
        if (HasFatalFailure()) {
            return nullptr;
        }
        SetUpdateMiniportDelay(DelayMs);
        EXPECT_EQ(m_hal->GetStream(0, Stream), STATUS_SUCCESS);
        return static_cast<CStreamEngine*>(*Stream);
    }
    void TearDown() override {
        if (m_registration != nullptr) {
            m_hal->UnregisterCallback(m_registration);
        }
        HalUAC20StartTest::TearDown();
    }
    CHalUAC20* m_hal = nullptr;
    int m_notices = 0;
    PVOID m_registration = nullptr;
    size_t m_pending = 1;
};

TEST_F(HalUAC20RunTimeTest, OnlyASixByteInterruptInPipeRunsTheThread) {
    struct Row {
        const char* name;
        ClassTwoDevice device;
        bool thread;
    };
    const Row rows[] = {
        {"six-byte interrupt", ClassTwoDevice().WithInterruptEndpoint(), true},
        {"two-byte interrupt", ClassTwoDevice().WithInterruptEndpoint(2), false},
        {"bulk alone", ClassTwoDevice().WithBulkEndpoint(), false},
        {"no endpoint", ClassTwoDevice(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(Start(row.device.Model()), STATUS_SUCCESS);
        CHalUAC20* hal = Hal20Of(m_pdo);
        EXPECT_EQ(hal->IsInterruptThreadRunning(), row.thread);
        EXPECT_EQ(hal->GetBulkPipeIndex(), HAL_NO_INTERRUPT_PIPE);
        EXPECT_EQ(hal->Stop(), STATUS_SUCCESS);
        Remove();
    }
}

TEST_F(HalUAC20RunTimeTest, MessagesForNoControlChangeNothingAndTheTransferIsReArmed) {
    StartWith(ClassTwoDevice().WithInterruptEndpoint(), 1);
    using haluac20_test::InterruptMessage;
    const uint8_t fu = haluac20_test::kFeatureUnitId;
    const std::vector<uint8_t> ignored[] = {
        InterruptMessage(1, 1, 0, 2, 0, fu),    // vendor-specific
        InterruptMessage(2, 1, 0, 2, 0, fu),    // an endpoint
        InterruptMessage(0, 2, 0, 2, 0, fu),    // not a CUR notice
        InterruptMessage(0, 1, 0, 2, 1, fu),    // another interface
        InterruptMessage(0, 1, 0, 2, 0, 0x77),  // no unit has this id
        {0, 1, 0, 2, 0},                        // five bytes
        {},                                     // nothing at all
    };
    for (const auto& message : ignored) {
        Post(haluac20_test::kInterruptEndpoint, message);
    }
    EXPECT_EQ(m_notices, 0);
    // A whole message after a short one acts on its own bytes alone.
    Post(haluac20_test::kInterruptEndpoint, InterruptMessage(0, 1, 2, 2, 0, fu));
    EXPECT_EQ(m_notices, 1);
    EXPECT_TRUE(m_hal->IsInterruptThreadRunning());
}

// Two render streams mixed into one speaker with one jack, whose connection the connector state
// reports: the speaker's connector message re-reads its jacks and takes both streams' subdevices
// away, and brings both back, without a notice.
TEST_F(HalUAC20RunTimeTest, AConnectorMessageReEvaluatesEverySubdevice) {
    const uint16_t speaker = uint16_t(haluac20_test::kOutputTerminalId << 8);
    auto classGet = [speaker](uint16_t value) {
        usb::RequestMatch m;
        m.bmRequestType = 0xA1;
        m.bRequest = 0x01;
        m.wValue = value;
        m.wIndex = speaker;
        return m;
    };
    int connector = -1;
    m_prepare = [&](usb::AudioFunction& f) {
        haluac20_test::AnswerGenericChip(f);
        f.Script(classGet(0x02FF), usb::AnswerData({1, 0x03, 0, 0, 0, 0, 0x40, 0x01, 0}));
        connector = f.Script(classGet(0x0200), usb::AnswerData({2, 0x03, 0, 0, 0, 0}));
    };
    StartWith(ClassTwoDevice().WithInterruptEndpoint().WithMixedSecondInput(4, 2), 1);
    ASSERT_EQ(m_hal->GetStreamCount(), 2u);
    auto installed = [this] {
        size_t count = 0;
        for (ULONG i = 0; i < m_hal->GetStreamCount(); ++i) {
            PSTREAMENGINE stream = NULL;
            count += NT_SUCCESS(m_hal->GetStream(i, &stream)) &&
                             static_cast<CStreamEngine*>(stream)->IsSubdeviceInstalled()
                         ? 1
                         : 0;
        }
        return count;
    };
    ASSERT_EQ(installed(), 2u);
    const std::vector<uint8_t> message =
        haluac20_test::InterruptMessage(0, 1, 0, 2, 0, haluac20_test::kOutputTerminalId);
    Post(haluac20_test::kInterruptEndpoint, message);  // nothing changed
    EXPECT_EQ(installed(), 2u);

    m_responder->Unscript(connector);
    connector = m_responder->Script(classGet(0x0200), usb::AnswerData({0, 0, 0, 0, 0, 0}));
    Post(haluac20_test::kInterruptEndpoint, message);
    EXPECT_EQ(installed(), 0u);

    m_responder->Unscript(connector);
    m_responder->Script(classGet(0x0200), usb::AnswerData({2, 0x03, 0, 0, 0, 0}));
    Post(haluac20_test::kInterruptEndpoint, message);
    EXPECT_EQ(installed(), 2u);
    EXPECT_EQ(m_notices, 0);
}

// The device switched its output to headphones itself: the terminal-type message renames the
// stream on the interrupt thread, and its subdevice returns once "UpdateMiniportDelay" has passed
// on the virtual clock.
TEST_F(HalUAC20RunTimeTest, ATerminalTypeMessageSwitchesTheStreamAfterTheDelay) {
    const uint32_t delayMs = 500;
    PSTREAMENGINE stream = NULL;
    CStreamEngine* engine = StartSwitchable(delayMs, &stream);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(StreamName(stream), u"SPKOut00");
    std::promise<int64_t> delayed;
    sim::wdk::SetCallHook("KeDelayExecutionThread", [&] {
        EXPECT_FALSE(engine->IsSubdeviceInstalled());  // removed before the wait
        delayed.set_value(sim::wdk::Now100ns());
    });
    usb::PostInterruptData(
        m_pdo, haluac20_test::kInterruptEndpoint,
        haluac20_test::InterruptMessage(0, 1, 0, 8, 0, haluac20_test::kOutputTerminalId));
    const int64_t removedAt = delayed.get_future().get();
    sim::wdk::AdvanceTimeMs(delayMs - 1);
    EXPECT_FALSE(engine->IsSubdeviceInstalled());
    sim::wdk::AdvanceTimeMs(1);
    ASSERT_TRUE(usb::WaitForPendingRequests(m_pdo, 1));  // the thread armed the next message
    sim::wdk::ClearCallHook("KeDelayExecutionThread");
    EXPECT_TRUE(engine->IsSubdeviceInstalled());
    EXPECT_EQ(sim::wdk::Now100ns() - removedAt, int64_t(delayMs) * 10000);
    EXPECT_EQ(StreamName(stream), u"HPOut00");
}

// A connector message handled while a switch made from a property handler waits out
// "UpdateMiniportDelay" leaves the installation to the switch: the subdevice stays away until the
// delay has passed, then comes back once, under its new name.
TEST_F(HalUAC20RunTimeTest, AConnectorMessageDuringASwitchsDelayLeavesTheInstallToTheSwitch) {
    const uint32_t delayMs = 500;
    PSTREAMENGINE stream = NULL;
    CStreamEngine* engine = StartSwitchable(delayMs, &stream);
    ASSERT_NE(engine, nullptr);
    PDEVICE_OBJECT fdo = static_cast<PADAPTERCOMMON>(m_hal)->GetDeviceObject();
    const size_t subdevices = sim::wdk::portcls::Subdevices(fdo).size();
    std::promise<bool> installedAfterTheMessage;
    sim::wdk::SetCallHook("KeDelayExecutionThread", [&] {
        // On the switching thread, its deadline taken: the interrupt thread handles a connector
        // message of the speaker and arms the next transfer.
        usb::PostInterruptData(
            m_pdo, haluac20_test::kInterruptEndpoint,
            haluac20_test::InterruptMessage(0, 1, 0, 2, 0, haluac20_test::kOutputTerminalId));
        EXPECT_TRUE(usb::WaitForPendingRequests(m_pdo, 1));
        installedAfterTheMessage.set_value(engine->IsSubdeviceInstalled() != FALSE);
    });
    std::thread switcher([&] { SwitchEndpointType(stream, kHeadphones); });
    EXPECT_FALSE(installedAfterTheMessage.get_future().get());
    sim::wdk::AdvanceTimeMs(delayMs - 1);
    EXPECT_FALSE(engine->IsSubdeviceInstalled());
    sim::wdk::AdvanceTimeMs(1);
    switcher.join();
    sim::wdk::ClearCallHook("KeDelayExecutionThread");
    EXPECT_TRUE(engine->IsSubdeviceInstalled());
    EXPECT_EQ(StreamName(stream), u"HPOut00");
    EXPECT_EQ(sim::wdk::portcls::Subdevices(fdo).size(), subdevices);
}

TEST_F(HalUAC20RunTimeTest, TheBulkEndpointIsKeptDrainedBesideTheInterrupts) {
    StartWith(ClassTwoDevice().WithInterruptEndpoint().WithBulkEndpoint(), 2);
    EXPECT_NE(m_hal->GetBulkPipeIndex(), HAL_NO_INTERRUPT_PIPE);
    for (int i = 0; i < 3; ++i) {
        Post(haluac20_test::kBulkEndpoint, std::vector<uint8_t>(512, uint8_t(i)));
    }
    Post(haluac20_test::kInterruptEndpoint,
         haluac20_test::InterruptMessage(0, 1, 0, 2, 0, haluac20_test::kFeatureUnitId));
    EXPECT_EQ(m_notices, 1);
    EXPECT_EQ(m_hal->Stop(), STATUS_SUCCESS);
    EXPECT_FALSE(m_hal->IsInterruptThreadRunning());
    EXPECT_EQ(m_hal->GetBulkPipeIndex(), HAL_NO_INTERRUPT_PIPE);
    EXPECT_EQ(usb::PendingRequests(m_pdo), 0u);
}

TEST_F(HalUAC20RunTimeTest, AThreadThatCannotBeCreatedFailsStartAndLeavesNothingToWaitFor) {
    sim::wdk::FailCall("PsCreateSystemThread", STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(NT_SUCCESS(Start(ClassTwoDevice().WithInterruptEndpoint().Model())));
    sim::wdk::ClearCallFailures();
    Remove();
    EXPECT_TRUE(sim::wdk::WaitForLiveThreadObjects(0)) << sim::wdk::LiveThreadObjects();

    StartWith(ClassTwoDevice().WithInterruptEndpoint().WithBulkEndpoint(), 2);
    EXPECT_EQ(m_hal->Stop(), STATUS_SUCCESS);
    sim::wdk::FailCall("PsCreateSystemThread", STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(m_hal->Start(), STATUS_INSUFFICIENT_RESOURCES);
    sim::wdk::ClearCallFailures();
    EXPECT_FALSE(m_hal->IsInterruptThreadRunning());
    EXPECT_EQ(m_hal->GetBulkPipeIndex(), HAL_NO_INTERRUPT_PIPE);
    EXPECT_EQ(m_hal->Stop(), STATUS_SUCCESS);  // returns at once: there is no thread
    EXPECT_EQ(m_hal->Start(), STATUS_SUCCESS);
    EXPECT_TRUE(m_hal->IsInterruptThreadRunning());
}

// Each return to D0 re-sends the feature unit's values and starts the thread again.
TEST_F(HalUAC20RunTimeTest, PowerCyclesEndAndRestartTheThreadWithoutLeaks) {
    StartWith(ClassTwoDevice().WithInterruptEndpoint().WithBulkEndpoint(), 2);
    const size_t threads = sim::wdk::LiveThreadObjects();
    const uint16_t featureUnit = uint16_t(haluac20_test::kFeatureUnitId << 8);
    for (int cycle = 0; cycle < 5; ++cycle) {
        POWER_STATE state;
        state.DeviceState = PowerDeviceD2;
        m_hal->PowerChangeState(state);
        EXPECT_FALSE(m_hal->IsInterruptThreadRunning());
        m_responder->ClearSets();
        state.DeviceState = PowerDeviceD0;
        m_hal->PowerChangeState(state);
        ASSERT_TRUE(m_hal->IsInterruptThreadRunning());
        ASSERT_TRUE(usb::WaitForPendingRequests(m_pdo, 2));
        size_t resent = 0;
        for (const auto& set : m_responder->Sets()) {
            resent +=
                (set.bmRequestType == 0x21 && set.bRequest == 0x01 && set.wIndex == featureUnit)
                    ? 1
                    : 0;
        }
        EXPECT_EQ(resent, 2u);  // mute and volume
    }
    EXPECT_TRUE(sim::wdk::WaitForLiveThreadObjects(threads)) << sim::wdk::LiveThreadObjects();
}

// A transfer error (the device leaves) ends the thread; it waits for the other transfer, and
// Stop and the removal return.
TEST_F(HalUAC20RunTimeTest, AFailedTransferEndsTheThreadAndStopStillReturns) {
    StartWith(ClassTwoDevice().WithInterruptEndpoint().WithBulkEndpoint(), 2);
    usb::Unplug(m_pdo);
    EXPECT_EQ(m_hal->Stop(), STATUS_SUCCESS);
    EXPECT_FALSE(m_hal->IsInterruptThreadRunning());
    EXPECT_EQ(usb::PendingRequests(m_pdo), 0u);
}

}  // namespace

namespace {

// The idle cycle of a class 2.0 fixture with an interrupt pipe (the apple-dongle's audio
// function, "SelectiveSuspendEnabled" 1): at 5 s the idle request reaches the hub, its callback
// gives D2 and the HAL's thread ends; a create wakes the device, the node values are sent again
// and the thread is back; pool and IRPs stay flat over the cycles.
TEST_F(HalUAC20StartTest, TheIdleCycleEndsTheThreadAndTheWakeResendsTheValues) {
    usb_descriptors::DumpError error;
    auto dump =
        usb_descriptors::LoadDumpFile(std::string(SV_USB_FIXTURES) + "/apple-dongle.txt", &error);
    ASSERT_TRUE(dump) << error.message;
    usb::DeviceModel model = usb_descriptors::ToDeviceModel(*dump);
    std::vector<PDEVICE_OBJECT> pdos = usb::CreateFunctionPdos(model);
    for (size_t i = 1; i < pdos.size(); ++i) {
        sim::wdk::io::DeletePdo(pdos[i]);
    }
    m_pdo = pdos[0];
    usb::DeviceModel selected = model;
    selected.configurations.resize(1);  // the entities of the configuration the driver selects
    m_responder = std::make_unique<usb::AudioFunction>(selected);
    haluac20_test::AnswerGenericChip(*m_responder);
    usb::SetControlHandler(m_pdo, m_responder->Handler());
    sim::wdk::registry::SetValue(sim::wdk::io::DeviceKeyPath(m_pdo), u"SelectiveSuspendEnabled",
                                 REG_DWORD, {1, 0, 0, 0});
    usb::SetIdleCallbackDelayMs(m_pdo, 100);
    ASSERT_EQ(sim::wdk::io::AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
    m_added = true;
    ASSERT_EQ(sim::wdk::io::SendPnp(m_pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    sim::wdk::DrainWorkItems();
    CHalUAC20* hal = Hal20Of(m_pdo);
    ASSERT_NE(hal, nullptr);
    ASSERT_TRUE(hal->IsInterruptThreadRunning());
    PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(m_pdo);
    ObDereferenceObject(fdo);
    PADAPTERCOMMON adapter = GetAdapterExtension(fdo)->pAdapterCommon;
    size_t pool = 0;
    size_t irps = 0;
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        sim::wdk::AdvanceTimeMs(5000);
        sim::wdk::DrainWorkItems();
        ASSERT_TRUE(usb::Idle(m_pdo).pending);
        int callbacks = usb::Idle(m_pdo).callbacks;
        sim::wdk::AdvanceTimeMs(100);
        ASSERT_TRUE(usb::WaitForIdleCallbacks(m_pdo, callbacks + 1));
        sim::wdk::power::DrainPowerRequests();
        sim::wdk::DrainWorkItems();
        EXPECT_EQ(hal->GetPowerState(), PowerDeviceD2);
        EXPECT_FALSE(hal->IsInterruptThreadRunning());

        m_responder->ClearSets();
        EXPECT_EQ(adapter->ExitIdle(nullptr), STATUS_SUCCESS);  // what a create does first
        sim::wdk::power::DrainPowerRequests();
        sim::wdk::DrainWorkItems();
        EXPECT_EQ(hal->GetPowerState(), PowerDeviceD0);
        EXPECT_TRUE(hal->IsInterruptThreadRunning());
        EXPECT_FALSE(usb::Idle(m_pdo).pending);
        size_t resent = 0;
        for (const auto& set : m_responder->Sets()) {
            resent += (set.bmRequestType == 0x21 && set.bRequest == 0x01) ? 1 : 0;
        }
        EXPECT_GT(resent, 0u) << "the node values are sent again on D0";
        ASSERT_TRUE(usb::WaitForPendingRequests(m_pdo, 1));
        if (cycle == 0) {
            pool = sim::wdk::pool::LiveCount();
            irps = sim::wdk::io::LiveIrps();
        }
    }
    EXPECT_EQ(sim::wdk::pool::LiveCount(), pool);
    EXPECT_EQ(sim::wdk::io::LiveIrps(), irps);
}

}  // namespace
