// usbdevice_requests.cpp - CUSBDevice's traffic with the USB stack: synchronous URBs with their
// time-out, the descriptors and the configuration read at start, the bus interface, vendor
// requests and the port check, reset and cycle.
//
// Model: every synchronous request travels on an IRP of the device's own (stack size of the FDO
// plus one) whose completion routine only signals a stack event and keeps the IRP; the sender
// waits, reads the final status and frees the IRP. A URB that stays pending for 500 ms is
// cancelled and waited for without a time-out, so it never outlives its sender's buffers.
#include <wdm.h>

#include <usbdi.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include "memory.h"
#include "usbdescriptorwalk.h"
#include "usbdevice.h"

#pragma code_seg()
// Completion routines and the calls below run at up to DISPATCH_LEVEL (stream completions).
NTSTATUS CUSBDevice::SyncIrpCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
    // Once the event is set the sender may wake and leave the frame that holds it, so nothing
    // after this call may touch Context or the IRP.
    KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
    // This status stops the I/O manager's completion work, which leaves the IRP whole for the
    // sender to read and free.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends without waiting: the caller sets up the next stack location first and must expect
// STATUS_PENDING as a result.
NTSTATUS CUSBDevice::CallLowerDriver(PIRP Irp) {
    return IoCallDriver(m_pLowerDeviceObject, Irp);
}

NTSTATUS CUSBDevice::FreeIrp(PIRP Irp) {
    IoFreeIrp(Irp);
    return STATUS_SUCCESS;
}

// Reports success in every case. A frame number of 0 also stands for "no bus interface" or "the
// query failed", so callers can't tell these apart by the status.
NTSTATUS CUSBDevice::QueryBusTime(PULONG FrameNumber) {
    *FrameNumber = 0;
    // QueryBusInterface zeroes the whole structure when it fails, so a NULL pointer here means
    // there is no interface to ask.
    if (m_BusInterface.QueryBusTime != NULL) {
        ULONG frame = 0;
        if (NT_SUCCESS(m_BusInterface.QueryBusTime(m_BusInterface.BusContext, &frame))) {
            *FrameNumber = frame;
        }
    }
    return STATUS_SUCCESS;
}

#pragma code_seg("PAGE")
namespace {

// Sends a prepared IRP to the lower device and waits for it: without a time-out when Timeout is
// NULL, else cancelling it when the time-out passes. The IRP's final status.
NTSTATUS SendAndWait(PDEVICE_OBJECT Lower, PIRP Irp, PKEVENT Event, PLARGE_INTEGER Timeout) {
    PAGED_CODE();
    NTSTATUS status = IoCallDriver(Lower, Irp);
    // Any other status means the IRP has already completed and its final status can be read
    // without a wait.
    if (status == STATUS_PENDING) {
        NTSTATUS wait = KeWaitForSingleObject(Event, Executive, KernelMode, FALSE, Timeout);
        if (wait == STATUS_TIMEOUT) {
            DPF(DPF_LEVEL_ERROR, "STATUS_TIMEOUT\n");
            // The IRP may complete just before this call. That does no harm: the completion
            // routine has kept the IRP allocated, and the notification event stays signalled, so
            // the wait below returns at once.
            IoCancelIrp(Irp);
            KeWaitForSingleObject(Event, Executive, KernelMode, FALSE, NULL);
        }
    }
    // Read from the IRP because the value from IoCallDriver may be only STATUS_PENDING. After a
    // time-out this can still be a success, if the request finished before the cancel took hold.
    return Irp->IoStatus.Status;
}

}  // namespace

