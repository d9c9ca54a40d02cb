// hal7h.h - CHal7H61 and CHal7H92: pattern A ProbHW (7H61: feature word 0x3FE02F, second word
// 12; 7H92: feature word 15 unless a device row gives another), their own terminals (one
// terminal control each) and, by bUnitID, their scaled feature units (7H61: 9, 10 to 12, 13 and
// 14; 7H92: 9, 10, 13; the others generic); the base's streaming parser. Units carry the chip's
// tag.
#pragma once

#include "chiphal.h"

class CHal7H61 : public CChipHal10 {
  public:
    CHal7H61(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct)
        : CChipHal10(UnknownOuter, idVendor, idProduct, POOL_TAG_CHIP_7H61, FALSE) {}
    STDMETHODIMP_(NTSTATUS) ProbHW() override;

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateControlUnit(_In_ const USB_COMMON_DESCRIPTOR* Descriptor, _In_ UCHAR Subtype,
                          _In_ ULONG Index, _Outptr_result_maybenull_ PCUSBUAUNIT* Unit) override;
};

class CHal7H92 : public CChipHal10 {
  public:
    CHal7H92(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct)
        : CChipHal10(UnknownOuter, idVendor, idProduct, POOL_TAG_CHIP_7H92, FALSE) {}
    STDMETHODIMP_(NTSTATUS) ProbHW() override;

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateControlUnit(_In_ const USB_COMMON_DESCRIPTOR* Descriptor, _In_ UCHAR Subtype,
                          _In_ ULONG Index, _Outptr_result_maybenull_ PCUSBUAUNIT* Unit) override;
};

// CHal7V3P: ProbHW as pattern A with feature word 0x28200 (or a device row's) and flags 0; its
// Start and Stop do nothing (no node start, no interrupt thread). Microphone inputs and speaker
// or headphone outputs are 7V3P terminals; render is an 8-channel CUSBStream10RenderDsp. Units and
// streams carry "UAC1".
class CHal7V3P : public CChipHal10 {
  public:
    CHal7V3P(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct)
        : CChipHal10(UnknownOuter, idVendor, idProduct, POOL_TAG_CHIP_7V3P, FALSE) {}
    STDMETHODIMP_(NTSTATUS) ProbHW() override;
    STDMETHODIMP_(NTSTATUS) Start() override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) Stop() override { return STATUS_SUCCESS; }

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
    NewHal7H61(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
               _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHal7H92(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
               _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHal7V3P(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
               _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
