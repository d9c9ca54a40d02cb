// usbhalfamilies.h - the family operations of IUSBHal. Both families answer IID_IUSBHal; after
// the two common operations the table of functions differs: the class 1.0 family parses the
// AudioControl block in one step, the class 2.0 family creates each unit from its descriptor.
// Chip classes override these steps. Later operations are appended, never reordered.
//
// Descriptor arguments point into the device's configuration block; the caller has checked that
// each descriptor (its bLength) lies inside the block before it passes it on.
#pragma once

#include "usbinterfaces.h"

DECLARE_INTERFACE_(IUSBHalUAC10, IUSBHal) {
    // The class-specific AudioControl descriptors (Length bytes from Descriptor).
    STDMETHOD(ParseControlDescriptors)
    (_In_reads_bytes_(Length) PVOID Descriptor, _In_ ULONG Length) PURE;
    STDMETHOD(ParseStreamingDescriptors)
    (_In_ PUSB_CONFIGURATION_DESCRIPTOR Configuration, _In_ PUSB_INTERFACE_DESCRIPTOR Interface,
     _In_ ULONG Length) PURE;
    STDMETHOD(LinkStreamUnits)(_In_ PSTREAMENGINE Stream, _In_ ULONG NodeId) PURE;
    // Called on the return to D0.
    STDMETHOD(RestoreHardware)() PURE;
};
typedef IUSBHalUAC10* PUSBHALUAC10;

DECLARE_INTERFACE_(IUSBHalUAC20, IUSBHal) {
    STDMETHOD(ParseStreamingDescriptors)
    (_In_ PUSB_CONFIGURATION_DESCRIPTOR Configuration, _In_ PUSB_INTERFACE_DESCRIPTOR Interface,
     _In_ ULONG Length) PURE;
    STDMETHOD(CreateInputTerminal)(_In_ PVOID Descriptor) PURE;
    STDMETHOD(CreateOutputTerminal)(_In_ PVOID Descriptor) PURE;
    STDMETHOD(CreateMixerUnit)(_In_ PVOID Descriptor) PURE;
    STDMETHOD(CreateSelectorUnit)(_In_ PVOID Descriptor) PURE;
    STDMETHOD(CreateFeatureUnit)(_In_ PVOID Descriptor) PURE;
    STDMETHOD(CreateClockSource)(_In_ PVOID Descriptor) PURE;
    STDMETHOD(CreateExtensionUnit)(_In_ PVOID Descriptor) PURE;
};
typedef IUSBHalUAC20* PUSBHALUAC20;
