// portcls_connections.h - the physical-connection records of Port Class, shared with the ports
// (not part of the layer's API).
#pragma once

#include <portcls.h>

namespace sim::wdk::internal {

// IUnregisterPhysicalConnection::UnregisterPhysicalConnection of every port.
NTSTATUS UnregisterPhysicalConnection(PDEVICE_OBJECT fdo, PUNKNOWN from, ULONG fromPin, PUNKNOWN to,
                                      ULONG toPin);
// Drops the connections of a device object (its adapter device is being removed).
void ForgetPhysicalConnections(PDEVICE_OBJECT fdo);
void ResetPhysicalConnections();

}  // namespace sim::wdk::internal
