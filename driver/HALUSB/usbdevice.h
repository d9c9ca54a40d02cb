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
// count and the active-stream count change only with interlocked operations. Power changes, the
// timer resolution and selective suspend live in usbdevice_power.cpp; lock order: interface mutex,
// stream lock, port lock, HAL power mutex; the idle spin lock may be taken under any of them and
// nothing but event, timer and work-item calls runs under it.
#pragma once

#include <wdm.h>

#include <usbdi.h>
#include <usbbusif.h>
#include <usbioctl.h>

#include "audiohal.h"
#include "halusb.h"
#include "mutexlock.h"
#include "objectlist.h"
#include "usbdevice_asio.h"
#include "usbinterfaces.h"
#include "usbstream.h"

class CUSBDevice;

// Registry paths built for the device's instance keys, in characters.
constexpr ULONG REGISTRY_PATH_CHARS = 512;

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

    // IAsioPrivate (usbdevice_asio.cpp, usbdevice_asio_buffers.cpp): under the interface mutex.
    STDMETHODIMP_(NTSTATUS) Open(_In_ PFILE_OBJECT FileObject) override;
    STDMETHODIMP_(NTSTATUS) Reserved(_In_ PFILE_OBJECT FileObject) override;
    STDMETHODIMP_(NTSTATUS) Close(_In_ PFILE_OBJECT FileObject) override;
    STDMETHODIMP_(NTSTATUS)
    GetDriverName(_In_ PFILE_OBJECT FileObject, PVOID Buffer, _Inout_ PULONG Length) override;
    STDMETHODIMP_(NTSTATUS)
    GetChannels(_In_ PFILE_OBJECT FileObject, PVOID Buffer, _In_ ULONG OutputLength) override;
    STDMETHODIMP_(NTSTATUS)
    GetChannelInfo(_In_ PFILE_OBJECT FileObject, PVOID Buffer, _In_ ULONG OutputLength) override;
    STDMETHODIMP_(NTSTATUS)
    SetResetEvent(_In_ PFILE_OBJECT FileObject, _In_ const ULONGLONG* Handle) override;
    STDMETHODIMP_(NTSTATUS) ClearResetEvent(_In_ PFILE_OBJECT FileObject) override;
    STDMETHODIMP_(NTSTATUS) IsInUse(_In_ PFILE_OBJECT FileObject, PVOID Buffer) override;
    STDMETHODIMP_(NTSTATUS)
    GetSampleTypes(_In_ PFILE_OBJECT FileObject, PVOID Buffer, _Inout_ PULONG Length) override;
    STDMETHODIMP_(NTSTATUS)
    GetLatencyOptions(_In_ PFILE_OBJECT FileObject, PVOID Buffer, _Inout_ PULONG Length) override;
    STDMETHODIMP_(NTSTATUS) SetSampleType(_In_ PFILE_OBJECT FileObject, _In_ ULONG Type) override;
    STDMETHODIMP_(NTSTATUS) SetLatency(_In_ PFILE_OBJECT FileObject, _In_ ULONG Index) override;
    STDMETHODIMP_(NTSTATUS) GetLatencies(_In_ PFILE_OBJECT FileObject, PVOID Buffer) override;
    STDMETHODIMP_(NTSTATUS) GetSampleRate(_In_ PFILE_OBJECT FileObject, PVOID Buffer) override;
    STDMETHODIMP_(NTSTATUS) CanSampleRate(_In_ PFILE_OBJECT FileObject, PVOID Buffer) override;
    STDMETHODIMP_(NTSTATUS) SetSampleRate(_In_ PFILE_OBJECT FileObject, PVOID Buffer) override;
    STDMETHODIMP_(NTSTATUS) GetBufferSize(_In_ PFILE_OBJECT FileObject, PVOID Buffer) override;
    STDMETHODIMP_(NTSTATUS)
    CreateBuffers(_In_ PFILE_OBJECT FileObject, PVOID Input, _In_ ULONG InputLength, PVOID Output,
                  _Inout_ PULONG OutputLength) override;
    STDMETHODIMP_(NTSTATUS) DisposeBuffers(_In_ PFILE_OBJECT FileObject) override;
    STDMETHODIMP_(NTSTATUS)
    Start(_In_ PFILE_OBJECT FileObject, _In_ const ULONGLONG* Handle) override;
    STDMETHODIMP_(NTSTATUS) Stop(_In_ PFILE_OBJECT FileObject, _In_ PIRP Irp) override;
    STDMETHODIMP_(NTSTATUS) CanSetIoFormat(_In_ PFILE_OBJECT FileObject, PVOID Buffer) override;
    STDMETHODIMP_(NTSTATUS) SetIoFormat(_In_ PFILE_OBJECT FileObject, PVOID Buffer) override;
    STDMETHODIMP_(NTSTATUS) GetIoFormat(_In_ PFILE_OBJECT FileObject, PVOID Buffer) override;
    STDMETHODIMP_(NTSTATUS) Cleanup(_In_ PFILE_OBJECT FileObject) override;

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
    // Brings the device out of idle before a PnP, create, close or device-control request: cancels
    // a pending idle request and waits (500 ms at most each) for it and for a D0 request it made.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ExitIdle(_In_opt_ PIRP Irp) override;

    // IAdapterPowerManagement: Port Class calls it while it handles IRP_MN_SET_POWER.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(void)
        PowerChangeState(_In_ POWER_STATE NewState) override;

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
    BOOLEAN IsSelectiveSuspendEnabled() const { return m_bSelectiveSuspendEnabled; }
    LONG GetActiveStreams() const { return ReadAcquire(&m_lActiveStreams); }
    LONG GetIdleIrpReferences() const { return ReadAcquire(&m_lIdleIrpReferences); }
    BOOLEAN IsRemoving() const { return __atomic_load_n(&m_bRemoving, __ATOMIC_ACQUIRE); }
    // "SelectiveSuspendEnabled" from the device's "Device Parameters" key: the first hardware ID
    // whose key holds the value gives it (at most Size bytes).
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        ReadSelectiveSuspendValue(_In_ ULONG Size, _Out_writes_bytes_(Size) PVOID Buffer);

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
    // The hardware IDs of the PDO and the device instance name (usbdevice_names.cpp).
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        QueryHardwareIdsAndInstance(_Outptr_ PWSTR* Ids, _Out_ PULONG IdBytes,
                                    _Outptr_ PWSTR* Instance);
    _IRQL_requires_(PASSIVE_LEVEL) static NTSTATUS
        OpenInstanceKey(_In_z_ PCWSTR Root, _In_z_ PCWSTR HardwareId, _In_z_ PCWSTR Instance,
                        _In_z_ PCWSTR Suffix, _Out_writes_(REGISTRY_PATH_CHARS) PWSTR Path,
                        _Out_ PHANDLE Key);

    // ASIO helpers (usbdevice_asio*.cpp); all but the callback path under the interface mutex.
    AsioClientContext* FindAsioContext(_In_ PFILE_OBJECT FileObject);
    BOOLEAN IsAsioStream(_In_ ULONG Index);
    // The first ASIO-capable stream at or after *Index, with *Index set to its index;
    // STATUS_NO_MORE_ENTRIES past the last, or the failure of reading the stream.
    NTSTATUS NextAsioStream(_Inout_ PULONG Index, _Out_ PSTREAMENGINE* Stream);
    static ULONG AsioChannelCount(_In_ PSTREAMENGINE Stream, _In_ ULONG IoFormat);
    VOID SignalAsioResetEvents();
    VOID PersistAsioSampleType();
    static NTSTATUS ReferenceUserEvent(_In_ ULONGLONG Handle, _Out_ PKEVENT* Event);
    NTSTATUS CheckAsioRate(_In_ const AsioClientContext* Context, _In_ ULONG Rate,
                           _In_ ULONG IoFormat);
    NTSTATUS CheckAsioIoFormat(_In_ ULONG IoFormat);
    AsioStreamSlot* AsioSlots();
    VOID FreeAsioBuffers();
    NTSTATUS MapAsioBuffer(_Inout_ AsioStreamSlot* Slot, _In_ ULONG DataBytes, _In_ BOOLEAN Dsd);
    NTSTATUS BuildAsioBuffers(_In_ AsioClientContext* Context, _In_ const UCHAR* Request,
                              _In_ ULONG Entries, _In_ ULONG Frames);
    NTSTATUS BuildAsioWaveFormat(_In_ ULONG StreamIndex, _Out_ WAVEFORMATEXTENSIBLE* Format);
    NTSTATUS AsioStreamInterface(_In_ ULONG StreamIndex, _Out_ IUSBStream** Stream);
    NTSTATUS PrepareAsioStreams();
    VOID ReleaseAsioStreams();
    VOID UndoAsioAcquisitions(_In_ const BOOLEAN* Acquired);
    NTSTATUS StartAsioStreams();
    NTSTATUS StopAsioStreams();
    VOID ResetAsioStreams(_In_opt_ PKEVENT Event);
    VOID InstallAsioSwitchEvent(_In_opt_ PKEVENT Event);
    static VOID StreamCallback(_In_opt_ PVOID Context, _In_opt_ PVOID Argument1,
                               _In_opt_ PVOID Argument2);
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID OnStreamEvent(_In_ PStreamNotification Notification);
    VOID SignalAsioEvent(_Inout_ AsioStreamSlot* Slot);
    VOID ReadAsioRing(_Inout_ AsioStreamSlot* Slot, _Out_writes_bytes_(Bytes) PUCHAR Buffer,
                      _In_ ULONG Bytes);
    VOID WriteAsioRing(_Inout_ AsioStreamSlot* Slot, _In_reads_bytes_(Bytes) const UCHAR* Buffer,
                       _In_ ULONG Bytes);
    VOID DropAsioSwitchEvent();
    VOID EndAsioSession(_Inout_ AsioClientContext* Context);
    NTSTATUS StopLocked(_Inout_ AsioClientContext* Context);
    static DRIVER_CANCEL AsioStopCancel;
    PIRP ClaimHeldAsioStop(_In_opt_ PFILE_OBJECT FileObject);
    VOID CancelHeldAsioStop(_In_ PFILE_OBJECT FileObject);
    VOID PauseAsioForPower();
    VOID ResumeAsioForPower();
    VOID RunHeldAsioStop();

    // Power, idle and selective suspend (usbdevice_power.cpp).
    _IRQL_requires_(PASSIVE_LEVEL) VOID InitializeIdle();
    _IRQL_requires_(PASSIVE_LEVEL) VOID StartSelectiveSuspend(_In_ NTSTATUS InitStatus);
    _IRQL_requires_(PASSIVE_LEVEL) VOID ShutDownIdle();
    // The HAL's power entry points, serialised by the HAL power mutex (innermost lock).
    _IRQL_requires_(PASSIVE_LEVEL) VOID HalPowerChangeState(_In_ DEVICE_POWER_STATE State);
    DEVICE_POWER_STATE CurrentPowerState() const {
        return DEVICE_POWER_STATE(ReadAcquire(&m_lPowerState));
    }
    _IRQL_requires_max_(DISPATCH_LEVEL) BOOLEAN IsIdle() const;
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID QueueIdleWorkItem();
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS SubmitIdleRequest();
    _IRQL_requires_(PASSIVE_LEVEL) VOID CancelIdleRequest();
    _IRQL_requires_(PASSIVE_LEVEL) VOID RequestDeviceD2();
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID RequestDeviceD0();
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID ReleaseIdleIrpReference(_In_ PIRP Irp);
    _IRQL_requires_(PASSIVE_LEVEL) VOID QueueTimerResolutionUpdate();
    _IRQL_requires_(PASSIVE_LEVEL) VOID ApplyTimerResolution();

    static KDEFERRED_ROUTINE IdleTimerDpc;
    static IO_WORKITEM_ROUTINE IdleWorkItem;
    static IO_WORKITEM_ROUTINE TimerResolutionWorkItem;
    static IO_COMPLETION_ROUTINE IdleRequestCompletion;
    static VOID IdleCallback(_In_ PVOID Context);
    static REQUEST_POWER_COMPLETE D2RequestCompletion;
    static REQUEST_POWER_COMPLETE PowerIrpCompletion;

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
    PVOID m_pAsioSlots;               // one AsioStreamSlot per stream, zeroed, "UsbA"
    AsioClientContext* m_pAsioOwner;  // the handle whose buffers exist, or NULL
    BOOLEAN m_bAsioInUse;
    ULONG m_ulAsioBufferFrames;    // B of the last CreateBuffers
    ULONG m_ulAsioBytesPerSample;  // of the format the clients were registered with
    PKEVENT m_pAsioSwitchEvent;    // the owner's buffer-switch event (ASIO spin lock)
    LONG volatile m_lPortCycled;
    CMutexLock m_PortLock;
    // Idle bookkeeping: the I/O count starts at 1; the active-stream count decides idleness.
    LONG volatile m_lIoCount;
    LONG volatile m_lActiveStreams;
    BOOLEAN m_bSelectiveSuspendPermitted;
    // Power and idle. The idle spin lock guards the record, the IRP's publication, the removing
    // mark and the queued flags' transitions together with their events.
    LONG volatile m_lPowerState;  // m_PowerState for readers outside the interface mutex
    BOOLEAN m_bAsioRunning;       // set by the ASIO streaming code
    BOOLEAN m_bAsioPausedByPower;
    PIRP m_pHeldAsioStopIrp;                      // an ASIO Stop held while out of D0
    PUSB_IDLE_CALLBACK_INFO m_pIdleCallbackInfo;  // of the pending idle request
    PIRP volatile m_pIdleIrp;                     // published pending idle IRP
    LONG volatile m_lIdleRequestPending;
    LONG volatile m_lIdleIrpReferences;  // 2 while out: the completion's and a canceller's
    KSPIN_LOCK m_IdleSpinLock;
    KEVENT m_IdleRequestDoneEvent;  // clear while an idle request exists
    KEVENT m_PowerRequestEvent;     // clear while a D0 request of the idle completion is out
    KTIMER m_IdleTimer;
    KDPC m_IdleTimerDpc;
    KEVENT m_IdleWorkItemEvent;  // clear while the idle work item is queued
    LONG volatile m_lIdleWorkItemQueued;
    BOOLEAN m_bRemoving;  // under the idle spin lock: nothing re-arms, queues or publishes
    BOOLEAN m_bIdleInitialised;
    BOOLEAN m_bSelectiveSuspendEnabled;
    // The 1 ms timer resolution follows the recorded power state from a work item of its own,
    // never from the power path (Port Class calls PowerChangeState inside IRP_MN_SET_POWER).
    KEVENT m_TimerResolutionEvent;      // clear while its work item is queued
    BOOLEAN m_bTimerResolutionQueued;   // under the idle spin lock
    BOOLEAN m_bTimerResolutionApplied;  // only the work item (one at a time) and teardown touch it
    PIO_WORKITEM m_pTimerResolutionWorkItem;
    CMutexLock m_HalPowerMutex;  // around every HAL Start, Stop and PowerChangeState; innermost
};
typedef CUSBDevice* PCUSBDEVICE;

// One ASIO slot per stream.
constexpr ULONG ASIO_STREAM_SLOT_BYTES = sizeof(AsioStreamSlot);