// Built tells a failed IRP allocation (FALSE) from a failure reported by the stack (TRUE), a
// difference ResetPort acts on. Argument1 need only stay valid until the return, since the IRP is
// finished by then.
NTSTATUS CUSBDevice::SendInternalRequest(ULONG IoControlCode, PVOID Argument1,
                                         PLARGE_INTEGER Timeout, PBOOLEAN Built) {
    PAGED_CODE();
    *Built = FALSE;
    PIRP irp = IoAllocateIrp(m_cIrpStackSize, FALSE);
    if (irp == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *Built = TRUE;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    next->Parameters.Others.Argument1 = Argument1;
    // The three TRUE values run the routine on success, error and cancel alike. Without one of
    // them, that outcome would never signal the event and the sender could wait forever.
    IoSetCompletionRoutine(irp, SyncIrpCompletion, &event, TRUE, TRUE, TRUE);
    NTSTATUS status = SendAndWait(m_pLowerDeviceObject, irp, &event, Timeout);
    IoFreeIrp(irp);
    return status;
}

// The gate for URBs: it refuses them once the device is marked absent and counts each one in
// m_lIoCount while it is under way. The result is the IRP's status; the URB's own status field is
// not looked at.
NTSTATUS CUSBDevice::SubmitUrbSync(PURB Urb) {
    PAGED_CODE();
    if (!m_bDevicePresent) {
        return STATUS_UNSUCCESSFUL;
    }
    InterlockedIncrement(&m_lIoCount);
    LARGE_INTEGER timeout;
    // A negative value is a relative time in 100 ns units, so 500 ms becomes -5,000,000. A
    // positive one would be taken as an absolute date.
    timeout.QuadPart = -LONGLONG(USB_SYNC_URB_TIMEOUT_MS) * HNSTIME_PER_MILLISECOND;
    BOOLEAN built = FALSE;
    NTSTATUS status = SendInternalRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, Urb, &timeout, &built);
    // From here on later calls return at the check above without any bus traffic.
    if (status == STATUS_DEVICE_NOT_CONNECTED) {
        m_bDevicePresent = FALSE;
    }
    InterlockedDecrement(&m_lIoCount);
    return status;
}

// A short reply still counts as success, so callers that need a minimum size must check Received.
// It is optional and stays 0 on failure.
NTSTATUS CUSBDevice::GetDescriptor(UCHAR Type, UCHAR Index, USHORT LanguageId, PVOID Buffer,
                                   ULONG Length, PULONG Received) {
    PAGED_CODE();
    if (Received != NULL) {
        *Received = 0;
    }
    auto* urb = static_cast<PURB>(AllocateZeroedPool(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                                                     NonPagedPoolNx, POOL_TAG_USB_DESCRIPTOR_URB));
    if (urb == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    UsbBuildGetDescriptorRequest(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), Type, Index,
                                 LanguageId, Buffer, NULL, Length, NULL);
    NTSTATUS status = SubmitUrbSync(urb);
    if (NT_SUCCESS(status) && Received != NULL) {
        // On completion the stack has replaced the requested length in this field with the number
        // of bytes moved.
        ULONG got = urb->UrbControlDescriptorRequest.TransferBufferLength;
        *Received = got < Length ? got : Length;  // never more than the buffer holds
    }
    ExFreePoolWithTag(urb, POOL_TAG_USB_DESCRIPTOR_URB);
    return status;
}

