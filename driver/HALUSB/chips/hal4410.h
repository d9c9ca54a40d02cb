// hal4410.h - the 4410 family: CHal4410, CHal4410A, CHal4410B and CHal4410C (the docking
// station is a CHal4410A).
//
// Pattern B ProbHW. GetEndpointCaps decides by the AudioControl interface number given at
// creation (the endpoint kind is ignored) and sets the render channel count, which the output
// terminals' control building reaches before the streaming parse: 8 gives a
// CUSBStream10RenderDspFb with 8-channel formats, 2 a 2-channel CUSBStream10Render. Capture is a
// CUSBStream10CaptureFixed. Units: C4410InputTerminal for microphones, C4410OutputTerminal (with
// its surround node) for speaker, headphone and headset outputs, C4410FeatureUnit; tag "4410".
#pragma once

#include "chiphal.h"

enum class Hal4410Variant { Base, A, B, C };

class CHal4410 : public CChipHal10 {
  public:
    CHal4410(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct,
             _In_ UCHAR ControlInterface, _In_ Hal4410Variant Variant = Hal4410Variant::Base)
        : CChipHal10(UnknownOuter, idVendor, idProduct, POOL_TAG_CHIP_4410, FALSE),
          m_ucControlInterface(ControlInterface),
          m_ulRenderChannels(2),
          m_Variant(Variant) {}

    STDMETHODIMP_(NTSTATUS) ProbHW() override;
    STDMETHODIMP_(NTSTATUS)
    GetEndpointCaps(_In_ ULONG Direction, _In_ ULONG EndpointKind,
                    _Out_ EndpointCapabilities* Caps) override;

    ULONG GetRenderChannelCount() const { return m_ulRenderChannels; }
    UCHAR GetControlInterface() const { return m_ucControlInterface; }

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

    const UCHAR m_ucControlInterface;
    ULONG m_ulRenderChannels;
    const Hal4410Variant m_Variant;
};

class CHal4410A : public CHal4410 {
  public:
    CHal4410A(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct,
              _In_ UCHAR ControlInterface, _In_ Hal4410Variant Variant = Hal4410Variant::A)
        : CHal4410(UnknownOuter, idVendor, idProduct, ControlInterface, Variant) {}
};
class CHal4410B : public CHal4410 {
  public:
    CHal4410B(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct,
              _In_ UCHAR ControlInterface)
        : CHal4410(UnknownOuter, idVendor, idProduct, ControlInterface, Hal4410Variant::B) {}
};
class CHal4410C : public CHal4410A {
  public:
    CHal4410C(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct,
              _In_ UCHAR ControlInterface)
        : CHal4410A(UnknownOuter, idVendor, idProduct, ControlInterface, Hal4410Variant::C) {}
};

// The creators (HAL_CREATOR): the interface number is the AudioControl interface's.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHal4410(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
               _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHal4410A(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
                _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHal4410B(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
                _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHal4410C(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
                _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
