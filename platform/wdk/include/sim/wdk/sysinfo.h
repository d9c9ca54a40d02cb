// sim/wdk/sysinfo.h - control API of the system the driver runs on.
//
// Thread-safe. ResetWorld() restores the defaults: every routine available, pool zeroing
// reported, NTDDI version 0x0A00000C.
#pragma once

#include <ntdef.h>

#include <string_view>

namespace sim::wdk {

// Whether NtQuerySystemInformation (class 227) reports that the pool zeroes POOL_ZERO_ALLOCATION
// blocks for the caller; when it does not, such blocks hold garbage like any other.
void SetPoolZeroingReported(bool reported);
bool PoolZeroingReported();
// Hide a routine from MmGetSystemRoutineAddress (or show it again).
void SetSystemRoutineAvailable(std::u16string_view name, bool available);
// The version RtlIsNtDdiVersionAvailable compares with.
void SetNtDdiVersion(ULONG version);

}  // namespace sim::wdk
