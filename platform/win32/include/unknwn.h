// unknwn.h: IUnknown, the root of every COM interface.
#ifndef PLATFORM_WIN32_INCLUDE_UNKNWN_H_
#define PLATFORM_WIN32_INCLUDE_UNKNWN_H_

#include <guiddef.h>
#include <winerror.h>

// {00000000-0000-0000-C000-000000000046}
DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

    template <class Q>
    HRESULT STDMETHODCALLTYPE QueryInterface(Q** pp) {
        return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
    }

  protected:
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;
SV_DECLARE_INTERFACE_ID(IUnknown, IID_IUnknown);

// IID_PPV_ARGS(&p): the IID of *p's interface and p's address as void**.
template <class T>
void** IID_PPV_ARGS_Helper(T** pp) {
    (void)static_cast<IUnknown*>(*pp);  // only interfaces
    return reinterpret_cast<void**>(pp);
}
#define IID_PPV_ARGS(ppType) __uuidof(**(ppType)), IID_PPV_ARGS_Helper(ppType)

#endif  // PLATFORM_WIN32_INCLUDE_UNKNWN_H_
