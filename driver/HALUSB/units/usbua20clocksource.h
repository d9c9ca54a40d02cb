// usbua20clocksource.h - CUSBUA20ClockSource, the class 2.0 clock source unit: it lists and sets
// its sampling frequencies and reports whether its clock is valid, for its clock control and the
// class 2.0 streams.
//
// No lock: each request is an independent transfer at PASSIVE_LEVEL.
#pragma once

#include "usbuaunit.h"

// The most subranges a RANGE answer may announce that the driver reads (the clock control keeps
// at most 30 rates; larger lists are refused before they are read).
constexpr ULONG CLOCK_RANGE_MAX_SUBRANGES = 30;
constexpr ULONG CLOCK_SUBRANGE_BYTES = 12;  // dMIN, dMAX, dRES

class CUSBUA20ClockSource : public IClockControl, public CUSBUAUnit {
  public:
    DECLARE_STD_UNKNOWN();
    CUSBUA20ClockSource(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAUnit(UnknownOuter, Id, AudioClassVersion::Uac20) {}
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Create(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
               _In_opt_ PUNKNOWN Adapter) {
        return CreateUnit(Descriptor, UsbDevice, Adapter, USB_AUDIO20_AC_CLOCK_SOURCE);
    }

    // Count: in the room of Rates, out the rates listed (at most the subranges the device
    // announced). Only discrete subranges (dMIN = dMAX, dRES 0) give a rate; a true range leaves
    // its slot as it was and makes the result STATUS_INVALID_PARAMETER. More subranges than the
    // driver reads fail with STATUS_INSUFFICIENT_RESOURCES before the list is requested.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetRates(_Inout_ PULONG Count, _Out_ PULONG Rates) override;
    // wNumSubRanges of the sampling-frequency RANGE.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetRateCount(_Out_ PULONG Count) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) SetRate(_In_ ULONG Rate) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) GetRate(_Out_ PULONG Rate) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        IsClockValid(_Out_ PBOOLEAN Valid) override;

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;
};
