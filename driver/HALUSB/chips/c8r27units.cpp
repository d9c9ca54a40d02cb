// c8r27units.cpp - the 8R27 chips' feature unit and output terminal.
#include "c8r27units.h"

#include <booleancontrols.h>
#include <chipnodecreation.h>
#include <levelcontrols.h>
#include <scopedmutexlock.h>
#include <softcontrols.h>
#include <surroundcontrols.h>
#include <terminalcontrols.h>
#include <terminaltypeselector.h>

namespace {

constexpr ULONG RENDER_DIRECTION = 0;
constexpr ULONG CAPS_8R27_COMMUNICATION = 1u << 26;
constexpr ULONG CAPS_8R27_RENDER = 0x3FE024;

const CHIP_JACK_SET g_8R27Jacks[] = {
    {CHIP_TYPE_SPEAKER, 1, {{0x3, 0x00FF00}}},
    {CHIP_TYPE_HEADPHONES, 1, {{0x3, 0x00FF00}}},
    {CHIP_TYPE_COMMUNICATION_SPEAKER, 1, {{0x3, 0x00FF00}}},
};
// The count is written by hand and has to follow the number of rows in g_8R27Jacks.
const CHIP_JACK_TABLE g_8R27OutputJacks = {g_8R27Jacks, 3, ChipMissingJacks::Success};

// The class 2.0 nodes after the standard ones, in their order; the 0x8C surround node last.
constexpr ULONG g_8R27VendorOrder[] = {
    FU_GAIN_PAD_CONTROL, FU_VENDOR_SWITCH_18, FU_VENDOR_SOFT_VOLUME,
    FU_VENDOR_SWITCH_23, FU_VENDOR_SWITCH_24, FU_VENDOR_EFFECT_SWITCH,
};

}  // namespace

// DeviceAnswer tells where the type came from: FALSE for the descriptor's type at build time, TRUE
// for one just read from the device. The same code can map differently: 0x0302 is a speaker from
// the descriptor but headphones from the device, and 0x0101 gives 0 from the descriptor but a
// speaker from the device.
ULONG C8R27TypeOf(USHORT TerminalType, BOOLEAN DeviceAnswer) {
    switch (TerminalType) {
        case 0x0101:
            return DeviceAnswer ? CHIP_TYPE_SPEAKER : 0;
        case 0x0302:
            return DeviceAnswer ? CHIP_TYPE_HEADPHONES : CHIP_TYPE_SPEAKER;
        case 0x0306:
            return CHIP_TYPE_COMMUNICATION_SPEAKER;
        default:
            return ChipOutputTypeOf(TerminalType);  // the family's map for every other type
    }
}

#pragma code_seg("PAGE")
// Maps one selector to its node class; selectors without a case, the mute among them, go to the
// family's creator. NextId is shared by all creations of a build. The caller must look at
// Allocated before Status, because a node that was not made is treated differently from one that
// failed.
CHIP_NODE_RESULT C8R27FeatureUnit::CreateClass2Node(PUNKNOWN Adapter, ULONG ControlSelector,
                                                    PDEVICE_OBJECT DeviceObject, PULONG NextId) {
    PAGED_CODE();
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    // A generic lambda, so every node class in the switch is initialized with the same three
    // arguments.
    auto init = [&](auto* node) { return node->Init(self, ControlSelector, DeviceObject); };
    const ULONG tag = POOL_TAG_NODES_8R27;
    switch (ControlSelector) {
        case FU_GAIN_PAD_CONTROL:
            return CreateChipNode<CUSBUAGainPadControl>(Adapter, this, tag, NextId, init);
        case FU_VENDOR_SWITCH_18:
            return CreateChipNode<CUSBUADevSwitchControl18>(Adapter, this, tag, NextId, init);
        case FU_VENDOR_SOFT_VOLUME:
            return CreateChipNode<CUSBUASoftVolumeControl>(Adapter, this, tag, NextId, init);
        case FU_VENDOR_SWITCH_23:
            return CreateChipNode<CUSBUADevSwitchControl23>(Adapter, this, tag, NextId, init);
        case FU_VENDOR_SWITCH_24:
            return CreateChipNode<CUSBUADevSwitchControl24>(Adapter, this, tag, NextId, init);
        case FU_VENDOR_EFFECT_SWITCH:
            return CreateChipNode<C4N82SurroundControl>(Adapter, this, tag, NextId, init);
        default:
            return CreateChipFeatureNode(Adapter, this, tag, ControlSelector, DeviceObject, NextId);
    }
}