// Must succeed before SelectConfiguration, which works from the block kept here. On failure
// m_pConfigurationDescriptor is left NULL.
NTSTATUS CUSBDevice::GetDescriptors() {
    PAGED_CODE();
    // One buffer serves both the device descriptor and the 9-byte configuration header, and is
    // cleared before each read so that no old bytes pass for new ones.
    UCHAR header[USB_DEVICE_DESCRIPTOR_BYTES];
    ULONG received = 0;

    // The device descriptor: its ids and string indexes.
    RtlZeroMemory(header, sizeof(header));
    NTSTATUS status = GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, header,
                                    USB_DEVICE_DESCRIPTOR_BYTES, &received);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* device = reinterpret_cast<PUSB_DEVICE_DESCRIPTOR>(header);
    // Both the bytes received and the length the device claims must cover the structure. A reply
    // of 8 bytes, for example, would end just before idVendor and leave it 0.
    if (received < USB_DEVICE_DESCRIPTOR_BYTES || device->bLength < USB_DEVICE_DESCRIPTOR_BYTES ||
        device->bDescriptorType != USB_DEVICE_DESCRIPTOR_TYPE) {
        DPF(DPF_LEVEL_ERROR, "CUSBDevice::GetDescriptors device descriptor of %u bytes\n",
            received);
        return STATUS_DEVICE_DATA_ERROR;
    }
    m_usVendorId = device->idVendor;
    m_usProductId = device->idProduct;
    m_ucManufacturerIndex = device->iManufacturer;
    m_ucProductIndex = device->iProduct;

    // The configuration's first 9 bytes: its total length.
    RtlZeroMemory(header, sizeof(header));
    status = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, header,
                           USB_CONFIGURATION_HEADER_BYTES, &received);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(header);
    if (received < USB_CONFIGURATION_HEADER_BYTES ||
        config->bLength < USB_CONFIGURATION_HEADER_BYTES ||
        config->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
        config->wTotalLength < USB_CONFIGURATION_HEADER_BYTES) {
        DPF(DPF_LEVEL_ERROR, "CUSBDevice::GetDescriptors malformed configuration header\n");
        return STATUS_DEVICE_DATA_ERROR;
    }
    // The field is 16 bits wide, so the allocation below can't exceed 65,535 bytes whatever the
    // device reports.
    ULONG total = config->wTotalLength;

    // The whole block, kept by the device.
    m_pConfigurationDescriptor = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(
        AllocateZeroedPool(total, NonPagedPoolNx, POOL_TAG_USB_DESCRIPTOR));
    if (m_pConfigurationDescriptor == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, m_pConfigurationDescriptor,
                           total, &received);
    // The check works on the bytes received, which may be fewer than total, and gives back how
    // many of them parsers may use.
    USHORT usable = 0;
    if (NT_SUCCESS(status) &&
        !CheckConfigurationBlock(reinterpret_cast<const UCHAR*>(m_pConfigurationDescriptor),
                                 received, &usable)) {
        DPF(DPF_LEVEL_ERROR, "CUSBDevice::GetDescriptors malformed configuration block\n");
        status = STATUS_DEVICE_DATA_ERROR;
    }
    // One exit for a failed transfer and a malformed block: the memory is freed and the pointer
    // cleared, so SelectConfiguration refuses to run.
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(m_pConfigurationDescriptor, POOL_TAG_USB_DESCRIPTOR);
        m_pConfigurationDescriptor = NULL;
        return status;
    }
    // The comparison uses the length in the second copy, not total, because the device sent the
    // header again and may have answered differently.
    if (usable != m_pConfigurationDescriptor->wTotalLength) {
        // Every parser of the block walks wTotalLength: keep it inside the bytes that came.
        DPF(DPF_LEVEL_INFO, "CUSBDevice::GetDescriptors wTotalLength %u, %u bytes usable\n",
            m_pConfigurationDescriptor->wTotalLength, usable);
        // For example, a block that claims 200 bytes with 150 usable is kept with a wTotalLength
        // of 150.
        m_pConfigurationDescriptor->wTotalLength = usable;
    }
    return STATUS_SUCCESS;
}

