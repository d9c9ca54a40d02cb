// usbdevice.h - CUSBDevice, the adapter object of the driver: everything that is USB and not
// audio (descriptors, the selected configuration, synchronous URBs with a time-out, vendor
// requests, port check, reset and cycle, the device's names, the bus interface), the outer
// IUnknown of the hardware-abstraction class (HAL) that it creates, aggregates and forwards most
// IAdapterCommon operations to.
//
// Ownership: the device owns its descriptor copies and holds the one reference that keeps the HAL
// alive; the HAL interface pointers it keeps carry no reference. Threading: set-up, requests and
// port operations are paged code for PASSIVE_LEVEL; CallLowerDriver, FreeIrp, QueryBusTime and
// IsHighSpeed may be called at DISPATCH_LEVEL. The port lock serialises port checks; the I/O
// count and the active-stream count change only with interlocked operations.
#pragma once

#include <wdm.h>

#include <usbdi.h>
#include <usbbusif.h>

#include "audiohal.h"
#include "halusb.h"
#include "mutexlock.h"
#include "objectlist.h"
#include "usbinterfaces.h"

class CUSBDevice;

// The hardware-abstraction factory: creates the HAL for the device, aggregated with Outer as its
// outer IUnknown, and returns its non-delegating IUnknown (one reference) and the AudioControl
// interface number. Until the factory is built the seam is empty and CreateHal fails with
// STATUS_NOT_IMPLEMENTED; tests put their HALs here.
struct HAL_FACTORY {
    NTSTATUS(*CreateHal)
    (_In_ CUSBDevice* Device, _In_ PUNKNOWN Outer, _Out_ PUNKNOWN* HalUnknown,
     _Out_ PUCHAR ControlInterfaceNumber);
};
extern HAL_FACTORY g_HalFactory;

// Allocates and constructs a CUSBDevice; *Unknown is its IAdapterCommon pointer with one
// reference. STATUS_INSUFFICIENT_RESOURCES when the pool has no block.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS NewUSBDevice(_Out_ PUNKNOWN* Unknown);

// Puts NewUSBDevice into the adapter's creator seam (g_AdapterFactories.NewUSBDevice).
VOID InstallUsbDeviceFactory();

class CUSBDevice : public IUSBDevice, public IAsioPrivate, public CAudioHal {
  public:
    DECLARE_STD_UNKNOWN();
    CUSBDevice();
    ~CUSBDevice() override;

