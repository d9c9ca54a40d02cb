// chipnodecreation.h - the chip units' rule for creating one control node inside BuildControls:
// allocate the node (zeroed, non-paged, the chip family's pool tag), construct it with the
// current node index (the HAL's node count), take a reference, Init it, add it to the HAL's node
// list and to the unit's control list, advance the node index, drop the reference.
//
// A node is either in both lists or in neither: when the unit cannot take a node the HAL already
// took, the node is taken out of the HAL's list again, so the next node gets its index.
//
// PASSIVE_LEVEL, on the HAL's probe path (nothing is locked).
#pragma once

#include "usbuaunit.h"

// What one node's creation came to. Allocated is FALSE only when the node could not be
// allocated (the callers' rules treat that apart from a failed Init, AddNode or AddControl).
struct CHIP_NODE_RESULT {
    NTSTATUS Status;
    BOOLEAN Allocated;
};

// The steps after the node's Init: with InitStatus a success, AddNode, then AddControl (rolled
// back from the HAL on failure), then *NextId + 1. Drops the creation reference in every case
// and returns the first failure.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    AttachChipNode(_In_ PUNKNOWN Adapter, _In_ CUSBUAUnit* Unit, _In_ PTOPOLOGYNODE Node,
                   _In_ NTSTATUS InitStatus, _Inout_ PULONG NextId);

// The standard nodes of a class 1.0 feature unit, in their creation order: mute, volume, bass,
// mid, treble, AGC, loudness.
extern const ULONG g_ChipFeatureStandardControls[7];

// The rule for the standard node of ControlSelector (one of the above), Init with (Unit,
// ControlSelector, DeviceObject).
_IRQL_requires_(PASSIVE_LEVEL) CHIP_NODE_RESULT
    CreateChipFeatureNode(_In_ PUNKNOWN Adapter, _In_ CUSBUAUnit* Unit, _In_ ULONG Tag,
                          _In_ ULONG ControlSelector, _In_opt_ PDEVICE_OBJECT DeviceObject,
                          _Inout_ PULONG NextId);

// The whole rule for a node of class T; Init(node) returns the node's Init status.
template <class T, class InitFunction>
_IRQL_requires_(PASSIVE_LEVEL) CHIP_NODE_RESULT
    CreateChipNode(_In_ PUNKNOWN Adapter, _In_ CUSBUAUnit* Unit, _In_ ULONG Tag,
                   _Inout_ PULONG NextId, InitFunction Init) {
    T* node = new (NonPagedPoolNx, Tag) T(NULL, *NextId);
    if (node == NULL) {
        return {STATUS_INSUFFICIENT_RESOURCES, FALSE};
    }
    static_cast<PTOPOLOGYNODE>(node)->AddRef();
    const NTSTATUS initStatus = Init(node);
    return {AttachChipNode(Adapter, Unit, static_cast<PTOPOLOGYNODE>(node), initStatus, NextId),
            TRUE};
}
