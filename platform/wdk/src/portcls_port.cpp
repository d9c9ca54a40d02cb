// portcls_port.cpp - the ports: IPort::Init with the Topology miniport's Init and description, the
// event list of IPortEvents, ReleaseChildren, power notification and the unregister interfaces.
#include "portcls_port.h"

#include "internal.h"
#include "portcls_connections.h"
#include "portcls_wavert.h"

#include <algorithm>
#include <vector>

namespace sim::wdk::internal {
namespace {

// {5C3F1E0A-4B7D-4C29-9E61-0D8A7B3C2F14}: answered by this layer's ports only, with the CSimPort.
const GUID kIidSimPort = {
    0x5C3F1E0A, 0x4B7D, 0x4C29, {0x9E, 0x61, 0x0D, 0x8A, 0x7B, 0x3C, 0x2F, 0x14}};

// Only the type and the event handle decide, so a client can disable an event with a copy of the
// record it enabled it with.
bool SameNotification(const KSEVENTDATA& a, const KSEVENTDATA& b) {
    return a.NotificationType == b.NotificationType && a.EventHandle.Event == b.EventHandle.Event;
}

}  // namespace

CSimPort::CSimPort(PUNKNOWN outer, REFCLSID portClass) : CUnknown(outer), m_class(portClass) {
    CountLivePorts(+1);
}

CSimPort::~CSimPort() {
    // Finds nothing to do when the children were released earlier; otherwise this drops the
    // reference on the miniport that Init left with the port.
    ReleaseChildren();
    CountLivePorts(-1);
}

NTSTATUS CSimPort::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    // Several bases derive from IUnknown, so one of them has to be picked; answering through
    // IPortTopology each time gives every caller the same identity pointer. It also serves IPort
    // for a port of another class.
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, IID_IPort) ||
        (IsTopology() && IsEqualGUID(id, IID_IPortTopology))) {
        *out = static_cast<IPortTopology*>(this);
    } else if (IsWaveRT() && IsEqualGUID(id, IID_IPortWaveRT)) {
        *out = static_cast<IPortWaveRT*>(this);
    } else if (IsEqualGUID(id, IID_IPortEvents)) {
        *out = static_cast<IPortEvents*>(this);
    } else if (IsEqualGUID(id, IID_IPortClsVersion)) {
        *out = static_cast<IPortClsVersion*>(this);
    } else if (IsEqualGUID(id, IID_IUnregisterSubdevice)) {
        *out = static_cast<IUnregisterSubdevice*>(this);
    } else if (IsEqualGUID(id, IID_IUnregisterPhysicalConnection)) {
        *out = static_cast<IUnregisterPhysicalConnection*>(this);
    } else if (IsEqualGUID(id, kIidSimPort)) {
        *out = this;
    } else {
        *out = nullptr;
        // The reference is added only past this point, so a refused query leaves the count alone
        // and the caller has nothing to release.
        return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
}

bool CSimPort::IsTopology() const {
    return IsEqualGUID(m_class, CLSID_PortTopology);
}

// When this and IsTopology are both false the port is a WaveCyclic one, which Init treats as a
// plain holder of its miniport.
bool CSimPort::IsWaveRT() const {
    return IsEqualGUID(m_class, CLSID_PortWaveRT);
}

