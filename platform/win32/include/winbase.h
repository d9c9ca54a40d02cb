// winbase.h: the kernel32 functions of this layer: last error, time, waits and events, handles.
//
// Time and waits run on the layer's clock, which is either the real monotonic clock or a virtual
// one that tests advance (sim/clock.h). A wait on the virtual clock ends when the object is
// signalled or when the test has advanced the clock past its time-out. All functions are
// thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_WINBASE_H_
#define PLATFORM_WIN32_INCLUDE_WINBASE_H_

#include <cstdarg>

#include <winerror.h>
#include <winnt.h>

#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_TIMEOUT 0x00000102L
#define WAIT_FAILED 0xFFFFFFFF
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);

void WINAPI Sleep(DWORD dwMilliseconds);
ULONGLONG WINAPI GetTickCount64();
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

// Returns a handle the caller closes with CloseHandle; NULL with the last error set on failure.
// Named events are not supported (ERROR_NOT_SUPPORTED).
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCWSTR lpName);
BOOL WINAPI SetEvent(HANDLE hEvent);
BOOL WINAPI ResetEvent(HANDLE hEvent);
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Any: WAIT_OBJECT_0 + the index of the first signalled object (only that one is taken). All: every
// object taken at once, WAIT_OBJECT_0. At most MAXIMUM_WAIT_OBJECTS handles.
#define MAXIMUM_WAIT_OBJECTS 64
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds);
BOOL WINAPI CloseHandle(HANDLE hObject);

DWORD WINAPI GetCurrentThreadId();

// ---- local memory ----
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
// NULL on success; the handle itself (and the last error) on failure.
HLOCAL WINAPI LocalFree(HLOCAL hMem);

// ---- modules ----
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
// The modules of the simulation (ntdll.dll among them), by file name without regard to case; NULL
// with ERROR_MOD_NOT_FOUND for any other.
HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);

// ---- message tables ----
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

// Looks the message up in the module's table (FROM_HMODULE), then in the system's (FROM_SYSTEM),
// and writes it with its trailing line break. With ALLOCATE_BUFFER, lpBuffer is really a LPWSTR*
// that receives a LocalAlloc block the caller frees with LocalFree. Returns the units written
// without the NUL; 0 with the last error set (ERROR_MR_MID_NOT_FOUND when there is no text). Only
// IGNORE_INSERTS is supported: inserts are copied as they stand.
DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPWSTR lpBuffer, DWORD nSize, va_list* Arguments);

#endif  // PLATFORM_WIN32_INCLUDE_WINBASE_H_
