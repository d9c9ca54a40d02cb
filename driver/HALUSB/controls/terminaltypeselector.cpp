// terminaltypeselector.cpp - CTerminalTypeSelector and CUSBUATerminalTypeSelector.
#include "terminaltypeselector.h"

#include <memory.h>

#include "controlpooltags.h"

#pragma code_seg("PAGE")
// Keeps an output terminal's list of endpoint types, the selected one and a changed flag, and
// tells registered listeners about a switch. The generic SetType works on this state alone, while
// the USB form goes through SwitchTo, which moves the terminal unit first, then the HAL, then the
// listeners and the saved value. ReadValues uses the same path when the unit's type differs from
// the stored one, and ApplyValues pushes the stored type out again. Init must come first, since it
// creates the listener list and, in the USB form, the binding that the other methods query.
CTerminalTypeSelector::CTerminalTypeSelector(PUNKNOWN UnknownOuter, ULONG Id)
    : CTopologyNode(UnknownOuter, Id, NODE_KIND_ENDPOINT_TYPE_SELECTOR),
      m_pulTypes(NULL),
      m_ulTypeCount(0),
      m_ulCurrentType(0),
      m_lChanged(0) {
    PAGED_CODE();
}

CTerminalTypeSelector::~CTerminalTypeSelector() {
    PAGED_CODE();
    if (m_pulTypes != NULL) {
        ExFreePoolWithTag(m_pulTypes, POOL_TAG_TERMINAL_TYPES);
        m_pulTypes = NULL;
    }
}

NTSTATUS CTerminalTypeSelector::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_ITerminalTypeSelector)) {
        *Interface = static_cast<ITerminalTypeSelector*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CTopologyNode::NonDelegatingQueryInterface(InterfaceId, Interface);
}

