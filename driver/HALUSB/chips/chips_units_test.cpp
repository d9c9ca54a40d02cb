// chips_units_test.cpp - chip terminals created on their own over the simulated bus, for the
// creation arguments no chip parser passes: the S/PDIF flag of the chip output terminals.
#include "chipterminals.h"
#include "units_test_support.h"

namespace {

using units_test::UnitBusTest;

// Output terminal 3, wTerminalType 0x0302 (headphones), fed by 1.
const std::vector<uint8_t> kHeadphoneTerminal = {9, 0x24, 3, 3, 0x02, 0x03, 0, 1, 0};

class ChipTerminalUnitTest : public UnitBusTest {};

TEST_F(ChipTerminalUnitTest, BothFlagsGiveTwoTypesTwoControlsAndATypeSelector) {
    Plug(0x0100, {kHeadphoneTerminal});
    // Both flags are TRUE, so creation lists headphones first and S/PDIF second. That order fixes
    // every type index used below.
    auto* unit = NewPoolObject<C16K9OutputTerminal>(NonPagedPoolNx, units_test::kTestTag,
                                                    PUNKNOWN(NULL), ULONG(0));
    ASSERT_NE(unit, nullptr);
    static_cast<PTOPOLOGYNODE>(unit)->AddRef();
    units.push_back(static_cast<PTOPOLOGYNODE>(unit));
    ASSERT_EQ(
        unit->CreateChipOutputTerminal(kHeadphoneTerminal.data(), Adapter(), Adapter(), TRUE, TRUE),
        STATUS_SUCCESS);
    ULONG count = 0;
    ULONG types[3] = {};
    ASSERT_EQ(unit->GetTypeCount(&count), STATUS_SUCCESS);
    ASSERT_EQ(count, 2u);
    ASSERT_EQ(unit->GetTypes(types), STATUS_SUCCESS);
    EXPECT_EQ(types[0], 2u);
    EXPECT_EQ(types[1], 3u);
    // One control per listed type plus the selector that two or more types bring: 2 + 1 = 3. The
    // build creates the selector last, yet it is expected at index 0.
    ULONG controls = 0;
    unit->GetControlCount(&controls);
    ASSERT_EQ(controls, 3u);
    EXPECT_EQ(ControlAt(unit, 0)->GetKind(), NODE_KIND_ENDPOINT_TYPE_SELECTOR);
    EXPECT_EQ(ControlAt(unit, 1)->GetKind(), NODE_KIND_OUTPUT_TERMINAL);
    EXPECT_EQ(ControlAt(unit, 2)->GetKind(), NODE_KIND_OUTPUT_TERMINAL);
    // Starts at 9 so that the expected 0 proves a write. Index 1 is S/PDIF, which has no row in
    // the jack table: the count is 0 and the call still succeeds.
    ULONG jacks = 9;
    EXPECT_EQ(unit->GetJackCount(&jacks, 1), STATUS_SUCCESS);
    EXPECT_EQ(jacks, 0u);
    EXPECT_EQ(unit->GetJackCount(&jacks, 0), STATUS_SUCCESS);
    EXPECT_EQ(jacks, 1u);
    // Type index 0 is headphones. The descriptor's 0x0302 makes that the current type, hence the
    // connected flag.
    JackRecord jack = {};
    ASSERT_EQ(unit->GetJacks(sizeof(jack), &jack, 0), STATUS_SUCCESS);
    EXPECT_EQ(jack.Color, 0x00FF00u);
    EXPECT_EQ(jack.IsConnected, 1u);  // headphones are current
    // No device request chose the type.
    EXPECT_TRUE(Requests(0x81, 0x0800).empty());
}

TEST_F(ChipTerminalUnitTest, CreationRefusesMissingArguments) {
    Plug(0x0100, {kHeadphoneTerminal});
    // Each call passes one NULL among otherwise usable arguments, so the refusal can be pinned on
    // that argument.
    C16K9OutputTerminal output(NULL, 0);
    EXPECT_EQ(output.CreateChipOutputTerminal(NULL, Adapter(), Adapter(), FALSE, TRUE),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(
        output.CreateChipOutputTerminal(kHeadphoneTerminal.data(), NULL, Adapter(), FALSE, TRUE),
        STATUS_INVALID_PARAMETER);
    // An output descriptor will do here, because the NULL check returns before the descriptor is
    // read.
    C4410InputTerminal input(NULL, 0);
    EXPECT_EQ(input.CreateChipInputTerminal(kHeadphoneTerminal.data(), Adapter(), NULL),
              STATUS_INVALID_PARAMETER);
}

}  // namespace
