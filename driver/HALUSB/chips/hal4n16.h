// hal4n16.h - CHal4N16: pattern B ProbHW, its own capability records (every render kind
// 0x3C0024, capture a zero record), 4N16 units (switched outputs with their surround node),
// a CUSBStream10CaptureFixed and an 8-channel CUSBStream10RenderDspFb; tag "4N16".
#pragma once

#include "chiphal.h"

class CHal4N16 : public CChipHal10 {
  public:
    CHal4N16(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct)
        : CChipHal10(UnknownOuter, idVendor, idProduct, POOL_TAG_CHIP_4N16, FALSE) {}

    STDMETHODIMP_(NTSTATUS) ProbHW() override;
    STDMETHODIMP_(NTSTATUS)
    GetEndpointCaps(_In_ ULONG Direction, _In_ ULONG EndpointKind,
                    _Out_ EndpointCapabilities* Caps) override;

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateControlUnit(_In_ const USB_COMMON_DESCRIPTOR* Descriptor, _In_ UCHAR Subtype,
                          _In_ ULONG Index, _Outptr_result_maybenull_ PCUSBUAUNIT* Unit) override;
    _IRQL_requires_(PASSIVE_LEVEL) PCUSBSTREAM
        NewStreamObject(_In_ BOOLEAN Capture, _In_ UCHAR InterfaceNumber, _In_ ULONG TerminalNode,
                        _Out_ PULONG Period) override;
    ULONG RenderFormatChannels(_In_ ULONG DescriptorChannels) override {
        UNREFERENCED_PARAMETER(DescriptorChannels);
        return CHIP_RENDER_CHANNELS_SURROUND;
    }
};

_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHal4N16(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
               _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
