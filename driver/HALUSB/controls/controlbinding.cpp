// controlbinding.cpp - CControlBinding.
#include "controlbinding.h"

#include <settings.h>

#include "controlvaluename.h"

#pragma code_seg("PAGE")
// Gives a control access to its unit's interfaces and keeps its values in the settings store of
// its device object. The read and write methods are thin wrappers over Access, which builds the
// value's name, checks the arguments and passes the operation on. Bind has to come first: without
// a unit or a device object the calls return a failure status.
NTSTATUS CControlBinding::QueryUnit(REFIID InterfaceId, PVOID* Interface) const {
    PAGED_CODE();
    if (Interface == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Interface = NULL;
    if (m_pUnit == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = m_pUnit->QueryInterface(InterfaceId, Interface);
    if (!NT_SUCCESS(status)) {
        *Interface = NULL;
    }
    return status;
}

NTSTATUS CControlBinding::Access(ULONG Operation, ValueForm Form, ULONG NodeId, ULONG EndpointType,
                                 ULONG Index, PVOID Value, ULONG Size) const {
    PAGED_CODE();
    WCHAR name[CONTROL_VALUE_PREFIX_CHARS];
    // The channel form puts the endpoint type into the prefix: node 5 with type 1 gives "Unit05_
    // 1_". The node and parameter forms share "Unit07_" for node 7, and a parameter's index
    // follows it.
    NTSTATUS status = Form == ValueForm::Channel
                          ? FormatChannelValuePrefix(name, NodeId, EndpointType)
                          : FormatNodeValueName(name, NodeId);
    if (!NT_SUCCESS(status)) {
        return status;  // a cut name would belong to another control
    }
    if (m_pDeviceObject == NULL || Value == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (Form == ValueForm::Node) {
        return SettingsValue(m_pDeviceObject, Operation, Value, Size, name);
    }
    // Channels and parameters are small; %d must print them as they are.
    if (Index > ULONG(MAXLONG)) {
        return STATUS_INVALID_PARAMETER;
    }
    // After the check above the cast keeps the value; 0x80000000 would otherwise be printed as a
    // negative number.
    return SettingsIndexedValue(m_pDeviceObject, Operation, Value, Size, name, LONG(Index));
}

// The settings store takes one buffer for reads and writes; a write only reads it.
NTSTATUS CControlBinding::ReadChannelValue(ULONG NodeId, ULONG EndpointType, ULONG Channel,
                                           PVOID Value, ULONG Size) const {
    PAGED_CODE();
    return Access(SETTINGS_READ, ValueForm::Channel, NodeId, EndpointType, Channel, Value, Size);
}

NTSTATUS CControlBinding::WriteChannelValue(ULONG NodeId, ULONG EndpointType, ULONG Channel,
                                            const VOID* Value, ULONG Size) const {
    PAGED_CODE();
    return Access(SETTINGS_WRITE, ValueForm::Channel, NodeId, EndpointType, Channel,
                  const_cast<PVOID>(Value), Size);
}

NTSTATUS CControlBinding::ReadNodeValue(ULONG NodeId, PVOID Value, ULONG Size) const {
    PAGED_CODE();
    // The two zeros are placeholders: the node form uses neither an endpoint type nor an index.
    return Access(SETTINGS_READ, ValueForm::Node, NodeId, 0, 0, Value, Size);
}

NTSTATUS CControlBinding::WriteNodeValue(ULONG NodeId, const VOID* Value, ULONG Size) const {
    PAGED_CODE();
    return Access(SETTINGS_WRITE, ValueForm::Node, NodeId, 0, 0, const_cast<PVOID>(Value), Size);
}

NTSTATUS CControlBinding::ReadParamValue(ULONG NodeId, ULONG Index, PVOID Value, ULONG Size) const {
    PAGED_CODE();
    // The parameter form leaves the endpoint type out of the name, so a parameter has one saved
    // value for all types.
    return Access(SETTINGS_READ, ValueForm::Param, NodeId, 0, Index, Value, Size);
}

NTSTATUS CControlBinding::WriteParamValue(ULONG NodeId, ULONG Index, const VOID* Value,
                                          ULONG Size) const {
    PAGED_CODE();
    return Access(SETTINGS_WRITE, ValueForm::Param, NodeId, 0, Index, const_cast<PVOID>(Value),
                  Size);
}
#pragma code_seg()
