// wdk/process.h - processes as a driver sees them: the current process, whether a request came
// from a 32-bit (WOW64) process, attaching to another process's address space, and MDLs that
// describe non-paged pool so that it can be mapped into a process.
//
// Every thread runs in a process: the system process unless a test runs it in one of the layer's
// user processes (sim/wdk/process.h). A UserMode mapping goes into the current process's address
// map; unmapping it from another process, and mapping pool pages that hold bytes outside the
// described buffer, are bug checks.
#pragma once

#include <ntdef.h>
#include <wdk/io.h>
#include <wdk/mdl.h>

typedef struct _KPROCESS* PKPROCESS;
typedef struct _KPROCESS* PRKPROCESS;
typedef struct _KPROCESS* PEPROCESS;

// The saved address-space state of a thread attached with KeStackAttachProcess.
typedef struct _KAPC_STATE {
    LIST_ENTRY ApcListHead[2];
    PKPROCESS Process;
    BOOLEAN InProgressFlags;
    BOOLEAN KernelApcPending;
    BOOLEAN UserApcPendingAll;
} KAPC_STATE, *PKAPC_STATE, *PRKAPC_STATE;

#ifndef EVENT_QUERY_STATE
#define EVENT_QUERY_STATE 0x0001
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS 0x001F0003
#endif

EXTERN_C_START

PEPROCESS PsGetCurrentProcess(VOID);
PEPROCESS IoGetCurrentProcess(VOID);
// TRUE when the request was sent by a thread of a 32-bit process running on the 64-bit system.
BOOLEAN IoIs32bitProcess(_In_opt_ PIRP Irp);

// Runs the thread in Process's address space until the matching KeUnstackDetachProcess
// (PASSIVE_LEVEL or APC_LEVEL; pairs nest).
VOID KeStackAttachProcess(_Inout_ PRKPROCESS Process, _Out_ PRKAPC_STATE ApcState);
VOID KeUnstackDetachProcess(_In_ PRKAPC_STATE ApcState);

// An MDL for Length bytes at VirtualAddress (freed with IoFreeMdl). ChargeQuota must be FALSE.
// With an Irp, the MDL becomes its MdlAddress (SecondaryBuffer: the end of its MDL chain).
PMDL IoAllocateMdl(_In_opt_ PVOID VirtualAddress, _In_ ULONG Length, _In_ BOOLEAN SecondaryBuffer,
                   _In_ BOOLEAN ChargeQuota, _Inout_opt_ PIRP Irp);
// Fills the page numbers of an MDL whose buffer lies in non-paged pool.
VOID MmBuildMdlForNonPagedPool(_Inout_ PMDL MemoryDescriptorList);

EXTERN_C_END

// A cancel routine's release of the system cancel lock: the layer calls cancel routines without
// that lock held, so there is nothing to release; drivers call it as on Windows.
inline VOID IoReleaseCancelSpinLock(_In_ KIRQL Irql) {
    (void)Irql;
}

// Sets the IRP's cancel routine and returns the one it had (NULL: the IRP is being cancelled or
// was never cancellable).
inline PDRIVER_CANCEL IoSetCancelRoutine(_Inout_ PIRP Irp, _In_opt_ PDRIVER_CANCEL CancelRoutine) {
    return __atomic_exchange_n(&Irp->CancelRoutine, CancelRoutine, __ATOMIC_SEQ_CST);
}
