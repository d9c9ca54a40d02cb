// usbinterfaces.h - the interfaces through which every HAL, unit, control and stream object
// reaches the USB device object (IUSBDevice), and the first interface of every
// hardware-abstraction class (IUSBHal).
//
// Operations are listed in the order of each interface's table of functions; later parts of the
// driver append operations, never reorder them.
#pragma once

#include <wdm.h>

#include <usbdi.h>

#include "interfaces.h"

// {4E0BFAF2-66CC-40AC-8203-C3C4D08CD4FF}
DEFINE_GUID(IID_IUSBDevice, 0x4E0BFAF2, 0x66CC, 0x40AC, 0x82, 0x03, 0xC3, 0xC4, 0xD0, 0x8C, 0xD4,
            0xFF);
// {B00C6788-253F-4638-9460-336A8BE6EE9A}
DEFINE_GUID(IID_IUSBHal, 0xB00C6788, 0x253F, 0x4638, 0x94, 0x60, 0x33, 0x6A, 0x8B, 0xE6, 0xEE,
            0x9A);

// Time a synchronous URB may stay pending before it is cancelled.
constexpr LONG USB_SYNC_URB_TIMEOUT_MS = 500;

DECLARE_INTERFACE_(IUSBDevice, IUnknown) {
    // The whole configuration descriptor read at start; owned by the device, valid while it lives.
    // Its wTotalLength never exceeds the bytes the device actually returned.
    STDMETHOD_(PUSB_CONFIGURATION_DESCRIPTOR, GetConfigurationDescriptor)() PURE;
    STDMETHOD_(USBD_CONFIGURATION_HANDLE, GetConfigurationHandle)() PURE;
    // bInterfaceNumber of the AudioControl interface (set by CreateHal).
    STDMETHOD_(UCHAR, GetControlInterfaceNumber)() PURE;
    // Stores the low byte of Present into the device-present flag.
    STDMETHOD(SetDevicePresent)(_In_ ULONG Present) PURE;
    // IofCallDriver to the lower device object. Callable at DISPATCH_LEVEL.
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHOD(CallLowerDriver)(_In_ PIRP Irp) PURE;
    // Submits the URB on a new IRP and waits; cancelled after USB_SYNC_URB_TIMEOUT_MS.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHOD(SubmitUrbSync)(_Inout_ PURB Urb) PURE;
    // The current USB frame number (0 when the bus cannot tell); always STATUS_SUCCESS.
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHOD(QueryBusTime)(_Out_ PULONG FrameNumber) PURE;
    // An IRP with a stack location for every driver below this one, or NULL.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHOD_(PIRP, AllocateIrp)() PURE;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHOD(FreeIrp)(_In_ PIRP Irp) PURE;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHOD_(BOOLEAN, IsHighSpeed)() PURE;
    // Checks the port and resets it when needed; TRUE when the device is gone.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHOD_(BOOLEAN, ResetPort)() PURE;
    // Cycles the port, once in the object's life; TRUE when the device is gone.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHOD_(BOOLEAN, CyclePort)() PURE;
    STDMETHOD_(PDEVICE_OBJECT, GetLowerDeviceObject)() PURE;
    // Interlocked; the new count.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHOD_(LONG, IncrementActiveStreams)() PURE;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHOD_(LONG, DecrementActiveStreams)() PURE;
    // Creates the hardware-abstraction class for the device.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHOD(CreateHal)() PURE;
};
typedef IUSBDevice* PUSBDEVICE;

// The operations every hardware-abstraction class offers first; each family appends its own.
DECLARE_INTERFACE_(IUSBHal, IUnknown) {
    STDMETHOD(UpdateMiniport)(_In_ ULONG NodeId) PURE;
    // The HAL's callback object (borrowed).
    STDMETHOD(GetCallbackObject)(_Out_ PCALLBACK_OBJECT * CallbackObject) PURE;
};
typedef IUSBHal* PUSBHAL;
