// InitPropVariantFromCLSID: the activation parameter that names an effects component.
#include <propvarutil.h>

#include <sim/faults.h>

HRESULT WINAPI InitPropVariantFromCLSID(REFCLSID clsid, PROPVARIANT* ppropvar) {
    // Consulted before the pointer check, so a null call is still logged and still uses up an
    // armed rule's count.
    HRESULT hr = sim::win32::injected_failure("InitPropVariantFromCLSID");
    if (ppropvar == nullptr) {
        return E_INVALIDARG;
    }
    PropVariantInit(ppropvar);
    if (FAILED(hr)) {
        return hr;
    }
    // Allocated with CoTaskMemAlloc() because PropVariantClear() frees a VT_CLSID with
    // CoTaskMemFree().
    auto* copy = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    *copy = clsid;
    ppropvar->vt = VT_CLSID;
    ppropvar->puuid = copy;
    return S_OK;
}
