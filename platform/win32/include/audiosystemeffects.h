// audiosystemeffects.h: the property stores of an endpoint's audio-effects component
// (IAudioSystemEffectsPropertyStore), which newer SDKs declare in mmdeviceapi.h.
//
// Activated with IMMDevice::Activate, the activation parameter being a VT_CLSID PROPVARIANT that
// names the effects component. Each Open*PropertyStore call hands out a new IPropertyStore with one
// reference owned by the caller; writes through it are staged until its Commit.
#ifndef PLATFORM_WIN32_INCLUDE_AUDIOSYSTEMEFFECTS_H_
#define PLATFORM_WIN32_INCLUDE_AUDIOSYSTEMEFFECTS_H_

#include <mmdeviceapi.h>
#include <objbase.h>
#include <propsys.h>

// {302AE7F9-D7E0-43E4-971B-1F8293613D2A}
DEFINE_GUID(IID_IAudioSystemEffectsPropertyStore, 0x302AE7F9, 0xD7E0, 0x43E4, 0x97, 0x1B, 0x1F,
            0x82, 0x93, 0x61, 0x3D, 0x2A);

struct IAudioSystemEffectsPropertyChangeNotificationClient;

struct IAudioSystemEffectsPropertyStore : public IUnknown {
    // The component's defaults, as its installation set them.
    virtual HRESULT STDMETHODCALLTYPE OpenDefaultPropertyStore(DWORD stgmAccess,
                                                               IPropertyStore** propStore) = 0;
    // The user's settings. E_NOTFOUND when the component keeps no store on this endpoint.
    virtual HRESULT STDMETHODCALLTYPE OpenUserPropertyStore(DWORD stgmAccess,
                                                            IPropertyStore** propStore) = 0;
    // Settings that last until the audio service restarts.
    virtual HRESULT STDMETHODCALLTYPE OpenVolatilePropertyStore(DWORD stgmAccess,
                                                                IPropertyStore** propStore) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResetUserPropertyStore() = 0;
    virtual HRESULT STDMETHODCALLTYPE ResetVolatilePropertyStore() = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterPropertyChangeNotification(
        IAudioSystemEffectsPropertyChangeNotificationClient* callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterPropertyChangeNotification(
        IAudioSystemEffectsPropertyChangeNotificationClient* callback) = 0;
};
SV_DECLARE_INTERFACE_ID(IAudioSystemEffectsPropertyStore, IID_IAudioSystemEffectsPropertyStore);

#endif  // PLATFORM_WIN32_INCLUDE_AUDIOSYSTEMEFFECTS_H_
