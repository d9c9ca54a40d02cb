// adapter.h - driver entry and the adapter device: AddDevice, StartDevice, the PnP, create and
// close dispatch placed in front of Port Class, and InstallSubdevice.
//
// All routines run at PASSIVE_LEVEL in the PnP and I/O threads; they take no lock of their own.
#pragma once

#include "interfaces.h"

// The driver's part of the adapter's device extension, after Port Class's part.
struct ADAPTER_EXTENSION {
    PADAPTERCOMMON pAdapterCommon;  // one reference; NULL until StartDevice has succeeded
    PDEVICE_OBJECT pFunctionalDeviceObject;
    PDEVICE_OBJECT pLowerDeviceObject;  // referenced until removal
    PDEVICE_OBJECT pPhysicalDeviceObject;
    UCHAR RenderNameCounters[NAME_COUNTER_SLOTS];
    UCHAR CaptureNameCounters[NAME_COUNTER_SLOTS];
    BOOLEAN bAsioRegistered;
    UNICODE_STRING AsioLink;
    BOOLEAN bAsioEnabled;
    BOOLEAN bEnumRegistered;
    UNICODE_STRING EnumLink;
    BOOLEAN bEnumEnabled;
    KMUTEX DeviceMutex;  // held by a WaveRT miniport while it is destroyed
};
typedef ADAPTER_EXTENSION* PADAPTER_EXTENSION;

inline PADAPTER_EXTENSION GetAdapterExtension(_In_ PDEVICE_OBJECT FunctionalDeviceObject) {
    return reinterpret_cast<PADAPTER_EXTENSION>(
        static_cast<PUCHAR>(FunctionalDeviceObject->DeviceExtension) +
        PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

// The creation functions StartDevice calls: the USB device object and the two miniports come from
// the parts of the driver that build them. Without a USB device creator StartDevice fails with
// STATUS_NOT_IMPLEMENTED; without a Topology creator InstallSubdevice fails with
// STATUS_INVALID_PARAMETER; the WaveRT creator goes to each stream as it is. Tests put their fakes
// here.
struct ADAPTER_FACTORIES {
    NTSTATUS (*NewUSBDevice)(_Out_ PUNKNOWN* Unknown);
    PFNCREATEINSTANCE NewTopologyMiniport;
    PFNCREATEWAVERTMINIPORT NewWaveRTMiniport;
};
extern ADAPTER_FACTORIES g_AdapterFactories;

// Counted strings set by DriverEntry: the reference strings of the two private interfaces and the
// file-object names of a file opened on them.
extern UNICODE_STRING g_AsioReferenceString;
extern UNICODE_STRING g_AsioFileName;
extern UNICODE_STRING g_EnumReferenceString;
extern UNICODE_STRING g_EnumFileName;

EXTERN_C DRIVER_INITIALIZE DriverEntry;
DRIVER_ADD_DEVICE AddDevice;
NTSTATUS StartDevice(_In_ PDEVICE_OBJECT DeviceObject, _In_ PIRP Irp,
                     _In_ PRESOURCELIST ResourceList);
DRIVER_DISPATCH DispatchPnp;
DRIVER_DISPATCH DispatchCreate;
DRIVER_DISPATCH DispatchClose;
// Device-control requests: ASIO requests to the ASIO interface, the rest to Port Class.
DRIVER_DISPATCH DispatchDeviceControl;
// Cleanup of an ASIO file stops and disposes its buffers; the rest goes to Port Class.
DRIVER_DISPATCH DispatchCleanup;

// Registers a port with its miniport as a subdevice. On success, *OutPort (when asked) holds a
// reference to the port's IUnknown and *OutMiniport (when asked) the miniport's IUnknown without a
// reference of its own (the port keeps the miniport alive).
NTSTATUS InstallSubdevice(_In_ PDEVICE_OBJECT DeviceObject, _In_opt_ PIRP Irp,
                          _In_ REFCLSID PortClassId, _In_ REFCLSID MiniportClassId,
                          _In_opt_ PFNCREATEINSTANCE MiniportCreate, _In_ PUNKNOWN UnknownAdapter,
                          _Out_opt_ PUNKNOWN* OutPort, _Out_opt_ PUNKNOWN* OutMiniport);

// The adapter of a device object of this driver, or NULL (borrowed pointer).
_IRQL_requires_max_(DISPATCH_LEVEL) PADAPTERCOMMON
    GetAdapterCommon(_In_ PDEVICE_OBJECT DeviceObject);
