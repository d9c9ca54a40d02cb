// chipfeatureunits.h - the class 1.0 feature units of the chip families: C4N82FeatureUnit,
// C4N16FeatureUnit, C4410FeatureUnit, C16k3FeatureUnit, and the 16k3 volume node
// C16k3VolumeControl.
//
// Each builds its control nodes in the class 1.0 order (mute, volume, bass, mid, treble, AGC,
// loudness, the 0x8C effect) with its own classes for the volume and the effect, and its own rule
// for a unit without a mute control. The requests are the generic feature unit's. Built once at
// PASSIVE_LEVEL during start; no lock of their own.
#pragma once

#include <levelcontrols.h>
#include <usbuafeatureunit.h>

#include "chippooltags.h"

// What a chip feature unit does where the class 1.0 order has the volume and the effect node.
enum class ChipVolumeNode { Stepped, Unstepped, Chip16k3 };
enum class ChipEffectNode { None, Plain, Surround4N82 };

class CChipFeatureUnit : public CUSBUAFeatureUnit {
  public:
    // NodeTag: the tag of the nodes the unit creates; MuteRequired: a unit without a mute
    // control fails with STATUS_INSUFFICIENT_RESOURCES.
    CChipFeatureUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ ULONG NodeTag,
                     _In_ BOOLEAN MuteRequired, _In_ ChipVolumeNode Volume,
                     _In_ ChipEffectNode Effect)
        : CUSBUAFeatureUnit(UnknownOuter, Id),
          m_ulNodeTag(NodeTag),
          m_bMuteRequired(MuteRequired),
          m_Volume(Volume),
          m_Effect(Effect) {}

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;
    // The effect node of selector 0x8C for the effect kind the unit was given; NULL when the
    // unit makes none or the pool has no block.
    _IRQL_requires_(PASSIVE_LEVEL) virtual NTSTATUS
        NewEffectNode(_In_ ULONG NextId, _In_ PDEVICE_OBJECT DeviceObject,
                      _Outptr_result_maybenull_ PTOPOLOGYNODE* Node);

    const ULONG m_ulNodeTag;
    const BOOLEAN m_bMuteRequired;
    const ChipVolumeNode m_Volume;
    const ChipEffectNode m_Effect;
};

// A C4N82SurroundControl on 0x8C; fails without a mute control.
class C4N82FeatureUnit : public CChipFeatureUnit {
  public:
    C4N82FeatureUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ ULONG NodeTag)
        : CChipFeatureUnit(UnknownOuter, Id, NodeTag, TRUE, ChipVolumeNode::Stepped,
                           ChipEffectNode::Surround4N82) {}
};

// Unstepped volume, no node for 0x8C.
class C4N16FeatureUnit : public CChipFeatureUnit {
  public:
    C4N16FeatureUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CChipFeatureUnit(UnknownOuter, Id, POOL_TAG_NODES_4N16, FALSE, ChipVolumeNode::Unstepped,
                           ChipEffectNode::None) {}
};

// Unstepped volume, a plain effect node for 0x8C.
class C4410FeatureUnit : public CChipFeatureUnit {
  public:
    C4410FeatureUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CChipFeatureUnit(UnknownOuter, Id, POOL_TAG_NODES_4410, FALSE, ChipVolumeNode::Unstepped,
                           ChipEffectNode::Plain) {}
};

// The 16k3 volume node, a plain effect node for 0x8C.
class C16k3FeatureUnit : public CChipFeatureUnit {
  public:
    C16k3FeatureUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CChipFeatureUnit(UnknownOuter, Id, POOL_TAG_NODES_16K3, FALSE, ChipVolumeNode::Chip16k3,
                           ChipEffectNode::Plain) {}
};

// The 16k3 volume: the device gets the clamped level taken one step down and aligned to the
// step (a step of 0 or below aligns nothing); the cache and the saved value keep the clamped
// request.
class C16k3VolumeControl : public CUSBUAVolumeControl {
  public:
    C16k3VolumeControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAVolumeControl(UnknownOuter, Id) {}
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetLevel(_In_ ULONG Channel, _In_ LONG Level) override;
};

// The level the 16k3 volume sends for a clamped level C (silence stays silence).
LONG C16k3DeviceLevel(_In_ LONG Clamped, _In_ LONG Minimum, _In_ LONG Maximum, _In_ LONG Step);
