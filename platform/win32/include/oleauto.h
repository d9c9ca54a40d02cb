// oleauto.h: BSTR allocation. A BSTR points just past a 32-bit byte length and ends with a NUL.
// Every BSTR returned here is owned by the caller and freed with SysFreeString.
#ifndef PLATFORM_WIN32_INCLUDE_OLEAUTO_H_
#define PLATFORM_WIN32_INCLUDE_OLEAUTO_H_

#include <oaidl.h>
#include <wtypes.h>

BSTR WINAPI SysAllocString(const OLECHAR* psz);
BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui);
void WINAPI SysFreeString(BSTR bstrString);
UINT WINAPI SysStringLen(BSTR pbstr);
UINT WINAPI SysStringByteLen(BSTR bstr);

// The thread's error-information slot. SetErrorInfo replaces what the slot holds (adding a
// reference to perrinfo, which may be null). GetErrorInfo hands the object to the caller with its
// reference and empties the slot; S_FALSE with null when the slot is empty.
HRESULT WINAPI SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
HRESULT WINAPI GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

#endif  // PLATFORM_WIN32_INCLUDE_OLEAUTO_H_
