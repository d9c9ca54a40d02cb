// chipfeatureunits.cpp - the chip families' class 1.0 feature units and the 16k3 volume node.
#include "chipfeatureunits.h"

#include <booleancontrols.h>
#include <chipnodecreation.h>
#include <effectcontrol.h>
#include <surroundcontrols.h>

namespace {

// The class 1.0 order of a feature unit's nodes.
constexpr ULONG g_ChipFeatureOrder[] = {
    FU_MUTE_CONTROL,   FU_VOLUME_CONTROL, FU_BASS_CONTROL,     FU_MID_CONTROL,
    FU_TREBLE_CONTROL, FU_AGC_CONTROL,    FU_LOUDNESS_CONTROL, FU_VENDOR_EFFECT_SWITCH,
};

// Creates one control node and initialises it. NULL means the pool had no block, and then
// InitStatus keeps the caller's value. A node whose Init failed is still returned, with the
// failure in InitStatus, so callers have to look at both.
template <class T>
PTOPOLOGYNODE NewNode(ULONG Tag, ULONG Id, PUNKNOWN Unit, ULONG Selector,
                      PDEVICE_OBJECT DeviceObject, NTSTATUS* InitStatus) {
    T* node = new (NonPagedPoolNx, Tag) T(NULL, Id);
    if (node == NULL) {
        return NULL;
    }
    // A new node starts without a reference. This one is taken before Init, so that a balanced
    // AddRef and Release inside Init cannot delete the node.
    static_cast<PTOPOLOGYNODE>(node)->AddRef();
    *InitStatus = node->Init(Unit, Selector, DeviceObject);
    return static_cast<PTOPOLOGYNODE>(node);
}

}  // namespace

// Works out the level sent to the device. With step 256, a level of -100 becomes -355 and then
// -256, while -256 becomes -511 and then -256 again, so an aligned negative level stays put.
LONG C16k3DeviceLevel(LONG Clamped, LONG Minimum, LONG Maximum, LONG Step) {
    if (Clamped == LEVEL_MINUS_INFINITY) {
        return LEVEL_MINUS_INFINITY;
    }
    if (Step <= 0) {
        return Clamped;  // no alignment, as the generic volume
    }
    // In 64 bits: the clamped level minus a step cannot wrap.
    LONGLONG t = LONGLONG(Clamped) - Step + 1;
    // The remainder has the sign of t, so this rounds toward zero: -355 % 256 is -99, which leaves
    // -256. Above zero the result therefore lies lower: 600 gives 345 and then 256.
    t -= t % Step;
    // Alignment can pass the lower end: with a minimum of -1000 and step 256, the level -1000
    // aligns to -1024 and is brought back to -1000, which need not be a multiple of the step.
    if (t < Minimum) {
        t = Minimum;
    }
    // Alignment never raises a level, so this matters only for a level that was not within the
    // range to begin with.
    if (t > Maximum) {
        t = Maximum;
    }
    return LONG(t);
}

#pragma code_seg("PAGE")
NTSTATUS CChipFeatureUnit::NewEffectNode(ULONG NextId, PDEVICE_OBJECT DeviceObject,
                                         PTOPOLOGYNODE* Node) {
    PAGED_CODE();
    *Node = NULL;
    NTSTATUS initStatus = STATUS_SUCCESS;
    switch (m_Effect) {
        case ChipEffectNode::Plain:
            *Node =
                NewNode<CUSBUAEffectControl>(m_ulNodeTag, NextId, static_cast<PTOPOLOGYNODE>(this),
                                             FU_VENDOR_EFFECT_SWITCH, DeviceObject, &initStatus);
            break;
        case ChipEffectNode::Surround4N82:
            *Node =
                NewNode<C4N82SurroundControl>(m_ulNodeTag, NextId, static_cast<PTOPOLOGYNODE>(this),
                                              FU_VENDOR_EFFECT_SWITCH, DeviceObject, &initStatus);
            break;
        default:
            // NULL together with success tells BuildUnitControls that the unit has no effect node,
            // as opposed to NULL with an error when the pool is empty.
            return STATUS_SUCCESS;
    }
    return *Node != NULL ? initStatus : STATUS_INSUFFICIENT_RESOURCES;
}