// Selects the configuration and keeps a private copy of each interface's information. After the
// list is allocated every path leaves through Done, which frees the list and the URB.
NTSTATUS CUSBDevice::SelectConfiguration() {
    PAGED_CODE();
    if (m_pConfigurationDescriptor == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    PUSB_CONFIGURATION_DESCRIPTOR config = m_pConfigurationDescriptor;
    ULONG wanted = config->bNumInterfaces;
    ULONG found = 0;
    PURB urb = NULL;
    PUCHAR block = NULL;
    PUCHAR blockEnd = NULL;
    // The extra zeroed entry ends the list, as USBD_CreateConfigurationRequestEx reads up to a
    // NULL descriptor: 3 interfaces take 4 entries.
    auto* list = static_cast<PUSBD_INTERFACE_LIST_ENTRY>(AllocateZeroedPool(
        (wanted + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY), PagedPool, POOL_TAG_USB_INTERFACE_LIST));
    if (list == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = STATUS_SUCCESS;
    FindDefaultInterfaces(config, wanted, list, &found);
    if (found == 0) {
        DPF(DPF_LEVEL_ERROR, "CUSBDevice::SelectConfiguration no interface found\n");
        status = STATUS_DEVICE_DATA_ERROR;
        goto Done;
    }
    if (found < wanted) {
        // As a host does with such a device: configure the interfaces that exist.
        DPF(DPF_LEVEL_INFO, "CUSBDevice::SelectConfiguration %u of %u interfaces found\n", found,
            wanted);
    }

    urb = USBD_CreateConfigurationRequestEx(config, list);
    if (urb == NULL) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        goto Done;
    }
    {
        PUSBD_INTERFACE_INFORMATION first = &urb->UrbSelectConfiguration.Interface;
        // Only the first interface's pipes are set here; those of later interfaces keep the values
        // the URB was created with. The stack fills in the pipe handles when the request succeeds.
        for (ULONG p = 0; p < first->NumberOfPipes; ++p) {
            first->Pipes[p].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
            first->Pipes[p].PipeFlags = 0;
            first->Pipes[p].PipeHandle = NULL;
        }
    }
    status = SubmitUrbSync(urb);
    IF_FAILED_JUMP(status, Done, "CUSBDevice::SelectConfiguration SubmitUrbSync");

    m_hConfiguration = urb->UrbSelectConfiguration.ConfigurationHandle;
    // Zeroed, so entries the loop does not reach stay NULL.
    m_ppInterfaceInfo = static_cast<PUSBD_INTERFACE_INFORMATION*>(AllocateZeroedPool(
        found * sizeof(PUSBD_INTERFACE_INFORMATION), NonPagedPoolNx, POOL_TAG_USB_INTERFACE_TABLE));
    if (m_ppInterfaceInfo == NULL) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        goto Done;
    }
    // Set before the loop so that table and count are both in place if FreeInterfaceInformation
    // has to undo a partial copy.
    m_ulInterfaceCount = found;
    // The interface blocks lie back to back and vary in size with their pipes, so each is found by
    // adding the Length of the one before.
    block = reinterpret_cast<PUCHAR>(&urb->UrbSelectConfiguration.Interface);
    blockEnd = reinterpret_cast<PUCHAR>(urb) + urb->UrbHeader.Length;
    for (ULONG i = 0; i < found; ++i) {
        // The order of the tests below matters: the room for a block without pipes is proved
        // first, and only then are Length and NumberOfPipes read from it.
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(block);
        // The stack fills the blocks; each must stay inside the request and hold its pipes.
        if (blockEnd - block < LONG(GET_USBD_INTERFACE_SIZE(0)) ||
            info->Length > blockEnd - block || info->NumberOfPipes > 0xFF ||
            info->Length < GET_USBD_INTERFACE_SIZE(info->NumberOfPipes)) {
            status = STATUS_DEVICE_DATA_ERROR;
            break;
        }
        // The copy is needed because the original lies inside the URB, which is freed at Done.
        m_ppInterfaceInfo[i] = static_cast<PUSBD_INTERFACE_INFORMATION>(
            AllocateZeroedPool(info->Length, NonPagedPoolNx, POOL_TAG_USB_INTERFACE_INFO));
        if (m_ppInterfaceInfo[i] == NULL) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        RtlCopyMemory(m_ppInterfaceInfo[i], info, info->Length);
        block += info->Length;
    }
    // All or nothing: one bad block or failed allocation drops the copies already made.
    if (!NT_SUCCESS(status)) {
        FreeInterfaceInformation();
    }

Done:
    if (urb != NULL) {
        ExFreePool(urb);  // USBD_CreateConfigurationRequestEx allocated it under its own tag
    }
    ExFreePoolWithTag(list, POOL_TAG_USB_INTERFACE_LIST);
    return status;
}

