// sim/wdk/portcls_connections.h - control API of Port Class: the physical connections between
// the subdevices of an adapter device.
//
// Thread-safe. Connections of a device object go when its adapter device is removed, and all of
// them with ResetWorld().
#pragma once

#include <portcls.h>

#include <string>
#include <vector>

namespace sim::wdk::portcls {

// One registered connection, its ends named by their subdevices' names.
struct PhysicalConnection {
    std::u16string fromSubdevice;
    ULONG fromPin = 0;
    std::u16string toSubdevice;
    ULONG toPin = 0;
    bool operator==(const PhysicalConnection&) const = default;
};
// The connections of the device object, in the order they were registered.
std::vector<PhysicalConnection> PhysicalConnections(PDEVICE_OBJECT fdo);

}  // namespace sim::wdk::portcls
