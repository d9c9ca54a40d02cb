// unittables.h - the tables that drive a unit's identity and the chaining of its controls:
// per (class version, subtype) the descriptor's minimum length and where it names its sources,
// and per node kind how a control takes part in its unit's chain.
//
// Constant data; callable at any IRQL.
#pragma once

#include <nodekinds.h>
#include <usbaudiodescriptors.h>

// Where a unit descriptor names the entities that feed it.
enum class UnitSourceLayout : UCHAR {
    None,     // no sources (input terminals, clock sources)
    Single,   // one id at SourceOffset
    Counted,  // a count at SourceOffset, then that many ids
};

struct UnitDescriptorLayout {
    AudioClassVersion Version;
    UCHAR Subtype;
    UCHAR MinimumLength;  // bytes up to and including the source id or count
    UnitSourceLayout Sources;
    UCHAR SourceOffset;
};

// The row for (Version, Subtype), or NULL for a subtype that no unit class is built from.
const UnitDescriptorLayout* FindUnitDescriptorLayout(_In_ AudioClassVersion Version,
                                                     _In_ UCHAR Subtype);

// How a control of a kind takes part in its unit's chain.
constexpr ULONG NODE_KIND_FLAG_CHAINED = 0x1;  // its first source is the control before it
// It takes the first of the unit's upstream ids when it is the input end of the chain.
constexpr ULONG NODE_KIND_FLAG_TAKES_FIRST_UPSTREAM_ID = 0x2;
// It takes every upstream id by its own rules (selectors and mixers).
constexpr ULONG NODE_KIND_FLAG_TAKES_ALL_UPSTREAM_IDS = 0x4;
// It does not pass the chain on: every control after it takes the node before it as its source
// (the render-side terminal controls of an output terminal).
constexpr ULONG NODE_KIND_FLAG_SHARES_PRECEDING_NODE = 0x8;

// NODE_KIND_FLAG_* of Kind; 0 for a kind beyond the table.
ULONG GetNodeKindFlags(_In_ ULONG Kind);
