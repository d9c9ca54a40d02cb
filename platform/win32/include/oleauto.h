// oleauto.h: BSTR allocation. A BSTR points just past a 32-bit byte length and ends with a NUL.
// Every BSTR returned here is owned by the caller and freed with SysFreeString.
#ifndef PLATFORM_WIN32_INCLUDE_OLEAUTO_H_
#define PLATFORM_WIN32_INCLUDE_OLEAUTO_H_

#include <wtypes.h>

BSTR WINAPI SysAllocString(const OLECHAR* psz);
BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui);
void WINAPI SysFreeString(BSTR bstrString);
UINT WINAPI SysStringLen(BSTR pbstr);
UINT WINAPI SysStringByteLen(BSTR bstr);

#endif  // PLATFORM_WIN32_INCLUDE_OLEAUTO_H_
