// sim/wdk/portcls.h - control API of Port Class: its version, what it was asked to do.
//
// Thread-safe. ResetWorld() restores version kVersionWinServer2003_UAAQFE + 6 (a current system)
// and clears the records.
#pragma once

#include <portcls.h>

#include <string>
#include <vector>

namespace sim::wdk::portcls {

void SetVersion(DWORD version);
// The status every port's IPort::Init returns (default STATUS_SUCCESS).
void SetPortInitStatus(NTSTATUS status);

struct Subdevice {
    std::u16string name;
    PUNKNOWN port = nullptr;  // held by Port Class until the FDO is removed
};
std::vector<Subdevice> Subdevices(PDEVICE_OBJECT fdo);
bool PowerManagementRegistered(PDEVICE_OBJECT fdo);
ULONG MaxObjects(PDEVICE_OBJECT fdo);

// Requests that reached PcDispatchIrp, in order.
struct Request {
    UCHAR majorFunction = 0;
    UCHAR minorFunction = 0;
    std::u16string fileName;
};
std::vector<Request> DispatchedRequests();
// Port objects alive (created by PcNewPort and not yet released).
size_t LivePorts();

}  // namespace sim::wdk::portcls
