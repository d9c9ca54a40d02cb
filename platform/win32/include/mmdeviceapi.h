// mmdeviceapi.h: the multimedia device API: the endpoint enumerator, collections and endpoints.
//
// Every interface handed out through an out pointer carries one reference owned by the caller.
#ifndef PLATFORM_WIN32_INCLUDE_MMDEVICEAPI_H_
#define PLATFORM_WIN32_INCLUDE_MMDEVICEAPI_H_

#include <objbase.h>
#include <propidl.h>
#include <propsys.h>

typedef enum EDataFlow {
    eRender = 0,
    eCapture = 1,
    eAll = 2,
    EDataFlow_enum_count = 3,
} EDataFlow;

typedef enum ERole {
    eConsole = 0,
    eMultimedia = 1,
    eCommunications = 2,
    ERole_enum_count = 3,
} ERole;

#define DEVICE_STATE_ACTIVE 0x00000001
#define DEVICE_STATE_DISABLED 0x00000002
#define DEVICE_STATE_NOTPRESENT 0x00000004
#define DEVICE_STATE_UNPLUGGED 0x00000008
#define DEVICE_STATEMASK_ALL 0x0000000f

// {BCDE0395-E52F-467C-8E3D-C4579291692E}
DEFINE_GUID(CLSID_MMDeviceEnumerator, 0xBCDE0395, 0xE52F, 0x467C, 0x8E, 0x3D, 0xC4, 0x57, 0x92,
            0x91, 0x69, 0x2E);
// {A95664D2-9614-4F35-A746-DE8DB63617E6}
DEFINE_GUID(IID_IMMDeviceEnumerator, 0xA95664D2, 0x9614, 0x4F35, 0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36,
            0x17, 0xE6);
// {D666063F-1587-4E43-81F1-B948E807363F}
DEFINE_GUID(IID_IMMDevice, 0xD666063F, 0x1587, 0x4E43, 0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36,
            0x3F);
// {0BD7A1BE-7A1A-44DB-8397-CC5392387B5E}
DEFINE_GUID(IID_IMMDeviceCollection, 0x0BD7A1BE, 0x7A1A, 0x44DB, 0x83, 0x97, 0xCC, 0x53, 0x92, 0x38,
            0x7B, 0x5E);
// {1BE09788-6894-4089-8586-9A2A6C265AC5}
DEFINE_GUID(IID_IMMEndpoint, 0x1BE09788, 0x6894, 0x4089, 0x85, 0x86, 0x9A, 0x2A, 0x6C, 0x26, 0x5A,
            0xC5);

struct IMMDevice : public IUnknown {
    // Activates a facet (IAudioEndpointVolume, IAudioClient ...) of the endpoint.
    virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD dwClsCtx,
                                               PROPVARIANT* pActivationParams,
                                               void** ppInterface) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD stgmAccess,
                                                        IPropertyStore** ppProperties) = 0;
    // *ppstrId is owned by the caller and freed with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD* pdwState) = 0;
};
SV_DECLARE_INTERFACE_ID(IMMDevice, IID_IMMDevice);

struct IMMDeviceCollection : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* pcDevices) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice** ppDevice) = 0;
};
SV_DECLARE_INTERFACE_ID(IMMDeviceCollection, IID_IMMDeviceCollection);

struct IMMEndpoint : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* pDataFlow) = 0;
};
SV_DECLARE_INTERFACE_ID(IMMEndpoint, IID_IMMEndpoint);

struct IMMDeviceEnumerator : public IUnknown {
    // A snapshot of the endpoints of the flow (eAll: every flow) whose state is in dwStateMask.
    virtual HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                                         IMMDeviceCollection** ppDevices) = 0;
    // E_NOTFOUND when the flow has no active endpoint.
    virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role,
                                                              IMMDevice** ppEndpoint) = 0;
    // E_NOTFOUND for an unknown id.
    virtual HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR pwstrId, IMMDevice** ppDevice) = 0;
};
SV_DECLARE_INTERFACE_ID(IMMDeviceEnumerator, IID_IMMDeviceEnumerator);

#endif  // PLATFORM_WIN32_INCLUDE_MMDEVICEAPI_H_
