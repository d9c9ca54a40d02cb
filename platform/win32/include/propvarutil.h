// propvarutil.h: PROPVARIANT conversions.
#ifndef PLATFORM_WIN32_INCLUDE_PROPVARUTIL_H_
#define PLATFORM_WIN32_INCLUDE_PROPVARUTIL_H_

#include <propsys.h>

// Writes the value as text into psz (cch units, NUL included). When the text does not fit, psz
// holds as much as fits, NUL-terminated, and the result is STRSAFE_E_INSUFFICIENT_BUFFER. Values
// that have no text form fail with TYPE_E_TYPEMISMATCH.
HRESULT WINAPI PropVariantToString(REFPROPVARIANT propvar, PWSTR psz, UINT cch);

// Fills a PROPVARIANT the caller frees with PropVariantClear.
HRESULT WINAPI InitPropVariantFromString(PCWSTR psz, PROPVARIANT* ppropvar);
// VT_CLSID: a copy of the CLSID in CoTaskMemAlloc memory (E_OUTOFMEMORY when that fails).
HRESULT WINAPI InitPropVariantFromCLSID(REFCLSID clsid, PROPVARIANT* ppropvar);
inline HRESULT InitPropVariantFromUInt32(ULONG ulVal, PROPVARIANT* ppropvar) {
    PropVariantInit(ppropvar);
    ppropvar->vt = VT_UI4;
    ppropvar->ulVal = ulVal;
    return S_OK;
}
inline HRESULT InitPropVariantFromInt32(LONG lVal, PROPVARIANT* ppropvar) {
    PropVariantInit(ppropvar);
    ppropvar->vt = VT_I4;
    ppropvar->lVal = lVal;
    return S_OK;
}
inline HRESULT InitPropVariantFromBoolean(BOOL fVal, PROPVARIANT* ppropvar) {
    PropVariantInit(ppropvar);
    ppropvar->vt = VT_BOOL;
    ppropvar->boolVal = fVal ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

#endif  // PLATFORM_WIN32_INCLUDE_PROPVARUTIL_H_