// Builds the nodes in a fixed order: the leading surround node if the unit has one, the standard
// controls, then the vendor ones. That order sets both the ids and the positions GetControlAt
// reports, and GetControlNodeId depends on it.
NTSTATUS C8R27FeatureUnit::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    NTSTATUS status = ApplyDescriptorIdentity();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // This is a plain cast, not a query, so the caller must pass the adapter's IAdapterCommon
    // pointer as Adapter.
    PDEVICE_OBJECT deviceObject = static_cast<PADAPTERCOMMON>(Adapter)->GetDeviceObject();
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    // Ids continue after the nodes the adapter already has, and each creation below works on the
    // same counter.
    ULONG next = GetAdapterNodeCount(Adapter);
    BOOLEAN leading = FALSE;
    if (HasControl(FU_MUTE_CONTROL) && GetEntityId() == C8R27_SURROUND_UNIT_ID) {
        // The leading surround node is not tested for support.
        CHIP_NODE_RESULT node = CreateChipNode<C8R27SurroundControl>(
            Adapter, this, POOL_TAG_NODES_8R27, &next, [&](C8R27SurroundControl* Node) {
                return Node->Init(self, FU_VENDOR_EFFECT_SWITCH, deviceObject);
            });
        if (!NT_SUCCESS(node.Status)) {
            return node.Status;  // STATUS_INSUFFICIENT_RESOURCES when it could not be had
        }
        leading = TRUE;
    }
    // A unit for which no node gets made ends with STATUS_INSUFFICIENT_RESOURCES, unless the
    // leading node went in. Each node made later overwrites this value with its own status.
    NTSTATUS result = leading ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    // One node; FALSE ends the build with result.
    auto build = [&](ULONG cs) -> BOOLEAN {
        if (!HasControl(cs)) {
            return TRUE;
        }
        CHIP_NODE_RESULT node = CreateClass2Node(Adapter, cs, deviceObject, &next);
        if (!node.Allocated) {
            // The mute must be had, unless a leading surround node went in before it.
            if (cs == FU_MUTE_CONTROL && !leading) {
                result = STATUS_INSUFFICIENT_RESOURCES;
                return FALSE;
            }
            // Any other node that could not be had is skipped and result keeps its value: a mute
            // that succeeded followed by a missing volume still ends in success.
            return TRUE;
        }
        // Once a node was allocated, its failure does end the build, whichever control it is.
        result = node.Status;
        return NT_SUCCESS(result) ? TRUE : FALSE;
    };
    for (ULONG cs : g_ChipFeatureStandardControls) {
        if (!build(cs)) {
            return result;
        }
    }
    for (ULONG cs : g_8R27VendorOrder) {
        if (!build(cs)) {
            return result;
        }
    }
    return result;
}

