// chipselectorunit.h - C16K9SelectorUnit, the selector unit of the 16K9A and 16K9B chips: the
// chip switches its inputs itself, so the unit's selection is not sent to the device (the
// selector node still keeps, notifies and saves it).
#pragma once

#include <usbuamixerselector.h>

class C16K9SelectorUnit : public CUSBUASelectorUnit {
  public:
    C16K9SelectorUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUASelectorUnit(UnknownOuter, Id) {}
    // STATUS_SUCCESS without a request.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetSelection(_In_ ULONG Selection) override {
        UNREFERENCED_PARAMETER(Selection);
        return STATUS_SUCCESS;
    }
};
