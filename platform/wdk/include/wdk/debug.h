// wdk/debug.h - debugger output and bug checks.
//
// DbgPrint formats with the Windows meanings of the conversions (%S and %ws wide strings, %wZ a
// PUNICODE_STRING, %Z a PANSI_STRING, %p 16 hex digits, %l 32-bit, %I64 64-bit) and its output is
// captured for tests (sim/wdk/debug.h). A bug check ends the test with the code and parameters.
#pragma once

#include <ntdef.h>

EXTERN_C_START

ULONG DbgPrint(_In_z_ PCSTR Format, ...);
ULONG DbgPrintEx(_In_ ULONG ComponentId, _In_ ULONG Level, _In_z_ PCSTR Format, ...);
VOID DbgBreakPoint(VOID);

DECLSPEC_NORETURN VOID KeBugCheckEx(_In_ ULONG BugCheckCode, _In_ ULONG_PTR BugCheckParameter1,
                                    _In_ ULONG_PTR BugCheckParameter2,
                                    _In_ ULONG_PTR BugCheckParameter3,
                                    _In_ ULONG_PTR BugCheckParameter4);
DECLSPEC_NORETURN VOID KeBugCheck(_In_ ULONG BugCheckCode);

// Layer entry for failed assertions (a bug check that names the expression and the place).
DECLSPEC_NORETURN VOID SimWdkAssertionFailed(_In_z_ PCSTR Expression, _In_z_ PCSTR File,
                                             _In_ ULONG Line);

EXTERN_C_END

#define DPFLTR_IHVDRIVER_ID 77
#define DPFLTR_IHVAUDIO_ID 79
#define DPFLTR_ERROR_LEVEL 0
#define DPFLTR_WARNING_LEVEL 1
#define DPFLTR_TRACE_LEVEL 2
#define DPFLTR_INFO_LEVEL 3

#define KdPrint(args) DbgPrint args
#define KdPrintEx(args) DbgPrintEx args
#define KdBreakPoint() DbgBreakPoint()

#define ASSERT(exp) ((!(exp)) ? (SimWdkAssertionFailed(#exp, __FILE__, __LINE__), FALSE) : TRUE)
#define ASSERTMSG(msg, exp) \
    ((!(exp)) ? (SimWdkAssertionFailed(msg, __FILE__, __LINE__), FALSE) : TRUE)
#define NT_ASSERT(exp) ASSERT(exp)
#define NT_VERIFY(exp) ASSERT(exp)

// Bug check codes the layer raises.
#define IRQL_NOT_GREATER_OR_EQUAL 0x00000009
#define IRQL_NOT_LESS_OR_EQUAL 0x0000000A
#define SPIN_LOCK_ALREADY_OWNED 0x0000000F
#define SPIN_LOCK_NOT_OWNED 0x00000010
#define KMODE_EXCEPTION_NOT_HANDLED 0x0000001E
#define MUTEX_LEVEL_NUMBER_VIOLATION 0x0000000D
#define THREAD_NOT_MUTEX_OWNER 0x00000011
#define INVALID_PROCESS_ATTACH_ATTEMPT 0x00000005
#define APC_INDEX_MISMATCH 0x00000001
#define DRIVER_IRQL_NOT_LESS_OR_EQUAL 0x000000D1
#define BAD_POOL_CALLER 0x000000C2
#define DRIVER_VERIFIER_DETECTED_VIOLATION 0x000000C4
#define MULTIPLE_IRP_COMPLETE_REQUESTS 0x00000044
#define NO_MORE_IRP_STACK_LOCATIONS 0x00000035
#define REFERENCE_BY_POINTER 0x00000018
#define INVALID_DATA_ACCESS_TRAP 0x00000004
#define DRIVER_LEFT_LOCKED_PAGES_IN_PROCESS 0x000000CB
#define TIMER_OR_DPC_INVALID 0x000000C7
#define DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS 0x000000CE
