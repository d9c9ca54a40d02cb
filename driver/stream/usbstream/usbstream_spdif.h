// usbstream_spdif.h - CUSBStream10RenderSpdif, the class 1.0 render stream of a chip with an
// S/PDIF output: by the endpoint kind its name gives it, SetName takes the AC-3 formats and 96 kHz
// PCM out of its lists and puts back those the kind can play (headphones: 96 kHz PCM; S/PDIF:
// AC-3 at 44.1, 48 and 96 kHz and 96 kHz PCM), and Open sets the chip's S/PDIF rate code and
// data flag through the register owner. No feedback contexts. It answers IUSBStreamClass with
// USB_STREAM_CLASS_10_RENDER_SPDIF. PASSIVE_LEVEL.
#pragma once

#include "usbstream.h"
#include "usbstream_classes.h"
#include "usbstream_registerowner.h"

class CUSBStream10RenderSpdif : public IUSBStreamClass, public CUSBStream10Render {
  public:
    CUSBStream10RenderSpdif(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG InterfaceNumber,
                            _In_ ULONG TerminalNodeId);

    NTSTATUS QueryInterface(_In_ REFIID Id, _Outptr_ PVOID* Interface) override {
        return CUSBStream10Render::QueryInterface(Id, Interface);
    }
    ULONG AddRef() override { return CUSBStream10Render::AddRef(); }
    ULONG Release() override { return CUSBStream10Render::Release(); }
    NTSTATUS NonDelegatingQueryInterface(_In_ REFIID Id, _Outptr_ PVOID* Interface) override;
    STDMETHODIMP_(ULONG) GetStreamClass() override { return USB_STREAM_CLASS_10_RENDER_SPDIF; }
    // CUSBStream::Init, then keeps the register owner (no reference).
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS Init(_In_ ULONG Direction, _In_ PADAPTERCOMMON Owner,
                                                 _In_opt_ PUSBSTREAMREGISTEROWNER Registers);
    using CUSBStream10Render::Init;

    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) SetName(_In_z_ PCWSTR Name) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        Open(_In_ PUSB_STREAM_CLIENT Client, _Out_ PULONG CurrentFrame) override;

  protected:
    // Every AC-3 format and every 96 kHz PCM format out of the engine's lists and the stream's.
    _IRQL_requires_(PASSIVE_LEVEL) VOID RemoveSpdifFormats();
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        AddSpdifFormat(_In_ ULONG SampleRate, _In_ BOOLEAN Ac3, _In_ UCHAR AlternateSetting);

    PUSBSTREAMREGISTEROWNER m_pRegisters;
};