NTSTATUS CUSBDevice::QueryBusInterface() {
    PAGED_CODE();
    PIRP irp = IoAllocateIrp(m_cIrpStackSize, FALSE);
    if (irp == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // A PnP IRP must start with this status. Drivers that don't know the request pass it down
    // unchanged, so an unanswered query comes back as a failure.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
    next->Parameters.QueryInterface.Size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
    next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
    next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&m_BusInterface);
    next->Parameters.QueryInterface.InterfaceSpecificData = NULL;
    IoSetCompletionRoutine(irp, SyncIrpCompletion, &event, TRUE, TRUE, TRUE);

    m_bHighSpeed = FALSE;
    NTSTATUS status = SendAndWait(m_pLowerDeviceObject, irp, &event, NULL);
    // Success alone is not enough: without a context the interface's routines could not be called,
    // so that case is handled as a failure.
    if (NT_SUCCESS(status) && m_BusInterface.BusContext != NULL) {
        m_bHighSpeed = m_BusInterface.IsDeviceHighSpeed != NULL
                           ? m_BusInterface.IsDeviceHighSpeed(m_BusInterface.BusContext)
                           : FALSE;
        status = STATUS_SUCCESS;
    } else {
        // Clears anything partly filled in, which keeps the NULL test in QueryBusTime valid.
        RtlZeroMemory(&m_BusInterface, sizeof(m_BusInterface));
        status = STATUS_UNSUCCESSFUL;
    }
    IoFreeIrp(irp);
    return status;
}

// Length is the buffer size on entry and the bytes moved on success; on failure it is left alone
// here and zeroed by the two wrappers. A NULL Buffer is accepted only with a length of 0.
NTSTATUS CUSBDevice::VendorRequest(UCHAR Request, USHORT Value, USHORT Index, ULONG Direction,
                                   PVOID Buffer, PULONG Length) {
    PAGED_CODE();
    if (Length == NULL || (Direction != VENDOR_REQUEST_IN && Direction != VENDOR_REQUEST_OUT) ||
        (Buffer == NULL && *Length != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* urb = static_cast<PURB>(AllocateZeroedPool(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                                                     NonPagedPoolNx, POOL_TAG_USB_VENDOR_URB));
    if (urb == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Lets the device answer with fewer bytes than asked without the transfer failing.
    ULONG flags = USBD_SHORT_TRANSFER_OK;
    if (Direction == VENDOR_REQUEST_IN) {
        flags |= USBD_TRANSFER_DIRECTION_IN;
    }
    ULONG requested = *Length;
    UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_OTHER,
                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), flags, 0, Request, Value,
                          Index, Buffer, NULL, requested, NULL);
    NTSTATUS status = SubmitUrbSync(urb);
    if (NT_SUCCESS(status)) {
        // With 64 bytes requested, a count of 10 gives 10 and a count of 80 is cut to 64, so the
        // caller never reads past its buffer.
        ULONG done = urb->UrbControlVendorClassRequest.TransferBufferLength;
        *Length = Buffer == NULL ? 0 : (done < requested ? done : requested);
    }
    ExFreePoolWithTag(urb, POOL_TAG_USB_VENDOR_URB);
    return status;
}

NTSTATUS CUSBDevice::VendorRequestIn(PVOID Buffer, PULONG Length, UCHAR Request, USHORT Value) {
    PAGED_CODE();
    NTSTATUS status = VendorRequest(Request, Value, 0, VENDOR_REQUEST_IN, Buffer, Length);
    // VendorRequest rejects a NULL Length with an error, so that failure arrives here too and the
    // pointer must be tested.
    if (!NT_SUCCESS(status) && Length != NULL) {
        *Length = 0;
    }
    return status;
}

NTSTATUS CUSBDevice::VendorRequestOut(PVOID Buffer, PULONG Length, UCHAR Request, USHORT Value,
                                      USHORT Index) {
    PAGED_CODE();
    NTSTATUS status = VendorRequest(Request, Value, Index, VENDOR_REQUEST_OUT, Buffer, Length);
    if (!NT_SUCCESS(status) && Length != NULL) {
        *Length = 0;
    }
    return status;
}

// Goes around SubmitUrbSync: it runs even when the device is marked absent, has no time-out and
// leaves m_bDevicePresent to the caller.
NTSTATUS CUSBDevice::QueryPortStatus(PULONG PortStatus, PBOOLEAN Built) {
    PAGED_CODE();
    *PortStatus = 0;
    return SendInternalRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, PortStatus, NULL, Built);
}

