// propsys.h: IPropertyStore.
#ifndef PLATFORM_WIN32_INCLUDE_PROPSYS_H_
#define PLATFORM_WIN32_INCLUDE_PROPSYS_H_

#include <objbase.h>
#include <propidl.h>

// {886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}
DEFINE_GUID(IID_IPropertyStore, 0x886D8EEB, 0x8CF2, 0x4446, 0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD,
            0xCF, 0x99);

// GetValue of a key the store does not hold succeeds with VT_EMPTY. The PROPVARIANT filled by
// GetValue is owned by the caller and freed with PropVariantClear.
struct IPropertyStore : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* cProps) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD iProp, PROPERTYKEY* pkey) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
};
SV_DECLARE_INTERFACE_ID(IPropertyStore, IID_IPropertyStore);

#endif  // PLATFORM_WIN32_INCLUDE_PROPSYS_H_
