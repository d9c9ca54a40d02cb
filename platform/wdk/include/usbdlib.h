// usbdlib.h - the USBD helper routines that parse a configuration descriptor and build URBs.
//
// Every routine walks the descriptor block within wTotalLength only and stops at a descriptor
// shorter than two bytes or one that runs past the end. PASSIVE_LEVEL.
#pragma once

#ifndef _WDMDDK_
#error "include <wdm.h> (or <ntddk.h>, <portcls.h>) before <usbdlib.h>, as the WDK requires"
#endif

#include <usb.h>

// One entry per interface of a select-configuration request; the list ends with an entry whose
// InterfaceDescriptor is NULL. USBD_CreateConfigurationRequestEx fills Interface.
typedef struct _USBD_INTERFACE_LIST_ENTRY {
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
    PUSBD_INTERFACE_INFORMATION Interface;
} USBD_INTERFACE_LIST_ENTRY, *PUSBD_INTERFACE_LIST_ENTRY;
static_assert(sizeof(USBD_INTERFACE_LIST_ENTRY) == 16, "USBD_INTERFACE_LIST_ENTRY is 16 bytes");

EXTERN_C_START

// The first interface descriptor at or after StartPosition whose number, alternate setting,
// class, subclass and protocol match (-1 matches any); NULL when there is none.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    _In_ PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, _In_ PVOID StartPosition,
    _In_ LONG InterfaceNumber, _In_ LONG AlternateSetting, _In_ LONG InterfaceClass,
    _In_ LONG InterfaceSubClass, _In_ LONG InterfaceProtocol);

// The first descriptor of that type at or after StartPosition; NULL when there is none.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(_In_ PVOID DescriptorBuffer, _In_ ULONG TotalLength,
                                             _In_ PVOID StartPosition, _In_ LONG DescriptorType);

// A select-configuration URB (NonPagedPool, free with ExFreePool) with one
// USBD_INTERFACE_INFORMATION block per list entry, each entry's Interface pointed at its block;
// NULL when the pool has no block or an entry's endpoints run past the descriptor block.
PURB USBD_CreateConfigurationRequestEx(_In_ PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       _In_ PUSBD_INTERFACE_LIST_ENTRY InterfaceList);

EXTERN_C_END

// The bytes of an isochronous-transfer URB for n packets. As on Windows, this counts n packet
// descriptors beyond the one the structure declares, so one descriptor's worth is slack.
#define GET_ISO_URB_SIZE(n) \
    (sizeof(struct _URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * (n))
static_assert(GET_ISO_URB_SIZE(8) == 248, "an isochronous URB of 8 packets is 248 bytes");

// The bytes of a select-interface URB for an interface with that many endpoints.
#define GET_SELECT_INTERFACE_REQUEST_SIZE(totalPipes) \
    (sizeof(struct _URB_SELECT_INTERFACE) + ((totalPipes)-1) * sizeof(USBD_PIPE_INFORMATION))

inline VOID UsbBuildGetDescriptorRequest(_Inout_ PURB Urb, _In_ USHORT Length,
                                         _In_ UCHAR DescriptorType, _In_ UCHAR Index,
                                         _In_ USHORT LanguageId, _In_opt_ PVOID TransferBuffer,
                                         _In_opt_ PVOID TransferBufferMDL,
                                         _In_ ULONG TransferBufferLength, _In_opt_ PURB Link) {
    Urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    Urb->UrbHeader.Length = Length;
    Urb->UrbControlDescriptorRequest.TransferBufferLength = TransferBufferLength;
    Urb->UrbControlDescriptorRequest.TransferBufferMDL = TransferBufferMDL;
    Urb->UrbControlDescriptorRequest.TransferBuffer = TransferBuffer;
    Urb->UrbControlDescriptorRequest.DescriptorType = DescriptorType;
    Urb->UrbControlDescriptorRequest.Index = Index;
    Urb->UrbControlDescriptorRequest.LanguageId = LanguageId;
    Urb->UrbControlDescriptorRequest.UrbLink = Link;
}

inline VOID UsbBuildVendorRequest(_Inout_ PURB Urb, _In_ USHORT Function, _In_ USHORT Length,
                                  _In_ ULONG TransferFlags, _In_ UCHAR ReservedBits,
                                  _In_ UCHAR Request, _In_ USHORT Value, _In_ USHORT Index,
                                  _In_opt_ PVOID TransferBuffer, _In_opt_ PVOID TransferBufferMDL,
                                  _In_ ULONG TransferBufferLength, _In_opt_ PURB Link) {
    Urb->UrbHeader.Function = Function;
    Urb->UrbHeader.Length = Length;
    Urb->UrbControlVendorClassRequest.TransferBufferLength = TransferBufferLength;
    Urb->UrbControlVendorClassRequest.TransferBufferMDL = TransferBufferMDL;
    Urb->UrbControlVendorClassRequest.TransferBuffer = TransferBuffer;
    Urb->UrbControlVendorClassRequest.RequestTypeReservedBits = ReservedBits;
    Urb->UrbControlVendorClassRequest.Request = Request;
    Urb->UrbControlVendorClassRequest.Value = Value;
    Urb->UrbControlVendorClassRequest.Index = Index;
    Urb->UrbControlVendorClassRequest.TransferFlags = TransferFlags;
    Urb->UrbControlVendorClassRequest.UrbLink = Link;
}
