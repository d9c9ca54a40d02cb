// unittables.cpp - the unit descriptor layouts and the node-kind flags.
#include "unittables.h"

#include <stddef.h>

namespace {

// Holds two constant tables and the lookups over them: one says how long a unit descriptor must be
// and where its source ids sit, the other how a control of each node kind joins its unit's chain.
// The descriptor rows are found by a linear match on version and subtype, while the flags are
// indexed directly by kind, which is why their row order is checked at compile time. Nothing here
// is written at run time, so lookups need no lock and no set order. EndOf turns the offset of a
// one-byte field into the length that just includes it: offset 7 gives 8.
constexpr UCHAR EndOf(size_t Offset) {
    return UCHAR(Offset + 1);
}

// Length and source offset in a row come from the same structure, so a descriptor that meets
// MinimumLength holds the byte at SourceOffset. For Counted rows that covers the count only; the
// ids behind it need their own length check. The 0 in a None row is a filler and not a position. A
// feature unit or output terminal needs a separate structure per class version, while mixers and
// selectors share one.
constexpr UnitDescriptorLayout g_UnitDescriptorLayouts[] = {
    {AudioClassVersion::Uac10, USB_AUDIO_AC_INPUT_TERMINAL, sizeof(USB_AUDIO_ENTITY_DESCRIPTOR),
     UnitSourceLayout::None, 0},
    {AudioClassVersion::Uac10, USB_AUDIO_AC_OUTPUT_TERMINAL,
     EndOf(offsetof(USB_AUDIO10_OUTPUT_TERMINAL_DESCRIPTOR, bSourceID)), UnitSourceLayout::Single,
     offsetof(USB_AUDIO10_OUTPUT_TERMINAL_DESCRIPTOR, bSourceID)},
    {AudioClassVersion::Uac10, USB_AUDIO_AC_MIXER_UNIT,
     sizeof(USB_AUDIO_MULTI_INPUT_UNIT_DESCRIPTOR), UnitSourceLayout::Counted,
     offsetof(USB_AUDIO_MULTI_INPUT_UNIT_DESCRIPTOR, bNrInPins)},
    {AudioClassVersion::Uac10, USB_AUDIO_AC_SELECTOR_UNIT,
     sizeof(USB_AUDIO_MULTI_INPUT_UNIT_DESCRIPTOR), UnitSourceLayout::Counted,
     offsetof(USB_AUDIO_MULTI_INPUT_UNIT_DESCRIPTOR, bNrInPins)},
    {AudioClassVersion::Uac10, USB_AUDIO_AC_FEATURE_UNIT,
     EndOf(offsetof(USB_AUDIO10_FEATURE_UNIT_DESCRIPTOR, bSourceID)), UnitSourceLayout::Single,
     offsetof(USB_AUDIO10_FEATURE_UNIT_DESCRIPTOR, bSourceID)},

    {AudioClassVersion::Uac20, USB_AUDIO_AC_INPUT_TERMINAL, sizeof(USB_AUDIO_ENTITY_DESCRIPTOR),
     UnitSourceLayout::None, 0},
    {AudioClassVersion::Uac20, USB_AUDIO_AC_OUTPUT_TERMINAL,
     EndOf(offsetof(USB_AUDIO20_OUTPUT_TERMINAL_DESCRIPTOR, bSourceID)), UnitSourceLayout::Single,
     offsetof(USB_AUDIO20_OUTPUT_TERMINAL_DESCRIPTOR, bSourceID)},
    {AudioClassVersion::Uac20, USB_AUDIO_AC_MIXER_UNIT,
     sizeof(USB_AUDIO_MULTI_INPUT_UNIT_DESCRIPTOR), UnitSourceLayout::Counted,
     offsetof(USB_AUDIO_MULTI_INPUT_UNIT_DESCRIPTOR, bNrInPins)},
    {AudioClassVersion::Uac20, USB_AUDIO_AC_SELECTOR_UNIT,
     sizeof(USB_AUDIO_MULTI_INPUT_UNIT_DESCRIPTOR), UnitSourceLayout::Counted,
     offsetof(USB_AUDIO_MULTI_INPUT_UNIT_DESCRIPTOR, bNrInPins)},
    {AudioClassVersion::Uac20, USB_AUDIO_AC_FEATURE_UNIT,
     EndOf(offsetof(USB_AUDIO20_FEATURE_UNIT_DESCRIPTOR, bSourceID)), UnitSourceLayout::Single,
     offsetof(USB_AUDIO20_FEATURE_UNIT_DESCRIPTOR, bSourceID)},
    {AudioClassVersion::Uac20, USB_AUDIO20_AC_EXTENSION_UNIT,
     sizeof(USB_AUDIO20_EXTENSION_UNIT_DESCRIPTOR), UnitSourceLayout::Counted,
     offsetof(USB_AUDIO20_EXTENSION_UNIT_DESCRIPTOR, bNrInPins)},
    {AudioClassVersion::Uac20, USB_AUDIO20_AC_CLOCK_SOURCE, sizeof(USB_AUDIO_ENTITY_DESCRIPTOR),
     UnitSourceLayout::None, 0},
};

// CHAIN and FIRST usually go together: a control takes the control before it as its source, or the
// unit's first upstream id when it stands at the input end.
constexpr ULONG CHAIN = NODE_KIND_FLAG_CHAINED;
constexpr ULONG FIRST = NODE_KIND_FLAG_TAKES_FIRST_UPSTREAM_ID;
constexpr ULONG ALL = NODE_KIND_FLAG_TAKES_ALL_UPSTREAM_IDS;
constexpr ULONG SHARE = NODE_KIND_FLAG_SHARES_PRECEDING_NODE;

// Kind repeats the row's own index so that the order can be verified; lookups read only Flags.
struct NodeKindRow {
    ULONG Kind;
    ULONG Flags;
};

// Every kind by its name, in kind order (checked below). Clocks, the kinds without a chain
// position and the input terminal keep the sources their Init gave them.
constexpr NodeKindRow g_NodeKindFlags[NODE_KIND_COUNT] = {
    {NODE_KIND_INPUT_TERMINAL, 0},
    {NODE_KIND_OUTPUT_TERMINAL, CHAIN | FIRST | SHARE},
    {NODE_KIND_MUTE, CHAIN | FIRST},
    {NODE_KIND_VOLUME, CHAIN | FIRST},
    {NODE_KIND_SELECTOR, ALL},
    {NODE_KIND_MIXER, ALL},
    {NODE_KIND_AGC, CHAIN | FIRST},
    {NODE_KIND_LOUDNESS, CHAIN | FIRST},
    {NODE_KIND_GAIN_PAD, CHAIN | FIRST},
    {NODE_KIND_BASS, CHAIN | FIRST},
    {NODE_KIND_MID, CHAIN | FIRST},
    {NODE_KIND_TREBLE, CHAIN | FIRST},
    {NODE_KIND_CLOCK, 0},
    {NODE_KIND_ENDPOINT_TYPE_SELECTOR, CHAIN | FIRST},
    {NODE_KIND_RESERVED_14, 0},
    {NODE_KIND_DEV_SPECIFIC_15, CHAIN | FIRST},
    {NODE_KIND_MIC_BOOST_VOLUME, 0},
    {NODE_KIND_DEV_SPECIFIC_17, 0},
    {NODE_KIND_DEV_SWITCH_18, CHAIN | FIRST},
    {NODE_KIND_DEV_SWITCH_19, CHAIN | FIRST},
    {NODE_KIND_PROCESSING, CHAIN | FIRST},
    {NODE_KIND_RESERVED_21, 0},
    {NODE_KIND_DEV_SWITCH_22, CHAIN | FIRST},
    {NODE_KIND_DEV_SWITCH_23, CHAIN | FIRST},
    {NODE_KIND_DEV_SWITCH_24, CHAIN | FIRST},
    {NODE_KIND_EFFECT, CHAIN | FIRST},
    {NODE_KIND_NAMED_EFFECT, CHAIN},
};

// Runs at compile time. A swapped or inserted row breaks the match, and so does a missing last
// one, because its slot is zero-filled and Kind 0 differs from the index.
constexpr bool NodeKindRowsInOrder() {
    for (ULONG i = 0; i < NODE_KIND_COUNT; ++i) {
        if (g_NodeKindFlags[i].Kind != i) {
            return false;
        }
    }
    return true;
}
static_assert(NodeKindRowsInOrder(), "the node-kind table is indexed by kind");

}  // namespace

// The result points into the static table, so it stays valid for good and must not be freed.
const UnitDescriptorLayout* FindUnitDescriptorLayout(AudioClassVersion Version, UCHAR Subtype) {
    for (const UnitDescriptorLayout& layout : g_UnitDescriptorLayouts) {
        if (layout.Version == Version && layout.Subtype == Subtype) {
            return &layout;
        }
    }
    return NULL;
}

// The bound check comes before the index, so an out-of-range kind gets 0, the same answer as a
// kind with no chaining role.
ULONG GetNodeKindFlags(ULONG Kind) {
    return Kind < NODE_KIND_COUNT ? g_NodeKindFlags[Kind].Flags : 0;
}
