// controlbinding.cpp - CControlBinding.
#include "controlbinding.h"

#include <settings.h>

#include "controlvaluename.h"

#pragma code_seg("PAGE")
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

NTSTATUS CControlBinding::AccessIndexed(ULONG Operation, PCWSTR Prefix, ULONG Index, PVOID Value,
                                        ULONG Size) const {
    PAGED_CODE();
    if (m_pDeviceObject == NULL || Value == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // Indexes are channels and parameters: well below 2^31, so %d prints them as they are.
    if (Index > ULONG(MAXLONG)) {
        return STATUS_INVALID_PARAMETER;
    }
    return SettingsIndexedValue(m_pDeviceObject, Operation, Value, Size, Prefix, LONG(Index));
}

NTSTATUS CControlBinding::ReadChannelValue(ULONG NodeId, ULONG EndpointType, ULONG Channel,
                                           PVOID Value, ULONG Size) const {
    PAGED_CODE();
    WCHAR prefix[CONTROL_VALUE_PREFIX_CHARS];
    NTSTATUS status = FormatChannelValuePrefix(prefix, NodeId, EndpointType);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return AccessIndexed(SETTINGS_READ, prefix, Channel, Value, Size);
}

NTSTATUS CControlBinding::WriteChannelValue(ULONG NodeId, ULONG EndpointType, ULONG Channel,
                                            const VOID* Value, ULONG Size) const {
    PAGED_CODE();
    WCHAR prefix[CONTROL_VALUE_PREFIX_CHARS];
    NTSTATUS status = FormatChannelValuePrefix(prefix, NodeId, EndpointType);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The settings store takes one buffer for reads and writes; a write only reads it.
    return AccessIndexed(SETTINGS_WRITE, prefix, Channel, const_cast<PVOID>(Value), Size);
}

NTSTATUS CControlBinding::ReadNodeValue(ULONG NodeId, PVOID Value, ULONG Size) const {
    PAGED_CODE();
    WCHAR name[CONTROL_VALUE_PREFIX_CHARS];
    NTSTATUS status = FormatNodeValueName(name, NodeId);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (m_pDeviceObject == NULL || Value == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    return SettingsValue(m_pDeviceObject, SETTINGS_READ, Value, Size, name);
}

NTSTATUS CControlBinding::WriteNodeValue(ULONG NodeId, const VOID* Value, ULONG Size) const {
    PAGED_CODE();
    WCHAR name[CONTROL_VALUE_PREFIX_CHARS];
    NTSTATUS status = FormatNodeValueName(name, NodeId);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (m_pDeviceObject == NULL || Value == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    return SettingsValue(m_pDeviceObject, SETTINGS_WRITE, const_cast<PVOID>(Value), Size, name);
}

NTSTATUS CControlBinding::ReadParamValue(ULONG NodeId, ULONG Index, PVOID Value, ULONG Size) const {
    PAGED_CODE();
    WCHAR prefix[CONTROL_VALUE_PREFIX_CHARS];
    NTSTATUS status = FormatNodeValueName(prefix, NodeId);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return AccessIndexed(SETTINGS_READ, prefix, Index, Value, Size);
}

NTSTATUS CControlBinding::WriteParamValue(ULONG NodeId, ULONG Index, const VOID* Value,
                                          ULONG Size) const {
    PAGED_CODE();
    WCHAR prefix[CONTROL_VALUE_PREFIX_CHARS];
    NTSTATUS status = FormatNodeValueName(prefix, NodeId);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return AccessIndexed(SETTINGS_WRITE, prefix, Index, const_cast<PVOID>(Value), Size);
}
#pragma code_seg()
