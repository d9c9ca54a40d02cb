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
const CHIP_JACK_TABLE g_8R27OutputJacks = {g_8R27Jacks, 3, ChipMissingJacks::Success};

// The class 2.0 order of a feature unit's nodes after the leading surround node.
constexpr ULONG g_8R27FeatureOrder[] = {
    FU_MUTE_CONTROL,         FU_VOLUME_CONTROL,     FU_BASS_CONTROL,     FU_MID_CONTROL,
    FU_TREBLE_CONTROL,       FU_AGC_CONTROL,        FU_LOUDNESS_CONTROL, FU_GAIN_PAD_CONTROL,
    FU_VENDOR_SWITCH_18,     FU_VENDOR_SOFT_VOLUME, FU_VENDOR_SWITCH_23, FU_VENDOR_SWITCH_24,
    FU_VENDOR_EFFECT_SWITCH,
};

template <class T>
PTOPOLOGYNODE NewFeatureNode(ULONG Id, PUNKNOWN Unit, ULONG Selector, PDEVICE_OBJECT DeviceObject,
                             NTSTATUS* InitStatus) {
    T* node = new (NonPagedPoolNx, POOL_TAG_NODES_8R27) T(NULL, Id);
    if (node == NULL) {
        return NULL;
    }
    static_cast<PTOPOLOGYNODE>(node)->AddRef();
    *InitStatus = node->Init(Unit, Selector, DeviceObject);
    return static_cast<PTOPOLOGYNODE>(node);
}

}  // namespace

ULONG C8R27TypeOf(USHORT TerminalType, BOOLEAN DeviceAnswer) {
    switch (TerminalType) {
        case 0x0101:
            return DeviceAnswer ? CHIP_TYPE_SPEAKER : 0;
        case 0x0302:
            return DeviceAnswer ? CHIP_TYPE_HEADPHONES : CHIP_TYPE_SPEAKER;
        case 0x0306:
            return CHIP_TYPE_COMMUNICATION_SPEAKER;
        case 0x0401:
            return 13;
        case 0x0402:
            return CHIP_TYPE_HEADSET;
        case 0x0404:
            return 18;
        case 0x0601:
        case 0x0603:
            return 6;
        case 0x0605:
            return CHIP_TYPE_SPDIF;
        default:
            return CHIP_TYPE_SPEAKER;
    }
}

#pragma code_seg("PAGE")
NTSTATUS C8R27FeatureUnit::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    NTSTATUS status = ApplyDescriptorIdentity();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PDEVICE_OBJECT deviceObject = static_cast<PADAPTERCOMMON>(Adapter)->GetDeviceObject();
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    ULONG next = GetAdapterNodeCount(Adapter);
    const BOOLEAN hasMute = HasControl(FU_MUTE_CONTROL);
    BOOLEAN leading = FALSE;
    if (hasMute && GetEntityId() == C8R27_SURROUND_UNIT_ID) {
        // The leading surround node is not tested for support.
        NTSTATUS initStatus = STATUS_SUCCESS;
        PTOPOLOGYNODE node = NewFeatureNode<C8R27SurroundControl>(
            next, self, FU_VENDOR_EFFECT_SWITCH, deviceObject, &initStatus);
        if (node == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        status = AttachChipNode(Adapter, this, node, initStatus, &next);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        leading = TRUE;
    }
    NTSTATUS result = leading ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG cs : g_8R27FeatureOrder) {
        if (!HasControl(cs)) {
            continue;
        }
        PTOPOLOGYNODE node = NULL;
        NTSTATUS initStatus = STATUS_SUCCESS;
        switch (cs) {
            case FU_MUTE_CONTROL:
                node = NewFeatureNode<CUSBUAMuteControl>(next, self, cs, deviceObject, &initStatus);
                break;
            case FU_VOLUME_CONTROL:
                node =
                    NewFeatureNode<CUSBUAVolumeControl>(next, self, cs, deviceObject, &initStatus);
                break;
            case FU_BASS_CONTROL:
                node = NewFeatureNode<CUSBUABassControl>(next, self, cs, deviceObject, &initStatus);
                break;
            case FU_MID_CONTROL:
                node = NewFeatureNode<CUSBUAMidControl>(next, self, cs, deviceObject, &initStatus);
                break;
            case FU_TREBLE_CONTROL:
                node =
                    NewFeatureNode<CUSBUATrebleControl>(next, self, cs, deviceObject, &initStatus);
                break;
            case FU_AGC_CONTROL:
                node = NewFeatureNode<CUSBUAAgcControl>(next, self, cs, deviceObject, &initStatus);
                break;
            case FU_LOUDNESS_CONTROL:
                node = NewFeatureNode<CUSBUALoudnessControl>(next, self, cs, deviceObject,
                                                             &initStatus);
                break;
            case FU_GAIN_PAD_CONTROL:
                node =
                    NewFeatureNode<CUSBUAGainPadControl>(next, self, cs, deviceObject, &initStatus);
                break;
            case FU_VENDOR_SWITCH_18:
                node = NewFeatureNode<CUSBUADevSwitchControl18>(next, self, cs, deviceObject,
                                                                &initStatus);
                break;
            case FU_VENDOR_SOFT_VOLUME:
                node = NewFeatureNode<CUSBUASoftVolumeControl>(next, self, cs, deviceObject,
                                                               &initStatus);
                break;
            case FU_VENDOR_SWITCH_23:
                node = NewFeatureNode<CUSBUADevSwitchControl23>(next, self, cs, deviceObject,
                                                                &initStatus);
                break;
            case FU_VENDOR_SWITCH_24:
                node = NewFeatureNode<CUSBUADevSwitchControl24>(next, self, cs, deviceObject,
                                                                &initStatus);
                break;
            default:
                node =
                    NewFeatureNode<C4N82SurroundControl>(next, self, cs, deviceObject, &initStatus);
                break;
        }
        if (node == NULL) {
            // The mute must be had, unless a leading surround node went in before it.
            if (cs == FU_MUTE_CONTROL && !leading) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            continue;
        }
        result = AttachChipNode(Adapter, this, node, initStatus, &next);
        if (!NT_SUCCESS(result)) {
            return result;
        }
    }
    return result;
}

