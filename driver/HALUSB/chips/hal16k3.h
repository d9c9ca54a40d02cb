// hal16k3.h - CHal16k3 and CHal16k3A: pattern D ProbHW, their own capability records, the mode
// value (SetModeValue/GetModeValue; the DSP render stream processes only while it is nonzero),
// and the 16k3 parsers: a headphone output becomes a C16k3OutputTerminal with its surround node
// and sets the render channel count to 8 (a CUSBStream10RenderDspHal), otherwise the render
// stream is a CUSBStream10Render. Units and streams carry "UAC1".
//
// CHal16k3A starts with a render channel count of 0; without a headphone output its render
// formats take the descriptor's channel count (its stream stays a CUSBStream10Render).
#pragma once

#include "chiphal.h"

class CHal16k3 : public CChipHal10 {
  public:
    CHal16k3(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct,
             _In_ BOOLEAN VariantA = FALSE)
        : CChipHal10(UnknownOuter, idVendor, idProduct, POOL_TAG_CHIP_16K3, FALSE),
          m_ulRenderChannels(VariantA ? 0 : 2),
          m_ulModeValue(0),
          m_bVariantA(VariantA) {}

    STDMETHODIMP_(NTSTATUS) ProbHW() override;
    STDMETHODIMP_(NTSTATUS)
    GetEndpointCaps(_In_ ULONG Direction, _In_ ULONG EndpointKind,
                    _Out_ EndpointCapabilities* Caps) override;
    STDMETHODIMP_(NTSTATUS) SetModeValue(_In_ ULONG Value) override {
        m_ulModeValue = Value;
        return STATUS_SUCCESS;
    }
    STDMETHODIMP_(ULONG) GetModeValue() override { return m_ulModeValue; }
    ULONG GetRenderChannelCount() const { return m_ulRenderChannels; }

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateControlUnit(_In_ const USB_COMMON_DESCRIPTOR* Descriptor, _In_ UCHAR Subtype,
                          _In_ ULONG Index, _Outptr_result_maybenull_ PCUSBUAUNIT* Unit) override;
    _IRQL_requires_(PASSIVE_LEVEL) PCUSBSTREAM
        NewStreamObject(_In_ BOOLEAN Capture, _In_ UCHAR InterfaceNumber, _In_ ULONG TerminalNode,
                        _Out_ PULONG Period) override;
    ULONG RenderFormatChannels(_In_ ULONG DescriptorChannels) override {
        return ChipRenderChannels(m_ulRenderChannels, DescriptorChannels);
    }

    ULONG m_ulRenderChannels;
    ULONG m_ulModeValue;
    const BOOLEAN m_bVariantA;
};

class CHal16k3A : public CHal16k3 {
  public:
    CHal16k3A(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct)
        : CHal16k3(UnknownOuter, idVendor, idProduct, TRUE) {}
};

_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHal16k3(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
               _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHal16k3A(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
                _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
