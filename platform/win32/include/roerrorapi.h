// roerrorapi.h: originating an error with a message.
#ifndef PLATFORM_WIN32_INCLUDE_ROERRORAPI_H_
#define PLATFORM_WIN32_INCLUDE_ROERRORAPI_H_

#include <restrictederrorinfo.h>
#include <windows.h>

// Reports the error: on a thread that has entered COM it leaves an error-information object
// (IErrorInfo and IRestrictedErrorInfo) in the thread's slot whose restricted description is the
// message: `length` units of it (up to its first NUL), or up to its NUL when length is 0, at most
// 512 units. Returns TRUE when it reported the error, also on a thread outside COM, where it leaves
// nothing. Returns FALSE and leaves nothing for a success code and for a null or empty message.
BOOL WINAPI RoOriginateErrorW(HRESULT error, UINT length, PCWSTR message);

#endif  // PLATFORM_WIN32_INCLUDE_ROERRORAPI_H_
