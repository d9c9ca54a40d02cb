// hal8r27.h - CHal8R27 and CHal8R27A, the class 2.0 chip classes of the 8R27 chip.
//
// ProbHW pattern E: the class 2.0 identification must give the 8R27K9 code; the feature word is
// 0x43FE004 and the flags word 0; then both class 2.0 parses. Feature units are C8R27FeatureUnits,
// speaker, headphone and communication-speaker outputs C8R27OutputTerminals (8R27A lists
// headphones as headphones). Render streams are CUSBStream20RenderDsp with 8 channels (0x063F)
// when their terminal's first node is node 0 and 2 channels otherwise; capture streams are
// CUSBStream20Capture; every channel mask comes from the channel count. Units and streams carry
// "UAC2". CHal8R27A answers IUSBHal, CHal8R27 does not.
#pragma once

#include <halclass.h>
#include <haluac20.h>
#include <usbstream_classes.h>

#include "chippooltags.h"

constexpr ULONG POOL_TAG_CHIP_8R27 = MakePoolTag("8R27");

class CHal8R27 : public CHalUAC20 {
  public:
    CHal8R27(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct,
             _In_ BOOLEAN VariantA = FALSE)
        : CHalUAC20(UnknownOuter, idVendor, idProduct), m_bVariantA(VariantA) {
        m_HalPoolTag = POOL_TAG_CHIP_8R27;
    }

    STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID Id, PVOID* Interface) override;
    STDMETHODIMP_(NTSTATUS) ProbHW() override;
    STDMETHODIMP_(NTSTATUS) CreateFeatureUnit(_In_ PVOID Descriptor) override;
    STDMETHODIMP_(NTSTATUS) CreateOutputTerminal(_In_ PVOID Descriptor) override;

    HAL_CLASS GetHalClass() const { return m_bVariantA ? HAL_CLASS_8R27A : HAL_CLASS_8R27; }

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) PCUSBSTREAM
        NewStream20Object(_In_ BOOLEAN Capture, _In_ UCHAR InterfaceNumber, _In_ ULONG TerminalNode,
                          _In_ ULONG ClockNode) override;
    VOID ShapeFormat20(_In_ PSTREAMENGINE Stream, _Inout_ WAVEFORMATEXTENSIBLE* Shape,
                       _Out_ PBOOLEAN MasklessCopy) override;
    // Adds a unit already created (or releases one whose Create failed).
    NTSTATUS AddCreatedUnit(_In_ PCUSBUAUNIT Unit, _In_ NTSTATUS CreateStatus);

    const BOOLEAN m_bVariantA;
};

class CHal8R27A : public CHal8R27 {
  public:
    CHal8R27A(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct)
        : CHal8R27(UnknownOuter, idVendor, idProduct, TRUE) {}
};

_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHal8R27(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
               _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHal8R27A(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
                _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
