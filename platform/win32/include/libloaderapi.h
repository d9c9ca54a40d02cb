// libloaderapi.h: the module calls of this layer: the running program's file name and module
// handle. Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_LIBLOADERAPI_H_
#define PLATFORM_WIN32_INCLUDE_LIBLOADERAPI_H_

#include <winnt.h>

// The full path of the program file for hModule == NULL (the only module this layer knows). Copies
// at most nSize characters with the NUL; on truncation the result is nSize and the last error
// ERROR_INSUFFICIENT_BUFFER. Returns 0 with the last error set on failure.
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// The program's own module for lpModuleName == NULL; NULL (ERROR_MOD_NOT_FOUND) for any name.
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);

#endif  // PLATFORM_WIN32_INCLUDE_LIBLOADERAPI_H_
