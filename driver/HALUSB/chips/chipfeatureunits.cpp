// chipfeatureunits.cpp - the chip families' class 1.0 feature units and the 16k3 volume node.
#include "chipfeatureunits.h"

#include <booleancontrols.h>
#include <chipnodecreation.h>
#include <effectcontrol.h>
#include <surroundcontrols.h>

namespace {

// The class 1.0 order of a feature unit's nodes: the standard ones, then the effect switch.
constexpr ULONG g_EffectSelector = FU_VENDOR_EFFECT_SWITCH;

}  // namespace

LONG C16k3DeviceLevel(LONG Clamped, LONG Minimum, LONG Maximum, LONG Step) {
    if (Clamped == LEVEL_MINUS_INFINITY) {
        return LEVEL_MINUS_INFINITY;
    }
    if (Step <= 0) {
        return Clamped;  // no alignment, as the generic volume
    }
    // In 64 bits: the clamped level minus a step cannot wrap.
    LONGLONG t = LONGLONG(Clamped) - Step + 1;
    t -= t % Step;
    if (t < Minimum) {
        t = Minimum;
    }
    if (t > Maximum) {
        t = Maximum;
    }
    return LONG(t);
}

#pragma code_seg("PAGE")
CHIP_NODE_RESULT CChipFeatureUnit::CreateVolumeNode(PUNKNOWN Adapter, PDEVICE_OBJECT DeviceObject,
                                                    PULONG NextId) {
    PAGED_CODE();
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    auto init = [&](auto* node) { return node->Init(self, FU_VOLUME_CONTROL, DeviceObject); };
    switch (m_Volume) {
        case ChipVolumeNode::Unstepped:
            return CreateChipNode<CUSBUAUnsteppedVolumeControl>(Adapter, this, m_ulNodeTag, NextId,
                                                                init);
        case ChipVolumeNode::Chip16k3:
            return CreateChipNode<C16k3VolumeControl>(Adapter, this, m_ulNodeTag, NextId, init);
        default:
            return CreateChipFeatureNode(Adapter, this, m_ulNodeTag, FU_VOLUME_CONTROL,
                                         DeviceObject, NextId);
    }
}

CHIP_NODE_RESULT CChipFeatureUnit::CreateEffectNode(PUNKNOWN Adapter, PDEVICE_OBJECT DeviceObject,
                                                    PULONG NextId) {
    PAGED_CODE();
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    auto init = [&](auto* node) { return node->Init(self, g_EffectSelector, DeviceObject); };
    if (m_Effect == ChipEffectNode::Surround4N82) {
        return CreateChipNode<C4N82SurroundControl>(Adapter, this, m_ulNodeTag, NextId, init);
    }
    return CreateChipNode<CUSBUAEffectControl>(Adapter, this, m_ulNodeTag, NextId, init);
}

NTSTATUS CChipFeatureUnit::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    NTSTATUS status = ApplyDescriptorIdentity();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (m_bMuteRequired && !HasControl(FU_MUTE_CONTROL)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PDEVICE_OBJECT deviceObject = static_cast<PADAPTERCOMMON>(Adapter)->GetDeviceObject();
    ULONG next = GetAdapterNodeCount(Adapter);
    NTSTATUS result = STATUS_INSUFFICIENT_RESOURCES;  // as the generic unit: no node, no unit
    for (ULONG cs : g_ChipFeatureStandardControls) {
        if (!HasControl(cs)) {
            continue;
        }
        CHIP_NODE_RESULT node =
            cs == FU_VOLUME_CONTROL
                ? CreateVolumeNode(Adapter, deviceObject, &next)
                : CreateChipFeatureNode(Adapter, this, m_ulNodeTag, cs, deviceObject, &next);
        if (!node.Allocated) {
            // The mute must be there; a later node the pool cannot hold is left out.
            if (cs == FU_MUTE_CONTROL) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            continue;
        }
        result = node.Status;
        if (!NT_SUCCESS(result)) {
            return result;
        }
    }
    if (m_Effect != ChipEffectNode::None && HasControl(g_EffectSelector)) {
        CHIP_NODE_RESULT node = CreateEffectNode(Adapter, deviceObject, &next);
        if (node.Allocated) {
            result = node.Status;
        }
    }
    return result;
}

NTSTATUS C16k3VolumeControl::SetLevel(ULONG Channel, LONG Level) {
    PAGED_CODE();
    if (Channel >= m_ulChannelCount || m_plValues == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    const LONG clamped =
        Level == LEVEL_MINUS_INFINITY ? Level : ClampLevel(Level, m_lMinimum, m_lMaximum);
    NTSTATUS status = CUSBUAVolumeControl::SetLevel(
        Channel, C16k3DeviceLevel(clamped, m_lMinimum, m_lMaximum, m_lStep));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    StoreLevel(Channel, clamped);
    return STATUS_SUCCESS;
}
#pragma code_seg()