NTSTATUS CTerminalTypeSelector::Init(ULONG SourceId, ULONG TypeCount, const ULONG* Types) {
    PAGED_CODE();
    if (TypeCount == 0 || TypeCount > TERMINAL_MAX_TYPES || Types == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    auto types = static_cast<PULONG>(
        AllocateZeroedPool(TypeCount * sizeof(ULONG), PagedPool, POOL_TAG_TERMINAL_TYPES));
    if (types == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The steps that can fail run before m_pulTypes is touched, so an error leaves an earlier type
    // list usable and only the new array to free.
    NTSTATUS status = m_Listeners.Create(IID_IEndpointControl, POOL_TAG_TERMINAL_TYPES);
    if (NT_SUCCESS(status)) {
        status = SetSources(1, &SourceId);
    }
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(types, POOL_TAG_TERMINAL_TYPES);
        return status;
    }
    RtlCopyMemory(types, Types, TypeCount * sizeof(ULONG));
    // A repeated Init replaces the list, and the array from the earlier call is freed here.
    if (m_pulTypes != NULL) {
        ExFreePoolWithTag(m_pulTypes, POOL_TAG_TERMINAL_TYPES);
    }
    m_pulTypes = types;
    m_ulTypeCount = TypeCount;
    m_ulCurrentType = types[0];
    return STATUS_SUCCESS;
}

// Returns FALSE for an empty list. SetType uses it to refuse unlisted types, and the USB Init to
// filter the saved one.
BOOLEAN CTerminalTypeSelector::HoldsType(ULONG Type) const {
    PAGED_CODE();
    for (ULONG i = 0; i < m_ulTypeCount; ++i) {
        if (m_pulTypes[i] == Type) {
            return TRUE;
        }
    }
    return FALSE;
}

NTSTATUS CTerminalTypeSelector::GetType(PULONG Type) {
    PAGED_CODE();
    if (Type == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Type = m_ulCurrentType;
    return STATUS_SUCCESS;
}

// The caller's buffer must have room for GetTypeCount entries; Init caps that at
// TERMINAL_MAX_TYPES.
NTSTATUS CTerminalTypeSelector::GetTypes(PULONG Types) {
    PAGED_CODE();
    if (Types == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_ulTypeCount != 0) {
        RtlCopyMemory(Types, m_pulTypes, m_ulTypeCount * sizeof(ULONG));
    }
    return STATUS_SUCCESS;
}

NTSTATUS CTerminalTypeSelector::SetType(ULONG Type) {
    PAGED_CODE();
    if (!HoldsType(Type)) {
        return STATUS_INVALID_PARAMETER;
    }
    // Selecting the current type again succeeds without raising the flag or telling anyone. On a
    // real change the type is stored first, so a listener that asks this selector back already
    // gets the new one.
    if (Type != m_ulCurrentType) {
        m_ulCurrentType = Type;
        RaiseChanged();
        (void)NotifyEndpointType(m_Listeners, Type, NULL);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CTerminalTypeSelector::AddListener(PUNKNOWN Listener) {
    PAGED_CODE();
    return m_Listeners.Add(Listener);
}
#pragma code_seg()

// This method and the two flag methods below stay outside the PAGE segment; they touch only
// members of the object, not the paged type array.
NTSTATUS CTerminalTypeSelector::GetTypeCount(PULONG Count) {
    if (Count == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Count = m_ulTypeCount;
    return STATUS_SUCCESS;
}

// Reading does not reset the flag: it returns 1 until ClearChanged runs, and several switches
// before that still read as a single 1.
ULONG CTerminalTypeSelector::GetChanged() {
    return ULONG(ReadNoFence(&m_lChanged));
}

NTSTATUS CTerminalTypeSelector::ClearChanged() {
    InterlockedExchange(&m_lChanged, 0);
    return STATUS_SUCCESS;
}

#pragma code_seg("PAGE")
NTSTATUS CUSBUATerminalTypeSelector::Init(PUNKNOWN Unit, PDEVICE_OBJECT DeviceObject,
                                          PUNKNOWN Hal) {
    PAGED_CODE();
    m_Binding.Bind(Unit, 0, NULL);
    PTERMINALCONTROL terminal = NULL;
    NTSTATUS status =
        m_Binding.QueryUnit(IID_ITerminalControl, reinterpret_cast<PVOID*>(&terminal));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG types[TERMINAL_MAX_TYPES] = {};
    ULONG count = 0;
    // GetTypes has no size argument, so a count above the array's five entries has to be refused
    // before the call.
    if (!NT_SUCCESS(terminal->GetTypeCount(&count)) || count == 0 || count > TERMINAL_MAX_TYPES) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        status = terminal->GetTypes(types);
    }
    if (NT_SUCCESS(status)) {
        status = CTerminalTypeSelector::Init(0, count, types);
    }
    if (NT_SUCCESS(status)) {
        // The starting type is settled in three steps: the first listed type, then the terminal's
        // own, then a saved one. With {A, B, C}, the terminal on B and C saved, C wins; a saved D
        // is ignored and B stays. If the terminal cannot report its type, A stands in for B.
        ULONG current = m_ulCurrentType;
        if (NT_SUCCESS(terminal->GetType(&current))) {
            m_ulCurrentType = current;
        }
        // The second Bind adds the device object, ahead of the ReadNodeValue call here and the
        // WriteNodeValue calls made on later switches.
        m_Binding.Bind(Unit, 0, DeviceObject);
        m_pHal = Hal;
        ULONG saved = 0;
        // A saved type that the list does not hold would stand for none of the terminal's jacks.
        if (NT_SUCCESS(m_Binding.ReadNodeValue(GetId(), &saved, sizeof(saved))) &&
            HoldsType(saved)) {
            // Only the selector's copy changes here; the terminal gets the saved type when
            // ApplyValues runs.
            m_ulCurrentType = saved;
        }
    }
    terminal->Release();
    return status;
}

NTSTATUS CUSBUATerminalTypeSelector::GetType(PULONG Type) {
    PAGED_CODE();
    if (Type == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    PTERMINALCONTROL terminal = NULL;
    NTSTATUS status =
        m_Binding.QueryUnit(IID_ITerminalControl, reinterpret_cast<PVOID*>(&terminal));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG current = 0;
    status = terminal->GetType(&current);
    terminal->Release();
    // The caller's value and the stored type are written only when the unit answered, so a failure
    // leaves both as they were.
    if (NT_SUCCESS(status)) {
        m_ulCurrentType = current;
        *Type = current;
    }
    return status;
}

// The caller passes in its own reference to Terminal and releases it afterwards. If a step fails,
// the old type is put back and the status of that step is returned.
NTSTATUS CUSBUATerminalTypeSelector::SwitchTo(PTERMINALCONTROL Terminal, ULONG Type) {
    PAGED_CODE();
    ULONG old = m_ulCurrentType;
    NTSTATUS status = Terminal->SetType(Type);
    if (NT_SUCCESS(status)) {
        // Must be set before the save below, which writes the value straight from this member.
        m_ulCurrentType = Type;
        PTOPOLOGYNODE unitNode = NULL;
        PUSBHAL hal = NULL;
        status = m_Binding.QueryUnit(IID_ITopologyNode, reinterpret_cast<PVOID*>(&unitNode));
        if (NT_SUCCESS(status)) {
            // Without a HAL the switch cannot be completed, so this status leads to the undo
            // below.
            status = m_pHal != NULL
                         ? m_pHal->QueryInterface(IID_IUSBHal, reinterpret_cast<PVOID*>(&hal))
                         : STATUS_INVALID_DEVICE_STATE;
        }
        if (NT_SUCCESS(status)) {
            // Raised only once both the unit's node and the HAL interface are at hand; a failure
            // before this point leaves the flag alone.
            RaiseChanged();
            // The HAL is given the id of the terminal unit's node, whereas the saved value is
            // filed under the selector's own id.
            status = hal->UpdateMiniport(unitNode->GetId());
        }
        if (NT_SUCCESS(status)) {
            PCALLBACK_OBJECT callback = NULL;
            status = hal->GetCallbackObject(&callback);
            (void)NotifyEndpointType(m_Listeners, Type, callback);
            (void)m_Binding.WriteNodeValue(GetId(), &m_ulCurrentType, sizeof(m_ulCurrentType));
        }
        // Both pointers start as NULL, so only interfaces that were really obtained are released,
        // whichever step failed.
        if (hal != NULL) {
            hal->Release();
        }
        if (unitNode != NULL) {
            unitNode->Release();
        }
    }
    // This also runs when the terminal itself refused the type; the stored type is then rewritten
    // with the same value. The result of the undo is dropped so that the caller sees the original
    // error.
    if (!NT_SUCCESS(status)) {
        // The listeners already told and the value already saved stay as they are.
        m_ulCurrentType = old;
        (void)Terminal->SetType(old);
    }
    return status;
}

NTSTATUS CUSBUATerminalTypeSelector::SetType(ULONG Type) {
    PAGED_CODE();
    PTERMINALCONTROL terminal = NULL;
    NTSTATUS status =
        m_Binding.QueryUnit(IID_ITerminalControl, reinterpret_cast<PVOID*>(&terminal));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // There is no HoldsType check here: the terminal's SetType decides whether the type is
    // acceptable. The current type returns success without a switch or a save, though an
    // unreachable unit fails even then.
    if (Type != m_ulCurrentType) {
        status = SwitchTo(terminal, Type);
    }
    terminal->Release();
    return status;
}

NTSTATUS CUSBUATerminalTypeSelector::ApplyValues() {
    PAGED_CODE();
    PTERMINALCONTROL terminal = NULL;
    NTSTATUS status =
        m_Binding.QueryUnit(IID_ITerminalControl, reinterpret_cast<PVOID*>(&terminal));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG held = 0;
    // With B stored and B held, the type goes out through SelectDeviceType; with A held, or when
    // the terminal cannot say, SetType(B) is used and its status returned. On the first route the
    // result stays success even if the unit offers no IOutputTerminalUnit.
    if (NT_SUCCESS(terminal->GetType(&held)) && held == m_ulCurrentType) {
        // The terminal would send nothing for the type it holds: select it on the device again,
        // the answer ignored as at start.
        POUTPUTTERMINALUNIT unit = NULL;
        if (NT_SUCCESS(
                m_Binding.QueryUnit(IID_IOutputTerminalUnit, reinterpret_cast<PVOID*>(&unit)))) {
            (void)unit->SelectDeviceType(m_ulCurrentType);
            unit->Release();
        }
    } else {
        status = terminal->SetType(m_ulCurrentType);
    }
    terminal->Release();
    return status;
}

NTSTATUS CUSBUATerminalTypeSelector::ReadValues() {
    PAGED_CODE();
    PTERMINALCONTROL terminal = NULL;
    NTSTATUS status =
        m_Binding.QueryUnit(IID_ITerminalControl, reinterpret_cast<PVOID*>(&terminal));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG current = 0;
    status = terminal->GetType(&current);
    // If the types agree, nothing is saved or announced. Otherwise the reported type is saved
    // before the switch, so the save does not depend on whether SwitchTo gets that far.
    if (NT_SUCCESS(status) && current != m_ulCurrentType) {
        (void)m_Binding.WriteNodeValue(GetId(), &current, sizeof(current));
        // The terminal already has the type: the switch only tells the HAL and the listeners.
        status = SwitchTo(terminal, current);
        m_ulCurrentType = current;
    }
    terminal->Release();
    return status;
}
#pragma code_seg()
