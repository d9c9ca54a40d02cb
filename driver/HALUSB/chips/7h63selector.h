// 7h63selector.h - C7H63SelectorUnit, the recording selector of the 7H63 chip family.
//
// The chip addresses the selector's inputs by codes of its own instead of input numbers: each
// input's code follows from the unit feeding it (the microphone 1, the line input 2, the S/PDIF
// input 3, the stereo mix 4; any other source 0). The unit keeps one code per input pin and
// translates both ways; a device code that no input has puts the selector back on input 1.
//
// No lock: the code table is filled once while the unit is built and only read afterwards; each
// request waits synchronously at PASSIVE_LEVEL.
#pragma once

#include <usbuamixerselector.h>

// bNrInPins is one byte: a table of this size holds the codes of every selector.
constexpr ULONG C7H63_SELECTOR_MAX_INPUTS = 0xFF;

class C7H63SelectorUnit : public CUSBUASelectorUnit {
  public:
    C7H63SelectorUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id);

    // The input (1-based) whose code the device reports; a code no input has gives input 1,
    // and input 1's code is sent (its result ignored).
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetSelection(_Out_ PULONG Selection) override;
    // 1 .. bNrInPins, sent as that input's code.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetSelection(_In_ ULONG Selection) override;

    // The code of input Selection (1-based), 0 outside the table.
    UCHAR GetInputCode(_In_ ULONG Selection) const;

  protected:
    // The code table from the pins that lie within bLength, then the class 1.0 selector's node;
    // on success input 1 is selected on the device (its result ignored).
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;

  private:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS SendCode(_In_ UCHAR Code);

    ULONG m_ulCodeCount;
    UCHAR m_Codes[C7H63_SELECTOR_MAX_INPUTS];
};
