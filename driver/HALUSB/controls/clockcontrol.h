// clockcontrol.h - the clock node of a class 2.0 clock source (kind 12, never a KS node): the
// generic CClockControl (up to 30 rates and the current one) and the USB form, which lists its
// clock source's rates once and forwards rate changes to it.
//
// No lock: the rate list is fixed at Init; SetRate and GetRate run at PASSIVE_LEVEL.
#pragma once

#include <controlinterfaces.h>
#include <topologynode.h>

#include "controlbinding.h"

// The most rates one clock lists.
constexpr ULONG CLOCK_MAX_RATES = 30;

class CClockControl : public IClockControl, public CTopologyNode {
  public:
    DECLARE_STD_UNKNOWN();
    CClockControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CTopologyNode(UnknownOuter, Id, NODE_KIND_CLOCK),
          m_pulRates(NULL),
          m_ulRateCount(0),
          m_ulCurrentRate(0) {}
    ~CClockControl() override;

    // A capacity below the rate count fails and leaves Count as it was.
    STDMETHODIMP_(NTSTATUS) GetRates(_Inout_ PULONG Count, _Out_ PULONG Rates) override;
    STDMETHODIMP_(NTSTATUS) GetRateCount(_Out_ PULONG Count) override;
    STDMETHODIMP_(NTSTATUS) SetRate(_In_ ULONG Rate) override;
    STDMETHODIMP_(NTSTATUS) GetRate(_Out_ PULONG Rate) override;
    STDMETHODIMP_(NTSTATUS) IsClockValid(_Out_ PBOOLEAN Valid) override;

    // At most 30 rates (else STATUS_INSUFFICIENT_RESOURCES); no sources.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ ULONG RateCount, _In_reads_opt_(RateCount) const ULONG* Rates);

  protected:
    PULONG m_pulRates;  // m_ulRateCount rates, NonPagedPoolNx "cloc"
    ULONG m_ulRateCount;
    ULONG m_ulCurrentRate;  // 0 until a rate is set
};

class CUSBUAClockControl : public CClockControl {
  public:
    CUSBUAClockControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CClockControl(UnknownOuter, Id) {}

    // The clock-source unit (queried for IClockControl on each use): its rates, read once. More
    // than 30 fail with STATUS_INSUFFICIENT_RESOURCES before they are read; only the rates the
    // unit wrote are kept, and a clock left without rates fails with STATUS_UNSUCCESSFUL.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS Init(_In_ PUNKNOWN Unit);
    // The unit sets the rate; on success it becomes the current rate.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) SetRate(_In_ ULONG Rate) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        IsClockValid(_Out_ PBOOLEAN Valid) override;

  private:
    CControlBinding m_Binding;
};
