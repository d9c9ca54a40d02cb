// portcls.h - the Port Class adapter entry points, ports and adapter power management.
//
// Port Class owns the first PORT_CLASS_DEVICE_EXTENSION_SIZE bytes of the adapter's device
// extension. PcDispatchIrp handles PnP (start: forward, then the adapter's StartDevice; removal:
// forward, then unregister the subdevices and delete the FDO), power and the subdevices' requests.
#pragma once

#include <wdm.h>
#include <drmk.h>
#include <unknown.h>
#include <stdunk.h>
#include <wdk/portcls_subdevice.h>

#define PORT_CLASS_DEVICE_EXTENSION_SIZE (64 * sizeof(ULONG_PTR))

enum {
    kVersionInvalid = -1,
    kVersionWin98,
    kVersionWin98SE,
    kVersionWin2K,
    kVersionWin98SE_QFE2,
    kVersionWin2K_SP2,
    kVersionWinME,
    kVersionWin98SE_QFE3,
    kVersionWinME_QFE1,
    kVersionWinXP,
    kVersionWinXPSP1,
    kVersionWinServer2003,
    kVersionWin2K_UAAQFE,
    kVersionWinXP_UAAQFE,
    kVersionWinServer2003_UAAQFE
};

DEFINE_GUID(IID_IPort, 0xb4c90a25L, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9, 0x11, 0xb5, 0x44);
DEFINE_GUID(IID_IMiniport, 0xb4c90a24L, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9, 0x11, 0xb5,
            0x44);
DEFINE_GUID(CLSID_PortWaveCyclic, 0xb4c90a2aL, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9, 0x11,
            0xb5, 0x44);
DEFINE_GUID(CLSID_PortTopology, 0xb4c90a32L, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9, 0x11,
            0xb5, 0x44);
DEFINE_GUID(CLSID_PortWaveRT, 0xcc9be57a, 0xeb9e, 0x42b4, 0x94, 0xfc, 0x0c, 0xad, 0x3d, 0xbc, 0xe7,
            0xfa);
DEFINE_GUID(IID_IRegistryKey, 0xE8DA4302L, 0xF304, 0x11D0, 0x95, 0x8B, 0x00, 0xC0, 0x4F, 0xB9, 0x25,
            0xD3);
DEFINE_GUID(IID_IAdapterPowerManagement, 0x793417D0L, 0x35FE, 0x11D1, 0xAD, 0x08, 0x00, 0xA0, 0xC9,
            0x0A, 0xB1, 0xB0);
DEFINE_GUID(IID_IPortClsVersion, 0x7D89A7BBL, 0x869B, 0x4567, 0x8D, 0xBE, 0x1E, 0x16, 0x8C, 0xC8,
            0x53, 0xDE);
DEFINE_GUID(IID_IResourceList, 0x22C6AC60L, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38,
            0xAC, 0xFE);

typedef enum {
    GeneralRegistryKey,
    DeviceRegistryKey,
    DriverRegistryKey,
    HwProfileRegistryKey,
    DeviceInterfaceRegistryKey
} PORT_CLASS_REGISTRY_KEY_TYPE;

// Hardware resources of the start request (audio USB devices have none).
DECLARE_INTERFACE_(IResourceList, IUnknown) {
    STDMETHOD_(ULONG, NumberOfEntries)() PURE;
    STDMETHOD_(ULONG, NumberOfEntriesOfType)(_In_ UCHAR Type) PURE;
};
typedef IResourceList* PRESOURCELIST;

DECLARE_INTERFACE_(IRegistryKey, IUnknown) {
    STDMETHOD(QueryKey)
    (_In_ ULONG KeyInformationClass, _Out_opt_ PVOID KeyInformation, _In_ ULONG Length,
     _Out_ PULONG ResultLength) PURE;
    STDMETHOD(EnumerateKey)
    (_In_ ULONG Index, _In_ ULONG KeyInformationClass, _Out_opt_ PVOID KeyInformation,
     _In_ ULONG Length, _Out_ PULONG ResultLength) PURE;
    STDMETHOD(QueryValueKey)
    (_In_ PUNICODE_STRING ValueName, _In_ KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
     _Out_opt_ PVOID KeyValueInformation, _In_ ULONG Length, _Out_ PULONG ResultLength) PURE;
    STDMETHOD(EnumerateValueKey)
    (_In_ ULONG Index, _In_ KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
     _Out_opt_ PVOID KeyValueInformation, _In_ ULONG Length, _Out_ PULONG ResultLength) PURE;
    STDMETHOD(SetValueKey)
    (_In_opt_ PUNICODE_STRING ValueName, _In_ ULONG Type, _In_opt_ PVOID Data, _In_ ULONG DataSize)
        PURE;
    STDMETHOD(QueryRegistryValues)(_In_ PVOID QueryTable, _In_opt_ PVOID Context) PURE;
    // Opens or creates a sub-key; the new key object carries one reference.
    STDMETHOD(NewSubKey)
    (_Out_ IRegistryKey * *RegistrySubKey, _In_opt_ PUNKNOWN OuterUnknown,
     _In_ ACCESS_MASK DesiredAccess, _In_ PUNICODE_STRING SubKeyName, _In_ ULONG CreateOptions,
     _Out_opt_ PULONG Disposition) PURE;
    STDMETHOD(DeleteKey)() PURE;
};
typedef IRegistryKey* PREGISTRYKEY;

