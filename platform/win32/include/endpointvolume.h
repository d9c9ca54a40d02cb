// endpointvolume.h: an endpoint's own volume control, activated from an IMMDevice.
//
// The master level is a scalar from 0.0 (silence) to 1.0 (full level) on the audio-tapered curve
// Windows shows in its volume slider. An event context identifies the caller in the change
// notifications of other clients; NULL is allowed. The simulation behind it is scripted through
// sim/endpoint_volume.h. Thread-safe; the interface is owned (one reference) by its activator.
#ifndef PLATFORM_WIN32_INCLUDE_ENDPOINTVOLUME_H_
#define PLATFORM_WIN32_INCLUDE_ENDPOINTVOLUME_H_

#include <objbase.h>
#include <windows.h>

// {5CDF2C82-841E-4546-9722-0CF74078229A}
DEFINE_GUID(IID_IAudioEndpointVolume, 0x5CDF2C82, 0x841E, 0x4546, 0x97, 0x22, 0x0C, 0xF7, 0x40,
            0x78, 0x22, 0x9A);

struct IAudioEndpointVolumeCallback;

// The methods stand in Windows' slot order (21 slots with IUnknown's). The simulation serves the
// master level, the mute state and the channel count; the others answer E_NOTIMPL.
struct IAudioEndpointVolume : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE
    RegisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* pnChannelCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float fLevelDB,
                                                           LPCGUID pguidEventContext) = 0;
    // E_INVALIDARG for a level outside 0.0 to 1.0 (NaN included).
    virtual HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float fLevel,
                                                                 LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float* pfLevelDB) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float* pfLevel) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT nChannel, float fLevelDB,
                                                            LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT nChannel, float fLevel,
                                                                  LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT nChannel, float* pfLevelDB) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT nChannel,
                                                                  float* pfLevel) = 0;
    // S_FALSE when the endpoint was already in that state.
    virtual HRESULT STDMETHODCALLTYPE SetMute(BOOL bMute, LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMute(BOOL* pbMute) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT* pnStep, UINT* pnStepCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* pdwHardwareSupportMask) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVolumeRange(float* pflVolumeMindB, float* pflVolumeMaxdB,
                                                     float* pflVolumeIncrementdB) = 0;
};
SV_DECLARE_INTERFACE_ID(IAudioEndpointVolume, IID_IAudioEndpointVolume);

#endif  // PLATFORM_WIN32_INCLUDE_ENDPOINTVOLUME_H_
