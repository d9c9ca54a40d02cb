// wdk/thread.h - system threads, object references and kernel handles.
//
// System threads are real threads. A thread object is signalled when its thread ends; waiting on it
// (after ObReferenceObjectByHandle) is how a driver joins it.
#pragma once

#include <ntdef.h>
#include <wdk/dispatcher.h>

// This is a function type, so a driver can forward-declare its thread routine with it;
// PKSTART_ROUTINE is the pointer that PsCreateSystemThread takes.
typedef VOID KSTART_ROUTINE(_In_ PVOID StartContext);
typedef KSTART_ROUTINE* PKSTART_ROUTINE;

typedef struct _CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;

typedef struct _OBJECT_TYPE* POBJECT_TYPE;
typedef struct _OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
} OBJECT_HANDLE_INFORMATION, *POBJECT_HANDLE_INFORMATION;

#define LOW_PRIORITY 0
#define LOW_REALTIME_PRIORITY 16
#define HIGH_PRIORITY 31
// One past the top level: valid priorities run from 0 to 31, with the real-time range starting at
// 16.
#define MAXIMUM_PRIORITY 32

#define THREAD_ALL_ACCESS 0x001FFFFFL
#define SYNCHRONIZE 0x00100000L
#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_EXECUTE 0x20000000L
#define GENERIC_ALL 0x10000000L
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
// Covers DELETE, READ_CONTROL and SYNCHRONIZE: 0x10000, 0x20000 and 0x100000 all lie within
// 0x1F0000. THREAD_ALL_ACCESS adds the low 16 object-specific bits.
#define STANDARD_RIGHTS_ALL 0x001F0000L

EXTERN_C_START

extern POBJECT_TYPE* PsThreadType;
// Like PsThreadType, this points to a variable holding the type, so callers pass
// *ExEventObjectType to ObReferenceObjectByHandle.
extern POBJECT_TYPE* ExEventObjectType;

// The caller owns the returned handle and must close it with ZwClose; closing it does not stop the
// thread.
NTSTATUS PsCreateSystemThread(_Out_ PHANDLE ThreadHandle, _In_ ULONG DesiredAccess,
                              _In_opt_ POBJECT_ATTRIBUTES ObjectAttributes,
                              _In_opt_ HANDLE ProcessHandle, _Out_opt_ PCLIENT_ID ClientId,
                              _In_ PKSTART_ROUTINE StartRoutine, _In_opt_ PVOID StartContext);
// Ends the calling thread, so cleanup has to come before this call, as nothing after it runs.
DECLSPEC_NORETURN NTSTATUS PsTerminateSystemThread(_In_ NTSTATUS ExitStatus);
PKTHREAD KeGetCurrentThread(VOID);
PETHREAD PsGetCurrentThread(VOID);
HANDLE PsGetCurrentThreadId(VOID);
KPRIORITY KeSetPriorityThread(_Inout_ PKTHREAD Thread, _In_ KPRIORITY Priority);
KPRIORITY KeQueryPriorityThread(_In_ PKTHREAD Thread);

// On success the caller holds a reference of its own, which keeps the object valid after ZwClose
// on the handle. Balance it with ObDereferenceObject once the last wait is done.
NTSTATUS ObReferenceObjectByHandle(_In_ HANDLE Handle, _In_ ACCESS_MASK DesiredAccess,
                                   _In_opt_ POBJECT_TYPE ObjectType,
                                   _In_ KPROCESSOR_MODE AccessMode, _Out_ PVOID* Object,
                                   _Out_opt_ POBJECT_HANDLE_INFORMATION HandleInformation);
LONG_PTR ObfReferenceObject(_In_ PVOID Object);
LONG_PTR ObfDereferenceObject(_In_ PVOID Object);
NTSTATUS ZwClose(_In_ HANDLE Handle);

EXTERN_C_END

#define ObReferenceObject(Object) ObfReferenceObject(Object)
#define ObDereferenceObject(Object) ObfDereferenceObject(Object)
