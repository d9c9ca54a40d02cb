// sim/wdk/faults.h - control API: failures injected into named routines of the layer.
//
// Thread-safe. Routines that honour injection: ZwCreateKey, ZwOpenKey, ZwQueryValueKey,
// ZwSetValueKey, ZwCreateFile, ZwReadFile, IoRegisterDeviceInterface, IoSetDeviceInterfaceState,
// IoOpenDeviceRegistryKey, IoGetDeviceProperty, IoCreateDevice, PcNewPort, PcNewRegistryKey,
// PcRegisterSubdevice, PcRegisterAdapterPowerManagement, PcAddAdapterDevice,
// PcInitializeAdapterDriver, ExCreateCallback, URB_FUNCTION_ABORT_PIPE (the abort fails and the
// pipe's transfers stay pending; pool failures: sim/wdk/pool.h).
#pragma once

#include <ntdef.h>

#include <cstdint>
#include <string>

namespace sim::wdk {

// From the nth call from now (1 = the next one), `count` calls of the routine (count < 0: every
// one) return `status` without doing anything.
void FailCall(const std::string& routine, NTSTATUS status, uint64_t nth = 1, int count = 1);
void ClearCallFailures();
// Calls of the routine since the last reset, failed ones included.
uint64_t CallCount(const std::string& routine);

}  // namespace sim::wdk
