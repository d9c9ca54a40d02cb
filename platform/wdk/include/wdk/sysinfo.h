// wdk/sysinfo.h - system routine lookup and the system version.
//
// MmGetSystemRoutineAddress resolves the routines the layer exports by name (among them
// "NtQuerySystemInformation", which answers class 227, pool zeroing information). Tests can hide a
// routine or switch pool zeroing off through sim/wdk/sysinfo.h.
#pragma once

#include <ntdef.h>

#define NTDDI_WINXP 0x05010000
#define NTDDI_WS03 0x05020000
#define NTDDI_VISTA 0x06000000
#define NTDDI_WIN7 0x06010000
#define NTDDI_WIN8 0x06020000
#define NTDDI_WINBLUE 0x06030000
#define NTDDI_WIN10 0x0A000000
#define NTDDI_WIN10_VB 0x0A000008

EXTERN_C_START

PVOID MmGetSystemRoutineAddress(_In_ PUNICODE_STRING SystemRoutineName);
BOOLEAN RtlIsNtDdiVersionAvailable(_In_ ULONG Version);

EXTERN_C_END
