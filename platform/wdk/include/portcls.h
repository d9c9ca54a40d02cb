// portcls.h - the Port Class adapter entry points, ports and miniports, the filter description a
// miniport gives its port, automation tables with their property and event requests, port
// events, and adapter power management.
//
// Port Class owns the first PORT_CLASS_DEVICE_EXTENSION_SIZE bytes of the adapter's device
// extension. PcDispatchIrp handles PnP (start: forward, then the adapter's StartDevice; removal:
// forward, then unregister the subdevices and delete the FDO), power and the subdevices' requests.
#pragma once

#include <wdm.h>
#include <drmk.h>
#include <ks.h>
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
DEFINE_GUID(IID_IPortTopology, 0xb4c90a30L, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9, 0x11,
            0xb5, 0x44);
DEFINE_GUID(IID_IMiniportTopology, 0xb4c90a31L, 0x5791, 0x11d0, 0x86, 0xf9, 0x00, 0xa0, 0xc9, 0x11,
            0xb5, 0x44);
DEFINE_GUID(IID_IPortEvents, 0xA80F29C4L, 0x5498, 0x11D2, 0x95, 0xD9, 0x00, 0xC0, 0x4F, 0xB9, 0x25,
            0xD3);
DEFINE_GUID(IID_IPowerNotify, 0x3DD648B8L, 0x969F, 0x11D1, 0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25,
            0xD3);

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
    STDMETHOD_(ULONG, NumberOfEntriesOfType)(_In_ CM_RESOURCE_TYPE Type) PURE;
};
typedef IResourceList* PRESOURCELIST;

