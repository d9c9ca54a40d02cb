// chips_allocation_test.cpp - every allocation of a chip device's start fails once, in turn: the
// start fails or succeeds, the device is removed, and the pool holds no more blocks than before
// (no leak at any step of ProbHW: identification, units, nodes, terminals, streams). For the 7H63
// a start that succeeds all the same must have built the whole device.
#include <sim/wdk/clock.h>
#include <sim/wdk/pool.h>
#include <usbstream_classes.h>

#include <map>

#include "7h63_test_support.h"
#include "topology_dump.h"

namespace {

using namespace chips_test;
using namespace chips_7h63_test;
namespace pool = sim::wdk::pool;

class ChipAllocationTest : public ChipStartTest {
  protected:
    // Fails the n-th allocation of Start for n = 1, 2, ... until a start makes fewer allocations
    // than the one set to fail (that start must succeed). Check(status) sees each start before
    // the device is removed; afterwards the pool holds no more blocks than before. Returns how
    // many starts ran.
    template <class Start, class Check>
    uint64_t SweepAllocations(Start start, Check check) {
        bool reachedEveryAllocation = false;
        uint64_t n = 1;
        for (; !reachedEveryAllocation && n < 4000; ++n) {
            SCOPED_TRACE(n);
            const size_t before = pool::LiveCount();
            const uint64_t allocations = pool::AllocationCount();
            pool::FailNthAllocation(n);
            const NTSTATUS status = start();
            reachedEveryAllocation = pool::AllocationCount() - allocations < n;
            pool::ClearFailures();
            if (reachedEveryAllocation) {
                EXPECT_EQ(status, STATUS_SUCCESS);
            } else {
                check(status);
            }
            Remove();
            EXPECT_EQ(pool::LiveCount(), before) << pool::LeakReport();
            if (pool::LiveCount() != before) {
                break;
            }
        }
        EXPECT_TRUE(reachedEveryAllocation);
        return n - 1;
    }
};

TEST_F(ChipAllocationTest, AFailedAllocationAtAnyStepOfTheStartLeaksNothing) {
    ChipModel station =
        Station(0x0519, u"QVJ709 Varnel Headset Dock", CHIP_CODE_4410, HAL_CLASS_NONE);
    ChipModel bridge = Headset("", 0x4082, u"QVJ768 X", CHIP_CODE_4N82);
    ChipModel k9 = Headset("", 0x1609, u"", CHIP_CODE_16K9);
    k9.renumbered = {{5, 2}, {2, 12}};
    ChipModel k3 = Headset("", 0x1603, u"QVJ729 X", std::nullopt);
    k3.row = HAL_CLASS_16K3;
    k3.terminalTypes = {{6, 0x0302}};
    ChipModel r27 = Interface8R27("", 0x8027, HAL_CLASS_NONE);
    for (const ChipModel* chip : {&station, &bridge, &k9, &k3, &r27}) {
        SCOPED_TRACE(chip->product);
        const uint64_t starts = SweepAllocations([&] { return StartChip(*chip); }, [](NTSTATUS) {});
        EXPECT_GT(starts, 50u);  // the start allocates; the sweep saw it
    }
}

// What a started device is made of: each unit's kind and control count by id, each node's
// kind and sources, each stream's class, formats and nodes.
struct DeviceShape {
    std::map<ULONG, std::pair<ULONG, ULONG>> units;  // id: kind, controls
    std::vector<std::string> nodes;
    std::vector<std::string> streams;
};

DeviceShape ShapeOf(CHalUAC10* hal) {
    DeviceShape shape;
    for (ULONG id = 0; id < 256; ++id) {
        PCUSBUAUNIT unit = NULL;
        ULONG controls = 0;
        if (NT_SUCCESS(hal->FindUnit(id, &unit))) {
            unit->GetControlCount(&controls);
            shape.units[id] = {unit->GetKind(), controls};
        }
    }
    for (ULONG i = 0; i < hal->GetNodeCount(); ++i) {
        PTOPOLOGYNODE node = NULL;
        ULONG ids[64] = {};
        ULONG count = 64;
        std::string text = "?";
        if (NT_SUCCESS(hal->GetNode(i, &node)) && node != NULL &&
            NT_SUCCESS(node->GetSources(&count, ids))) {
            text = std::to_string(node->GetId()) + " kind " + std::to_string(node->GetKind()) +
                   " from";
            for (ULONG j = 0; j < count && j < 64; ++j) {
                text += " " + std::to_string(ids[j]);
            }
        }
        shape.nodes.push_back(text);
    }
    for (ULONG i = 0; i < hal->GetStreamCount(); ++i) {
        PSTREAMENGINE stream = NULL;
        if (!NT_SUCCESS(hal->GetStream(i, &stream))) {
            shape.streams.push_back("?");
            continue;
        }
        ULONG formats = 0;
        WAVEFORMATEXTENSIBLE format = {};
        while (NT_SUCCESS(stream->GetFormat(formats, &format))) {
            ++formats;
        }
        std::string text = std::string(UsbStreamClassName(UsbStreamClassOf(stream))) + " " +
                           std::to_string(formats) + " formats, nodes";
        for (ULONG j = 0; j < stream->GetNodeCount(); ++j) {
            PTOPOLOGYNODE node = NULL;
            stream->GetNode(j, &node);
            text += " " + (node != NULL ? std::to_string(node->GetId()) : std::string("?"));
        }
        shape.streams.push_back(text);
    }
    return shape;
}

// Whether Shape is Whole but for one control a feature unit left out (feature units leave out a
// control other than their mute that they cannot allocate): the node ids after it move down, so
// only the units and the stream classes and formats are compared.
bool LacksOneFeatureControl(const DeviceShape& shape, const DeviceShape& whole) {
    if (shape.units.size() != whole.units.size() || shape.nodes.size() + 1 != whole.nodes.size() ||
        shape.streams.size() != whole.streams.size()) {
        return false;
    }
    int fewer = 0;
    for (const auto& [id, unit] : whole.units) {
        auto it = shape.units.find(id);
        if (it == shape.units.end() || it->second.first != unit.first) {
            return false;
        }
        if (it->second.second + 1 == unit.second && unit.first == USB_AUDIO_AC_FEATURE_UNIT) {
            ++fewer;
        } else if (it->second.second != unit.second) {
            return false;
        }
    }
    for (size_t i = 0; i < whole.streams.size(); ++i) {
        const std::string& a = shape.streams[i];
        const std::string& b = whole.streams[i];
        if (a.substr(0, a.find(", nodes")) != b.substr(0, b.find(", nodes"))) {
            return false;
        }
    }
    return fewer == 1;
}

// The 7H63 start waits a millisecond in its register restore: it runs on the moving clock.
// Each failed allocation fails the start with an error status, or the driver takes it in its
// stride: the device is then the one a clean start makes (an optional buffer, a setting read as
// absent) or lacks only the feature-unit control that could not be had, and its topology walks
// without a fault.
TEST_F(ChipAllocationTest, EveryFailedAllocationOfThe7H63StartFailsItOrLeavesTheDeviceWhole) {
    const ChipModel chip = Model7H63();
    auto start = [&] { return sim::wdk::RunWhileClockMoves([&] { return StartChip(chip); }); };
    ASSERT_EQ(start(), STATUS_SUCCESS);
    const DeviceShape whole = ShapeOf(Hal());
    Remove();
    size_t failedStarts = 0;
    const uint64_t starts = SweepAllocations(start, [&](NTSTATUS status) {
        if (!NT_SUCCESS(status)) {
            ++failedStarts;
            return;
        }
        ASSERT_NE(Hal(), nullptr);
        const DeviceShape shape = ShapeOf(Hal());
        const bool same = shape.units == whole.units && shape.nodes == whole.nodes &&
                          shape.streams == whole.streams;
        EXPECT_TRUE(same || LacksOneFeatureControl(shape, whole))
            << testing::PrintToString(shape.nodes) << "\n"
            << testing::PrintToString(shape.streams);
        std::vector<std::string> faults;
        driver_bench::DumpTopology(m_pdo, &faults);
        EXPECT_EQ(faults, std::vector<std::string>{});
    });
    EXPECT_GT(starts, 50u);
    EXPECT_GT(failedStarts, 100u);
}

}  // namespace
