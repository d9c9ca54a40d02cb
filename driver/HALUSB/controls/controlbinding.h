// controlbinding.h - CControlBinding, what every USB control keeps of the objects it works with:
// the unit that created it, the control selector (or parameter) it stands for, and the functional
// device object under whose "Settings" key it saves its values.
//
// The unit and the device object are held without a reference: the unit holds its controls, and
// the device object outlives both. The unit is queried for the interface a control needs on each
// use, so a unit that stops answering one makes the control change nothing.
//
// Paged code, PASSIVE_LEVEL (registry access).
#pragma once

#include <common.h>
#include <portcls.h>

class CControlBinding {
  public:
    CControlBinding() : m_pUnit(NULL), m_ulControlSelector(0), m_pDeviceObject(NULL) {}

    VOID Bind(_In_opt_ PUNKNOWN Unit, _In_ ULONG ControlSelector,
              _In_opt_ PDEVICE_OBJECT DeviceObject) {
        m_pUnit = Unit;
        m_ulControlSelector = ControlSelector;
        m_pDeviceObject = DeviceObject;
    }

    PUNKNOWN GetUnit() const { return m_pUnit; }
    ULONG GetControlSelector() const { return m_ulControlSelector; }
    PDEVICE_OBJECT GetDeviceObject() const { return m_pDeviceObject; }

    // The unit's interface with one reference, or the query's status (STATUS_INVALID_DEVICE_STATE
    // before a unit is bound); *Interface is NULL on failure.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        QueryUnit(_In_ REFIID InterfaceId, _Outptr_ PVOID* Interface) const;

    // Saved values (REG_BINARY, names in controlvaluename.h). A read copies the stored bytes only
    // when they fit Size and leaves Value as it was otherwise. STATUS_INVALID_DEVICE_STATE without
    // a device object; STATUS_BUFFER_OVERFLOW when the name would not fit (nothing is touched).

    // Per-channel values: "Unit%02d_%2d_" of (NodeId, EndpointType) followed by the channel.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        ReadChannelValue(_In_ ULONG NodeId, _In_ ULONG EndpointType, _In_ ULONG Channel,
                         _Out_writes_bytes_(Size) PVOID Value, _In_ ULONG Size) const;
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        WriteChannelValue(_In_ ULONG NodeId, _In_ ULONG EndpointType, _In_ ULONG Channel,
                          _In_reads_bytes_(Size) const VOID* Value, _In_ ULONG Size) const;

    // One value per node: "Unit%02d_".
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        ReadNodeValue(_In_ ULONG NodeId, _Out_writes_bytes_(Size) PVOID Value,
                      _In_ ULONG Size) const;
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        WriteNodeValue(_In_ ULONG NodeId, _In_reads_bytes_(Size) const VOID* Value,
                       _In_ ULONG Size) const;

    // Per-parameter values: "Unit%02d_" followed by the parameter index.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        ReadParamValue(_In_ ULONG NodeId, _In_ ULONG Index, _Out_writes_bytes_(Size) PVOID Value,
                       _In_ ULONG Size) const;
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        WriteParamValue(_In_ ULONG NodeId, _In_ ULONG Index,
                        _In_reads_bytes_(Size) const VOID* Value, _In_ ULONG Size) const;

  private:
    enum class ValueForm { Channel, Node, Param };
    NTSTATUS Access(_In_ ULONG Operation, _In_ ValueForm Form, _In_ ULONG NodeId,
                    _In_ ULONG EndpointType, _In_ ULONG Index,
                    _Inout_updates_bytes_(Size) PVOID Value, _In_ ULONG Size) const;

    PUNKNOWN m_pUnit;  // no reference: the unit holds this control
    ULONG m_ulControlSelector;
    PDEVICE_OBJECT m_pDeviceObject;  // no reference
};