NTSTATUS C8R27FeatureUnit::GetControlNodeId(ULONG ControlSelector, ULONG Flag, PULONG NodeId) {
    PAGED_CODE();
    if (ControlSelector != FU_VENDOR_EFFECT_SWITCH) {
        return CUSBUA20FeatureUnit::GetControlNodeId(ControlSelector, Flag, NodeId);
    }
    ULONG count = 0;
    (void)GetControlCount(&count);
    // The list runs from the control made last: the first surround node is the last found.
    PTOPOLOGYNODE surround = NULL;
    for (ULONG i = 0; i < count; ++i) {
        PTOPOLOGYNODE control = NULL;
        if (NT_SUCCESS(GetControlAt(i, &control)) && control->GetKind() == NODE_KIND_EFFECT) {
            surround = control;
        }
    }
    if (surround == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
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
        return STATUS_INVALID_PARAMETER;
    }
    (void)AppendType(EndpointType);
    return Create(Descriptor, UsbDevice, Hal);
}

NTSTATUS C8R27OutputTerminal::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    auto terminal = AudioDescriptorAs<USB_AUDIO20_OUTPUT_TERMINAL_DESCRIPTOR>(
        GetDescriptor(), GetDescriptorLength());
    if (terminal == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG n = m_ulChipTypeCount;
    NTSTATUS status = ApplyDescriptorIdentity();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_usTerminalType = terminal->wTerminalType;
    m_pDeviceObject = static_cast<PADAPTERCOMMON>(Adapter)->GetDeviceObject();
    ULONG next = GetAdapterNodeCount(Adapter);
    ULONG current = 0;
    {
        CScopedMutexLock lock(m_Lock);
        m_ulChipCurrentType = C8R27TypeOf(m_usTerminalType, FALSE);
        current = m_ulChipCurrentType;
    }
    if (n == 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    EndpointCapabilities caps;
    RtlZeroMemory(&caps, sizeof(caps));
    caps.FeatureBits =
        current == CHIP_TYPE_COMMUNICATION_SPEAKER ? CAPS_8R27_COMMUNICATION : CAPS_8R27_RENDER;
    for (ULONG i = 0; i < n; ++i) {
        auto* control = NewControl<CUSBUAOutputTerminalControl>(POOL_TAG_NODES_8R27, next, i);
        if (control == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        NTSTATUS initStatus = control->Init(self, &caps);
        status =
            AttachChipNode(Adapter, this, static_cast<PTOPOLOGYNODE>(control), initStatus, &next);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    if (n > 1) {
        PDEVICE_OBJECT deviceObject = m_pDeviceObject;
        status = CreateChipNode<CUSBUATerminalTypeSelector>(
                     Adapter, this, POOL_TAG_NODES_8R27, &next,
                     [self, deviceObject, Adapter](CUSBUATerminalTypeSelector* Control) {
                         return Control->Init(self, deviceObject, Adapter);
                     })
                     .Status;
    }
    return status;
}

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
    device->Release();
    PADAPTERCOMMON common = NULL;
    status = QueryHalCommon(&common);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    common->Release();
    CScopedMutexLock lock(m_Lock);
    USHORT deviceType = 0;
    // A short answer is a failed read: the type stays as it was.
    NTSTATUS readStatus = ReadCurrentTerminalType(&deviceType);
    if (NT_SUCCESS(readStatus)) {
        m_ulChipCurrentType = C8R27TypeOf(deviceType, TRUE);
        SaveCurrentType();
    }
    BOOLEAN any = FALSE;
    PTOPOLOGYNODE selector = FindControlOfKind(NODE_KIND_ENDPOINT_TYPE_SELECTOR);
    if (selector != NULL) {
        (void)selector->ReadValues();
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
    return any ? STATUS_SUCCESS : readStatus;
}
#pragma code_seg()
