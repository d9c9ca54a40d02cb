// unit_bus_device.h - what the unit tests and the unit fuzz target stand in for the USB device
// object and the HAL: a device object that submits every URB to a PDO of the simulated bus and
// waits, and a HAL that reaches it by QueryInterface (as an aggregated HAL does) and offers
// IUSBHal to the endpoint-type selectors.
#pragma once

#include <usbioctl.h>

#include "audiohal.h"
#include "memory.h"
#include "usbinterfaces.h"

namespace units_test {

constexpr UCHAR kInterface = 0;  // the AudioControl interface number of the test models

// A USB device object that sends each URB down to a PDO of the simulated bus and waits.
class CBusUsbDevice : public IUSBDevice, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    explicit CBusUsbDevice(PUNKNOWN outer) : CUnknown(outer) {}
    PUSB_CONFIGURATION_DESCRIPTOR GetConfigurationDescriptor() override { return NULL; }
    USBD_CONFIGURATION_HANDLE GetConfigurationHandle() override { return NULL; }
    UCHAR GetControlInterfaceNumber() override { return m_interface; }
    NTSTATUS SetDevicePresent(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS CallLowerDriver(PIRP) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SubmitUrbSync(PURB urb) override {
        PIRP irp = IoAllocateIrp(CCHAR(m_pdo->StackSize + 1), FALSE);
        if (irp == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = urb;
        IoSetCompletionRoutine(irp, Completed, &event, TRUE, TRUE, TRUE);
        if (IoCallDriver(m_pdo, irp) == STATUS_PENDING) {
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
        }
        NTSTATUS status = irp->IoStatus.Status;
        IoFreeIrp(irp);
        return status;
    }
    NTSTATUS QueryBusTime(PULONG frame) override {
        *frame = 0;
        return STATUS_SUCCESS;
    }
    PIRP AllocateIrp() override { return NULL; }
    NTSTATUS FreeIrp(PIRP) override { return STATUS_SUCCESS; }
    BOOLEAN IsHighSpeed() override { return FALSE; }
    BOOLEAN ResetPort() override { return FALSE; }
    BOOLEAN CyclePort() override { return FALSE; }
    PDEVICE_OBJECT GetLowerDeviceObject() override { return m_pdo; }
    LONG IncrementActiveStreams() override { return 1; }
    LONG DecrementActiveStreams() override { return 0; }
    NTSTATUS CreateHal() override { return STATUS_NOT_IMPLEMENTED; }

    static NTSTATUS Completed(PDEVICE_OBJECT, PIRP, PVOID context) {
        KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    PDEVICE_OBJECT m_pdo = nullptr;
    UCHAR m_interface = kInterface;
};

inline NTSTATUS CBusUsbDevice::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, IID_IUSBDevice)) {
        *out = static_cast<IUSBDevice*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *out = NULL;
    return STATUS_INVALID_PARAMETER;
}

// The HAL the units are created for: it reaches the device by QueryInterface, as an aggregated
// HAL does, and offers IUSBHal to the endpoint-type selectors.
class CUnitBusHal : public CAudioHal, public IUSBHal {
  public:
    explicit CUnitBusHal(PUNKNOWN outer) : CAudioHal(outer) {}
    NTSTATUS QueryInterface(REFIID riid, PVOID* ppv) override {
        return CAudioHal::QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return CAudioHal::AddRef(); }
    ULONG Release() override { return CAudioHal::Release(); }
    NTSTATUS NonDelegatingQueryInterface(REFIID id, PVOID* out) override {
        if (IsEqualGUID(id, IID_IUSBDevice) && m_device != NULL) {
            return m_device->QueryInterface(id, out);
        }
        if (IsEqualGUID(id, IID_IUSBHal)) {
            *out = static_cast<IUSBHal*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        return CAudioHal::NonDelegatingQueryInterface(id, out);
    }
    NTSTATUS ProbHW() override { return STATUS_SUCCESS; }
    NTSTATUS UpdateMiniport(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetCallbackObject(PCALLBACK_OBJECT* object) override {
        *object = CAudioHal::GetCallbackObject();
        return STATUS_SUCCESS;
    }
    CBusUsbDevice* m_device = NULL;
};

}  // namespace units_test
