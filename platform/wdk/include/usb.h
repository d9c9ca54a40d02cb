// usb.h - USB request blocks (URBs): the records a function driver hands to the USB stack with
// IOCTL_INTERNAL_USB_SUBMIT_URB, with their Windows x64 layouts (static-asserted below).
#pragma once

#ifndef _WDMDDK_
#error "include <wdm.h> (or <ntddk.h>, <portcls.h>) before <usb.h>, as the WDK requires"
#endif

#include <ntdef.h>
#include <ntstatus.h>
#include <usb100.h>

// Function codes for UrbHeader.Function. The code tells the stack which member of union _URB to
// read, so the code and the member filled in must agree.
#define URB_FUNCTION_SELECT_CONFIGURATION 0x0000
#define URB_FUNCTION_SELECT_INTERFACE 0x0001
#define URB_FUNCTION_ABORT_PIPE 0x0002
#define URB_FUNCTION_GET_CURRENT_FRAME_NUMBER 0x0007
#define URB_FUNCTION_CONTROL_TRANSFER 0x0008
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER 0x0009
#define URB_FUNCTION_ISOCH_TRANSFER 0x000A
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE 0x000B
#define URB_FUNCTION_VENDOR_DEVICE 0x0017
#define URB_FUNCTION_VENDOR_INTERFACE 0x0018
#define URB_FUNCTION_VENDOR_ENDPOINT 0x0019
#define URB_FUNCTION_CLASS_DEVICE 0x001A
#define URB_FUNCTION_CLASS_INTERFACE 0x001B
#define URB_FUNCTION_CLASS_ENDPOINT 0x001C
#define URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL 0x001E
#define URB_FUNCTION_CLASS_OTHER 0x001F
#define URB_FUNCTION_VENDOR_OTHER 0x0020
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE 0x0028
// Second name for 0x001E, so the two names cannot both be case labels in one switch.
#define URB_FUNCTION_RESET_PIPE URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL

// Bits of TransferFlags. Bit 0 is the direction, so an IN transfer that may end short carries 1 |
// 2 = 3, and masking that with USBD_TRANSFER_DIRECTION gives 1, USBD_TRANSFER_DIRECTION_IN.
#define USBD_TRANSFER_DIRECTION 0x00000001
#define USBD_SHORT_TRANSFER_OK 0x00000002
// With this flag the stack picks the starting frame itself instead of taking the caller's
// StartFrame.
#define USBD_START_ISO_TRANSFER_ASAP 0x00000004
#define USBD_TRANSFER_DIRECTION_OUT 0
#define USBD_TRANSFER_DIRECTION_IN 1
#define USBD_TRANSFER_DIRECTION_FLAG(flags) ((flags)&USBD_TRANSFER_DIRECTION)

// Signed, so that every code with the top bit set is negative and the success and error tests are
// plain sign checks.
typedef LONG USBD_STATUS;
#define USBD_SUCCESS(Status) ((USBD_STATUS)(Status) >= 0)
// Compares the top two bits with 01: 0x40000000 >> 30 is 1, while 0xC0000004 >> 30 is 3. The cast
// to ULONG keeps the shift from copying the sign bit. A pending status also passes USBD_SUCCESS,
// so test for pending first where the difference matters.
#define USBD_PENDING(Status) ((ULONG)(Status) >> 30 == 1)
#define USBD_ERROR(Status) ((USBD_STATUS)(Status) < 0)

#define USBD_STATUS_SUCCESS ((USBD_STATUS)0x00000000L)
#define USBD_STATUS_PENDING ((USBD_STATUS)0x40000000L)
#define USBD_STATUS_STALL_PID ((USBD_STATUS)0xC0000004L)
#define USBD_STATUS_DEV_NOT_RESPONDING ((USBD_STATUS)0xC0000005L)
#define USBD_STATUS_INVALID_URB_FUNCTION ((USBD_STATUS)0x80000200L)
#define USBD_STATUS_INVALID_PARAMETER ((USBD_STATUS)0x80000300L)
#define USBD_STATUS_INVALID_PIPE_HANDLE ((USBD_STATUS)0x80000600L)
#define USBD_STATUS_ERROR_SHORT_TRANSFER ((USBD_STATUS)0x80000900L)
#define USBD_STATUS_BUFFER_TOO_SMALL ((USBD_STATUS)0xC0003000L)
#define USBD_STATUS_TIMEOUT ((USBD_STATUS)0xC0006000L)
#define USBD_STATUS_DEVICE_GONE ((USBD_STATUS)0xC0007000L)
#define USBD_STATUS_CANCELED ((USBD_STATUS)0xC0010000L)

