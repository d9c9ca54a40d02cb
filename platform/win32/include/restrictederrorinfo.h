// restrictederrorinfo.h: IRestrictedErrorInfo, the error information RoOriginateErrorW leaves.
#ifndef PLATFORM_WIN32_INCLUDE_RESTRICTEDERRORINFO_H_
#define PLATFORM_WIN32_INCLUDE_RESTRICTEDERRORINFO_H_

#include <unknwn.h>
#include <wtypes.h>

// {82BA7092-4C88-427D-A7BC-16DD93FEB67E}
DEFINE_GUID(IID_IRestrictedErrorInfo, 0x82BA7092, 0x4C88, 0x427D, 0xA7, 0xBC, 0x16, 0xDD, 0x93,
            0xFE, 0xB6, 0x7E);

// Every BSTR handed out is owned by the caller and freed with SysFreeString (null BSTRs are
// allowed).
struct IRestrictedErrorInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                                      BSTR* restrictedDescription,
                                                      BSTR* capabilitySid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};
SV_DECLARE_INTERFACE_ID(IRestrictedErrorInfo, IID_IRestrictedErrorInfo);

#endif  // PLATFORM_WIN32_INCLUDE_RESTRICTEDERRORINFO_H_
