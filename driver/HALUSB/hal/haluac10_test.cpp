// haluac10_test.cpp - the class 1.0 HAL through a whole device start: descriptors the device
// gets wrong, and the status interrupt endpoint at run time.
#include "haluac10.h"

#include <sim/wdk/faults.h>
#include <sim/wdk/pool.h>

#include <functional>
#include <string>

#include "adapter.h"
#include "driverimage_test_support.h"
#include "haluac10_test_support.h"

namespace {

using haluac10_test::ClassOneDevice;
using haluac10_test::HalOf;
namespace usb = sim::wdk::usb;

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
        {"zero channels are skipped", [](ClassOneDevice& d) { d.format[4] = 0; }, STATUS_SUCCESS,
         0},
        {"nine channels are skipped", [](ClassOneDevice& d) { d.format[4] = 9; }, STATUS_SUCCESS,
         0},
        {"five-byte subframes are skipped", [](ClassOneDevice& d) { d.format[5] = 5; },
         STATUS_SUCCESS, 0},
        {"resolution above the subframe is skipped", [](ClassOneDevice& d) { d.format[6] = 17; },
         STATUS_SUCCESS, 0},
        {"rate 0 is skipped",
         [](ClassOneDevice& d) { d.format[8] = d.format[9] = d.format[10] = 0; }, STATUS_SUCCESS,
         0},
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
    const usb::DeviceModel model = ClassOneDevice().Model();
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

}  // namespace