// The effect selector is answered here by node kind, because a unit can hold two effect nodes: the
// leading one and the one from the vendor list. Flag plays no part in that case.
NTSTATUS C8R27FeatureUnit::GetControlNodeId(ULONG ControlSelector, ULONG Flag, PULONG NodeId) {
    PAGED_CODE();
    if (ControlSelector != FU_VENDOR_EFFECT_SWITCH) {
        return CUSBUA20FeatureUnit::GetControlNodeId(ControlSelector, Flag, NodeId);
    }
    ULONG count = 0;
    (void)GetControlCount(&count);
    // The list runs from the control made last: the first surround node is the last found.
    PTOPOLOGYNODE surround = NULL;
    // There is no early exit on purpose. With the leading node at index 4 and a later effect node
    // at index 0, the last match is index 4, the one made first.
    for (ULONG i = 0; i < count; ++i) {
        PTOPOLOGYNODE control = NULL;
        if (NT_SUCCESS(GetControlAt(i, &control)) && control->GetKind() == NODE_KIND_EFFECT) {
            surround = control;
        }
    }
    if (surround == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    // The caller may pass NULL to have just the values refreshed.
    if (NodeId != NULL) {
        *NodeId = surround->GetId();
    }
    (void)surround->ReadValues();  // a failed read keeps the cached enable
    return STATUS_SUCCESS;
}

C8R27OutputTerminal::C8R27OutputTerminal(PUNKNOWN UnknownOuter, ULONG Id)
    : CChipTerminal<CUSBUA20OutputTerminal>(UnknownOuter, Id, g_8R27OutputJacks) {
    PAGED_CODE();
}

NTSTATUS C8R27OutputTerminal::CreateChipTerminal(const VOID* Descriptor, PUNKNOWN UsbDevice,
                                                 PUNKNOWN Hal, ULONG EndpointType) {
    PAGED_CODE();
    if (Descriptor == NULL || UsbDevice == NULL || Hal == NULL) {
        // The check comes before AppendType, so a refused call leaves the type list unchanged.
        return STATUS_INVALID_PARAMETER;
    }
    (void)AppendType(EndpointType);
    return Create(Descriptor, UsbDevice, Hal);
}

// Picks the terminal's starting type from its descriptor and builds the controls for it. The
// device is asked for its actual type later, in GetControlNodeId.
NTSTATUS C8R27OutputTerminal::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    ULONG next = 0;
    NTSTATUS status = BeginTerminalBuild<USB_AUDIO20_OUTPUT_TERMINAL_DESCRIPTOR>(Adapter, &next);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG current = 0;
    {
        // The lock covers just the type update. The block ends before BuildTypeControls, which
        // works from the local copy.
        CScopedMutexLock lock(m_Lock);
        m_ulChipCurrentType = C8R27TypeOf(m_usTerminalType, FALSE);
        current = m_ulChipCurrentType;
    }
    // Terminal type 0x0306 gets the communication capabilities. Everything else gets the render
    // set, including 0x0101, whose type is 0 at this point.
    return BuildTypeControls(
        Adapter, POOL_TAG_NODES_8R27,
        current == CHIP_TYPE_COMMUNICATION_SPEAKER ? CAPS_8R27_COMMUNICATION : CAPS_8R27_RENDER,
        &next);
}

// Works as a refresh rather than a lookup: it rereads the terminal type and then the controls that
// depend on it. NodeId is not written, even on success.
NTSTATUS C8R27OutputTerminal::GetControlNodeId(ULONG ControlSelector, ULONG Flag, PULONG NodeId) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlSelector);
    UNREFERENCED_PARAMETER(Flag);
    UNREFERENCED_PARAMETER(NodeId);
    PUSBDEVICE device = NULL;
    PUNKNOWN hal = GetUsbDeviceUnknown();
    if (hal == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = hal->QueryInterface(IID_IUSBDevice, reinterpret_cast<PVOID*>(&device));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The query just proves that the device interface can be had; the pointer is not used again.
    // The adapter query below serves the same purpose.
    device->Release();
    PADAPTERCOMMON common = NULL;
    status = QueryHalCommon(&common);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    common->Release();
    // Taken after the checks and held until the return, so the type update and the ReadValues
    // calls below all run under it.
    CScopedMutexLock lock(m_Lock);
    USHORT deviceType = 0;
    // A short answer is a failed read: the type stays as it was.
    NTSTATUS readStatus = ReadCurrentTerminalType(&deviceType);
    if (NT_SUCCESS(readStatus)) {
        // The device's answer replaces the type guessed from the descriptor: a 0x0302 terminal
        // built as a speaker becomes headphones here. It is saved under the same lock, and only
        // after a good read.
        m_ulChipCurrentType = C8R27TypeOf(deviceType, TRUE);
        SaveCurrentType();
    }
    BOOLEAN any = FALSE;
    PTOPOLOGYNODE selector = FindControlOfKind(NODE_KIND_ENDPOINT_TYPE_SELECTOR);
    if (selector != NULL) {
        (void)selector->ReadValues();
        // Finding the selector is enough; whether its own read worked does not matter.
        any = TRUE;
    }
    ULONG count = 0;
    (void)GetControlCount(&count);
    for (ULONG i = 0; i < count; ++i) {
        PTOPOLOGYNODE control = NULL;
        if (NT_SUCCESS(GetControlAt(i, &control)) &&
            control->GetKind() == NODE_KIND_OUTPUT_TERMINAL) {
            (void)control->ReadValues();  // a failed refresh keeps the control's jacks
            any = TRUE;
        }
    }
    // One refreshed control makes the call succeed even when the type read failed. With none
    // found, the caller gets the status of that read.
    return any ? STATUS_SUCCESS : readStatus;
}
#pragma code_seg()