// Returns TRUE when the device is gone and FALSE when it is still present. A port that answers the
// first query as connected is left as it is; a reset follows only if that query gives
// STATUS_NO_SUCH_DEVICE and the second finds the port connected.
BOOLEAN CUSBDevice::ResetPort() {
    PAGED_CODE();
    if (!m_bDevicePresent) {
        return TRUE;
    }
    m_PortLock.Lock();
    ULONG port = 0;
    BOOLEAN built = FALSE;
    NTSTATUS status = QueryPortStatus(&port, &built);
    if (built && status == STATUS_NO_SUCH_DEVICE) {
        LARGE_INTEGER delay;
        delay.QuadPart = -LONGLONG(PORT_RETRY_DELAY_MS) * HNSTIME_PER_MILLISECOND;
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
        // The second answer decides: no IRP or no connection marks the device absent, an error
        // cycles the port, and a connected port is reset.
        status = QueryPortStatus(&port, &built);
        if (!built) {
            m_bDevicePresent = FALSE;
        } else if (!NT_SUCCESS(status)) {
            // m_PortLock is already held, hence this variant and not CyclePort, which would take
            // the lock again.
            CyclePortLocked();
        } else if (port & USBD_PORT_CONNECTED) {
            (void)SendInternalRequest(IOCTL_INTERNAL_USB_RESET_PORT, NULL, NULL, &built);
            if (!built) {
                m_bDevicePresent = FALSE;
            } else if (m_pHalPowerManagement != NULL) {
                // The reset device lost its state: take the HAL through D3 and back to D0.
                POWER_STATE state;
                state.DeviceState = PowerDeviceD3;
                m_pHalPowerManagement->PowerChangeState(state);
                state.DeviceState = PowerDeviceD0;
                m_pHalPowerManagement->PowerChangeState(state);
            }
        } else {
            m_bDevicePresent = FALSE;
        }
    } else if (!built || !NT_SUCCESS(status) || !(port & USBD_PORT_CONNECTED)) {
        // A failed IRP allocation counts as a lost device as well, just like an error or an
        // unconnected port.
        m_bDevicePresent = FALSE;
    }
    m_PortLock.Unlock();
    return m_bDevicePresent ? FALSE : TRUE;
}

// The caller must hold m_PortLock, as ResetPort and CyclePort do.
VOID CUSBDevice::CyclePortLocked() {
    PAGED_CODE();
    // The exchange sets the flag and returns its old value in one step, so only the first caller
    // sees 0 and goes on.
    if (InterlockedExchange(&m_lPortCycled, 1) != 0) {
        return;  // the port is cycled once in the object's life
    }
    BOOLEAN built = FALSE;
    (void)SendInternalRequest(IOCTL_INTERNAL_USB_CYCLE_PORT, NULL, NULL, &built);
    m_bDevicePresent = FALSE;  // the device comes back as a new device, if at all
}

// Returns TRUE when the device is gone, as ResetPort does. A repeated call sends nothing and
// reports the state the first one left.
BOOLEAN CUSBDevice::CyclePort() {
    PAGED_CODE();
    m_PortLock.Lock();
    CyclePortLocked();
    m_PortLock.Unlock();
    return m_bDevicePresent ? FALSE : TRUE;
}
#pragma code_seg()
