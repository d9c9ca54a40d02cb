// wdk/file.h - file access through Zw routines. "\SystemRoot\" names a folder that tests choose
// (sim/wdk/files.h); names below it are matched without regard to case.
#pragma once

#include <ntdef.h>
#include <wdk/io.h>

// Opening a file by name and reading it: ZwCreateFile fills in the handle that ZwReadFile takes,
// and both also report through an IO_STATUS_BLOCK. The constants are separate number spaces, one
// per argument, so the value 1 is a share right, a disposition or an option depending on where it
// is passed.
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

// Dispositions are consecutive numbers, not bits, so exactly one is passed: FILE_OPEN |
// FILE_CREATE would be 3, which is FILE_OPEN_IF.
#define FILE_SUPERSEDE 0x00000000
#define FILE_OPEN 0x00000001
#define FILE_CREATE 0x00000002
#define FILE_OPEN_IF 0x00000003
#define FILE_OVERWRITE 0x00000004
#define FILE_OVERWRITE_IF 0x00000005

// Create options are single bits and combine: FILE_SYNCHRONOUS_IO_NONALERT |
// FILE_NON_DIRECTORY_FILE is 0x60.
#define FILE_DIRECTORY_FILE 0x00000001
#define FILE_WRITE_THROUGH 0x00000002
#define FILE_SEQUENTIAL_ONLY 0x00000004
#define FILE_SYNCHRONOUS_IO_ALERT 0x00000010
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#define FILE_NON_DIRECTORY_FILE 0x00000040

#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_READ_DATA 0x0001

// A result found in IoStatusBlock's Information after a create, not an argument, although it
// equals FILE_OPEN.
#define FILE_OPENED 0x00000001

typedef VOID IO_APC_ROUTINE(_In_ PVOID ApcContext, _In_ PIO_STATUS_BLOCK IoStatusBlock,
                            _In_ ULONG Reserved);
typedef IO_APC_ROUTINE* PIO_APC_ROUTINE;

EXTERN_C_START

NTSTATUS ZwCreateFile(_Out_ PHANDLE FileHandle, _In_ ACCESS_MASK DesiredAccess,
                      _In_ POBJECT_ATTRIBUTES ObjectAttributes,
                      _Out_ PIO_STATUS_BLOCK IoStatusBlock, _In_opt_ PLARGE_INTEGER AllocationSize,
                      _In_ ULONG FileAttributes, _In_ ULONG ShareAccess,
                      _In_ ULONG CreateDisposition, _In_ ULONG CreateOptions,
                      _In_opt_ PVOID EaBuffer, _In_ ULONG EaLength);
// Reads at ByteOffset (or the current position); STATUS_END_OF_FILE when nothing is left.
NTSTATUS ZwReadFile(_In_ HANDLE FileHandle, _In_opt_ HANDLE Event,
                    _In_opt_ PIO_APC_ROUTINE ApcRoutine, _In_opt_ PVOID ApcContext,
                    _Out_ PIO_STATUS_BLOCK IoStatusBlock, _Out_writes_bytes_(Length) PVOID Buffer,
                    _In_ ULONG Length, _In_opt_ PLARGE_INTEGER ByteOffset, _In_opt_ PULONG Key);

EXTERN_C_END