NTSTATUS CSimPort::Init(PDEVICE_OBJECT DeviceObject, PIRP, PUNKNOWN UnknownMiniport,
                        PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList) {
    PAGED_CODE();
    NTSTATUS status = PortInitStatus();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Checked before m_initialised is set, so a call without a miniport does not use up the port's
    // one Init.
    if (UnknownMiniport == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_initialised) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        m_initialised = true;  // a second Init fails even while the first one runs
    }
    // Set before the miniport's Init runs, because that Init may already call GetDeviceProperty or
    // NewRegistryKey on the port, and both pass m_device on.
    m_device = DeviceObject;
    if (!IsTopology() && !IsWaveRT()) {
        // There is no description to fetch here, so m_descriptor stays null and Miniport later
        // succeeds with a null description. The reference taken is the one ReleaseChildren gives
        // back.
        UnknownMiniport->AddRef();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_miniport = UnknownMiniport;
        return STATUS_SUCCESS;
    }
    // The miniport initialises itself with the port and describes its filter.
    PUNKNOWN miniport = nullptr;
    // Results go to locals first: the miniport's Init runs without the mutex, and Miniport keeps
    // returning false until both pointers are stored together.
    const PCFILTER_DESCRIPTOR* descriptor = nullptr;
    if (IsWaveRT()) {
        status = InitWaveRTMiniport(UnknownMiniport, UnknownAdapter, ResourceList,
                                    static_cast<IPortWaveRT*>(this), &miniport, &descriptor);
    } else {
        status = InitDescribedMiniport<IMiniportTopology>(
            IID_IMiniportTopology, UnknownMiniport, UnknownAdapter, ResourceList,
            static_cast<IPortTopology*>(this), &miniport, &descriptor);
    }
    if (!NT_SUCCESS(status)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Opens the port for another try: after a miniport whose Init failed, the same port can be
        // initialised with a different one.
        m_initialised = false;
        return status;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_miniport = miniport;
    m_descriptor = descriptor;
    return STATUS_SUCCESS;
}

NTSTATUS CSimPort::GetDeviceProperty(DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                                     PVOID PropertyBuffer, PULONG ResultLength) {
    return PcGetDeviceProperty(m_device, DeviceProperty, BufferLength, PropertyBuffer,
                               ResultLength);
}

// The key is opened for m_device with no subdevice named, so the device must have been set by
// Init.
NTSTATUS CSimPort::NewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown,
                                  ULONG RegistryKeyType, ACCESS_MASK DesiredAccess,
                                  POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions,
                                  PULONG Disposition) {
    return PcNewRegistryKey(OutRegistryKey, OuterUnknown, RegistryKeyType, DesiredAccess, m_device,
                            nullptr, ObjectAttributes, CreateOptions, Disposition);
}

DWORD CSimPort::GetVersion() {
    return PortClassVersion();
}

NTSTATUS CSimPort::UnregisterSubdevice(PDEVICE_OBJECT DeviceObject, PUNKNOWN Unknown) {
    PAGED_CODE();
    // Asked before TakeSubdevice, so an injected failure leaves the subdevice registered.
    NTSTATUS injected = InjectedStatus("UnregisterSubdevice");
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    // The subdevice is found by the arguments, not by this port, so one port can unregister
    // another. The list's reference passes to this method.
    PUNKNOWN released = TakeSubdevice(DeviceObject, Unknown);
    if (released == nullptr) {
        return STATUS_NOT_FOUND;
    }
    // As Port Class does: the subdevice lets go of its miniport, so a miniport that holds its
    // port does not keep both alive.
    if (CSimPort* port = PortOf(released)) {
        port->ReleaseChildren();
        // Gives back the reference that PortOf added; the list's own reference is still held, so
        // the port survives until the last Release below.
        port->Release();
    }
    released->Release();  // outside every lock: the port's destructor may call the miniport
    return STATUS_SUCCESS;
}

NTSTATUS CSimPort::UnregisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown,
                                                ULONG FromPin, PUNKNOWN ToUnknown, ULONG ToPin) {
    // The qualifier is needed: without it the name would find this very method, and the call would
    // recurse without end.
    return internal::UnregisterPhysicalConnection(DeviceObject, FromUnknown, FromPin, ToUnknown,
                                                  ToPin);
}

// Moves everything out under the lock and lets go of it afterwards. The members are already empty
// when the miniport is released, so if that destroys the port, the destructor's call of this
// method cannot release the miniport twice. Past that Release no member may be touched.
void CSimPort::ReleaseChildren() {
    PUNKNOWN miniport;
    std::list<std::unique_ptr<EventRecord>> events;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        miniport = m_miniport;
        m_miniport = nullptr;
        m_descriptor = nullptr;
        events.swap(m_events);
    }
    if (miniport != nullptr) {
        miniport->Release();  // may release this port's last other reference: no lock held
    }
}

