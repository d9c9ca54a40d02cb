// chipnodecreation.cpp - AttachChipNode (see chipnodecreation.h).
#include "chipnodecreation.h"

#include <booleancontrols.h>
#include <levelcontrols.h>

#include "usbuafeatureunit.h"

// Each entry needs a matching case in CreateChipFeatureNode; a selector without one comes back as
// STATUS_INVALID_PARAMETER.
const ULONG g_ChipFeatureStandardControls[7] = {
    FU_MUTE_CONTROL,   FU_VOLUME_CONTROL, FU_BASS_CONTROL,     FU_MID_CONTROL,
    FU_TREBLE_CONTROL, FU_AGC_CONTROL,    FU_LOUDNESS_CONTROL,
};

#pragma code_seg("PAGE")
NTSTATUS AttachChipNode(PUNKNOWN Adapter, CUSBUAUnit* Unit, PTOPOLOGYNODE Node, NTSTATUS InitStatus,
                        PULONG NextId) {
    PAGED_CODE();
    // Every hardware-abstraction class is a CAudioHal and hands out its IAdapterCommon.
    PCAUDIOHAL hal = static_cast<PCAUDIOHAL>(static_cast<PADAPTERCOMMON>(Adapter));
    // A failed Init skips both lists and the index step, but still reaches the Release at the end.
    NTSTATUS status = InitStatus;
    if (NT_SUCCESS(status)) {
        status = hal->AddNode(Node);
        if (NT_SUCCESS(status)) {
            status = Unit->AddControl(Node);
            // RemoveNode's own status is dropped so that the caller sees why AddControl failed.
            if (!NT_SUCCESS(status)) {
                (void)hal->RemoveNode(Node);  // in neither list: the index stays free
            }
        }
    }
    // A node built with index 3 moves *NextId to 4 only once both lists hold it; after a failure
    // the next node is built with 3 again.
    if (NT_SUCCESS(status)) {
        *NextId = *NextId + 1;
    }
    // This gives back the reference CreateChipNode took, so that caller must not use the node
    // afterwards.
    Node->Release();
    return status;
}
CHIP_NODE_RESULT CreateChipFeatureNode(PUNKNOWN Adapter, CUSBUAUnit* Unit, ULONG Tag,
                                       ULONG ControlSelector, PDEVICE_OBJECT DeviceObject,
                                       PULONG NextId) {
    PAGED_CODE();
    PUNKNOWN unit = static_cast<PTOPOLOGYNODE>(Unit);
    // The lambda is generic because each case passes its own node class, and Init is called on
    // that concrete type.
    auto init = [&](auto* node) { return node->Init(unit, ControlSelector, DeviceObject); };
    switch (ControlSelector) {
        case FU_MUTE_CONTROL:
            return CreateChipNode<CUSBUAMuteControl>(Adapter, Unit, Tag, NextId, init);
        case FU_VOLUME_CONTROL:
            return CreateChipNode<CUSBUAVolumeControl>(Adapter, Unit, Tag, NextId, init);
        case FU_BASS_CONTROL:
            return CreateChipNode<CUSBUABassControl>(Adapter, Unit, Tag, NextId, init);
        case FU_MID_CONTROL:
            return CreateChipNode<CUSBUAMidControl>(Adapter, Unit, Tag, NextId, init);
        case FU_TREBLE_CONTROL:
            return CreateChipNode<CUSBUATrebleControl>(Adapter, Unit, Tag, NextId, init);
        case FU_AGC_CONTROL:
            return CreateChipNode<CUSBUAAgcControl>(Adapter, Unit, Tag, NextId, init);
        case FU_LOUDNESS_CONTROL:
            return CreateChipNode<CUSBUALoudnessControl>(Adapter, Unit, Tag, NextId, init);
        // Nothing was allocated here, yet Allocated is TRUE, because FALSE is kept for a failed
        // allocation. *NextId stays as it was.
        default:
            return {STATUS_INVALID_PARAMETER, TRUE};
    }
}
#pragma code_seg()