// Goes through g_ChipFeatureOrder, skips the selectors the unit does not have, and creates and
// attaches one node for each of the others. The table's order decides the order of attachment and
// so the node ids.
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
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    // Ids go on from the nodes the adapter already has. Only AttachChipNode gets the address of
    // next, so a control that is skipped does not use up an id.
    ULONG next = GetAdapterNodeCount(Adapter);
    const ULONG tag = m_ulNodeTag;
    // This value survives only if no node is attached, so a unit whose controls were all skipped
    // fails.
    NTSTATUS result = STATUS_INSUFFICIENT_RESOURCES;  // as the generic unit: no node, no unit
    for (ULONG cs : g_ChipFeatureOrder) {
        if (!HasControl(cs)) {
            continue;
        }
        PTOPOLOGYNODE node = NULL;
        NTSTATUS initStatus = STATUS_SUCCESS;
        switch (cs) {
            case FU_MUTE_CONTROL:
                node = NewNode<CUSBUAMuteControl>(tag, next, self, cs, deviceObject, &initStatus);
                break;
            case FU_VOLUME_CONTROL:
                if (m_Volume == ChipVolumeNode::Unstepped) {
                    node = NewNode<CUSBUAUnsteppedVolumeControl>(tag, next, self, cs, deviceObject,
                                                                 &initStatus);
                } else if (m_Volume == ChipVolumeNode::Chip16k3) {
                    node =
                        NewNode<C16k3VolumeControl>(tag, next, self, cs, deviceObject, &initStatus);
                } else {
                    node = NewNode<CUSBUAVolumeControl>(tag, next, self, cs, deviceObject,
                                                        &initStatus);
                }
                break;
            case FU_BASS_CONTROL:
                node = NewNode<CUSBUABassControl>(tag, next, self, cs, deviceObject, &initStatus);
                break;
            case FU_MID_CONTROL:
                node = NewNode<CUSBUAMidControl>(tag, next, self, cs, deviceObject, &initStatus);
                break;
            case FU_TREBLE_CONTROL:
                node = NewNode<CUSBUATrebleControl>(tag, next, self, cs, deviceObject, &initStatus);
                break;
            case FU_AGC_CONTROL:
                node = NewNode<CUSBUAAgcControl>(tag, next, self, cs, deviceObject, &initStatus);
                break;
            case FU_LOUDNESS_CONTROL:
                node =
                    NewNode<CUSBUALoudnessControl>(tag, next, self, cs, deviceObject, &initStatus);
                break;
            // FU_VENDOR_EFFECT_SWITCH is the one selector in the order table without a case of its
            // own, so it lands here. A selector added to the table without a case would be built
            // as an effect node.
            default: {
                if (m_Effect == ChipEffectNode::None) {
                    continue;
                }
                initStatus = NewEffectNode(next, deviceObject, &node);
                // No node and no error: the unit makes none, so go on with the next selector. A
                // pool failure leaves the switch and is dealt with below.
                if (node == NULL && NT_SUCCESS(initStatus)) {
                    continue;
                }
                break;
            }
        }
        if (node == NULL) {
            // The mute must be there; a later node the pool cannot hold is left out.
            if (cs == FU_MUTE_CONTROL) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            continue;
        }
        // A failed Init travels along in initStatus, so the node goes to AttachChipNode even then,
        // and the first failure ends the build.
        result = AttachChipNode(Adapter, this, node, initStatus, &next);
        if (!NT_SUCCESS(result)) {
            return result;
        }
    }
    return result;
}

NTSTATUS C16k3VolumeControl::SetLevel(ULONG Channel, LONG Level) {
    PAGED_CODE();
    if (Channel >= m_ulChannelCount || m_plValues == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // Silence goes round the clamp so that C16k3DeviceLevel still recognises it.
    const LONG clamped =
        Level == LEVEL_MINUS_INFINITY ? Level : ClampLevel(Level, m_lMinimum, m_lMaximum);
    NTSTATUS status = CUSBUAVolumeControl::SetLevel(
        Channel, C16k3DeviceLevel(clamped, m_lMinimum, m_lMaximum, m_lStep));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Stored after the base call, and only when that succeeded, so the clamped request is what
    // remains. With step 256, a request of -100 sends -256 but reads back as -100.
    StoreLevel(Channel, clamped);
    return STATUS_SUCCESS;
}
#pragma code_seg()
