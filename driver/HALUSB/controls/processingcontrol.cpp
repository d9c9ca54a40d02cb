// processingcontrol.cpp - CProcessingControl and CUSBUAProcessingControl.
#include "processingcontrol.h"

#pragma code_seg("PAGE")
// Exposes a processing node's parameters through IProcessingControl. The base class holds a GUID
// and a parameter count and refuses parameter access; the USB class binds a unit in Init and
// forwards access to it. Init has to come first, since the count it stores bounds the later
// requests. Each forwarded call gets the unit's own IProcessingControl through m_Binding, uses it
// once and releases it, so this code holds no such pointer between calls.
NTSTATUS CProcessingControl::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_IProcessingControl)) {
        *Interface = static_cast<IProcessingControl*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CTopologyNode::NonDelegatingQueryInterface(InterfaceId, Interface);
}

NTSTATUS CProcessingControl::Init(ULONG SourceId) {
    PAGED_CODE();
    return SetSources(1, &SourceId);
}

NTSTATUS CProcessingControl::GetInfo(GUID* Info) {
    PAGED_CODE();
    if (Info == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Info = m_Info;
    return STATUS_SUCCESS;
}

NTSTATUS CProcessingControl::GetParamCount(PULONG Count) {
    PAGED_CODE();
    if (Count == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Count = m_ulParamCount;
    return STATUS_SUCCESS;
}

// The base class has no values to give, so it refuses every span and leaves Values unwritten; the
// USB class overrides this.
NTSTATUS CProcessingControl::GetParams(ULONG First, ULONG Count, PLONG Values) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(First);
    UNREFERENCED_PARAMETER(Count);
    UNREFERENCED_PARAMETER(Values);
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS CProcessingControl::SetParams(ULONG First, ULONG Count, const LONG* Values) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(First);
    UNREFERENCED_PARAMETER(Count);
    UNREFERENCED_PARAMETER(Values);
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS CProcessingControl::GetParamRange(ULONG Index, PLONG Maximum, PLONG Minimum, PLONG Step) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(Index);
    UNREFERENCED_PARAMETER(Maximum);
    UNREFERENCED_PARAMETER(Minimum);
    UNREFERENCED_PARAMETER(Step);
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS CUSBUAProcessingControl::Init(ULONG SourceId, PUNKNOWN Unit, ULONG ParamCount,
                                       const GUID* Info) {
    PAGED_CODE();
    // The source comes first: if it cannot be set, no unit is bound and the count and GUID stay as
    // they were.
    NTSTATUS status = CProcessingControl::Init(SourceId);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_Binding.Bind(Unit, 0, NULL);
    m_ulParamCount = ParamCount;
    // NULL keeps the GUID already stored.
    if (Info != NULL) {
        m_Info = *Info;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAProcessingControl::GetParams(ULONG First, ULONG Count, PLONG Values) {
    PAGED_CODE();
    // The span is checked against the count from Init before the unit is queried, so a refused
    // request leaves Values unwritten and does not reach the unit.
    if (!ParamSpanFits(First, Count, m_ulParamCount)) {
        return STATUS_INVALID_PARAMETER;
    }
    PPROCESSINGCONTROL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_IProcessingControl, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = unit->GetParams(First, Count, Values);
    unit->Release();
    return status;
}

NTSTATUS CUSBUAProcessingControl::SetParams(ULONG First, ULONG Count, const LONG* Values) {
    PAGED_CODE();
    if (!ParamSpanFits(First, Count, m_ulParamCount)) {
        return STATUS_INVALID_PARAMETER;
    }
    PPROCESSINGCONTROL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_IProcessingControl, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // No copy is kept in this object: the values go straight to the unit, and a later GetParams
    // asks the unit again.
    status = unit->SetParams(First, Count, Values);
    unit->Release();
    return status;
}

NTSTATUS CUSBUAProcessingControl::GetParamRange(ULONG Index, PLONG Maximum, PLONG Minimum,
                                                PLONG Step) {
    PAGED_CODE();
    // Indexes start at 0: with 4 parameters, 0 to 3 pass and 4 is refused, and a count of 0
    // refuses every index.
    if (Index >= m_ulParamCount) {
        return STATUS_INVALID_PARAMETER;
    }
    PPROCESSINGCONTROL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_IProcessingControl, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = unit->GetParamRange(Index, Maximum, Minimum, Step);
    unit->Release();
    return status;
}
#pragma code_seg()
