// usbuaunitqv517k9.h - CQV517K9FeatureUnit, the class 1.0 feature unit (bUnitID 2) of the
// QV517K9 chips. It differs from CUSBUAFeatureUnit in three places:
// - Init reads a vendor feature descriptor out of the chip's memory (two GET_MEM requests: the
//   length word at 16, then the image from 0) and logs every step;
// - CheckFeatureSupported answers standard selectors from the unit's descriptor and vendor
//   selectors (bit 7 set) from that image, and logs every answer;
// - InitFeatureUnit (its BuildControls) puts a C16K9SurroundControl in front of the standard
//   nodes and, when the image announces selector 0x8C, a C4N82SurroundControl behind them.
//
// The image is outside input: it is kept only when both reads returned every byte and it holds
// its length word and entry size (at least 19 bytes); entries are counted only where they lie
// whole inside both the copy and the image's own length.
//
// PASSIVE_LEVEL on the HAL's probe path; nothing is locked.
#pragma once

#include "usbuafeatureunit.h"

constexpr ULONG POOL_TAG_UNIT_17K9 = MakePoolTag("17K9");  // the QV517K9 family's allocations
constexpr USHORT QV517K9_MEMORY_LENGTH_ADDRESS = 0x0010;
constexpr USHORT QV517K9_MEMORY_IMAGE_ADDRESS = 0x0000;

class CQV517K9FeatureUnit : public CUSBUAFeatureUnit {
  public:
    CQV517K9FeatureUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAFeatureUnit(UnknownOuter, Id), m_pMemFeatureDesc(NULL), m_ulMemFeatureLength(0) {}
    ~CQV517K9FeatureUnit() override;

    // The creation entry: the descriptor copy, the vendor feature descriptor, the controls and
    // their chain. A missing or unreadable vendor descriptor is not an error.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
             _In_opt_ PUNKNOWN Adapter);
    // The generic creation entry leads to the same steps.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Create(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
               _In_opt_ PUNKNOWN Adapter) {
        return Init(Descriptor, UsbDevice, Adapter);
    }

    // TRUE when the unit has the control with selector ControlSelector.
    BOOLEAN CheckFeatureSupported(_In_ ULONG ControlSelector) const;
    // The unit's BuildControls.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS InitFeatureUnit(_In_ PUNKNOWN Adapter);
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        BuildControls(_In_ PUNKNOWN Adapter) override {
        return InitFeatureUnit(Adapter);
    }

    // The kept image (NULL when there is none) and its length.
    const UCHAR* GetMemFeatureDesc() const { return m_pMemFeatureDesc; }
    ULONG GetMemFeatureLength() const { return m_ulMemFeatureLength; }

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) VOID PrepareControls() override;
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override {
        return InitFeatureUnit(Adapter);
    }

  private:
    VOID DropMemFeatureDesc();
    BOOLEAN HasVendorControl(_In_ ULONG Bit) const;
    BOOLEAN HasStandardControl(_In_ ULONG Bit) const;

    PUCHAR m_pMemFeatureDesc;  // NonPagedPoolNx "17K9", not zeroed; NULL when none was kept
    ULONG m_ulMemFeatureLength;
};
