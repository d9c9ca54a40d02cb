// usbuamixerselector.h - the mixer and selector units of class 1.0 and 2.0. A mixer (or class
// 2.0 extension) unit becomes one summing node and sends no requests; a selector unit becomes
// one multiplexer node and selects its input with the class requests of its version.
//
// No lock: each request waits synchronously at PASSIVE_LEVEL; nothing is cached in the unit.
#pragma once

#include "usbuaunit.h"

class CUSBUAMixerUnit : public CUSBUAUnit {
  public:
    CUSBUAMixerUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAUnit(UnknownOuter, Id, AudioClassVersion::Uac10) {}
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Create(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
               _In_opt_ PUNKNOWN Adapter) {
        return CreateUnit(Descriptor, UsbDevice, Adapter, USB_AUDIO_AC_MIXER_UNIT);
    }

  protected:
    CUSBUAMixerUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ AudioClassVersion Version)
        : CUSBUAUnit(UnknownOuter, Id, Version) {}
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;
};

// Mixer units (subtype 4) and extension units (subtype 9).
class CUSBUA20MixerUnit : public CUSBUAMixerUnit {
  public:
    CUSBUA20MixerUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAMixerUnit(UnknownOuter, Id, AudioClassVersion::Uac20) {}
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Create(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
               _In_opt_ PUNKNOWN Adapter) {
        return CreateUnit(Descriptor, UsbDevice, Adapter, USB_AUDIO_AC_MIXER_UNIT,
                          USB_AUDIO20_AC_EXTENSION_UNIT);
    }
};

class CUSBUASelectorUnit : public ISelectorControl, public CUSBUAUnit {
  public:
    DECLARE_STD_UNKNOWN();
    CUSBUASelectorUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUASelectorUnit(UnknownOuter, Id, AudioClassVersion::Uac10) {}
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Create(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
               _In_opt_ PUNKNOWN Adapter) {
        return CreateUnit(Descriptor, UsbDevice, Adapter, USB_AUDIO_AC_SELECTOR_UNIT);
    }

    // The selected input (1-based) as the device reports it.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetSelection(_Out_ PULONG Selection) override;
    // 1 .. bNrInPins, sent as one byte.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetSelection(_In_ ULONG Selection) override;
    STDMETHODIMP_(NTSTATUS) GetInputCount(_Out_ PULONG Count) override;
    // The selector control holds the listeners: STATUS_NOT_IMPLEMENTED.
    STDMETHODIMP_(NTSTATUS) AddListener(_In_ PUNKNOWN Listener) override;

  protected:
    CUSBUASelectorUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id,
                       _In_ AudioClassVersion Version)
        : CUSBUAUnit(UnknownOuter, Id, Version) {}
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;

  private:
    // The descriptor as a selector unit whose pins lie within bLength, or NULL.
    const USB_AUDIO_MULTI_INPUT_UNIT_DESCRIPTOR* SelectorDescriptor() const;
};

class CUSBUA20SelectorUnit : public CUSBUASelectorUnit {
  public:
    CUSBUA20SelectorUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUASelectorUnit(UnknownOuter, Id, AudioClassVersion::Uac20) {}
};
