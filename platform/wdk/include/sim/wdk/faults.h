// sim/wdk/faults.h - control API: failures injected into named routines of the layer.
//
// Thread-safe. The routines that honour injection are the names of kFaultInjectionRoutines below;
// the layer names each of its injection points from this table (a name outside it does not
// compile), and FailCall or CallCount with a name outside it aborts the test (pool failures:
// sim/wdk/pool.h).
#pragma once

#include <ntdef.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace sim::wdk {

inline constexpr std::string_view kFaultInjectionRoutines[] = {
    // Registry and files.
    "ZwCreateKey",
    "ZwOpenKey",
    "ZwQueryKey",
    "ZwQueryValueKey",
    "ZwSetValueKey",
    "ZwCreateFile",
    "ZwReadFile",
    // I/O manager and executive.
    "IoCreateDevice",
    "IoRegisterDeviceInterface",
    "IoSetDeviceInterfaceState",
    "IoOpenDeviceRegistryKey",
    "IoGetDeviceProperty",
    "ExCreateCallback",
    // Memory: lookaside lists and the pages of MDLs (MmAllocatePagesForMdl counts as
    // MmAllocatePagesForMdlEx).
    "ExAllocateFromNPagedLookasideList",
    "MmAllocatePagesForMdlEx",
    "MmMapLockedPagesSpecifyCache",
    // Port Class (the two Unregister* names are the methods of IUnregisterSubdevice and
    // IUnregisterPhysicalConnection).
    "PcInitializeAdapterDriver",
    "PcAddAdapterDevice",
    "PcRegisterAdapterPowerManagement",
    "PcNewPort",
    "PcNewRegistryKey",
    "PcRegisterSubdevice",
    "UnregisterSubdevice",
    "PcRegisterPhysicalConnection",
    "UnregisterPhysicalConnection",
    "PcForwardContentToDeviceObject",
    // The WaveRT port stream's pages.
    "IPortWaveRTStream::AllocatePagesForMdl",
    "IPortWaveRTStream::MapAllocatedPages",
    // USB stack: the internal IOCTLs a function driver sends, and the bus interface query.
    "IOCTL_INTERNAL_USB_SUBMIT_URB",
    "IOCTL_INTERNAL_USB_GET_PORT_STATUS",
    "IOCTL_INTERNAL_USB_RESET_PORT",
    "IOCTL_INTERNAL_USB_CYCLE_PORT",
    "USB_BUS_INTERFACE_USBDI_GUID",
    "IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION",
    // An abort that fails and leaves the pipe's transfers pending.
    "URB_FUNCTION_ABORT_PIPE",
    // Power manager.
    "PoRequestPowerIrp",
    // Process manager: a system thread that cannot be created.
    "PsCreateSystemThread",
};

constexpr bool IsFaultInjectionRoutine(std::string_view routine) {
    for (std::string_view name : kFaultInjectionRoutines) {
        if (name == routine) {
            return true;
        }
    }
    return false;
}

// From the nth call from now (1 = the next one), `count` calls of the routine (count < 0: every
// one) return `status` without doing anything.
void FailCall(const std::string& routine, NTSTATUS status, uint64_t nth = 1, int count = 1);
void ClearCallFailures();
// Calls of the routine since the last reset, failed ones included.
uint64_t CallCount(const std::string& routine);

}  // namespace sim::wdk