    // IUSBDevice
    STDMETHODIMP_(PUSB_CONFIGURATION_DESCRIPTOR) GetConfigurationDescriptor() override {
        return m_pConfigurationDescriptor;
    }
    STDMETHODIMP_(USBD_CONFIGURATION_HANDLE) GetConfigurationHandle() override {
        return m_hConfiguration;
    }
    STDMETHODIMP_(UCHAR) GetControlInterfaceNumber() override { return m_ucControlInterface; }
    STDMETHODIMP_(NTSTATUS) SetDevicePresent(_In_ ULONG Present) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        CallLowerDriver(_In_ PIRP Irp) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) SubmitUrbSync(_Inout_ PURB Urb) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        QueryBusTime(_Out_ PULONG FrameNumber) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(PIRP) AllocateIrp() override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS) FreeIrp(_In_ PIRP Irp) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(BOOLEAN) IsHighSpeed() override {
        return m_bHighSpeed;
    }
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(BOOLEAN) ResetPort() override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(BOOLEAN) CyclePort() override;
    STDMETHODIMP_(PDEVICE_OBJECT) GetLowerDeviceObject() override { return m_pLowerDeviceObject; }
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(LONG) IncrementActiveStreams() override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(LONG) DecrementActiveStreams() override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) CreateHal() override;

    // IAsioPrivate: the ASIO operations come with the ASIO interface; until then they refuse.
    STDMETHODIMP_(NTSTATUS) Open(_In_ PFILE_OBJECT FileObject) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    STDMETHODIMP_(NTSTATUS) Reserved(_In_ PFILE_OBJECT FileObject) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    STDMETHODIMP_(NTSTATUS) Close(_In_ PFILE_OBJECT FileObject) override {
        return STATUS_NOT_IMPLEMENTED;
    }

    // IAdapterCommon: forwarded to the HAL, or the device's own.
    STDMETHODIMP_(NTSTATUS)
    GetStreamInfo(_In_ ULONG StreamIndex, _Out_ EndpointCapabilities* Caps) override;
    STDMETHODIMP_(NTSTATUS) GetComponentId(_Out_ PVOID ComponentId) override;
    STDMETHODIMP_(ULONG) GetStreamCount() override;
    STDMETHODIMP_(NTSTATUS) GetStream(_In_ ULONG Index, _Out_ PSTREAMENGINE* Stream) override;
    STDMETHODIMP_(ULONG) GetNodeCount() override;
    STDMETHODIMP_(NTSTATUS) GetNode(_In_ ULONG Index, _Out_ PTOPOLOGYNODE* Node) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        Init(_In_opt_ PRESOURCELIST ResourceList, _In_ PDEVICE_OBJECT DeviceObject,
             _In_ PDEVICE_OBJECT LowerDeviceObject,
             _In_ PDEVICE_OBJECT PhysicalDeviceObject) override;
    STDMETHODIMP_(NTSTATUS) Start() override;
    STDMETHODIMP_(NTSTATUS) Stop() override;
    STDMETHODIMP_(NTSTATUS)
    RegisterCallback(_In_ PCALLBACK_FUNCTION Callback, _In_opt_ PVOID Context,
                     _Out_ PVOID* Registration) override;
    STDMETHODIMP_(NTSTATUS) UnregisterCallback(_In_ PVOID Registration) override;
    STDMETHODIMP_(NTSTATUS) SetModeValue(_In_ ULONG Value) override;
    STDMETHODIMP_(ULONG) GetModeValue() override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ProbHW() override;
    STDMETHODIMP_(NTSTATUS) IdentifyChip() override { return STATUS_NOT_IMPLEMENTED; }
    STDMETHODIMP_(NTSTATUS) InitTopology() override { return STATUS_SUCCESS; }

    // Vendor requests to the "other" recipient (bmRequestType 0xC3 IN, 0x43 OUT). *Length: in the
    // buffer's size, out the bytes transferred (0 without a buffer).
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        VendorRequest(_In_ UCHAR Request, _In_ USHORT Value, _In_ USHORT Index,
                      _In_ ULONG Direction, _Inout_updates_bytes_(*Length) PVOID Buffer,
                      _Inout_ PULONG Length);
    // The wrappers set *Length to 0 on failure.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        VendorRequestIn(_Out_writes_bytes_opt_(*Length) PVOID Buffer, _Inout_ PULONG Length,
                        _In_ UCHAR Request, _In_ USHORT Value);
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        VendorRequestOut(_In_reads_bytes_opt_(*Length) PVOID Buffer, _Inout_ PULONG Length,
                         _In_ UCHAR Request, _In_ USHORT Value, _In_ USHORT Index);

    // Writes "FriendlyName" (and "Mfg" where it applies) from the string descriptors; best effort.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS UpdateDeviceNames();
    // Property 0 "DeviceDesc", 8 "Mfg", 9 "FriendlyName" (REG_SZ of SizeBytes bytes) into the
    // device's instance key for every hardware ID; the status of the last attempt.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        WriteDeviceRegistryString(_In_ ULONG Property, _In_ ULONG SizeBytes, _In_z_ PCWSTR String);

    // Read by the HAL and the tests.
    USHORT GetVendorId() const { return m_usVendorId; }
    USHORT GetProductId() const { return m_usProductId; }
    ULONG GetInterfaceCount() const { return m_ulInterfaceCount; }
    // The interface-information copy of the selected configuration's index-th interface, or NULL.
    PUSBD_INTERFACE_INFORMATION GetInterfaceInformation(_In_ ULONG Index) const;
    BOOLEAN IsDevicePresent() const { return m_bDevicePresent; }
    LONG GetIoCount() const { return m_lIoCount; }
    ULONG GetAsioDefaultSampleType() const { return m_ulAsioDefaultSampleType; }
    ULONG GetAsioSampleType() const { return m_ulAsioSampleType; }
    ULONG GetAsioLatencyIndex() const { return m_ulAsioLatencyIndex; }
    ULONG GetAsioSampleRate() const { return m_ulAsioSampleRate; }
    PUNKNOWN GetHalUnknown() const { return m_pHalUnknown; }
    // Selective suspend: permitted from construction; the factory clears it for chips that
    // must not be suspended.
    BOOLEAN IsSelectiveSuspendPermitted() const { return m_bSelectiveSuspendPermitted; }
    VOID ClearSelectiveSuspendPermitted() { m_bSelectiveSuspendPermitted = FALSE; }

  private:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS GetDescriptors();
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS SelectConfiguration();
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS QueryBusInterface();
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        GetDescriptor(_In_ UCHAR Type, _In_ UCHAR Index, _In_ USHORT LanguageId,
                      _Out_writes_bytes_(Length) PVOID Buffer, _In_ ULONG Length,
                      _Out_opt_ PULONG Received);
    // Reads string descriptor Index (language 0x0409) and writes it as Property.
    _IRQL_requires_(PASSIVE_LEVEL) VOID
        WriteStringName(_In_ UCHAR Index, _In_ ULONG Property, _In_ ULONG BufferTag);
    // Sends an internal device-control request on a new IRP of the device's own and waits for
    // it (cancelled when Timeout passes; NULL: no time-out). *Built is FALSE when no IRP could be
    // had.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        SendInternalRequest(_In_ ULONG IoControlCode, _In_opt_ PVOID Argument1,
                            _In_opt_ PLARGE_INTEGER Timeout, _Out_ PBOOLEAN Built);
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        QueryPortStatus(_Out_ PULONG PortStatus, _Out_ PBOOLEAN Built);
    _IRQL_requires_(PASSIVE_LEVEL) VOID CyclePortLocked();
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS ReadAsioSettings();
    VOID FreeInterfaceInformation();

    static IO_COMPLETION_ROUTINE SyncIrpCompletion;

    PUSB_CONFIGURATION_DESCRIPTOR m_pConfigurationDescriptor;  // owned, "USBd"
    USBD_CONFIGURATION_HANDLE m_hConfiguration;
    PUSBD_INTERFACE_INFORMATION* m_ppInterfaceInfo;  // owned "UsbT" table of owned "UsbI" copies
    PUNKNOWN m_pHalUnknown;                          // the HAL's non-delegating IUnknown
    PADAPTERCOMMON m_pHalAdapterCommon;              // no reference
    IAdapterPowerManagement* m_pHalPowerManagement;  // no reference
    PUSBHAL m_pHalUsbHal;                            // no reference; NULL when the HAL has none
    USHORT m_usVendorId;
    USHORT m_usProductId;
    UCHAR m_ucManufacturerIndex;
    UCHAR m_ucProductIndex;
    ULONG m_ulInterfaceCount;
    BOOLEAN volatile m_bDevicePresent;
    UCHAR m_ucControlInterface;
    BOOLEAN m_bHighSpeed;
    USB_BUS_INTERFACE_USBDI_V1 m_BusInterface;
    CCHAR m_cIrpStackSize;
    PCOBJECTLIST m_pObjectList;  // "UsbO"; every item left is released at destruction
    CMutexLock m_InterfaceMutex;
    // ASIO start-up state; the ASIO operations own the rest of it.
    KSPIN_LOCK m_AsioSpinLock;
    LIST_ENTRY m_AsioContextList;  // ASIO client contexts, one "UsbC" block each
    ULONG m_ulAsioDefaultSampleType;
    ULONG m_ulAsioSampleType;
    ULONG m_ulAsioLatencyIndex;
    ULONG m_ulAsioSampleRate;
    PVOID m_pAsioSlots;  // one slot per stream, zeroed, "UsbA"
    LONG volatile m_lPortCycled;
    CMutexLock m_PortLock;
    // Idle bookkeeping: the I/O count starts at 1; the active-stream count decides idleness.
    LONG volatile m_lIoCount;
    LONG volatile m_lActiveStreams;
    BOOLEAN m_bSelectiveSuspendPermitted;
};
typedef CUSBDevice* PCUSBDEVICE;

// One ASIO slot per stream; its fields come with the ASIO streaming code.
constexpr ULONG ASIO_STREAM_SLOT_BYTES = 64;