DECLARE_INTERFACE_(IPort, IUnknown) {
    STDMETHOD(Init)
    (_In_ PDEVICE_OBJECT DeviceObject, _In_ PIRP Irp, _In_ PUNKNOWN UnknownMiniport,
     _In_opt_ PUNKNOWN UnknownAdapter, _In_opt_ PRESOURCELIST ResourceList) PURE;
    STDMETHOD(GetDeviceProperty)
    (_In_ DEVICE_REGISTRY_PROPERTY DeviceProperty, _In_ ULONG BufferLength,
     _Out_ PVOID PropertyBuffer, _Out_ PULONG ResultLength) PURE;
    STDMETHOD(NewRegistryKey)
    (_Out_ PREGISTRYKEY * OutRegistryKey, _In_opt_ PUNKNOWN OuterUnknown,
     _In_ ULONG RegistryKeyType, _In_ ACCESS_MASK DesiredAccess,
     _In_opt_ POBJECT_ATTRIBUTES ObjectAttributes, _In_opt_ ULONG CreateOptions,
     _Out_opt_ PULONG Disposition) PURE;
};
typedef IPort* PPORT;

DECLARE_INTERFACE_(IPortClsVersion, IUnknown) {
    STDMETHOD_(DWORD, GetVersion)() PURE;
};
typedef IPortClsVersion* PPORTCLSVERSION;

DECLARE_INTERFACE_(IAdapterPowerManagement, IUnknown) {
    STDMETHOD_(void, PowerChangeState)(_In_ POWER_STATE NewState) PURE;
    STDMETHOD(QueryPowerChangeState)(_In_ POWER_STATE NewStateQuery) PURE;
    STDMETHOD(QueryDeviceCapabilities)(_Inout_ PDEVICE_CAPABILITIES PowerDeviceCaps) PURE;
};
typedef IAdapterPowerManagement* PADAPTERPOWERMANAGEMENT;

#define IMP_IAdapterPowerManagement                                                         \
    STDMETHODIMP_(void) PowerChangeState(_In_ POWER_STATE NewState) override;               \
    STDMETHODIMP_(NTSTATUS) QueryPowerChangeState(_In_ POWER_STATE NewStateQuery) override; \
    STDMETHODIMP_(NTSTATUS)                                                                 \
    QueryDeviceCapabilities(_Inout_ PDEVICE_CAPABILITIES PowerDeviceCaps) override

typedef NTSTATUS (*PCPFNSTARTDEVICE)(_In_ PDEVICE_OBJECT DeviceObject, _In_ PIRP Irp,
                                     _In_ PRESOURCELIST ResourceList);

EXTERN_C_START

NTSTATUS PcInitializeAdapterDriver(_In_ PDRIVER_OBJECT DriverObject,
                                   _In_ PUNICODE_STRING RegistryPathName,
                                   _In_ PDRIVER_ADD_DEVICE AddDevice);
NTSTATUS PcAddAdapterDevice(_In_ PDRIVER_OBJECT DriverObject,
                            _In_ PDEVICE_OBJECT PhysicalDeviceObject,
                            _In_ PCPFNSTARTDEVICE StartDevice, _In_ ULONG MaxObjects,
                            _In_ ULONG DeviceExtensionSize);
NTSTATUS PcDispatchIrp(_In_ PDEVICE_OBJECT DeviceObject, _Inout_ PIRP Irp);
NTSTATUS PcGetDeviceProperty(_In_ PVOID DeviceObject, _In_ DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             _In_ ULONG BufferLength, _Out_ PVOID PropertyBuffer,
                             _Out_ PULONG ResultLength);
NTSTATUS PcRegisterAdapterPowerManagement(_In_ PUNKNOWN Unknown, _In_ PVOID PvContext);
NTSTATUS PcNewPort(_Out_ PPORT* OutPort, _In_ REFCLSID ClassId);
NTSTATUS PcRegisterSubdevice(_In_ PDEVICE_OBJECT DeviceObject, _In_ PCWSTR Name,
                             _In_ PUNKNOWN Unknown);
NTSTATUS PcNewRegistryKey(_Out_ PREGISTRYKEY* OutRegistryKey, _In_opt_ PUNKNOWN OuterUnknown,
                          _In_ ULONG RegistryKeyType, _In_ ACCESS_MASK DesiredAccess,
                          _In_opt_ PVOID DeviceObject, _In_opt_ PVOID SubDevice,
                          _In_opt_ POBJECT_ATTRIBUTES ObjectAttributes,
                          _In_opt_ ULONG CreateOptions, _Out_opt_ PULONG Disposition);

EXTERN_C_END
