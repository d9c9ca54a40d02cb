// usbstream_classes.h - the stream classes the chip hardware-abstraction classes choose for their
// AudioStreaming interfaces beside the plain CUSBStream10Render and CUSBStream10Capture:
//   CUSBStream10RenderDsp     render through the DSP chain
//   CUSBStream10RenderDspFb   render through the DSP chain, folded to the device's channels
//   CUSBStream10RenderDspHal  render through the DSP chain while the HAL's mode value is nonzero
//   CUSBStream10CaptureFixed  capture at the device's fixed format
//   CUSBStream20RenderDsp     class 2.0 render through the DSP chain
//
// Each is its base class with the render or capture options of its kind: the fold classes limit
// peaks and fold the client's multichannel frames to the device's two channels (refusing odd
// channel counts and containers other than 16, 24 or 32 bits), the DSP one without feedback
// transfers, the mode-gated one processing through the engine only while the HAL's mode value is
// nonzero; the fixed capture class makes an empty packet one maximum packet of silence. Each
// answers IUSBStreamClass with the class it is, which is how the tools and the tests tell them
// apart (the driver is built without RTTI). Same thread rules as CUSBStream: set-up at
// PASSIVE_LEVEL.
#pragma once

#include "usbstream.h"
#include "usbstream20.h"

enum USB_STREAM_CLASS : ULONG {
    USB_STREAM_CLASS_10_RENDER = 0,  // the plain classes do not answer IUSBStreamClass
    USB_STREAM_CLASS_10_CAPTURE,
    USB_STREAM_CLASS_10_RENDER_DSP,
    USB_STREAM_CLASS_10_RENDER_DSP_FB,
    USB_STREAM_CLASS_10_RENDER_DSP_HAL,
    USB_STREAM_CLASS_10_CAPTURE_FIXED,
    USB_STREAM_CLASS_20_RENDER,
    USB_STREAM_CLASS_20_CAPTURE,
    USB_STREAM_CLASS_20_RENDER_DSP,
    USB_STREAM_CLASS_10_RENDER_SPDIF,  // usbstream_spdif.h
};

// {5C0F3B61-8A2E-4D17-9B44-6E1D2A7C3F90}
DEFINE_GUID(IID_IUSBStreamClass, 0x5C0F3B61, 0x8A2E, 0x4D17, 0x9B, 0x44, 0x6E, 0x1D, 0x2A, 0x7C,
            0x3F, 0x90);

DECLARE_INTERFACE_(IUSBStreamClass, IUnknown) {
    STDMETHOD_(ULONG, GetStreamClass)() PURE;
};
typedef IUSBStreamClass* PUSBSTREAMCLASS;

// The class of a stream object: its IUSBStreamClass answer, or the plain class of its direction
// and class version (Class2: a class 2.0 HAL's stream).
USB_STREAM_CLASS UsbStreamClassOf(_In_ PSTREAMENGINE Stream, _In_ BOOLEAN Class2 = FALSE);
// The class's name ("CUSBStream10RenderDspFb" ...).
PCSTR UsbStreamClassName(_In_ USB_STREAM_CLASS Class);

// One shell: Base under the name of Class.
template <class Base, USB_STREAM_CLASS Class>
class CUSBStreamClassShell : public IUSBStreamClass, public Base {
  public:
    // The base's constructor arguments.
    template <class... Args>
    CUSBStreamClassShell(_In_opt_ PUNKNOWN UnknownOuter, Args... Arguments)
        : Base(UnknownOuter, Arguments...) {
        if constexpr (Class == USB_STREAM_CLASS_10_RENDER_DSP) {
            this->m_ulRenderOptions = USB_RENDER_FEEDBACK_POOL | USB_RENDER_FOLD;
        } else if constexpr (Class == USB_STREAM_CLASS_10_RENDER_DSP_FB) {
            this->m_ulRenderOptions = USB_RENDER_DEFAULT_OPTIONS | USB_RENDER_FOLD;
        } else if constexpr (Class == USB_STREAM_CLASS_10_RENDER_DSP_HAL) {
            this->m_ulRenderOptions =
                USB_RENDER_DEFAULT_OPTIONS | USB_RENDER_FOLD | USB_RENDER_MODE_GATE;
        } else if constexpr (Class == USB_STREAM_CLASS_20_RENDER_DSP) {
            this->m_ulRenderOptions =
                (USB_RENDER20_OPTIONS & ~USB_RENDER_DIVIDE_ONLY) | USB_RENDER_FOLD;
        } else if constexpr (Class == USB_STREAM_CLASS_10_CAPTURE_FIXED) {
            this->m_ulCaptureOptions = USB_CAPTURE_FIXED_SILENCE;
        }
    }

    NTSTATUS QueryInterface(_In_ REFIID Id, _Outptr_ PVOID* Interface) override {
        return Base::QueryInterface(Id, Interface);
    }
    ULONG AddRef() override { return Base::AddRef(); }
    ULONG Release() override { return Base::Release(); }
    NTSTATUS NonDelegatingQueryInterface(_In_ REFIID Id, _Outptr_ PVOID* Interface) override {
        if (IsEqualGUID(Id, IID_IUSBStreamClass)) {
            *Interface = static_cast<IUSBStreamClass*>(this);
            Base::AddRef();
            return STATUS_SUCCESS;
        }
        return Base::NonDelegatingQueryInterface(Id, Interface);
    }
    STDMETHODIMP_(ULONG) GetStreamClass() override { return Class; }
};

typedef CUSBStreamClassShell<CUSBStream10Render, USB_STREAM_CLASS_10_RENDER_DSP>
    CUSBStream10RenderDsp;
typedef CUSBStreamClassShell<CUSBStream10Render, USB_STREAM_CLASS_10_RENDER_DSP_FB>
    CUSBStream10RenderDspFb;
typedef CUSBStreamClassShell<CUSBStream10Render, USB_STREAM_CLASS_10_RENDER_DSP_HAL>
    CUSBStream10RenderDspHal;
typedef CUSBStreamClassShell<CUSBStream10Capture, USB_STREAM_CLASS_10_CAPTURE_FIXED>
    CUSBStream10CaptureFixed;
typedef CUSBStreamClassShell<CUSBStream20Render, USB_STREAM_CLASS_20_RENDER_DSP>
    CUSBStream20RenderDsp;
