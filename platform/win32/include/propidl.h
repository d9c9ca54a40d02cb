// propidl.h: PROPVARIANT and PropVariantClear.
#ifndef PLATFORM_WIN32_INCLUDE_PROPIDL_H_
#define PLATFORM_WIN32_INCLUDE_PROPIDL_H_

#include <cstring>

#include <unknwn.h>
#include <wtypes.h>

typedef struct tagPROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        FILETIME filetime;
        CLSID* puuid;
        BLOB blob;
        BSTR bstrVal;
        LPSTR pszVal;
        LPWSTR pwszVal;
        IUnknown* punkVal;
    };
} PROPVARIANT;
static_assert(sizeof(PROPVARIANT) == 24);
typedef const PROPVARIANT& REFPROPVARIANT;

inline void PropVariantInit(PROPVARIANT* pvar) {
    std::memset(pvar, 0, sizeof(PROPVARIANT));
}

// Frees what the value owns (strings, blobs, CLSIDs, interfaces) and leaves it VT_EMPTY.
// DISP_E_BADVARTYPE for a type this layer does not know; the value is left as it was.
STDAPI PropVariantClear(PROPVARIANT* pvar);

#endif  // PLATFORM_WIN32_INCLUDE_PROPIDL_H_
