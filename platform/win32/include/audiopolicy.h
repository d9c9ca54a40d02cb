// <audiopolicy.h>: the audio sessions of an endpoint, as the audio service exposes them.
//
// IAudioSessionManager2 is activated from an IMMDevice; its enumerator lists the endpoint's
// sessions; each session control also answers IAudioSessionControl2 and IChannelAudioVolume
// through QueryInterface. The simulation behind it is scripted through sim/audio_sessions.h.
// Every object is thread-safe; each returned interface is owned (one reference) by the caller.
#ifndef PLATFORM_WIN32_INCLUDE_AUDIOPOLICY_H_
#define PLATFORM_WIN32_INCLUDE_AUDIOPOLICY_H_

#include <audioclient.h>
#include <objbase.h>
#include <windows.h>

enum AudioSessionState {
    AudioSessionStateInactive = 0,
    AudioSessionStateActive = 1,
    AudioSessionStateExpired = 2,
};

struct IAudioSessionEvents;

// {F4B1A599-7266-4319-A8CA-E70ACB11E8CD}. The methods of each interface here stand in Windows'
// slot order. The simulation serves the state and the identifiers; display name, icon, grouping
// and notifications answer E_NOTIMPL.
struct IAudioSessionControl : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR Value, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR Value, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID Override, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    RegisterAudioSessionNotification(IAudioSessionEvents* NewNotifications) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    UnregisterAudioSessionNotification(IAudioSessionEvents* NewNotifications) = 0;
};

// {BFB7FF88-7239-4FC9-8FA2-07C950BE9C6D}
struct IAudioSessionControl2 : public IAudioSessionControl {
    // The identifier shared by every instance of one application's session, also across runs.
    // *pRetVal is allocated with CoTaskMemAlloc and owned by the caller.
    virtual HRESULT STDMETHODCALLTYPE GetSessionIdentifier(LPWSTR* pRetVal) = 0;
    // The identifier of this session instance; *pRetVal as above.
    virtual HRESULT STDMETHODCALLTYPE GetSessionInstanceIdentifier(LPWSTR* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProcessId(DWORD* pRetVal) = 0;
    // S_OK for the system-sounds session, S_FALSE for any other (not simulated: E_NOTIMPL).
    virtual HRESULT STDMETHODCALLTYPE IsSystemSoundsSession() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDuckingPreference(BOOL optOut) = 0;
};

// {1C158861-B533-4B30-B1CF-E853E51C59B8}. Per-channel volume scalars (0.0 to 1.0) of a session.
struct IChannelAudioVolume : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetChannelCount(UINT32* pdwCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetChannelVolume(UINT32 dwIndex, const float fLevel,
                                                       LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelVolume(UINT32 dwIndex, float* pfLevel) = 0;
    // dwCount must equal the channel count; every level must lie within 0.0 to 1.0.
    virtual HRESULT STDMETHODCALLTYPE SetAllVolumes(UINT32 dwCount, const float* pfVolumes,
                                                    LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllVolumes(UINT32 dwCount, float* pfVolumes) = 0;
};

// {E2F5BB11-0570-40CA-ACDD-3AA01277DEE8}. A snapshot of the endpoint's sessions.
struct IAudioSessionEnumerator : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(int* SessionCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSession(int SessionCount,
                                                 IAudioSessionControl** Session) = 0;
};

struct ISimpleAudioVolume;
struct IAudioSessionNotification;
struct IAudioVolumeDuckNotification;

// {BFA971F1-4D5E-40BB-935E-967039BFBEE4}. Not simulated: both methods answer E_NOTIMPL.
struct IAudioSessionManager : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetAudioSessionControl(
        LPCGUID AudioSessionGuid, DWORD StreamFlags, IAudioSessionControl** SessionControl) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID AudioSessionGuid,
                                                           DWORD StreamFlags,
                                                           ISimpleAudioVolume** AudioVolume) = 0;
};

// {77AA99A0-1BD6-484F-8BC7-2C654C9A9B6F}. The simulation serves the enumerator; notifications
// answer E_NOTIMPL.
struct IAudioSessionManager2 : public IAudioSessionManager {
    virtual HRESULT STDMETHODCALLTYPE
    GetSessionEnumerator(IAudioSessionEnumerator** SessionEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    RegisterSessionNotification(IAudioSessionNotification* SessionNotification) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    UnregisterSessionNotification(IAudioSessionNotification* SessionNotification) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    RegisterDuckNotification(LPCWSTR sessionID, IAudioVolumeDuckNotification* duckNotification) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    UnregisterDuckNotification(IAudioVolumeDuckNotification* duckNotification) = 0;
};

DEFINE_GUID(IID_IAudioSessionControl, 0xF4B1A599, 0x7266, 0x4319, 0xA8, 0xCA, 0xE7, 0x0A, 0xCB,
            0x11, 0xE8, 0xCD);
DEFINE_GUID(IID_IAudioSessionControl2, 0xBFB7FF88, 0x7239, 0x4FC9, 0x8F, 0xA2, 0x07, 0xC9, 0x50,
            0xBE, 0x9C, 0x6D);
DEFINE_GUID(IID_IChannelAudioVolume, 0x1C158861, 0xB533, 0x4B30, 0xB1, 0xCF, 0xE8, 0x53, 0xE5, 0x1C,
            0x59, 0xB8);
DEFINE_GUID(IID_IAudioSessionEnumerator, 0xE2F5BB11, 0x0570, 0x40CA, 0xAC, 0xDD, 0x3A, 0xA0, 0x12,
            0x77, 0xDE, 0xE8);
DEFINE_GUID(IID_IAudioSessionManager, 0xBFA971F1, 0x4D5E, 0x40BB, 0x93, 0x5E, 0x96, 0x70, 0x39,
            0xBF, 0xBE, 0xE4);
DEFINE_GUID(IID_IAudioSessionManager2, 0x77AA99A0, 0x1BD6, 0x484F, 0x8B, 0xC7, 0x2C, 0x65, 0x4C,
            0x9A, 0x9B, 0x6F);
SV_DECLARE_INTERFACE_ID(IAudioSessionControl, IID_IAudioSessionControl);
SV_DECLARE_INTERFACE_ID(IAudioSessionControl2, IID_IAudioSessionControl2);
SV_DECLARE_INTERFACE_ID(IChannelAudioVolume, IID_IChannelAudioVolume);
SV_DECLARE_INTERFACE_ID(IAudioSessionEnumerator, IID_IAudioSessionEnumerator);
SV_DECLARE_INTERFACE_ID(IAudioSessionManager, IID_IAudioSessionManager);
SV_DECLARE_INTERFACE_ID(IAudioSessionManager2, IID_IAudioSessionManager2);

#endif  // PLATFORM_WIN32_INCLUDE_AUDIOPOLICY_H_