// Isochronous transfers.
#define USBD_STATUS_XACT_ERROR ((USBD_STATUS)0xC0000011L)
// Reported when an explicit StartFrame lies outside the range the stack accepts.
#define USBD_STATUS_BAD_START_FRAME ((USBD_STATUS)0xC0000A00L)
#define USBD_STATUS_ISOCH_REQUEST_FAILED ((USBD_STATUS)0xC0000B00L)
#define USBD_STATUS_ISO_NOT_ACCESSED_BY_HW ((USBD_STATUS)0xC0020000L)
#define USBD_STATUS_ISO_NA_LATE_USBPORT ((USBD_STATUS)0xC0040000L)
#define USBD_STATUS_ISO_NOT_ACCESSED_LATE ((USBD_STATUS)0xC0050000L)
// An explicit StartFrame may lie at most this many frames ahead of the current frame.
#define USBD_ISO_START_FRAME_RANGE 1024

// The largest value a ULONG holds, for the MaximumTransferSize field of a pipe record.
#define USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE 0xFFFFFFFF

// All three handles are plain PVOID, so the compiler does not notice when one kind is passed in
// place of another.
typedef PVOID USBD_CONFIGURATION_HANDLE;
typedef PVOID USBD_INTERFACE_HANDLE;
typedef PVOID USBD_PIPE_HANDLE;

// The order matters: the values 0 to 3 equal the USB_ENDPOINT_TYPE_* codes in bits 1..0 of an
// endpoint descriptor's bmAttributes.
typedef enum _USBD_PIPE_TYPE {
    UsbdPipeTypeControl,
    UsbdPipeTypeIsochronous,
    UsbdPipeTypeBulk,
    UsbdPipeTypeInterrupt
} USBD_PIPE_TYPE;

typedef struct _USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;  // filled by the stack
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    // Filled by the stack when the configuration or interface is selected; later transfer and pipe
    // requests name the pipe by it.
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;  // set by the caller
    ULONG PipeFlags;
} USBD_PIPE_INFORMATION, *PUSBD_PIPE_INFORMATION;

// Variable length: Length bytes, NumberOfPipes pipe records from Pipes on.
typedef struct _USBD_INTERFACE_INFORMATION {
    // Size of this whole block, and also the step to the next block when several follow each
    // other.
    USHORT Length;
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
} USBD_INTERFACE_INFORMATION, *PUSBD_INTERFACE_INFORMATION;

// The structure already holds one pipe record, so one is taken off again: 2 endpoints need 48 + 48
// - 24 = 72 bytes, and 0 endpoints need 24, the part before Pipes.
#define GET_USBD_INTERFACE_SIZE(numEndpoints)                                              \
    (sizeof(USBD_INTERFACE_INFORMATION) + sizeof(USBD_PIPE_INFORMATION) * (numEndpoints) - \
     sizeof(USBD_PIPE_INFORMATION))

// 64 bytes that belong to the host controller side of the stack. They put the fields that follow
// at offset 128 in each transfer URB.
struct _URB_HCD_AREA {
    PVOID Reserved8[8];
};

struct _URB_HEADER {
    // Bytes of the request's own structure, variable tail included. Being 16 bits wide, it cannot
    // describe a URB above 65535 bytes.
    USHORT Length;
    USHORT Function;
    // The USB result of the request, separate from the NTSTATUS of the IRP that carried it.
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};

struct _URB_SELECT_CONFIGURATION {
    struct _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;  // NULL: unconfigure
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    // Blocks are packed by their Length, not by sizeof: after a first interface with 2 pipes (72
    // bytes) the next block starts at 40 + 72 = 112.
    USBD_INTERFACE_INFORMATION Interface;  // one block per interface, each Length bytes
};

