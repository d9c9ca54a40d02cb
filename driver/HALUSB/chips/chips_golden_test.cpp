// chips_golden_test.cpp - every chip class the factory creates starts through the driver image on
// a chip model of its own, and what it builds matches its golden dump: the HAL's class, tag,
// IUSBHal answer and capability records, the units and nodes in order with their tags, the
// streams with their classes, tags and formats, and the Topology filter as a KS client reads it.
//
// The dumps live in tools/usb_descriptors/golden (chip_<name>.hal.txt); SV_UPDATE_GOLDEN=1
// rewrites them.
#include "chips_models_test_support.h"

#include <chipidentify.h>

namespace {

using namespace chips_test;
namespace usb = sim::wdk::usb;

using ChipGoldenTest = chips_test::ChipStartTest;

TEST_F(ChipGoldenTest, EveryChipClassStartsOnItsModelAndMatchesItsDump) {
    for (const ChipModel& chip : ChipModels()) {
        SCOPED_TRACE(chip.name);
        ASSERT_EQ(StartChip(chip), STATUS_SUCCESS);
        CHalUAC10* hal = Hal();
        ASSERT_NE(hal, nullptr);
        std::string text = chips_test::DumpChipHal(hal, HalUnknown()) + hal_golden::DumpHal(hal) +
                           hal_golden::DumpTopology(m_pdo);
        hal_golden::CompareWithGolden(
            std::string(SV_HAL_GOLDEN) + "/chip_" + chip.name + ".hal.txt", text);
        Remove();
    }
}

}  // namespace
