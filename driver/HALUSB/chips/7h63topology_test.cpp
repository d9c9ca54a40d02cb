// 7h63topology_test.cpp - CHal7H63's topology on the 7H63 model through the driver image: a source
// id that names no unit stops the start with the unit lookup's status and leaves nothing behind,
// and an endpoint-type change that cannot rename its stream leaves the stream as it was.
#include <sim/wdk/pool.h>

#include "7h63_test_support.h"
#include "7h63hal.h"
#include "hal_test_support.h"

namespace {

using namespace chips_test;
using namespace chips_7h63_test;
namespace pool = sim::wdk::pool;

// Where a kept block of the 7H63 layout names its source: the descriptor's subtype, its id and
// the offset of the source id in it.
struct SourceField {
    const char* name;
    uint8_t subtype;
    uint8_t id;
    size_t offset;
};

// The source byte of the AudioControl block of that subtype and id.
uint8_t* SourceByte(std::vector<uint8_t>& config, const SourceField& field) {
    uint8_t* found = nullptr;
    ForEachClassDescriptor(config, [&](size_t at, uint8_t subclass) {
        if (subclass == 1 && config[at + 2] == field.subtype && config[at + 3] == field.id &&
            field.offset < config[at]) {
            found = &config[at + field.offset];
        }
    });
    return found;
}

using Hal7H63TopologyTest = Chip7H63Test;

TEST_F(Hal7H63TopologyTest, ASourceIdThatNamesNoUnitStopsTheStartAndLeavesNothingBehind) {
    // Blocks the rebuild keeps as they are, so their sources reach the parser unchanged.
    const SourceField fields[] = {
        {"microphone recording unit", 6, 8, 4}, {"line recording unit", 6, 15, 4},
        {"S/PDIF recording unit", 6, 16, 4},    {"output feature unit", 6, 13, 4},
        {"speaker terminal", 3, 3, 7},
    };
    for (const SourceField& field : fields) {
        for (uint8_t missing : {uint8_t(0x40), uint8_t(0xFF)}) {
            SCOPED_TRACE(std::string(field.name) + " naming " + std::to_string(missing));
            ChipModel chip = Model7H63();
            bool patched = false;
            chip.patch = [&](std::vector<uint8_t>& config) {
                if (uint8_t* source = SourceByte(config, field)) {
                    *source = missing;
                    patched = true;
                }
            };
            const size_t before = pool::LiveCount();
            EXPECT_EQ(Start7H63(chip), STATUS_UNSUCCESSFUL);
            EXPECT_TRUE(patched);
            Remove();
            EXPECT_EQ(pool::LiveCount(), before) << pool::LeakReport();
        }
    }
    // The same model with its sources intact starts.
    EXPECT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
}

TEST_F(Hal7H63TopologyTest, AnEndpointTypeChangeThatCannotRenameItsStreamLeavesItAsItWas) {
    ASSERT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
    PSTREAMENGINE stream = NULL;
    ASSERT_EQ(Hal()->GetStream(0, &stream), STATUS_SUCCESS);
    ASSERT_EQ(stream->GetDirection(), 0u);
    EXPECT_EQ(hal_test::StreamName(stream), u"SPKOut00");
    PTERMINALTYPESELECTOR selector = hal_test::TypeSelectorOf(stream);
    ASSERT_NE(selector, nullptr);
    // No memory for the new name: the change is refused and the stream keeps its subdevice.
    pool::FailTag(POOL_TAG_TEMP);
    EXPECT_FALSE(NT_SUCCESS(selector->SetType(ENDPOINT_KIND_HP)));
    pool::ClearFailures();
    ULONG type = 0;
    selector->GetType(&type);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(hal_test::StreamName(stream), u"SPKOut00");
    EXPECT_TRUE(static_cast<CStreamEngine*>(stream)->IsSubdeviceInstalled());
    // With memory it goes through: renamed, and the terminal's refresh reinstalls it.
    EXPECT_EQ(selector->SetType(ENDPOINT_KIND_HP), STATUS_SUCCESS);
    selector->Release();
    EXPECT_EQ(hal_test::StreamName(stream), u"HPOut00");
    EXPECT_TRUE(static_cast<CStreamEngine*>(stream)->IsSubdeviceInstalled());
}

}  // namespace
