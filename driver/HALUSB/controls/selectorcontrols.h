// selectorcontrols.h - the selector node (a multiplexer in front of a capture path): the generic
// CSelectorControl, which tells its stream links about every selection change, and the USB form,
// which selects the input on its selector unit and keeps the selection under "Unit%02d_".
//
// No lock of its own: requests come from KS handlers and the HAL's threads at PASSIVE_LEVEL.
#pragma once

#include <topologynode.h>

#include "controlbinding.h"
#include "listenerlist.h"

class CSelectorControl : public ISelectorControl, public CTopologyNode {
  public:
    DECLARE_STD_UNKNOWN();
    CSelectorControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CTopologyNode(UnknownOuter, Id, NODE_KIND_SELECTOR), m_ulSelection(1) {}

    STDMETHODIMP_(NTSTATUS) GetSelection(_Out_ PULONG Selection) override;
    // A selection above the input count is refused; 0 is accepted here.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetSelection(_In_ ULONG Selection) override;
    STDMETHODIMP_(NTSTATUS) GetInputCount(_Out_ PULONG Count) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        AddListener(_In_ PUNKNOWN Listener) override;
    // Creates the listener list, then sets the sources; STATUS_UNSUCCESSFUL without a list.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetSources(_In_ ULONG Count, _In_opt_ const ULONG* Ids) override;

  protected:
    // The links hear that the selection is changing, the selection is stored, the links get it.
    _IRQL_requires_(PASSIVE_LEVEL) VOID ChangeSelection(_In_ ULONG Selection);

    ULONG m_ulSelection;
    CStreamLinkList m_Listeners;  // NonPagedPoolNx "SelT"
};

class CUSBUASelectorControl : public CSelectorControl {
  public:
    CUSBUASelectorControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CSelectorControl(UnknownOuter, Id) {}

    // The selector unit (queried for ISelectorControl on each use) and the FDO. The selection
    // starts as the unit's, replaced by the saved one, and is kept within 1 .. inputs.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ PUNKNOWN Unit, _In_opt_ PDEVICE_OBJECT DeviceObject);
    // 1 .. inputs; the unit selects the input; on success the links hear of it and the selection
    // is saved. The unit's status is returned.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetSelection(_In_ ULONG Selection) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ApplyValues() override;
    // The unit's selection, kept within 1 .. inputs; no link is told and nothing is saved.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ReadValues() override;

  private:
    ULONG ClampSelection(_In_ ULONG Selection);

    CControlBinding m_Binding;
};
