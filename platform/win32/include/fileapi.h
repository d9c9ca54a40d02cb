// fileapi.h: opening files and devices by name. The layer has no file system: CreateFileW opens
// the HID device interfaces of the simulated world (sim/hid.h) and answers ERROR_FILE_NOT_FOUND for
// every other name. Close the handle with CloseHandle. Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_FILEAPI_H_
#define PLATFORM_WIN32_INCLUDE_FILEAPI_H_

#include <winbase.h>
#include <winnt.h>

#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_OVERLAPPED 0x40000000

// INVALID_HANDLE_VALUE with the last error set on failure.
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

#endif  // PLATFORM_WIN32_INCLUDE_FILEAPI_H_
