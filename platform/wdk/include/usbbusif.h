// usbbusif.h - the USB bus driver's direct-call interface (USB_BUS_INTERFACE_USBDI_GUID), version
// 1, which a function driver obtains with IRP_MN_QUERY_INTERFACE.
#pragma once

#ifndef _WDMDDK_
#error "include <wdm.h> (or <ntddk.h>, <portcls.h>) before <usbbusif.h>, as the WDK requires"
#endif

// {B1A96A13-3DE0-4574-9B01-C08FEAB318D6}
DEFINE_GUID(USB_BUS_INTERFACE_USBDI_GUID, 0xB1A96A13, 0x3DE0, 0x4574, 0x9B, 0x01, 0xC0, 0x8F, 0xEA,
            0xB3, 0x18, 0xD6);

// The version asked for decides which structure is filled: version 0 ends before
// IsDeviceHighSpeed, which version 1 adds.
#define USB_BUSIF_USBDI_VERSION_0 0x0000
#define USB_BUSIF_USBDI_VERSION_1 0x0001

typedef struct _USBD_VERSION_INFORMATION {
    ULONG USBDI_Version;
    ULONG Supported_USB_Version;
} USBD_VERSION_INFORMATION, *PUSBD_VERSION_INFORMATION;

// Returns no status, and both results are optional.
typedef VOID (*PUSB_BUSIFFN_GETUSBDI_VERSION)(
    _In_ PVOID BusContext, _Out_opt_ PUSBD_VERSION_INFORMATION VersionInformation,
    _Out_opt_ PULONG HcdCapabilities);
// Callable at DISPATCH_LEVEL: the current 32-bit USB frame number (1 ms frames).
typedef NTSTATUS (*PUSB_BUSIFFN_QUERY_BUS_TIME)(_In_ PVOID BusContext,
                                                _Out_opt_ PULONG CurrentUsbFrame);
// Naming the union by its tag lets this header do without usb.h.
typedef NTSTATUS (*PUSB_BUSIFFN_SUBMIT_ISO_OUT_URB)(_In_ PVOID BusContext, _In_ union _URB* Urb);
// The buffer is untyped: Level selects the layout of its contents, so the level, the buffer and
// its length have to match.
typedef NTSTATUS (*PUSB_BUSIFFN_QUERY_BUS_INFORMATION)(_In_ PVOID BusContext, _In_ ULONG Level,
                                                       _Inout_ PVOID BusInformationBuffer,
                                                       _Out_ PULONG BusInformationBufferLength,
                                                       _Out_opt_ PULONG BusInformationActualLength);
// High speed divides each 1 ms frame into 8 microframes, which matters when packets are counted
// per frame.
typedef BOOLEAN (*PUSB_BUSIFFN_IS_DEVICE_HIGH_SPEED)(_In_opt_ PVOID BusContext);

// The first five fields are the common header of driver interfaces. BusContext goes as the first
// argument to every function here. A successful query leaves the caller with a reference, so
// InterfaceDereference must be called once the interface is no longer needed, and no function
// pointer may be used after that.
typedef struct _USB_BUS_INTERFACE_USBDI_V1 {
    USHORT Size;     // sizeof(USB_BUS_INTERFACE_USBDI_V1)
    USHORT Version;  // USB_BUSIF_USBDI_VERSION_1
    PVOID BusContext;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
    PUSB_BUSIFFN_GETUSBDI_VERSION GetUSBDIVersion;
    PUSB_BUSIFFN_QUERY_BUS_TIME QueryBusTime;
    PUSB_BUSIFFN_SUBMIT_ISO_OUT_URB SubmitIsoOutUrb;
    PUSB_BUSIFFN_QUERY_BUS_INFORMATION QueryBusInformation;
    PUSB_BUSIFFN_IS_DEVICE_HIGH_SPEED IsDeviceHighSpeed;
} USB_BUS_INTERFACE_USBDI_V1, *PUSB_BUS_INTERFACE_USBDI_V1;

// Two USHORTs, 4 bytes of padding and eight pointers: 8 + 64 = 72.
static_assert(sizeof(USB_BUS_INTERFACE_USBDI_V1) == 72, "USB_BUS_INTERFACE_USBDI_V1 is 72 bytes");
static_assert(offsetof(USB_BUS_INTERFACE_USBDI_V1, QueryBusTime) == 40, "QueryBusTime at 40");
static_assert(offsetof(USB_BUS_INTERFACE_USBDI_V1, IsDeviceHighSpeed) == 64, "at 64");
