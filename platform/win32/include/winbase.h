// winbase.h: the kernel32 functions of this layer: last error, time, waits and events, handles.
//
// Time and waits run on the layer's clock, which is either the real monotonic clock or a virtual
// one that tests advance (sim/clock.h). A wait on the virtual clock ends when the object is
// signalled or when the test has advanced the clock past its time-out. All functions are
// thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_WINBASE_H_
#define PLATFORM_WIN32_INCLUDE_WINBASE_H_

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
BOOL WINAPI CloseHandle(HANDLE hObject);

DWORD WINAPI GetCurrentThreadId();

#endif  // PLATFORM_WIN32_INCLUDE_WINBASE_H_
