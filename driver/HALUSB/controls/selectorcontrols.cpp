// selectorcontrols.cpp - CSelectorControl and CUSBUASelectorControl.
#include "selectorcontrols.h"

#include <memory.h>

#include "controlpooltags.h"

#pragma code_seg("PAGE")
// Keeps the selected input of a selector node and tells its stream links about changes. The
// generic class holds the number and the listener list, which SetSources creates, so the sources
// have to be set before a listener is added. In the USB form Init sizes the node from the unit's
// input count, and SetSelection asks the unit first, then runs ChangeSelection and saves.
NTSTATUS CSelectorControl::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_ISelectorControl)) {
        *Interface = static_cast<ISelectorControl*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CTopologyNode::NonDelegatingQueryInterface(InterfaceId, Interface);
}

NTSTATUS CSelectorControl::GetSelection(PULONG Selection) {
    PAGED_CODE();
    if (Selection == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Selection = m_ulSelection;
    return STATUS_SUCCESS;
}

NTSTATUS CSelectorControl::SetSelection(ULONG Selection) {
    PAGED_CODE();
    if (Selection > GetSourceCount()) {
        return STATUS_INVALID_PARAMETER;
    }
    ChangeSelection(Selection);
    return STATUS_SUCCESS;
}

VOID CSelectorControl::ChangeSelection(ULONG Selection) {
    PAGED_CODE();
    // A failing link ends the walk; the change itself stands.
    (void)NotifySelectionChanging(m_Listeners, Selection, m_ulSelection);
    // The first notice goes out while the old number is still stored and the second after the
    // store, so a link that calls GetSelection during the second reads the new number.
    m_ulSelection = Selection;
    (void)NotifySelectionChanged(m_Listeners, Selection);
}

NTSTATUS CSelectorControl::GetInputCount(PULONG Count) {
    PAGED_CODE();
    if (Count == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Count = GetSourceCount();
    return STATUS_SUCCESS;
}

NTSTATUS CSelectorControl::AddListener(PUNKNOWN Listener) {
    PAGED_CODE();
    return m_Listeners.Add(Listener);
}

NTSTATUS CSelectorControl::SetSources(ULONG Count, const ULONG* Ids) {
    PAGED_CODE();
    if (!NT_SUCCESS(m_Listeners.Create(IID_IStreamLink, POOL_TAG_SELECTOR))) {
        return STATUS_UNSUCCESSFUL;
    }
    return CTopologyNode::SetSources(Count, Ids);
}

ULONG CUSBUASelectorControl::ClampSelection(ULONG Selection) {
    PAGED_CODE();
    ULONG inputs = GetSourceCount();
    if (Selection > inputs) {
        Selection = inputs;
    }
    // With 4 inputs, 7 becomes 4 and 0 becomes 1; with no inputs, 3 becomes 0 and then 1, so the
    // result is at least 1.
    return Selection == 0 ? 1 : Selection;
}

NTSTATUS CUSBUASelectorControl::Init(PUNKNOWN Unit, PDEVICE_OBJECT DeviceObject) {
    PAGED_CODE();
    m_Binding.Bind(Unit, 0, NULL);
    PSELECTORCONTROL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_ISelectorControl, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG inputs = 0;
    status = unit->GetInputCount(&inputs);
    // Keeps the byte count within 32 bits: the largest count let through is 0x3FFFFFFF, which
    // needs 0xFFFFFFFC bytes.
    if (NT_SUCCESS(status) && inputs > MAXULONG / sizeof(ULONG)) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    PULONG ids = NULL;
    if (NT_SUCCESS(status) && inputs != 0) {
        ids = static_cast<PULONG>(
            AllocateZeroedPool(inputs * sizeof(ULONG), PagedPool, POOL_TAG_SELECTOR));
        if (ids == NULL) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (NT_SUCCESS(status)) {
        status = SetSources(inputs, ids);
    }
    if (ids != NULL) {
        ExFreePoolWithTag(ids, POOL_TAG_SELECTOR);
    }
    if (NT_SUCCESS(status)) {
        m_Binding.Bind(Unit, 0, DeviceObject);
        ULONG selection = m_ulSelection;
        // A unit that cannot tell its selection leaves the default.
        (void)unit->GetSelection(&selection);
        (void)m_Binding.ReadNodeValue(GetId(), &selection, sizeof(selection));
        // Stored directly, not through ChangeSelection: a saved number that differs from the
        // unit's reaches the unit and the links when ApplyValues runs.
        m_ulSelection = ClampSelection(selection);
    }
    unit->Release();
    return status;
}

NTSTATUS CUSBUASelectorControl::SetSelection(ULONG Selection) {
    PAGED_CODE();
    if (Selection == 0 || Selection > GetSourceCount()) {
        return STATUS_INVALID_PARAMETER;
    }
    PSELECTORCONTROL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_ISelectorControl, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = unit->SetSelection(Selection);
    unit->Release();
    if (NT_SUCCESS(status)) {
        // A refusal by the unit leaves the stored number, the links and the saved value as they
        // were. The save writes m_ulSelection, so it has to follow this call.
        ChangeSelection(Selection);
        (void)m_Binding.WriteNodeValue(GetId(), &m_ulSelection, sizeof(m_ulSelection));
    }
    return status;
}

NTSTATUS CUSBUASelectorControl::ApplyValues() {
    PAGED_CODE();
    // Takes the full path even though the number is unchanged: the unit is set, the links are told
    // and the value is saved again.
    return SetSelection(m_ulSelection);
}

NTSTATUS CUSBUASelectorControl::ReadValues() {
    PAGED_CODE();
    PSELECTORCONTROL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_ISelectorControl, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG selection = 0;
    status = unit->GetSelection(&selection);
    unit->Release();
    if (NT_SUCCESS(status)) {
        m_ulSelection = ClampSelection(selection);
    }
    return status;
}
#pragma code_seg()
