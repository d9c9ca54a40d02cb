// processingcontrol.h - the device-specific processing node with a parameter array (kind 20):
// the generic CProcessingControl, which has no parameters of its own, and the USB form, which
// forwards parameter requests to the unit that implements them.
//
// No lock; PASSIVE_LEVEL.
#pragma once

#include <controlinterfaces.h>
#include <topologynode.h>

#include "controlbinding.h"

class CProcessingControl : public IProcessingControl, public CTopologyNode {
  public:
    DECLARE_STD_UNKNOWN();
    CProcessingControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CTopologyNode(UnknownOuter, Id, NODE_KIND_PROCESSING), m_ulParamCount(0) {
        RtlZeroMemory(&m_Info, sizeof(m_Info));
    }

    STDMETHODIMP_(NTSTATUS) GetInfo(_Out_ GUID* Info) override;
    STDMETHODIMP_(NTSTATUS) GetParamCount(_Out_ PULONG Count) override;
    // The generic class has no parameters: STATUS_INVALID_PARAMETER.
    STDMETHODIMP_(NTSTATUS)
    GetParams(_In_ ULONG First, _In_ ULONG Count, _Out_writes_(Count) PLONG Values) override;
    STDMETHODIMP_(NTSTATUS)
    SetParams(_In_ ULONG First, _In_ ULONG Count, _In_reads_(Count) const LONG* Values) override;
    STDMETHODIMP_(NTSTATUS)
    GetParamRange(_In_ ULONG Index, _Out_ PLONG Maximum, _Out_ PLONG Minimum,
                  _Out_ PLONG Step) override;

    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS Init(_In_ ULONG SourceId);

  protected:
    GUID m_Info;  // names the processing; zero unless a derived class sets it
    ULONG m_ulParamCount;
};

// True when First + Count parameters lie within ParamCount, without wrapping.
constexpr BOOLEAN ParamSpanFits(ULONG First, ULONG Count, ULONG ParamCount) {
    return (Count <= ParamCount && First <= ParamCount - Count) ? TRUE : FALSE;
}

class CUSBUAProcessingControl : public CProcessingControl {
  public:
    CUSBUAProcessingControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CProcessingControl(UnknownOuter, Id) {}

    // The unit that implements the parameters (queried for IProcessingControl on each use), the
    // parameter count and the info; one source.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS Init(_In_ ULONG SourceId, _In_ PUNKNOWN Unit,
                                                 _In_ ULONG ParamCount, _In_opt_ const GUID* Info);
    // A span beyond the parameter count fails without calling the unit.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetParams(_In_ ULONG First, _In_ ULONG Count, _Out_writes_(Count) PLONG Values) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetParams(_In_ ULONG First, _In_ ULONG Count,
                  _In_reads_(Count) const LONG* Values) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetParamRange(_In_ ULONG Index, _Out_ PLONG Maximum, _Out_ PLONG Minimum,
                      _Out_ PLONG Step) override;

  private:
    CControlBinding m_Binding;
};
