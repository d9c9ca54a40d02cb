// terminaltypeselector.h - the endpoint-type selector of an output terminal (kind 13): the
// generic CTerminalTypeSelector, which tells every level and boolean control on the path about a
// switch, and the USB form, which switches its terminal unit's jack, has the HAL rebuild the
// miniport and keeps the type under "Unit%02d_".
//
// PASSIVE_LEVEL; no lock of its own: the terminal unit serialises its own state.
#pragma once

#include <controlinterfaces.h>
#include <topologynode.h>
#include <usbinterfaces.h>

#include "controlbinding.h"
#include "listenerlist.h"
#include "terminalcontrols.h"
#include "terminalunitinterfaces.h"

class CTerminalTypeSelector : public ITerminalTypeSelector, public CTopologyNode {
  public:
    DECLARE_STD_UNKNOWN();
    CTerminalTypeSelector(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id);
    ~CTerminalTypeSelector() override;

    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) GetType(_Out_ PULONG Type) override;
    STDMETHODIMP_(NTSTATUS) GetTypeCount(_Out_ PULONG Count) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) GetTypes(_Out_ PULONG Types) override;
    // A listed type other than the current one is stored, the changed flag raised and every
    // listener told (SetEndpointType (type, NULL)).
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) SetType(_In_ ULONG Type) override;
    STDMETHODIMP_(ULONG) GetChanged() override;
    STDMETHODIMP_(NTSTATUS) ClearChanged() override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        AddListener(_In_ PUNKNOWN Listener) override;

    // Type count 1 .. 5, the types, one source; the first type is current.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS Init(_In_ ULONG SourceId, _In_ ULONG TypeCount,
                                                 _In_reads_opt_(TypeCount) const ULONG* Types);

  protected:
    BOOLEAN HoldsType(_In_ ULONG Type) const;
    VOID RaiseChanged() { InterlockedExchange(&m_lChanged, 1); }

    PULONG m_pulTypes;  // m_ulTypeCount types, PagedPool "TerT"
    ULONG m_ulTypeCount;
    ULONG m_ulCurrentType;
    volatile LONG m_lChanged;          // polled and cleared by the HAL
    CEndpointControlList m_Listeners;  // NonPagedPoolNx "TerT"
};

class CUSBUATerminalTypeSelector : public CTerminalTypeSelector {
  public:
    CUSBUATerminalTypeSelector(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CTerminalTypeSelector(UnknownOuter, Id), m_pHal(NULL) {}

    // The terminal unit (its types and current type), the FDO and the HAL (IUSBHal), none held
    // with a reference. A saved type replaces the current one only when the list holds it.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ PUNKNOWN Unit, _In_opt_ PDEVICE_OBJECT DeviceObject, _In_ PUNKNOWN Hal);
    // The terminal unit's current type, also stored as this selector's.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) GetType(_Out_ PULONG Type) override;
    // The endpoint-type switch: the terminal unit selects the type, the HAL updates its miniport,
    // the listeners reload their values for the type and the type is saved; on failure the
    // terminal goes back to the old type.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) SetType(_In_ ULONG Type) override;
    // Selects the current type on the device again, whatever the terminal unit holds.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ApplyValues() override;
    // Follows a type the terminal unit took by itself.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ReadValues() override;

  private:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        SwitchTo(_In_ PTERMINALCONTROL Terminal, _In_ ULONG Type);

    CControlBinding m_Binding;
    PUNKNOWN m_pHal;  // no reference
};
