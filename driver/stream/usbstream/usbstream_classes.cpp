// usbstream_classes.cpp - telling the stream classes apart.
#include "usbstream_classes.h"

// Lets the object name its own class first and falls back to its direction and the caller's Class2
// only when it gives no answer. NULL yields the same value as a plain 1.0 render stream, so
// callers cannot tell the two apart.
USB_STREAM_CLASS UsbStreamClassOf(PSTREAMENGINE Stream, BOOLEAN Class2) {
    PVOID out = NULL;
    if (Stream == NULL) {
        return USB_STREAM_CLASS_10_RENDER;
    }
    if (NT_SUCCESS(Stream->QueryInterface(IID_IUSBStreamClass, &out)) && out != NULL) {
        auto* named = static_cast<PUSBSTREAMCLASS>(out);
        auto value = USB_STREAM_CLASS(named->GetStreamClass());
        // Gives back the reference the successful query took; the value is read before this
        // because the pointer must not be used afterwards.
        named->Release();
        return value;
    }
    // Class2 counts only here: a capture stream without an answer gives 7 with it set, 1 without.
    if (Class2) {
        return Stream->GetDirection() != 0 ? USB_STREAM_CLASS_20_CAPTURE
                                           : USB_STREAM_CLASS_20_RENDER;
    }
    return Stream->GetDirection() != 0 ? USB_STREAM_CLASS_10_CAPTURE : USB_STREAM_CLASS_10_RENDER;
}

// Returns string literals, so the caller must not free them.
PCSTR UsbStreamClassName(USB_STREAM_CLASS Class) {
    switch (Class) {
        case USB_STREAM_CLASS_10_RENDER:
            return "CUSBStream10Render";
        case USB_STREAM_CLASS_10_CAPTURE:
            return "CUSBStream10Capture";
        case USB_STREAM_CLASS_10_RENDER_DSP:
            return "CUSBStream10RenderDsp";
        case USB_STREAM_CLASS_10_RENDER_DSP_FB:
            return "CUSBStream10RenderDspFb";
        case USB_STREAM_CLASS_10_RENDER_DSP_HAL:
            return "CUSBStream10RenderDspHal";
        case USB_STREAM_CLASS_10_CAPTURE_FIXED:
            return "CUSBStream10CaptureFixed";
        case USB_STREAM_CLASS_20_RENDER:
            return "CUSBStream20Render";
        case USB_STREAM_CLASS_20_CAPTURE:
            return "CUSBStream20Capture";
        case USB_STREAM_CLASS_20_RENDER_DSP:
            return "CUSBStream20RenderDsp";
        case USB_STREAM_CLASS_10_RENDER_SPDIF:
            return "CUSBStream10RenderSpdif";
    }
    // Reached by values outside the enumerators, such as 10, so the result is never NULL.
    return "?";
}