bool CSimPort::Miniport(PUNKNOWN* miniport, const PCFILTER_DESCRIPTOR** descriptor) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_miniport == nullptr) {
        return false;
    }
    // Taken under the lock, so ReleaseChildren on another thread cannot drop the last reference
    // between the test and the use. The caller must release it.
    m_miniport->AddRef();
    *miniport = m_miniport;
    *descriptor = m_descriptor;
    return true;
}

void CSimPort::NotifyPower(POWER_STATE state) {
    PUNKNOWN miniport = nullptr;
    const PCFILTER_DESCRIPTOR* descriptor = nullptr;
    if (!Miniport(&miniport, &descriptor)) {
        return;
    }
    PPOWERNOTIFY notify = nullptr;
    // A miniport without IPowerNotify is simply not told. The reference from Miniport keeps it
    // alive through the callback, which runs without the mutex.
    if (NT_SUCCESS(miniport->QueryInterface(IID_IPowerNotify, reinterpret_cast<PVOID*>(&notify)))) {
        notify->PowerChangeNotify(state);
        notify->Release();
    }
    miniport->Release();
}

// The record starts unlisted, so GenerateEventList passes over it until a handler hands its entry
// to AddEventToEventList. The returned pointer stays valid only while the list owns the record.
EventRecord* CSimPort::NewEvent() {
    auto record = std::make_unique<EventRecord>();
    EventRecord* raw = record.get();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(std::move(record));
    return raw;
}

std::unique_ptr<EventRecord> CSimPort::TakeEvent(EventRecord* record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
        // Compares addresses without reading through the argument, so a record that
        // GenerateEventList has already erased as one-shot just gives null.
        if (it->get() == record) {
            std::unique_ptr<EventRecord> taken = std::move(*it);
            m_events.erase(it);
            return taken;
        }
    }
    return nullptr;
}

std::list<std::unique_ptr<EventRecord>> CSimPort::TakeEvents(PFILE_OBJECT file,
                                                             const KSEVENTDATA* match) {
    std::list<std::unique_ptr<EventRecord>> taken;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_events.begin(); it != m_events.end();) {
        EventRecord& r = **it;
        // Records that no handler listed stay behind. With match null every listed record of the
        // file is taken, otherwise those with the same notification.
        if (r.file == file && r.listed && (match == nullptr || SameNotification(r.data, *match))) {
            taken.push_back(std::move(*it));
            it = m_events.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void CSimPort::AddEventToEventList(PKSEVENT_ENTRY EventEntry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& r : m_events) {
        // The entry is a member of its record, so its address alone identifies the record. Adding
        // it twice changes nothing.
        if (&r->entry == EventEntry) {
            r->listed = true;
            return;
        }
    }
    BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(EventEntry), 0, 0, 0,
             "IPortEvents::AddEventToEventList with an entry this port did not hand out");
}

void CSimPort::GenerateEventList(GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId,
                                 BOOL NodeEvent, ULONG NodeId) {
    std::vector<KSEVENTDATA> signalled;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_events.begin(); it != m_events.end();) {
            EventRecord& r = **it;
            // A null Set matches any set, and NodeId and PinId count only when their flag is true.
            // With records on nodes 0 and 1, NodeEvent TRUE and NodeId 1 select the second only.
            bool matches = r.listed && (Set == nullptr || IsEqualGUID(*Set, r.set)) &&
                           r.id == EventId && (!NodeEvent || r.node == NodeId) &&
                           (!PinEvent || r.pin == PinId);
            if (!matches) {
                ++it;
                continue;
            }
            // Copied before a one-shot record is erased, so the client can be signalled after the
            // lock is dropped.
            signalled.push_back(r.data);
            it = r.oneShot ? m_events.erase(it) : std::next(it);
        }
    }
    for (const KSEVENTDATA& data : signalled) {
        SignalClientEvent(data);
    }
}

CSimPort* PortOf(PUNKNOWN unknown) {
    PVOID port = nullptr;
    // Success passes a reference to the caller, who must release it. The cast below is valid
    // because the query stores a CSimPort pointer for this private ID, not one of the interface
    // pointers.
    if (unknown == nullptr || !NT_SUCCESS(unknown->QueryInterface(kIidSimPort, &port))) {
        return nullptr;
    }
    return static_cast<CSimPort*>(port);
}

}  // namespace sim::wdk::internal