struct _URB_SELECT_INTERFACE {
    struct _URB_HEADER Hdr;
    // The handle that an earlier select-configuration request returned, so that request has to
    // come first.
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

struct _URB_PIPE_REQUEST {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

struct _URB_GET_CURRENT_FRAME_NUMBER {
    struct _URB_HEADER Hdr;
    ULONG FrameNumber;
};

struct _URB_CONTROL_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;  // NULL with USBD_DEFAULT_PIPE_TRANSFER: the default pipe
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    union _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    // The eight setup bytes in wire order, as USB_DEFAULT_PIPE_SETUP_PACKET lays them out.
    UCHAR SetupPacket[8];
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    union _URB* UrbLink;
    struct _URB_HCD_AREA hca;
};

typedef struct _USBD_ISO_PACKET_DESCRIPTOR {
    // Where the packet starts, in bytes from the start of the transfer buffer. The caller sets it;
    // packets of 192 bytes have offsets 0, 192, 384.
    ULONG Offset;
    ULONG Length;  // bytes transferred, filled on completion of an IN transfer
    USBD_STATUS Status;
} USBD_ISO_PACKET_DESCRIPTOR, *PUSBD_ISO_PACKET_DESCRIPTOR;

struct _URB_ISOCH_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    union _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    ULONG StartFrame;
    ULONG NumberOfPackets;
    // Count of packets that completed with an error; the Status of each packet descriptor tells
    // which ones.
    ULONG ErrorCount;
    // The array starts at offset 140 and runs on for NumberOfPackets entries of 12 bytes, so the
    // URB must be allocated with room for them.
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    union _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    USHORT Reserved1;
    // Index and DescriptorType together occupy the place of wValue in a setup packet: read as a
    // little-endian word, they give the type in the high byte and the index in the low byte.
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    union _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    // From here on the fields line up with a setup packet at offset 128: request type at 128,
    // Request at 129, Value at 130, Index at 132, and Reserved1 where wLength would be.
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

// Every member begins with the same header, so UrbHeader can be read or written whichever request
// the URB holds.
typedef union _URB {
    struct _URB_HEADER UrbHeader;
    struct _URB_SELECT_INTERFACE UrbSelectInterface;
    struct _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    struct _URB_PIPE_REQUEST UrbPipeRequest;
    struct _URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
    struct _URB_CONTROL_TRANSFER UrbControlTransfer;
    struct _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    struct _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
    struct _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
} URB, *PURB;

// The sizes include alignment padding, as in the URB header: its fields end at byte 20, and its
// pointer member rounds it up to 24.
static_assert(sizeof(USBD_PIPE_INFORMATION) == 24, "USBD_PIPE_INFORMATION is 24 bytes");
static_assert(offsetof(USBD_INTERFACE_INFORMATION, Pipes) == 24, "Pipes at 24");
static_assert(sizeof(USBD_INTERFACE_INFORMATION) == 48, "USBD_INTERFACE_INFORMATION is 48 bytes");
static_assert(sizeof(struct _URB_HEADER) == 24, "URB header is 24 bytes");
static_assert(sizeof(struct _URB_SELECT_CONFIGURATION) == 88, "select configuration is 88 bytes");
static_assert(offsetof(struct _URB_SELECT_CONFIGURATION, Interface) == 40, "Interface at 40");
static_assert(sizeof(struct _URB_SELECT_INTERFACE) == 80, "select interface is 80 bytes");
static_assert(sizeof(struct _URB_PIPE_REQUEST) == 40, "pipe request is 40 bytes");
static_assert(sizeof(struct _URB_GET_CURRENT_FRAME_NUMBER) == 32, "frame number URB is 32 bytes");
static_assert(sizeof(struct _URB_CONTROL_TRANSFER) == 136, "control transfer is 136 bytes");
static_assert(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER) == 128, "bulk transfer is 128 bytes");
static_assert(offsetof(struct _URB_ISOCH_TRANSFER, StartFrame) == 128, "StartFrame at 128");
static_assert(sizeof(struct _URB_ISOCH_TRANSFER) == 152, "isochronous transfer is 152 bytes");
static_assert(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST) == 136, "descriptor URB is 136 bytes");
static_assert(offsetof(struct _URB_CONTROL_DESCRIPTOR_REQUEST, Index) == 130, "Index at 130");
static_assert(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST) == 136,
              "vendor URB is 136 bytes");
static_assert(offsetof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, Request) == 129, "at 129");
// The isochronous member with a single packet sets this size. A plain URB variable is therefore
// too small for two packets (164 bytes) or for a select-configuration request with one interface
// of 4 pipes (160 bytes).
static_assert(sizeof(URB) == 152, "URB union is 152 bytes");
