// portcls_connections.cpp - Port Class physical connections: PcRegisterPhysicalConnection and
// the ports' IUnregisterPhysicalConnection, recorded per device object for tests.
#include "portcls_connections.h"

#include "internal.h"

#include <sim/wdk/portcls.h>
#include <sim/wdk/portcls_connections.h>

#include <map>
#include <mutex>
#include <optional>

namespace sim::wdk::portcls {
namespace {

// A connection as Port Class keeps it: by the ends' port IUnknowns.
struct Connection {
    // The pointers are kept without taking a reference and are used here only for comparison,
    // never to call into a port, so a record doesn't keep its ends alive.
    PUNKNOWN from;
    ULONG fromPin;
    PUNKNOWN to;
    ULONG toPin;
    // The copy handed out to tests. Its names are fixed at registration, so listing connections
    // needs no subdevice lookup.
    PhysicalConnection named;
};

struct State {
    std::mutex mutex;
    std::map<PDEVICE_OBJECT, std::vector<Connection>> connections;  // guarded by mutex
};

// The state is allocated once and never deleted, so a call made while static objects are being
// destroyed still finds a live mutex.
State& S() {
    static State* s = new State;
    return *s;
}

// Matches by pointer value, so the caller has to pass the same pointer the subdevice was
// registered with. Returns a copy of the name, or nullopt when the device has no such port.
std::optional<std::u16string> SubdeviceName(PDEVICE_OBJECT fdo, PUNKNOWN unknown) {
    for (const Subdevice& s : Subdevices(fdo)) {
        if (s.port == unknown) {
            return s.name;
        }
    }
    return std::nullopt;
}

// Direction and pins both count: wave pin 1 to topology pin 3 differs from topology pin 3 to wave
// pin 1.
bool SameEnds(const Connection& c, PUNKNOWN from, ULONG fromPin, PUNKNOWN to, ULONG toPin) {
    return c.from == from && c.fromPin == fromPin && c.to == to && c.toPin == toPin;
}

}  // namespace

std::vector<PhysicalConnection> PhysicalConnections(PDEVICE_OBJECT fdo) {
    std::lock_guard<std::mutex> lock(S().mutex);
    std::vector<PhysicalConnection> named;
    // find() rather than operator[], so asking about an unknown device adds no empty entry.
    auto it = S().connections.find(fdo);
    if (it != S().connections.end()) {
        for (const Connection& c : it->second) {
            named.push_back(c.named);
        }
    }
    return named;
}

}  // namespace sim::wdk::portcls

namespace sim::wdk::internal {

// An injected failure returns before the lock and the list, so the records stay as they were.
NTSTATUS UnregisterPhysicalConnection(PDEVICE_OBJECT fdo, PUNKNOWN from, ULONG fromPin, PUNKNOWN to,
                                      ULONG toPin) {
    PAGED_CODE();
    NTSTATUS injected = InjectedStatus("UnregisterPhysicalConnection");
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    std::lock_guard<std::mutex> lock(portcls::S().mutex);
    auto& list = portcls::S().connections[fdo];
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (portcls::SameEnds(*it, from, fromPin, to, toPin)) {
            // Registration refuses duplicates, so one erase is enough. It invalidates the
            // iterator, hence the immediate return.
            list.erase(it);
            return STATUS_SUCCESS;
        }
    }
    return STATUS_NOT_FOUND;
}

void ForgetPhysicalConnections(PDEVICE_OBJECT fdo) {
    std::lock_guard<std::mutex> lock(portcls::S().mutex);
    // Erasing an absent key does nothing, so a device that never had connections is fine here.
    portcls::S().connections.erase(fdo);
}

void ResetPhysicalConnections() {
    std::lock_guard<std::mutex> lock(portcls::S().mutex);
    portcls::S().connections.clear();
}

}  // namespace sim::wdk::internal

using namespace sim::wdk;

extern "C" NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown,
                                                 ULONG FromPin, PUNKNOWN ToUnknown, ULONG ToPin) {
    PAGED_CODE();
    NTSTATUS injected = internal::InjectedStatus("PcRegisterPhysicalConnection");
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    if (DeviceObject == nullptr || FromUnknown == nullptr || ToUnknown == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Both ends must be subdevices of this device object (looked up before taking the lock).
    std::optional<std::u16string> fromName = portcls::SubdeviceName(DeviceObject, FromUnknown);
    std::optional<std::u16string> toName = portcls::SubdeviceName(DeviceObject, ToUnknown);
    // One unknown end is enough to refuse, and nothing has been stored by then.
    if (!fromName || !toName) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(portcls::S().mutex);
    auto& list = portcls::S().connections[DeviceObject];
    for (const portcls::Connection& c : list) {
        if (portcls::SameEnds(c, FromUnknown, FromPin, ToUnknown, ToPin)) {
            return STATUS_OBJECT_NAME_COLLISION;
        }
    }
    list.push_back(portcls::Connection{
        FromUnknown, FromPin, ToUnknown, ToPin, {*fromName, FromPin, *toName, ToPin}});
    return STATUS_SUCCESS;
}
