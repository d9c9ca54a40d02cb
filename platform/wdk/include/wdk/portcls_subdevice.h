// wdk/portcls_subdevice.h - Port Class physical connections between subdevices, and the port
// interfaces that take a subdevice or a connection back (included by <portcls.h>).
//
// A physical connection joins a pin of one registered subdevice to a pin of another, each subdevice
// named by the port IUnknown that was given to PcRegisterSubdevice. Every port answers
// IUnregisterSubdevice and IUnregisterPhysicalConnection.
#pragma once

#include <wdm.h>
#include <unknown.h>

DEFINE_GUID(IID_IUnregisterSubdevice, 0x16738177L, 0xE199, 0x41F9, 0x9A, 0x87, 0xAB, 0xB2, 0xA5,
            0x43, 0x2F, 0x21);
DEFINE_GUID(IID_IUnregisterPhysicalConnection, 0x6C38E231L, 0x2A0D, 0x428D, 0x81, 0xF8, 0x07, 0xCC,
            0x42, 0x8B, 0xB9, 0xA4);

DECLARE_INTERFACE_(IUnregisterSubdevice, IUnknown) {
    // Takes back the subdevice registered with this port IUnknown; Port Class drops its reference.
    STDMETHOD(UnregisterSubdevice)(_In_ PDEVICE_OBJECT DeviceObject, _In_ PUNKNOWN Unknown) PURE;
};
typedef IUnregisterSubdevice* PUNREGISTERSUBDEVICE;

DECLARE_INTERFACE_(IUnregisterPhysicalConnection, IUnknown) {
    // Takes back the connection registered with exactly these ends and pins.
    STDMETHOD(UnregisterPhysicalConnection)
    (_In_ PDEVICE_OBJECT DeviceObject, _In_ PUNKNOWN FromUnknown, _In_ ULONG FromPin,
     _In_ PUNKNOWN ToUnknown, _In_ ULONG ToPin) PURE;
};
typedef IUnregisterPhysicalConnection* PUNREGISTERPHYSICALCONNECTION;

EXTERN_C_START

// Connects pin FromPin of one registered subdevice to pin ToPin of another. Both ends must be
// registered subdevices of the device object; a connection that exists already is refused.
NTSTATUS PcRegisterPhysicalConnection(_In_ PDEVICE_OBJECT DeviceObject, _In_ PUNKNOWN FromUnknown,
                                      _In_ ULONG FromPin, _In_ PUNKNOWN ToUnknown,
                                      _In_ ULONG ToPin);

EXTERN_C_END
