// hal4y17.h - CHal4Y17: pattern B ProbHW, its own capability records by endpoint kind, 4Y17
// terminals whose creation sets the render channel count (a headphone output 2, a speaker output
// with its surround node 8), generic feature units; a CUSBStream10Capture, and for render a
// CUSBStream10RenderDspFb at 8 channels or a CUSBStream10Render otherwise, both with
// stream-engine parameter 5; tag "4Y17".
#pragma once

#include "chiphal.h"

class CHal4Y17 : public CChipHal10 {
  public:
    CHal4Y17(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct)
        : CChipHal10(UnknownOuter, idVendor, idProduct, POOL_TAG_CHIP_4Y17, FALSE),
          m_ulRenderChannels(2) {}

    STDMETHODIMP_(NTSTATUS) ProbHW() override;
    STDMETHODIMP_(NTSTATUS)
    GetEndpointCaps(_In_ ULONG Direction, _In_ ULONG EndpointKind,
                    _Out_ EndpointCapabilities* Caps) override;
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
};

_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHal4Y17(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
               _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
