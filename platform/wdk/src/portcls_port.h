// portcls_port.h - the ports of Port Class (WaveCyclic, Topology, WaveRT) as one class, shared by
// the adapter dispatch and the filters opened on a subdevice (not part of the layer's API).
//
// Model: IPort::Init of a Topology or WaveRT port asks the miniport for IMiniportTopology or
// IMiniportWaveRT, calls its Init with the port and takes its filter description; the WaveCyclic
// port keeps the miniport only, as a WaveRT port does with a miniport without IMiniportWaveRT.
// The port holds the miniport, the miniport usually holds the port: Port
// Class breaks that cycle with ReleaseChildren when the subdevice is unregistered or its device
// removed. The event list (IPortEvents) belongs to the port; entries are added by the miniport's
// event handlers and signalled by GenerateEventList.
//
// Thread-safe: the miniport pointer and the event list are guarded by the port's mutex; handlers
// and miniport calls run without it.
#pragma once

#include <portcls.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace sim::wdk::internal {

// One enabled event of a filter.
struct EventRecord {
    KSEVENT_ENTRY entry = {};
    KSEVENTDATA data = {};  // the client's notification record, as it was given
    GUID set = {};
    ULONG id = 0;
    ULONG node = PCFILTER_NODE;
    ULONG pin = ULONG(-1);  // events of a pin are not served: never matches a pin event
    bool oneShot = false;
    bool listed = false;  // added by the handler through IPortEvents
    PFILE_OBJECT file = nullptr;
    const PCEVENT_ITEM* item = nullptr;
};

class CSimPort : public IPortTopology,
                 public IPortWaveRT,
                 public IPortEvents,
                 public IPortClsVersion,
                 public IUnregisterSubdevice,
                 public IUnregisterPhysicalConnection,
                 public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    CSimPort(PUNKNOWN outer, REFCLSID portClass);
    ~CSimPort() override;

    // IPort
    NTSTATUS Init(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport,
                  PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList) override;
    NTSTATUS GetDeviceProperty(DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                               PVOID PropertyBuffer, PULONG ResultLength) override;
    NTSTATUS NewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown,
                            ULONG RegistryKeyType, ACCESS_MASK DesiredAccess,
                            POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions,
                            PULONG Disposition) override;
    // IPortEvents
    void AddEventToEventList(PKSEVENT_ENTRY EventEntry) override;
    void GenerateEventList(GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId, BOOL NodeEvent,
                           ULONG NodeId) override;
    // IPortClsVersion
    DWORD GetVersion() override;
    // IUnregisterSubdevice, IUnregisterPhysicalConnection
    NTSTATUS UnregisterSubdevice(PDEVICE_OBJECT DeviceObject, PUNKNOWN Unknown) override;
    NTSTATUS UnregisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown,
                                          ULONG FromPin, PUNKNOWN ToUnknown, ULONG ToPin) override;

    // Drops the miniport (and with it the miniport's hold on the port) and the event list.
    void ReleaseChildren();
    // The miniport (referenced, as the interface its port class calls) and its description while
    // the port has them; false once the children are released or before Init.
    bool Miniport(PUNKNOWN* miniport, const PCFILTER_DESCRIPTOR** descriptor);
    // Tells an IPowerNotify miniport of a device power change.
    void NotifyPower(POWER_STATE state);
    bool IsTopology() const;
    bool IsWaveRT() const;

    // The event list, for the filters: records are owned here.
    EventRecord* NewEvent();
    // Takes a record out again (not listed, or being disabled); false when it is gone already.
    std::unique_ptr<EventRecord> TakeEvent(EventRecord* record);
    // Takes the records of one file object, or the one whose notification record matches.
    std::list<std::unique_ptr<EventRecord>> TakeEvents(PFILE_OBJECT file, const KSEVENTDATA* match);

  private:
    CLSID m_class;
    PDEVICE_OBJECT m_device = nullptr;
    std::mutex m_mutex;
    PUNKNOWN m_miniport = nullptr;                      // guarded by m_mutex
    const PCFILTER_DESCRIPTOR* m_descriptor = nullptr;  // guarded by m_mutex
    bool m_initialised = false;                         // guarded by m_mutex
    std::list<std::unique_ptr<EventRecord>> m_events;   // guarded by m_mutex
};

// QueryInterface for the miniport interface (IMiniportTopology, IMiniportWaveRT), its Init with the
// port, then its description; on success the miniport (referenced, as that interface) and the
// description, on failure nothing held (a miniport whose Init took the port gives it back as it
// goes).
template <class MiniportInterface, class PortInterface>
NTSTATUS InitDescribedMiniport(REFIID iid, PUNKNOWN unknownMiniport, PUNKNOWN unknownAdapter,
                               PRESOURCELIST resources, PortInterface* port, PUNKNOWN* miniport,
                               const PCFILTER_DESCRIPTOR** descriptor) {
    MiniportInterface* typed = nullptr;
    NTSTATUS status = unknownMiniport->QueryInterface(iid, reinterpret_cast<PVOID*>(&typed));
    if (NT_SUCCESS(status)) {
        status = typed->Init(unknownAdapter, resources, port);
    }
    PPCFILTER_DESCRIPTOR described = nullptr;
    if (NT_SUCCESS(status)) {
        status = typed->GetDescription(&described);
        if (NT_SUCCESS(status) && described == nullptr) {
            status = STATUS_UNSUCCESSFUL;
        }
    }
    if (!NT_SUCCESS(status)) {
        SAFE_RELEASE(typed);
        return status;
    }
    *miniport = typed;
    *descriptor = described;
    return STATUS_SUCCESS;
}

// The port behind a registered subdevice's IUnknown, referenced; NULL when it is not a port of
// this layer.
CSimPort* PortOf(PUNKNOWN unknown);

// Port Class's state that the ports read (portcls.cpp).
DWORD PortClassVersion();
NTSTATUS PortInitStatus();
void CountLivePorts(int delta);
// Takes a subdevice out of the device's list; its Port Class reference, or NULL when not there.
PUNKNOWN TakeSubdevice(PDEVICE_OBJECT fdo, PUNKNOWN unknown);

// Counts an event's signal for the client that enabled it (sim::wdk::ks reads the count).
void SignalClientEvent(const KSEVENTDATA& data);

}  // namespace sim::wdk::internal
