// oaidl.h: IErrorInfo, the error-information object of a thread.
#ifndef PLATFORM_WIN32_INCLUDE_OAIDL_H_
#define PLATFORM_WIN32_INCLUDE_OAIDL_H_

#include <unknwn.h>
#include <wtypes.h>

// {1CF2B120-547D-101B-8E65-08002B2BD119}
DEFINE_GUID(IID_IErrorInfo, 0x1CF2B120, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1,
            0x19);

// Every BSTR handed out is owned by the caller and freed with SysFreeString.
struct IErrorInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdwHelpContext) = 0;
};
SV_DECLARE_INTERFACE_ID(IErrorInfo, IID_IErrorInfo);

#endif  // PLATFORM_WIN32_INCLUDE_OAIDL_H_