DECLARE_INTERFACE_(IRegistryKey, IUnknown) {
    STDMETHOD(QueryKey)
    (_In_ KEY_INFORMATION_CLASS KeyInformationClass, _Out_opt_ PVOID KeyInformation,
     _In_ ULONG Length, _Out_ PULONG ResultLength) PURE;
    STDMETHOD(EnumerateKey)
    (_In_ ULONG Index, _In_ KEY_INFORMATION_CLASS KeyInformationClass,
     _Out_opt_ PVOID KeyInformation, _In_ ULONG Length, _Out_ PULONG ResultLength) PURE;
    STDMETHOD(QueryValueKey)
    (_In_ PUNICODE_STRING ValueName, _In_ KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
     _Out_opt_ PVOID KeyValueInformation, _In_ ULONG Length, _Out_ PULONG ResultLength) PURE;
    STDMETHOD(EnumerateValueKey)
    (_In_ ULONG Index, _In_ KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
     _Out_opt_ PVOID KeyValueInformation, _In_ ULONG Length, _Out_ PULONG ResultLength) PURE;
    STDMETHOD(SetValueKey)
    (_In_opt_ PUNICODE_STRING ValueName, _In_ ULONG Type, _In_opt_ PVOID Data, _In_ ULONG DataSize)
        PURE;
    STDMETHOD(QueryRegistryValues)
    (_In_ PRTL_QUERY_REGISTRY_TABLE QueryTable, _In_opt_ PVOID Context) PURE;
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

// The Topology port adds nothing to IPort.
DECLARE_INTERFACE_(IPortTopology, IPort){};
typedef IPortTopology* PPORTTOPOLOGY;

// ---- Automation tables: the properties, methods and events of a filter or a node ----

#define PCFILTER_NODE KSFILTER_NODE

#define PCPROPERTY_ITEM_FLAG_GET KSPROPERTY_TYPE_GET
#define PCPROPERTY_ITEM_FLAG_SET KSPROPERTY_TYPE_SET
#define PCPROPERTY_ITEM_FLAG_BASICSUPPORT KSPROPERTY_TYPE_BASICSUPPORT
#define PCPROPERTY_ITEM_FLAG_SERIALIZERAW KSPROPERTY_TYPE_SERIALIZERAW
#define PCPROPERTY_ITEM_FLAG_UNSERIALIZERAW KSPROPERTY_TYPE_UNSERIALIZERAW
#define PCPROPERTY_ITEM_FLAG_SERIALIZESIZE KSPROPERTY_TYPE_SERIALIZESIZE
#define PCPROPERTY_ITEM_FLAG_DEFAULTVALUES KSPROPERTY_TYPE_DEFAULTVALUES

#define PCEVENT_ITEM_FLAG_ENABLE KSEVENT_TYPE_ENABLE
#define PCEVENT_ITEM_FLAG_ONESHOT KSEVENT_TYPE_ONESHOT
#define PCEVENT_ITEM_FLAG_BASICSUPPORT KSEVENT_TYPE_BASICSUPPORT

#define PCEVENT_VERB_NONE 0
#define PCEVENT_VERB_ADD 1
#define PCEVENT_VERB_REMOVE 2
#define PCEVENT_VERB_SUPPORT 4

struct _PCPROPERTY_REQUEST;
typedef struct _PCPROPERTY_REQUEST PCPROPERTY_REQUEST, *PPCPROPERTY_REQUEST;
typedef NTSTATUS (*PCPFNPROPERTY_HANDLER)(_In_ PPCPROPERTY_REQUEST PropertyRequest);

typedef struct {
    const GUID* Set;
    ULONG Id;
    ULONG Flags;  // PCPROPERTY_ITEM_FLAG_*: the verbs the handler serves
    PCPFNPROPERTY_HANDLER Handler;
} PCPROPERTY_ITEM, *PPCPROPERTY_ITEM;

// A property request as the port hands it to the handler. For a node property Node is the node
// and the instance is what follows the KSNODEPROPERTY; for a filter property Node is
// PCFILTER_NODE and the instance is what follows the KSPROPERTY. The handler sets ValueSize to the
// bytes it wrote (or, with STATUS_BUFFER_OVERFLOW, the bytes it needs).
struct _PCPROPERTY_REQUEST {
    PUNKNOWN MajorTarget;  // the miniport
    PUNKNOWN MinorTarget;  // the stream, for pin properties of a stream
    ULONG Node;
    const PCPROPERTY_ITEM* PropertyItem;
    ULONG Verb;  // KSPROPERTY_TYPE_GET, _SET or _BASICSUPPORT
    ULONG InstanceSize;
    PVOID Instance;
    ULONG ValueSize;
    PVOID Value;
    PIRP Irp;
};

struct _PCEVENT_REQUEST;
typedef NTSTATUS (*PCPFNEVENT_HANDLER)(_In_ struct _PCEVENT_REQUEST* EventRequest);

typedef struct _PCEVENT_ITEM {
    const GUID* Set;
    ULONG Id;
    ULONG Flags;  // PCEVENT_ITEM_FLAG_*
    PCPFNEVENT_HANDLER Handler;
} PCEVENT_ITEM, *PPCEVENT_ITEM;

// An event request: ADD carries the new entry, which the handler gives to
// IPortEvents::AddEventToEventList; REMOVE and SUPPORT carry the entry or NULL.
typedef struct _PCEVENT_REQUEST {
    PUNKNOWN MajorTarget;
    PUNKNOWN MinorTarget;
    ULONG Node;
    const PCEVENT_ITEM* EventItem;
    PKSEVENT_ENTRY EventEntry;
    ULONG Verb;  // PCEVENT_VERB_*
    PIRP Irp;
} PCEVENT_REQUEST, *PPCEVENT_REQUEST;

struct _PCMETHOD_REQUEST;
typedef NTSTATUS (*PCPFNMETHOD_HANDLER)(_In_ struct _PCMETHOD_REQUEST* MethodRequest);

typedef struct _PCMETHOD_ITEM {
    const GUID* Set;
    ULONG Id;
    ULONG Flags;
    PCPFNMETHOD_HANDLER Handler;
} PCMETHOD_ITEM, *PPCMETHOD_ITEM;

typedef struct {
    ULONG PropertyItemSize;  // sizeof(PCPROPERTY_ITEM), or larger for items with data of their own
    ULONG PropertyCount;
    const PCPROPERTY_ITEM* Properties;
    ULONG MethodItemSize;
    ULONG MethodCount;
    const PCMETHOD_ITEM* Methods;
    ULONG EventItemSize;
    ULONG EventCount;
    const PCEVENT_ITEM* Events;
    ULONG Reserved;
} PCAUTOMATION_TABLE, *PPCAUTOMATION_TABLE;

#define DEFINE_PCAUTOMATION_TABLE_PROP(AutomationTable, PropertyTable)                 \
    const PCAUTOMATION_TABLE AutomationTable = {sizeof(PropertyTable[0]),              \
                                                ARRAYSIZE(PropertyTable),              \
                                                (const PCPROPERTY_ITEM*)PropertyTable, \
                                                0,                                     \
                                                0,                                     \
                                                NULL,                                  \
                                                0,                                     \
                                                0,                                     \
                                                NULL,                                  \
                                                0}
#define DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(AutomationTable, PropertyTable, EventTable) \
    const PCAUTOMATION_TABLE AutomationTable = {sizeof(PropertyTable[0]),                \
                                                ARRAYSIZE(PropertyTable),                \
                                                (const PCPROPERTY_ITEM*)PropertyTable,   \
                                                0,                                       \
                                                0,                                       \
                                                NULL,                                    \
                                                sizeof(EventTable[0]),                   \
                                                ARRAYSIZE(EventTable),                   \
                                                (const PCEVENT_ITEM*)EventTable,         \
                                                0}

// ---- The filter a miniport describes ----

typedef KSTOPOLOGY_CONNECTION PCCONNECTION_DESCRIPTOR, *PPCCONNECTION_DESCRIPTOR;

typedef struct {
    ULONG MaxGlobalInstanceCount;
    ULONG MaxFilterInstanceCount;
    ULONG MinFilterInstanceCount;
    const PCAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR KsPinDescriptor;
} PCPIN_DESCRIPTOR, *PPCPIN_DESCRIPTOR;

typedef struct {
    ULONG Flags;
    const PCAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;  // KSNODETYPE_*
    const GUID* Name;  // a friendly-name GUID, or NULL
} PCNODE_DESCRIPTOR, *PPCNODE_DESCRIPTOR;

typedef struct {
    ULONG Version;
    const PCAUTOMATION_TABLE* AutomationTable;
    ULONG PinSize;  // bytes per pin descriptor (sizeof(PCPIN_DESCRIPTOR) or larger)
    ULONG PinCount;
    const PCPIN_DESCRIPTOR* Pins;
    ULONG NodeSize;  // bytes per node descriptor
    ULONG NodeCount;
    const PCNODE_DESCRIPTOR* Nodes;
    ULONG ConnectionCount;
    const PCCONNECTION_DESCRIPTOR* Connections;
    ULONG CategoryCount;
    const GUID* Categories;
} PCFILTER_DESCRIPTOR, *PPCFILTER_DESCRIPTOR;

static_assert(sizeof(PCPROPERTY_ITEM) == 24 && sizeof(PCEVENT_ITEM) == 24 &&
                  sizeof(PCMETHOD_ITEM) == 24,
              "automation items are 24 bytes");
static_assert(sizeof(PCPROPERTY_REQUEST) == 72, "PCPROPERTY_REQUEST is 72 bytes");
static_assert(sizeof(PCEVENT_REQUEST) == 56, "PCEVENT_REQUEST is 56 bytes");
static_assert(sizeof(PCAUTOMATION_TABLE) == 56, "PCAUTOMATION_TABLE is 56 bytes");
static_assert(sizeof(PCPIN_DESCRIPTOR) == 112, "PCPIN_DESCRIPTOR is 112 bytes");
static_assert(sizeof(PCNODE_DESCRIPTOR) == 32, "PCNODE_DESCRIPTOR is 32 bytes");
static_assert(sizeof(PCFILTER_DESCRIPTOR) == 80, "PCFILTER_DESCRIPTOR is 80 bytes");

// ---- Miniports ----

DECLARE_INTERFACE_(IMiniport, IUnknown) {
    // The filter description; it stays valid and unchanged while the miniport lives.
    STDMETHOD(GetDescription)(_Out_ PPCFILTER_DESCRIPTOR * Description) PURE;
    STDMETHOD(DataRangeIntersection)
    (_In_ ULONG PinId, _In_ PKSDATARANGE DataRange, _In_ PKSDATARANGE MatchingDataRange,
     _In_ ULONG OutputBufferLength, _Out_opt_ PVOID ResultantFormat,
     _Out_ PULONG ResultantFormatLength) PURE;
};
typedef IMiniport* PMINIPORT;

DECLARE_INTERFACE_(IMiniportTopology, IMiniport) {
    // Called by IPort::Init; the miniport keeps the port (a reference of its own) for its events.
    STDMETHOD(Init)
    (_In_ PUNKNOWN UnknownAdapter, _In_ PRESOURCELIST ResourceList, _In_ PPORTTOPOLOGY Port) PURE;
};
typedef IMiniportTopology* PMINIPORTTOPOLOGY;

// Every port answers IPortEvents: the event list of its filter.
DECLARE_INTERFACE_(IPortEvents, IUnknown) {
    // Keeps an entry that an event handler was given with PCEVENT_VERB_ADD.
    STDMETHOD_(void, AddEventToEventList)(_In_ PKSEVENT_ENTRY EventEntry) PURE;
    // Signals every kept entry of that set and id whose pin (PinEvent) or node (NodeEvent)
    // matches; a NULL set matches every set.
    STDMETHOD_(void, GenerateEventList)
    (_In_opt_ GUID * Set, _In_ ULONG EventId, _In_ BOOL PinEvent, _In_ ULONG PinId,
     _In_ BOOL NodeEvent, _In_ ULONG NodeId) PURE;
};
typedef IPortEvents* PPORTEVENTS;

// Miniports that answer IPowerNotify hear of device power changes before they take effect.
DECLARE_INTERFACE_(IPowerNotify, IUnknown) {
    STDMETHOD_(void, PowerChangeNotify)(_In_ POWER_STATE PowerState) PURE;
};
typedef IPowerNotify* PPOWERNOTIFY;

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
NTSTATUS PcRegisterSubdevice(_In_ PDEVICE_OBJECT DeviceObject, _In_ PWSTR Name,
                             _In_ PUNKNOWN Unknown);
NTSTATUS PcNewRegistryKey(_Out_ PREGISTRYKEY* OutRegistryKey, _In_opt_ PUNKNOWN OuterUnknown,
                          _In_ ULONG RegistryKeyType, _In_ ACCESS_MASK DesiredAccess,
                          _In_opt_ PVOID DeviceObject, _In_opt_ PVOID SubDevice,
                          _In_opt_ POBJECT_ATTRIBUTES ObjectAttributes,
                          _In_opt_ ULONG CreateOptions, _Out_opt_ PULONG Disposition);

EXTERN_C_END
